/*
 * Checks the predicates that combine or wrap other objects: AND, OR, NOT, membership in a sequence
 * and numbers in ranges. AND and OR flatten their arguments into one object list and walk it in
 * order, announcing an object in the log before testing it and then putting it in the passed or
 * failed group. The walk stops at the object that decides the outcome, and the rest stay in the
 * untested group. The dump prints these groups, so its text depends on whether a test has run and
 * how far it got.
 */
#include "zavik/truthkit/logic.hpp"

#include <gtest/gtest.h>

#include "dyn/logging.hpp"
#include "dyn/range.hpp"
#include "dyn/text.hpp"
#include "error_text.hpp"

using namespace dyn;
using namespace zavik::truthkit;

namespace {

using Lines = std::vector<std::string>;

// A predicate whose outcome the test sets.
class Switch : public Predicate {
 public:
  explicit Switch(bool on) : on(on) {}
  Value test() override { return Value(on); }
  // Public and read anew by each test(), so a test can flip the outcome between two truth tests of
  // the same object.
  bool on;
};

// Shows nested texts in quotes, unlike the dumps: the item "x" appears as 'x' here and as x in a
// dump.
std::string items(const Ref<List>& l) {
  return repr(Value(l));
}

class AndOr : public ::testing::Test {
 protected:
  // gtest builds a new fixture object for each test, so the captured messages start empty every
  // time. The announcements are compared word for word and in order.
  logging::CaptureLogs capture_{"zavik.truthkit._truthkit", logging::DEBUG};
};

// With nothing to fail, AND is true; with nothing to pass, OR is false. The group labels are
// printed even when the groups are empty, and an empty walk logs nothing.
TEST_F(AndOr, WithoutObjectsAndHoldsAndOrDoesNot) {
  auto a = AndPredicate::make({});
  auto o = OrPredicate::make({});
  EXPECT_TRUE(a->truth());
  EXPECT_FALSE(o->truth());
  EXPECT_EQ(a->dump(), "AndPredicate (\npassed  : ,\n\nfailed  : ,\n\nuntested: )");
  EXPECT_EQ(o->dump(), "OrPredicate (\npassed  : ,\n\nfailed  : ,\n\nuntested: )");
  EXPECT_TRUE(capture_.messages().empty());
}

TEST_F(AndOr, AndStopsAtTheFirstFalseObject) {
  // The nested list is flattened, so 0 and "x" are objects of their own. The walk passes 1, fails
  // at 0 and never reaches "x".
  auto a = AndPredicate::make({Value(1), list({0, "x"})});
  EXPECT_EQ(items(a->object_list()), "[1, 0, 'x']");
  // Before a test all objects count as untested. Further items of a group go on lines of their
  // own, indented by ten spaces, the width of "untested: ".
  EXPECT_EQ(a->dump(),
            "AndPredicate (\npassed  : ,\n\nfailed  : ,\n\nuntested: 1\n          0\n          x)");
  EXPECT_FALSE(a->truth());
  EXPECT_EQ(items(a->last_passed()), "[1]");
  EXPECT_EQ(items(a->last_failed()), "[0]");
  EXPECT_EQ(items(a->last_untested()), "['x']");
  EXPECT_EQ(a->dump(), "AndPredicate (\npassed  : 1,\n\nfailed  : 0,\n\nuntested: x)");
  // "x" has no line here, because an object is announced only when the walk reaches it.
  EXPECT_EQ(capture_.messages(),
            (Lines{"AndPredicate is checking predicate: 1", "AndPredicate is checking predicate: 0"}));
}

TEST_F(AndOr, OrStopsAtTheFirstTrueObject) {
  // The empty text is false and prints as nothing. That is why the failed group has a second line
  // holding just the indent before its comma, and why the second log line ends after the colon and
  // a space. The walk stops at 5, which leaves 7 untested.
  auto o = OrPredicate::make({Value(0), Value(""), Value(5), Value(7)});
  EXPECT_TRUE(o->truth());
  EXPECT_EQ(o->dump(), "OrPredicate (\npassed  : 5,\n\nfailed  : 0\n          ,\n\nuntested: 7)");
  EXPECT_EQ(capture_.messages(),
            (Lines{"OrPredicate is checking predicate: 0",
                   "OrPredicate is checking predicate: ", "OrPredicate is checking predicate: 5"}));
}

TEST_F(AndOr, ATextIsOneObjectAndADictGivesItsKeys) {
  // A text stays whole because it is an item of the argument series; flattening splits a text only
  // when it is itself the outermost series.
  EXPECT_EQ(items(AndPredicate::make({Value("abc")})->object_list()), "['abc']");
  // Only the keys become objects; the values 0 and 1 have no influence on the outcome.
  EXPECT_EQ(items(OrPredicate::make({dict({{"k", 0}, {"l", 1}})})->object_list()), "['k', 'l']");
}

TEST_F(AndOr, APredicateIsAnnouncedWithItsDumpFromBeforeItsTestAndThenTested) {
  auto no = std::make_shared<Switch>(false);
  auto yes = std::make_shared<Switch>(true);
  auto a = AndPredicate::make({Value(no), Value(yes)});
  EXPECT_FALSE(a->truth());
  // The combined predicate runs the truth test of its objects and not their bare test(), so this
  // object now holds a result of its own. The next line shows that the second object was not
  // touched.
  EXPECT_EQ(no->last_result(), std::optional(false));
  EXPECT_FALSE(yes->last_result());
  ASSERT_EQ(capture_.messages().size(), 1u);
  // A predicate is announced with its dump followed by its repr. The dump is taken before the
  // test, hence None here, while the dump of the AND below is taken afterwards and shows False.
  EXPECT_EQ(capture_.messages()[0],
            "AndPredicate is checking predicate: Predicate (last_result = None), " + repr(Value(no)));
  EXPECT_EQ(a->dump(),
            "AndPredicate (\npassed  : ,\n\nfailed  : Predicate (last_result = False),\n\n"
            "untested: Predicate (last_result = None))");
}

// Only the breaks between the items of one group get the ten-space indent. Breaks inside the dump
// of an item are passed on unchanged, so the labels of the inner OR start at the left edge.
TEST_F(AndOr, ANestedDumpKeepsItsOwnLineBreaksUnindented) {
  auto inner = OrPredicate::make({Value(0)});
  auto a = AndPredicate::make({Value(1), Value(inner)});
  EXPECT_FALSE(a->truth());
  EXPECT_EQ(a->dump(),
            "AndPredicate (\npassed  : 1,\n\nfailed  : OrPredicate (\npassed  : ,\n\nfailed  : "
            "0,\n\nuntested: ),\n\n"
            "untested: )");
}

// The first run passes two objects and fails at the third, so the removal leaves one object to
// test. The removal changes the object list only; the groups of the last run are left alone, which
// makes calling it twice harmless.
TEST_F(AndOr, RemovingThePassedObjectsNarrowsTheNextTest) {
  auto third = std::make_shared<Switch>(false);
  auto first = std::make_shared<Switch>(true);
  auto a = AndPredicate::make({Value(first), Value("second"), Value(third)});
  a->remove_last_passed();  // before any test: nothing to remove
  EXPECT_EQ(a->object_list()->size(), 3u);
  EXPECT_FALSE(a->truth());
  a->remove_last_passed();
  EXPECT_EQ(a->object_list()->size(), 1u);
  // is() compares identity, so this proves that the very same object remained and not just an
  // equal one.
  EXPECT_TRUE(a->object_list()->items[0].is(Value(third)));
  // The lists of the last test still show what passed.
  EXPECT_EQ(items(a->last_passed()), "[" + repr(Value(first)) + ", 'second']");
  a->remove_last_passed();  // already gone: passed over
  third->on = true;
  // Switched off to prove that the removed object is no longer asked: if it were still in the
  // list, the AND would be false.
  first->on = false;
  EXPECT_TRUE(a->truth());
  EXPECT_EQ(items(a->last_passed()), "[" + repr(Value(third)) + "]");
}

TEST_F(AndOr, CallingTestDirectlyStoresNoResult) {
  auto a = AndPredicate::make({Value(1)});
  // The direct call walks the objects and returns the outcome as a Value but leaves last_result
  // empty. The call operator below goes through the truth test and fills it.
  EXPECT_TRUE(truthy(a->test()));
  EXPECT_FALSE(a->last_result());
  EXPECT_TRUE((*a)());
  EXPECT_EQ(a->last_result(), std::optional(true));
}

TEST_F(AndOr, AnObjectWhoseDumpFailsFailsTheTestAndIsInNoGroup) {
  Class* broken = Class::make("Broken", {Object::class_object()});
  // The dump is needed for the announcement, so this throws before the object itself is tested. By
  // then 1 is in the passed group and the broken object has already left the untested one, which
  // is why it appears in no group and only 2 remains.
  broken->def("dump", {{"self"}}, [](Args&) -> Value { throw RuntimeError("no dump"); });
  auto a = AndPredicate::make({Value(1), call(broken->self()), Value(2)});
  EXPECT_EQ(error_text([&] { a->truth(); }), "RuntimeError: no dump");
  // No outcome was reached, so the result stays empty and does not become false.
  EXPECT_FALSE(a->last_result());
  EXPECT_EQ(items(a->last_passed()), "[1]");
  EXPECT_EQ(a->last_failed()->size(), 0u);
  EXPECT_EQ(items(a->last_untested()), "[2]");
}

TEST(Not, NegatesTheTruthOfItsObject) {
  auto yes = std::make_shared<Switch>(true);
  // NOT runs the truth test of the wrapped predicate, so that predicate keeps its own, unnegated
  // result: true inside, false outside.
  auto not_yes = NotPredicate::make(Value(yes));
  EXPECT_FALSE(not_yes->truth());
  EXPECT_EQ(yes->last_result(), std::optional(true));
  EXPECT_TRUE(NotPredicate::make(Value(0))->truth());

  struct Case {
    Value object;
    std::string dump;
  } cases[] = {
      {Value(0), "NotPredicate (0)"},
      {list({1, "a"}), "NotPredicate ([1, 'a'])"},
      {Value(AndPredicate::make({Value(0)})),
       "NotPredicate (AndPredicate (\npassed  : ,\n\nfailed  : ,\n\nuntested: 0))"},
  };
  // No truth test runs here, so the wrapped AND still lists 0 as untested. The dump of NOT itself
  // carries no outcome.
  for (const Case& c : cases) EXPECT_EQ(NotPredicate::make(c.object)->dump(), c.dump);
}

// Each kind of sequence answers in its own way: a text looks for a substring, a dict looks at its
// keys, and numbers compare by value, so 2.0 is in (1, 2). The range from 0 to 10 in steps of 5
// holds 0 and 5.
TEST(In, UsesTheSequencesOwnMembershipTest) {
  struct Case {
    Value candidate, sequence;
    bool holds;
  } cases[] = {
      {Value("ab"), Value("xaby"), true}, {Value(2), list({1, 2, 3}), true},
      {Value(4), list({}), false},        {Value("k"), dict({{"k", 0}}), true},
      {Value(2.0), tuple({1, 2}), true},  {Value(5), Value(Range::make(0, 10, 5)), true},
  };
  for (const Case& c : cases) EXPECT_EQ(InPredicate::make(c.candidate, c.sequence)->truth(), c.holds);
  // The candidate is printed as plain text, the sequence with quotes around its texts.
  EXPECT_EQ(InPredicate::make(Value("ab"), list({"ab", 1}))->dump(), "InPredicate (ab, ['ab', 1])");
  // Errors of the membership test reach the caller unchanged, so the message depends on the
  // sequence: a text refuses a number as candidate, and a number cannot be searched at all.
  EXPECT_EQ(error_text([] { InPredicate::make(Value(1), Value("abc"))->truth(); }),
            "TypeError: 'in <string>' requires string as left operand, not int");
  EXPECT_EQ(error_text([] { InPredicate::make(Value(1), Value(5))->truth(); }),
            "TypeError: 'int' object is not iterable");
}

TEST(InRange, HoldsWhenTheNumberIsInAnyRange) {
  // The upper bounds are excluded: 1 to 3 holds 1 and 2, and 7 to 15 holds 7 up to 14. One
  // matching range is enough, and without ranges the outcome is false.
  Args ranges{Value(Range::make(1, 3)), Value(Range::make(7, 15))};
  for (int n : {1, 2, 7, 8, 9}) EXPECT_TRUE(InRangePredicate::make(Value(n), ranges)->truth()) << n;
  for (int n : {3, 4, 5, 6}) EXPECT_FALSE(InRangePredicate::make(Value(n), ranges)->truth()) << n;
  EXPECT_FALSE(InRangePredicate::make(Value(5), {})->truth());

  // Steps count for membership: 1 to 10 in steps of 2 holds 1, 3, 5, 7 and 9, so 3 is in and 4 is
  // not. The dump shows the two bounds without the step.
  auto stepped = InRangePredicate::make(Value(3), {Value(Range::make(1, 10, 2))});
  EXPECT_TRUE(stepped->truth());
  EXPECT_FALSE(InRangePredicate::make(Value(4), {Value(Range::make(1, 10, 2))})->truth());
  EXPECT_EQ(stepped->dump(), "InRangePredicate ((3 in (1, 10)), \nInRange)");

  // A list stands for the range from its first element to one past its last.
  auto listed = InRangePredicate::make(Value(4), {list({3, 4, 5})});
  EXPECT_TRUE(listed->truth());
  // The upper bound printed is the last element plus one: 5 + 1 = 6.
  EXPECT_EQ(listed->dump(), "InRangePredicate ((4 in (3, 6)), \nInRange)");

  // The test stops at the first argument that holds the number.
  EXPECT_TRUE(InRangePredicate::make(Value(1), {Value(Range::make(0, 2)), Value(5)})->truth());
}

TEST(InRange, TheDumpShowsTheRangesAndTheOutcome) {
  auto p = InRangePredicate::make(Value(5), {Value(Range::make(1, 3)), Value(Range::make(7, 15))});
  // As with the other predicates, this direct call is not stored, so the outcome appears in the
  // dump only after truth().
  p->test();
  EXPECT_EQ(p->dump(), "InRangePredicate ((5 in (1, 3), (7, 15)) , \nNotTestedYet)");
  p->truth();
  EXPECT_EQ(p->dump(), "InRangePredicate ((5 in (1, 3), (7, 15)), \nNotInRange)");
  auto none = InRangePredicate::make(Value(5), {});
  none->truth();
  EXPECT_EQ(none->dump(), "InRangePredicate ((5 in ), \nNotInRange)");

  // The printed bounds are the first element and the last plus one. An empty list has no element
  // to read, and for "ab" the number 1 cannot be added to the text "b".
  EXPECT_EQ(error_text([] { InRangePredicate::make(Value(5), {list({})})->dump(); }),
            "IndexError: list index out of range");
  EXPECT_EQ(error_text([] { InRangePredicate::make(Value(5), {Value("ab")})->dump(); }),
            "TypeError: can only concatenate str (not \"int\") to str");
}

}  // namespace
