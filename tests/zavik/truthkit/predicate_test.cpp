/*
 * Checks the base that the other predicates build on: telling texts apart, flattening nested
 * collections, the truth test, the signals and the wording of objects. truth() runs the
 * overridable test(), stores the truth of its result in last_result and returns it; a direct
 * test() stores nothing. assert_test() goes through the same truth test and, when it is false,
 * raises a signal made of the given texts and the dump. Flattening is lazy, so several tests take
 * one item at a time to see when input is read and when errors appear.
 */
#include "zavik/truthkit/_truthkit.hpp"

#include <gtest/gtest.h>

#include "dyn/containers.hpp"
#include "dyn/generator.hpp"
#include "dyn/range.hpp"
#include "dyn/text.hpp"
#include "error_text.hpp"

using namespace dyn;
using namespace zavik::truthkit;

namespace {

// A predicate whose test returns a fixed value, counting its calls.
class Fixed : public Predicate {
 public:
  // Takes any value, so that outcomes such as 5 or an empty list can show how the truth test
  // converts them.
  explicit Fixed(Value outcome) : outcome_(std::move(outcome)) {}
  Value test() override {
    ++calls;
    return outcome_;
  }
  // Counts direct calls of test() as well as those made by a truth test.
  int calls = 0;

 private:
  Value outcome_;
};

// The text form of the flattened items of `seq`.
std::string flat(const Value& seq) {
  return repr(Value(List::make(flatten_all(seq))));
}

TEST(Isstr, OnlyTextsAreTexts) {
  EXPECT_TRUE(isstr(Value("")));
  EXPECT_TRUE(isstr(Value("a")));
  // A list of texts is not a text, and neither is a predicate, although it can be worded as one.
  for (const Value& v : {list({"a"}), Value(1), Value(), Value(2.5), Value(std::make_shared<Predicate>())})
    EXPECT_FALSE(isstr(v)) << repr(v);
}

// A nested text stays whole, but a text that is the series itself is split, and by characters, not
// bytes: "hé" gives two items although é takes more than one byte in UTF-8. A dict gives its keys,
// and its values are not entered, so the [5] under k2 does not appear. Empty collections leave no
// trace, and an object that is no collection, such as a predicate, is passed on as one item.
TEST(Flatten, UnwrapsNestedCollectionsDepthFirstKeepingTextsWhole) {
  auto predicate = std::make_shared<Predicate>();
  struct Case {
    Value seq;
    std::string items;
  } cases[] = {
      {list({1, list({2, list({3, "ab"})}), tuple({4})}), "[1, 2, 3, 'ab', 4]"},
      {list({"ab"}), "['ab']"},
      {Value("ab"), "['a', 'b']"},
      {Value("hé"), "['h', 'é']"},
      {list({dict({{"k1", 1}, {"k2", list({5})}})}), "['k1', 'k2']"},
      {list({Set::of({3, 1})}), "[3, 1]"},
      {list({Range::make(1, 7, 2)}), "[1, 3, 5]"},
      {list({}), "[]"},
      {list({list({}), tuple({}), dict({})}), "[]"},
      {list({list({list({Value(predicate)})})}), "[" + repr(Value(predicate)) + "]"},
  };
  for (const Case& c : cases) EXPECT_EQ(flat(c.seq), c.items) << repr(c.seq);
}

TEST(Flatten, ReadsNothingBeforeTheFirstItemIsAskedFor) {
  int pulled = 0;
  // The counter is raised once per item handed out, so it tells exactly how far the walk has read.
  // The source ends after two items.
  auto source = Iterator::from([&pulled]() -> std::optional<Value> {
    if (pulled == 2) return std::nullopt;
    return Value(++pulled);
  });
  Flatten walk(list({Value(source)}));
  EXPECT_EQ(pulled, 0);
  EXPECT_EQ(repr(*walk.next()), "1");
  // One item asked for, one item read: the walk does not look ahead.
  EXPECT_EQ(pulled, 1);

  // A series that cannot be iterated fails at the first request, not when the walk is made.
  Flatten bad(Value(5));
  EXPECT_EQ(error_text([&] { bad.next(); }), "TypeError: 'int' object is not iterable");
}

TEST(Flatten, AnErrorInsideAPartDeliversTheItemsBeforeIt) {
  Value failing = Value(Iterator::from([]() -> std::optional<Value> { throw ValueError("broken"); }));
  // The failing part sits behind 2 in the nested list. The items before it are delivered by the
  // first two requests, and the error comes out of the third.
  Flatten walk(list({1, list({2, failing}), 3}));
  EXPECT_EQ(repr(*walk.next()), "1");
  EXPECT_EQ(repr(*walk.next()), "2");
  EXPECT_EQ(error_text([&] { walk.next(); }), "ValueError: broken");
  // The error ended the walk for good: it neither repeats the error nor goes on with the 3 that
  // follows.
  EXPECT_FALSE(walk.next());
}

TEST(Flatten, ACollectionThatHoldsItselfIsRefused) {
  auto loop = List::make();
  // Unwrapping a list that contains itself would go deeper without end, so the walk has to give up
  // with an error of its own rather than exhaust the stack.
  loop->append(Value(loop));
  EXPECT_EQ(error_text([&] { flatten_all(Value(loop)); }),
            "RecursionError: maximum recursion depth exceeded while flattening a nested collection");
  loop->items.clear();  // no cycle left behind
}

TEST(Predicate, TheTruthTestStoresTheTruthOfTestsResult) {
  auto base = std::make_shared<Predicate>();
  EXPECT_FALSE(base->last_result());
  EXPECT_EQ(base->dump(), "Predicate (last_result = None)");
  // The test of the base class has a false outcome, so the stored result moves from empty, printed
  // as None, to False.
  EXPECT_FALSE(base->truth());
  EXPECT_EQ(base->dump(), "Predicate (last_result = False)");

  // 5 counts as true, and the result stored is the truth of it, not the 5.
  auto five = std::make_shared<Fixed>(5);
  EXPECT_TRUE(truthy(Value(five)));
  EXPECT_EQ(five->last_result(), std::optional(true));
  EXPECT_EQ(five->dump(), "Predicate (last_result = True)");

  // An empty list counts as false, so the stored result is false and not empty.
  auto empty = std::make_shared<Fixed>(list({}));
  EXPECT_FALSE((*empty)());
  EXPECT_EQ(empty->last_result(), std::optional(false));
}

TEST(Predicate, EveryTruthTestRunsTestAgainAndADirectTestStoresNothing) {
  auto p = std::make_shared<Fixed>(true);
  p->test();
  EXPECT_FALSE(p->last_result());
  EXPECT_TRUE(p->truth());
  EXPECT_TRUE(static_cast<bool>(*p));
  // One direct call, one truth() and one conversion to bool make three. A predicate that reused
  // its stored result would stop at fewer.
  EXPECT_EQ(p->calls, 3);
}

TEST(Predicate, ATestThatRaisesKeepsTheLastResult) {
  // Can succeed first and raise later, so that there is an earlier result for the failed run to
  // leave in place.
  class Raising : public Predicate {
   public:
    Value test() override {
      if (fail) throw KeyError(Value("x"));
      return Value(true);
    }
    bool fail = false;
  };
  auto p = std::make_shared<Raising>();
  EXPECT_TRUE(p->truth());
  p->fail = true;
  // The exception leaves truth() before anything is stored, so the true of the first run survives.
  EXPECT_EQ(error_text([&] { p->truth(); }), "KeyError: 'x'");
  // An error inside test() is passed on as it is; it is not turned into a signal, and the text "m"
  // goes unused.
  EXPECT_EQ(error_text([&] { p->assert_test({"m"}); }), "KeyError: 'x'");
  EXPECT_EQ(p->last_result(), std::optional(true));
}

TEST(Predicate, CalledWithoutArgumentsItIsTheTruthTest) {
  auto p = std::make_shared<Fixed>(1);
  EXPECT_EQ(repr(call(Value(p))), "True");
  EXPECT_EQ(p->calls, 1);
  // The object itself counts as the one permitted argument, so a single extra value is reported as
  // the second.
  EXPECT_EQ(error_text([&] { call(Value(p), {Value(1)}); }),
            "TypeError: Predicate.__nonzero__() takes 1 positional argument but 2 were given");
}

TEST(AssertTest, ATrueTestReturnsAndAFalseOneRaisesTheTextsAndTheDump) {
  auto yes = std::make_shared<Fixed>(true);
  // A true outcome raises nothing, so the texts are not used, but the result is stored all the
  // same.
  yes->assert_test({"never shown"});
  EXPECT_EQ(yes->last_result(), std::optional(true));

  auto base = std::make_shared<Predicate>();
  struct Case {
    std::vector<std::string> texts;
    std::string signal;
  } cases[] = {
      {{"a", "b"}, "a\nb\nPredicate (last_result = False)"},
      {{}, "Predicate (last_result = False)"},
  };
  for (const Case& c : cases) {
    try {
      base->assert_test(c.texts);
      // Reached only if nothing was raised; without this line a missing signal would let the test
      // succeed.
      ADD_FAILURE() << "no signal";
    } catch (const PredicateTestedFalseSignal& signal) {
      // The texts and the dump are joined into a single argument, not kept as separate ones. The
      // size is asserted first because the next line reads element 0.
      ASSERT_EQ(signal.args().size(), 1u);
      EXPECT_EQ(str(signal.args()[0]), c.signal);
      EXPECT_EQ(signal.text(), c.signal);
    }
  }
  // A text that is not one fails the construction of the signal, after the test and the dump.
  EXPECT_EQ(error_text([&] {
              base->assert_test_values({Value("a"), Value(3)});
            }),
            "TypeError: sequence item 1: expected str instance, int found");
}

TEST(Signals, AreAssertionErrorsWithTheirTextsJoinedByLineBreaks) {
  EXPECT_EQ(repr(Value(std::string(PredicateTestedFalseSignal().text()))), "''");
  // Two texts still give one argument, since they are joined when the signal is made.
  EXPECT_EQ(PredicateTestedFalseSignal({"x", "y"}).args().size(), 1u);
  EXPECT_EQ(error_text([] {
              PredicateTestedFalseSignal::from_values({Value("x"), Value(2)});
            }),
            "TypeError: sequence item 1: expected str instance, int found");
  // Asks for the base type AssertionError, so a handler for that type must also receive the
  // signals, while the message keeps the name of the signal. Without texts, as below, only the
  // name is left and no colon follows it.
  EXPECT_EQ(error_text<AssertionError>([] { throw PredicateTestedFalseSignal({"f"}); }),
            "PredicateTestedFalseSignal: f");
  EXPECT_EQ(error_text<AssertionError>([] { throw PredicateTestedTrueSignal(); }),
            "PredicateTestedTrueSignal");
  EXPECT_EQ(PredicateTestedTrueSignal::class_object()->doc(),
            "Signal used to terminate a pre-requisite loop when it tests `True`.");
}

TEST(Explain, UsesTheDumpWhereThereIsOneAndTheTextFormElsewhere) {
  auto p = std::make_shared<Predicate>();
  EXPECT_EQ(explain(Value(p)), "Predicate (last_result = None)");
  EXPECT_EQ(explain(Value("ab")), "ab");
  EXPECT_EQ(explain(list({1, "a"})), "[1, 'a']");
  Class* with_dump = Class::make("WithDump", {Object::class_object()});
  // This class does not derive from Predicate; having a dump method is enough for explain() to use
  // it.
  with_dump->def("dump", {{"self"}}, [](Args&) { return Value("my own words"); });
  EXPECT_EQ(explain(call(with_dump->self())), "my own words");
}

}  // namespace
