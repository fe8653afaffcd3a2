/*
 * Checks how a function call is shown as text and how its result is tested against an expected
 * value. print_func fits arguments to the function's parameters and renders them; the predicate
 * keeps a function, its arguments and the expected value, and its dump shows the call in the same
 * form. truth() calls the function, compares and stores the outcome, which dump() and
 * assert_test() then report. Until an outcome is stored, the dump says NotTestedYet.
 */
#include "zavik/truthkit/call.hpp"

#include <gtest/gtest.h>

#include "dyn/text.hpp"
#include "error_text.hpp"

using namespace dyn;
using namespace zavik::truthkit;

namespace {

using K = Param::Kind;

// The default body returns none, which is enough where just the name and the parameters matter.
Value function(
    const char* name, std::vector<Param> params, Function::Body body = [](Args&) { return Value(); }) {
  return Value(Function::make(name, std::move(params), std::move(body)));
}

TEST(PrintFunc, ListsGivenParametersThenLeftOutDefaults) {
  Value f = function("f", {{"a"}, {"b", Value(2)}, {"c", Value(3)}});
  Value g = function("g", {{"a"}, {"rest", std::nullopt, K::VarPositional}});
  Value h = function("h", {{"a"}, {"kw", std::nullopt, K::VarKeyword}});
  // Given parameters come first, in the order of the signature, and then the defaults left out:
  // c=5 stands before b=2, and passing c ahead of a changes nothing. A variadic parameter appears
  // only if it received something, as a tuple or as a dict in the order given.
  struct Case {
    Value func;
    Args args;
    Kwargs kwargs;
    std::string text;
  } cases[] = {
      {f, {Value(1)}, {{"c", 5}}, "f (a=1, c=5, b=2)"},
      {f, {Value("x")}, {}, "f (a='x', b=2, c=3)"},
      {f, {}, {{"c", 5}, {"a", 1}}, "f (a=1, c=5, b=2)"},
      {function("none", {}), {}, {}, "none ()"},
      {g, {Value(1), Value(2), Value(3)}, {}, "g (a=1, rest=(2, 3))"},
      {g, {Value(1)}, {}, "g (a=1)"},
      {h, {Value(1)}, {{"z", 2}, {"y", list({3})}}, "h (a=1, kw={'z': 2, 'y': [3]})"},
      {h, {Value(1)}, {}, "h (a=1)"},
  };
  for (const Case& c : cases) EXPECT_EQ(print_func(c.func, c.args, c.kwargs), c.text);
}

TEST(PrintFunc, ArgumentsThatDoNotFitTheParametersAreTypeErrors) {
  Value f = function("f", {{"a"}, {"b", Value(2)}});
  EXPECT_EQ(error_text([&] { print_func(f); }), "TypeError: missing a required argument: 'a'");
  EXPECT_EQ(error_text([&] {
              print_func(f, {Value(1), Value(2), Value(3)});
            }),
            "TypeError: too many positional arguments");
  EXPECT_EQ(error_text([&] {
              print_func(f, {Value(1)}, {{"x", 1}});
            }),
            "TypeError: got an unexpected keyword argument 'x'");
  EXPECT_EQ(error_text([&] {
              print_func(f, {Value(1)}, {{"a", 1}});
            }),
            "TypeError: multiple values for argument 'a'");
  // The number 5 has no parameters to fit arguments to, so this is a ValueError and not one of the
  // TypeErrors above.
  EXPECT_EQ(error_text([] { print_func(Value(5)); }), "ValueError: no signature found for 5");
}

class FunctionCall : public ::testing::Test {
 protected:
  int calls_ = 0;
  // Counts its calls, so a test can tell a fresh call from a reused result.
  Value even_ = function("even", {{"n"}}, [this](Args& a) {
    ++calls_;
    return Value(a[0].as_int() % 2 == 0);
  });
  Value add_ = function("add", {{"a"}, {"b", Value(10)}},
                        [](Args& a) { return Value(a[0].as_int() + a[1].as_int()); });
};

TEST_F(FunctionCall, TestsTheResultOfEachCallAgainstTheExpectedOne) {
  auto four = FunctionCallEqualsPredicate::make(even_, Value(true), {Value(4)});
  // The blank before the comma is part of the untested form and goes away once an outcome is
  // stored.
  EXPECT_EQ(four->dump(), "FunctionCallEqualsPredicate (\n(even (n=4) \n== True) , \nNotTestedYet)");
  EXPECT_TRUE(four->truth());
  EXPECT_EQ(four->dump(), "FunctionCallEqualsPredicate (\n(even (n=4) \n== True), \nComparisonSucceeded)");

  auto one = FunctionCallEqualsPredicate::make(even_, Value(true), {Value(1)});
  EXPECT_FALSE(one->truth());
  EXPECT_EQ(one->dump(),
            "FunctionCallEqualsPredicate (\n(even (n=1) \n== True), \nComparisonFailed (actual = False))");
  EXPECT_EQ(calls_, 2);
  // The outcome is not reused: truth() calls the function again, which takes the count from 2 to
  // 3.
  one->truth();
  EXPECT_EQ(calls_, 3);
}

TEST_F(FunctionCall, TheDumpShowsTheStoredCallWithItsDefaults) {
  // b is not passed, so its default counts: 4 + 10 = 14, which misses the expected 15.
  auto p = FunctionCallEqualsPredicate::make(add_, Value(15), {Value(4)});
  EXPECT_EQ(p->dump(), "FunctionCallEqualsPredicate (\n(add (a=4, b=10) \n== 15) , \nNotTestedYet)");
  EXPECT_FALSE(p->truth());
  EXPECT_EQ(p->dump(),
            "FunctionCallEqualsPredicate (\n(add (a=4, b=10) \n== 15), \nComparisonFailed (actual = 14))");
  EXPECT_EQ(error_text<AssertionError>([&] { p->assert_test({"sum"}); }),
            "PredicateTestedFalseSignal: sum\nFunctionCallEqualsPredicate (\n(add (a=4, b=10) \n== 15), \n"
            "ComparisonFailed (actual = 14))");
}

TEST_F(FunctionCall, ADirectTestCallsTheFunctionButStoresNoResult) {
  auto p = FunctionCallEqualsPredicate::make(add_, Value(5), {Value(1)}, {{"b", 4}});
  EXPECT_TRUE(truthy(p->test()));
  EXPECT_EQ(repr(p->last_function_result()), "5");
  // last_result() is an optional, so this checks that it is empty, not that a comparison failed.
  // test() has kept the function's value 5 but no outcome.
  EXPECT_FALSE(p->last_result());
  EXPECT_TRUE(p->dump().ends_with(" , \nNotTestedYet)"));
}

TEST_F(FunctionCall, EqualValuesNeedNotBeTheSameObject) {
  Value make_list = function("make_list", {}, [](Args&) { return list({1, 2}); });
  EXPECT_TRUE(FunctionCallEqualsPredicate::make(make_list, list({1, 2}))->truth());
}

TEST_F(FunctionCall, TheStoredArgumentsAreHandedOverAsTheyAre) {
  Value grow = function("grow", {{"items"}}, [](Args& a) {
    a[0].as<List>()->append(Value(0));
    return Value(len(a[0]));
  });
  // The same list goes into both calls and grows: the first returns 1 and fails, the second
  // returns 2 and succeeds. The dump shows the list as it is by then.
  auto p = FunctionCallEqualsPredicate::make(grow, Value(2), {list({})});
  EXPECT_FALSE(p->truth());
  EXPECT_TRUE(p->truth());
  EXPECT_EQ(p->dump(), "FunctionCallEqualsPredicate (\n(grow (items=[0, 0]) \n== 2), \nComparisonSucceeded)");
}

TEST_F(FunctionCall, AnErrorOfTheFunctionKeepsTheLastResults) {
  bool fail = false;
  Value flaky = function("flaky", {}, [&fail](Args&) -> Value {
    if (fail) throw OSError("gone");
    return Value(1);
  });
  auto p = FunctionCallEqualsPredicate::make(flaky, Value(1));
  EXPECT_TRUE(p->truth());
  fail = true;
  // The error leaves truth() before anything is stored, so the value 1 and the success of the
  // first call remain.
  EXPECT_EQ(error_text([&] { p->truth(); }), "OSError: gone");
  EXPECT_EQ(repr(p->last_function_result()), "1");
  EXPECT_EQ(p->last_result(), std::optional(true));
}

}  // namespace
