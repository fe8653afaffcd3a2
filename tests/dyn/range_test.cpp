/*
 * Checks the integer range object against its iterated items, its printed form, membership,
 * indexing, equality and hashing. Ranges are made directly with Range::make or by calling the
 * class object, as the language does. The generic operations are then applied to the Value that
 * holds the range.
 */
#include "dyn/range.hpp"

#include <gtest/gtest.h>

#include "dyn/containers.hpp"
#include "dyn/text.hpp"
#include "error_text.hpp"

using namespace dyn;

namespace {

TEST(Range, HoldsTheNumbersFromStartTowardsStopStepApart) {
  struct Case {
    Int start, stop, step;
    std::string items, repr;
  } cases[] = {
      {1, 4, 1, "[1, 2, 3]", "range(1, 4)"},
      {1, 10, 3, "[1, 4, 7]", "range(1, 10, 3)"},
      {5, 0, -2, "[5, 3, 1]", "range(5, 0, -2)"},
      {3, 3, 1, "[]", "range(3, 3)"},
      {4, 1, 1, "[]", "range(4, 1)"},
  };
  // The length is compared with a count of the iterated items, so the two ways of finding it must
  // agree. A step of 1 is left out of the printed form.
  for (const Case& c : cases) {
    Value r(Range::make(c.start, c.stop, c.step));
    EXPECT_EQ(repr(Value(List::make(iterate(r)))), c.items);
    EXPECT_EQ(repr(r), c.repr);
    EXPECT_EQ(len(r), len(Value(List::make(iterate(r)))));
  }
  // A step of zero is refused on construction, before there is anything to iterate.
  EXPECT_EQ(error_text([] { Range(0, 1, 0); }), "ValueError: range() arg 3 must not be zero");
}

TEST(Range, MembershipFollowsTheStepAndLeavesTheStopOut) {
  Value r(Range::make(1, 10, 2));
  // The numbers are 1, 3, 5, 7 and 9. Membership goes by equality, so true counts as 1 and 5.0 as
  // 5.
  for (const Value& v : {Value(1), Value(3), Value(9), Value(true), Value(5.0)})
    EXPECT_TRUE(contains(r, v)) << repr(v);
  // 11 and -1 would fit the step but lie outside the bounds; 4 lies inside them but between two
  // steps.
  for (const Value& v : {Value(4), Value(10), Value(11), Value(-1), Value(3.5), Value("3")})
    EXPECT_FALSE(contains(r, v)) << repr(v);
  Value down(Range::make(5, 0, -2));
  EXPECT_TRUE(contains(down, Value(1)));
  EXPECT_FALSE(contains(down, Value(0)));
}

TEST(Range, IsMadeAndReadLikeTheLanguagesRange) {
  Value r = call(Range::class_object()->self(), {Value(2), Value(8), Value(3)});
  EXPECT_EQ(repr(r), "range(2, 8, 3)");
  EXPECT_EQ(repr(getattr(r, "stop")), "8");
  // The items are 2 and 5, so index -1 gives 5 and index 2 is already past the end.
  EXPECT_EQ(repr(getitem(r, Value(-1))), "5");
  EXPECT_EQ(error_text([&] { getitem(r, Value(2)); }), "IndexError: range object index out of range");
  EXPECT_EQ(repr(call(Range::class_object()->self(), {Value(3)})), "range(0, 3)");
  // Both hold just the number 0. Equality looks at the items and not at the step, and equal ranges
  // must hash alike.
  EXPECT_TRUE(Value(Range::make(0, 3, 5)) == Value(Range::make(0, 1)));
  EXPECT_EQ(hash(Value(Range::make(0, 3, 5))), hash(Value(Range::make(0, 1))));
}

}  // namespace
