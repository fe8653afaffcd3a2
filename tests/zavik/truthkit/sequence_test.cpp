/*
 * Checks the predicate that compares two sequences item by item and, when they differ, lists the
 * difference in the manner of a unified diff. make() refuses what is not a sequence, truth()
 * stores the outcome, and dump() adds the listing only once an unequal outcome is stored. An
 * optional context count cuts the listing into hunks with headers, and format_diff_line() words a
 * single run. The expected texts are exact, so spaces and line breaks count.
 */
#include "zavik/truthkit/sequence.hpp"

#include <gtest/gtest.h>

#include "dyn/range.hpp"
#include "dyn/text.hpp"
#include "error_text.hpp"

using namespace dyn;
using namespace zavik::truthkit;

namespace {

// Both ends are included: numbers(4, 7) is [4, 5, 6, 7]. A start above the end gives an empty
// list.
Value numbers(int from, int to) {
  auto l = List::make();
  for (int i = from; i <= to; ++i) l->append(Value(i));
  return Value(l);
}

std::string head(const std::string& actual, const std::string& expected) {
  // Stops before the outcome, so that callers can add NotTestedYet, AreEqual or a listing to the
  // same opening.
  return "IsSequenceEqualDiffPredicate (\n(test if actual " + actual + " \n== expected " + expected + ")";
}

// Unlike the comparison by sets, order and repeats count here, so [1, 1] differs from [1]. Nesting
// still does not: [1, [2, 3]] equals [1, 2, 3]. The kinds of the two sequences may differ, as with
// a range and a tuple.
TEST(SequenceDiff, EqualSequencesNeedTheSameItemsInTheSameOrder) {
  struct Case {
    Value actual, expected;
    bool equal;
  } cases[] = {
      {numbers(1, 5), numbers(1, 5), true},
      {list({1, 2}), list({2, 1}), false},
      {list({1, 1}), list({1}), false},
      {list({1, list({2, 3})}), list({1, 2, 3}), true},
      {Value("ab"), list({"a", "b"}), true},
      {list({"ab"}), list({"a", "b"}), false},
      {Value(Range::make(0, 3)), tuple({0, 1, 2}), true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsSequenceEqualDiffPredicate::make(c.actual, c.expected)->truth(), c.equal) << repr(c.actual);
}

// With context 1, the equal run [4, 5, 6, 7] between two insertions is longer than twice the
// context. It is cut to [4] after the first and [7] before the second, which makes two hunks. With
// context 3 it fits and stays whole. A header gives the bounds of its hunk's first run, ends
// excluded: -[3:4], +[6:7] is where 7 stands on each side. Context 0 or none lists everything
// without headers, and true counts as 1.
TEST(SequenceDiff, TheListingIsCutIntoHunksWithContext) {
  struct Case {
    Value actual, expected, context;
    std::string listing;
  } cases[] = {
      {numbers(4, 7), numbers(1, 10), Value(1),
       "@@ -[0:0], +[0:3] @@\n+[1, 2, 3]\n [4]\n@@ -[3:4], +[6:7] @@\n [7]\n+[8, 9, 10]\n"},
      {numbers(4, 7), numbers(1, 10), Value(0), "+[1, 2, 3]\n [4, 5, 6, 7]\n+[8, 9, 10]\n"},
      {numbers(4, 7), numbers(1, 10), Value(), "+[1, 2, 3]\n [4, 5, 6, 7]\n+[8, 9, 10]\n"},
      {numbers(4, 7), numbers(1, 10), Value(3),
       "@@ -[0:0], +[0:3] @@\n+[1, 2, 3]\n [4, 5, 6, 7]\n+[8, 9, 10]\n"},
      {list({1, 2, 3}), list({1, 5, 3}), Value(1), "@@ -[0:1], +[0:1] @@\n [1]\n-[2]\n+[5]\n [3]\n"},
      {list({}), list({1}), Value(1), "@@ -[0:0], +[0:1] @@\n+[1]\n"},
      {list({1}), list({}), Value(1), "@@ -[0:1], +[0:0] @@\n-[1]\n"},
      {list({"a", "x", "c"}), list({"a", "c"}), Value(true),
       "@@ -[0:1], +[0:1] @@\n ['a']\n-['x']\n ['c']\n"},
  };
  for (const Case& c : cases) {
    auto p = IsSequenceEqualDiffPredicate::make(c.actual, c.expected, c.context);
    // Needed before the dump, which has no listing to show until an outcome is stored.
    EXPECT_FALSE(p->truth());
    EXPECT_EQ(p->dump(), head(repr(Value(p->actual_sequence())), repr(Value(p->expected_sequence()))) +
                             ", \nAreNotEqual : (\n" + c.listing + "))")
        << repr(c.actual) << " with context " << repr(c.context);
  }
}

TEST(SequenceDiff, TheWorkedExampleByteForByte) {
  // No context is given, and the listing below is the one the table above shows for 1, so this
  // also pins the default.
  auto p = IsSequenceEqualDiffPredicate::make(numbers(4, 7), numbers(1, 10));
  EXPECT_EQ(p->dump(), head("[4, 5, 6, 7]", "[1, 2, 3, 4, 5, 6, 7, 8, 9, 10]") + ", \nNotTestedYet)");
  p->test();
  // The direct test() before this left no result, so the dump would still read NotTestedYet here.
  EXPECT_FALSE(p->last_result());
  p->truth();
  EXPECT_EQ(
      p->dump(),
      "IsSequenceEqualDiffPredicate (\n(test if actual [4, 5, 6, 7] \n== expected [1, 2, 3, 4, 5, 6, 7, 8, "
      "9, "
      "10]), \nAreNotEqual : (\n@@ -[0:0], +[0:3] @@\n+[1, 2, 3]\n [4]\n@@ -[3:4], +[6:7] @@\n [7]\n+[8, 9, "
      "10]\n))");
  auto equal = IsSequenceEqualDiffPredicate::make(numbers(1, 5), numbers(1, 5));
  equal->truth();
  EXPECT_EQ(equal->dump(), head("[1, 2, 3, 4, 5]", "[1, 2, 3, 4, 5]") + ", \nAreEqual)");
}

TEST(SequenceDiff, OnlySequencesAreAcceptedActualFirst) {
  // Sets and dicts can be iterated but are no sequences, so they are refused. Both sides are wrong
  // here, and the actual one is reported.
  EXPECT_EQ(error_text([] { IsSequenceEqualDiffPredicate::make(Value(Set::of({1})), dict({})); }),
            "ValueError: actual_sequence is not a sequence");
  EXPECT_EQ(error_text([] { IsSequenceEqualDiffPredicate::make(dict({}), list({})); }),
            "ValueError: actual_sequence is not a sequence");
  EXPECT_EQ(error_text([] { IsSequenceEqualDiffPredicate::make(list({}), Value(Set::of({1}))); }),
            "ValueError: expected_sequence is not a sequence");
  EXPECT_EQ(error_text([] { IsSequenceEqualDiffPredicate::make(Value(5), list({})); }),
            "ValueError: actual_sequence is not a sequence");
}

TEST(SequenceDiff, FormatDiffLineShowsWholeRuns) {
  auto p = IsSequenceEqualDiffPredicate::make(list({"a", "b", "c"}), list({"x", "b", "y", "z"}));
  // The first pair of bounds cuts the actual side and the second the expected side. A replacement
  // is written as a deletion followed by an insertion.
  EXPECT_EQ(p->format_diff_line("replace", 0, 1, 0, 1), "-['a']\n+['x']\n");
  EXPECT_EQ(p->format_diff_line("equal", 1, 2, 1, 2), " ['b']\n");
  // An insertion reads the expected side only: 2 to 4 gives 'y' and 'z'. The deletion below reads
  // the actual side only.
  EXPECT_EQ(p->format_diff_line("insert", 3, 3, 2, 4), "+['y', 'z']\n");
  EXPECT_EQ(p->format_diff_line("delete", 2, 3, 4, 4), "-['c']\n");
  // The table of signs has no entry for an unknown tag, so the lookup fails. It has none for
  // "replace" either, which is handled as its two halves.
  EXPECT_EQ(error_text([&] { p->format_diff_line("move", 0, 1, 0, 1); }), "KeyError: 'move'");
  EXPECT_EQ(repr(Value(p->diff_char())), "{'insert': '+', 'equal': ' ', 'delete': '-'}");
}

TEST(SequenceDiff, AContextCountThatIsNoIntegerFailsTheListing) {
  // The count is not checked when the predicate is made or tested. It is first used to cut the
  // listing, so 1.5 fails only in the dump of an unequal outcome.
  auto p = IsSequenceEqualDiffPredicate::make(list({1}), list({2}), Value(1.5));
  p->truth();
  EXPECT_EQ(error_text([&] { p->dump(); }),
            "TypeError: slice indices must be integers or None or have an __index__ method");
}

}  // namespace
