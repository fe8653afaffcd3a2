// The predicates as the dynamic world sees them: made through their classes, called, and derived
// from by classes made at run time.
#include <gtest/gtest.h>

#include "dyn/containers.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "error_text.hpp"
#include "zavik/modules.hpp"
#include "zavik/truthkit/_truthkit.hpp"

using namespace dyn;

namespace {

// The tests reach the predicates by name only: get() looks a name up in the module and make()
// calls the class found there. Argument binding, attribute names and doc texts are therefore
// checked as a script would meet them, with no help from the C++ types.
class TruthkitModule : public ::testing::Test {
 protected:
  // gtest runs this before each test, so registering must tolerate being repeated within one
  // process.
  void SetUp() override { zavik::register_modules(); }
  Value get(const char* name) { return getattr(module_(), name); }
  Value make(const char* cls, Args args = {}, Kwargs kwargs = {}) {
    return call(get(cls), std::move(args), kwargs);
  }
  Value module_() { return Value(import_module("zavik.truthkit._truthkit")); }
};

TEST_F(TruthkitModule, OffersThePredicatesAndTheirHelpers) {
  EXPECT_EQ(repr(get("DEFAULT_INTERVAL")), "2");
  EXPECT_EQ(repr(get("logger")), "<Logger zavik.truthkit._truthkit (WARNING)>");
  Value package(import_module("zavik.truthkit"));
  // Identity is checked, so the package hands out the very class of the inner module. A class
  // derived through either name has the same base.
  EXPECT_TRUE(getattr(package, "Predicate").is(get("Predicate")));
  EXPECT_EQ(repr(call(get("isstr"), {Value("x")})), "True");
  // The result of flatten is a series to be walked, so it is gathered into a list before it can be
  // printed.
  EXPECT_EQ(repr(Value(List::make(iterate(call(get("flatten"), {list({1, list({2})})}))))), "[1, 2]");
  EXPECT_EQ(str(getattr(get("AndPredicate"), "__doc__")), "Logical AND of a series of objects.");
}

TEST_F(TruthkitModule, PredicatesAreMadeCalledAndAsserted) {
  Value p = make("AndPredicate", {Value(1), list({0, "x"})});
  EXPECT_EQ(repr(getattr(p, "last_result")), "None");
  // The call runs the truth test and leaves its groups on the object, which the attribute and the
  // dump below then read.
  EXPECT_EQ(repr(call(p)), "False");
  EXPECT_EQ(repr(getattr(p, "last_untested")), "['x']");
  EXPECT_EQ(str(call_method(p, "dump")), "AndPredicate (\npassed  : 1,\n\nfailed  : 0,\n\nuntested: x)");
  // assert_test runs the test again, fails at 0 and raises a signal. Its text is the given texts
  // followed by the dump, each starting on a new line.
  EXPECT_EQ(
      error_text([&] {
        call_method(p, "assert_test", {Value("one"), Value("two")});
      }),
      "PredicateTestedFalseSignal: one\ntwo\nAndPredicate (\npassed  : 1,\n\nfailed  : 0,\n\nuntested: x)");
  // The predicate is false, so a signal has to be built, and joining its texts refuses the number.
  EXPECT_EQ(error_text([&] { call_method(p, "assert_test", {Value(1)}); }),
            "TypeError: sequence item 0: expected str instance, int found");

  // Objects are given by position and the limits by keyword; the timeout can be read back as
  // _timeout.
  Value prerequisite = make("Prerequisite", {Value(1)}, {{"timeout", 10}});
  EXPECT_EQ(repr(call(prerequisite)), "True");
  EXPECT_EQ(repr(getattr(prerequisite, "_timeout")), "10");
  // The two limits exclude each other even when there is nothing to test.
  EXPECT_EQ(error_text([&] {
              make("Prerequisite", {}, {{"iterations", 1}, {"timeout", 1}});
            }),
            "ValueError: timeout and iterations are mutually exclusive, yet they were both specified.");
  EXPECT_EQ(error_text([&] {
              call_method(prerequisite, "timed_iterate", {Value(1), Value()});
            }),
            "ValueError: testFunction must be a callable.");
}

TEST_F(TruthkitModule, TheFunctionCallPredicateTakesItsOwnArgumentsFirst) {
  // The default of b makes a call with one argument possible: add(5) is 5 + 10 = 15, the result
  // expected below.
  auto add = Function::make("add", {{"a"}, {"b", Value(10)}},
                            [](Args& a) { return Value(a[0].as_int() + a[1].as_int()); });
  // The first two positions are bound to the function and the expected result. What follows, here
  // 5, is kept for the call and shows up in args as (5,).
  Value p = make("FunctionCallEqualsPredicate", {Value(add), Value(15), Value(5)});
  EXPECT_EQ(repr(call(p)), "True");
  EXPECT_EQ(repr(getattr(p, "args")), "(5,)");
  // Arguments are printed under the names of the function's parameters, whether they came by
  // position, like 4 for a, or by keyword, like 1 for b.
  EXPECT_EQ(str(call(get("print_func"), {Value(add), Value(4)}, {{"b", 1}})), "add (a=4, b=1)");
  // One message names both missing arguments.
  EXPECT_EQ(error_text([&] { make("FunctionCallEqualsPredicate"); }),
            "TypeError: FunctionCallEqualsPredicate.__init__() missing 2 required positional arguments: "
            "'function' and "
            "'expected_function_result'");
  // The first position has already filled function, so the keyword clashes with it; it is not
  // passed on as an argument for add.
  EXPECT_EQ(error_text([&] {
              make("FunctionCallEqualsPredicate", {Value(add), Value(1)}, {{"function", Value(add)}});
            }),
            "TypeError: FunctionCallEqualsPredicate.__init__() got multiple values for argument 'function'");
}

TEST_F(TruthkitModule, SignalsAreMadeFromTexts) {
  EXPECT_EQ(error_text([&] {
              make("PredicateTestedFalseSignal", {Value("a"), Value("b")}).as<BaseException>()->raise();
            }),
            "PredicateTestedFalseSignal: a\nb");
  // Without texts the signal is empty. The keyword form below supplies the text under the name
  // value.
  EXPECT_EQ(str(make("PredicateTestedFalseSignal")), "");
  EXPECT_EQ(str(make("PredicateTestedFalseSignal", {}, {{"value", "v"}})), "v");
  EXPECT_EQ(error_text([&] {
              // The position in the message counts from 0, so the 2 is item 1.
              make("PredicateTestedFalseSignal", {Value("a"), Value(2)});
            }),
            "TypeError: sequence item 1: expected str instance, int found");
}

TEST_F(TruthkitModule, ARunTimeSubclassTestsAndExplainsItselfInEveryUse) {
  Class* ready = Class::make("Ready", {get("Predicate").as<Class>()}, "scripts");
  // Returns a number and not a boolean, so the truth test has to find this override and convert
  // its result: last_result becomes False, not 0.
  ready->def("test", {{"self"}}, [](Args&) { return Value(0); });
  ready->def("dump", {{"self"}}, [](Args&) { return Value("not ready yet"); });
  Value p = call(ready->self());
  // Asking for the truth of the object is itself a truth test, which is why last_result is filled
  // on the next line.
  EXPECT_FALSE(truthy(p));
  EXPECT_EQ(repr(getattr(p, "last_result")), "False");
  EXPECT_EQ(error_text([&] { call_method(p, "assert_test"); }), "PredicateTestedFalseSignal: not ready yet");
  // The OR meets the object as a plain dynamic value and must still use both overrides: test to
  // put it in the failed group, dump to word it there.
  Value both = make("OrPredicate", {p});
  call(both);
  EXPECT_EQ(str(call_method(both, "dump")),
            "OrPredicate (\npassed  : ,\n\nfailed  : not ready yet,\n\nuntested: )");
}

TEST_F(TruthkitModule, ARunTimeSubclassNamesItselfAndAddsToTheFailureDump) {
  Class* mine = Class::make("MyListEqual", {get("ListEqualPredicate").as<Class>()}, "scripts");
  // The hook adds its data by appending to the list of dump parts it is given. Its last argument
  // tells whether something precedes it; here both item sections do, so the separator goes in
  // before "Extra".
  mine->def("dump_additional_data_on_test_failure", {{"self"}, {"dumpList"}, {"printComma"}}, [](Args& a) {
    if (truthy(a[2])) a[1].as<List>()->append(Value(", \n"));
    a[1].as<List>()->append(Value("Extra"));
    return Value();
  });
  Value p = call(mine->self(), {list({1}), list({2})});
  call(p);
  EXPECT_EQ(str(call_method(p, "dump")),
            "MyListEqual (\n(test if actual [1] \n== expected [2]), \nAreNotEqual : "
            "(\nItemsInActualButNotInExpected : "
            "[1], \nItemsInExpectedButNotInActual : [2], \nExtra))");

  // The dump opens with the name of the run-time class, not that of its base. No wait has run, so
  // there is no elapsed time to show.
  Class* waiting = Class::make("Waiting", {get("PrerequisiteWhile").as<Class>()}, "scripts");
  EXPECT_EQ(str(call_method(call(waiting->self(), {}, {{"timeout", 3}}), "dump")),
            "Waiting (max wait time: 3, last elapsed: None)");
}

}  // namespace
