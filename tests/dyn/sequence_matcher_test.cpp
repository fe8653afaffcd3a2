#include "dyn/sequence_matcher.hpp"

#include <gtest/gtest.h>

#include "dyn/containers.hpp"
#include "dyn/json.hpp"
#include "dyn/text.hpp"
#include "error_text.hpp"

using namespace dyn;

namespace {

// Cases recorded from python3's difflib.SequenceMatcher(None, a, b, autojunk=False): the matching
// blocks, the opcodes and the grouped opcodes with 0 to 3 items of context of random sequences of
// up to 25 items, and of a few hundred items with a few edits (few distinct items, so that ties
// between equally long runs and repeated pairs of neighbours are common).
Value recorded_cases() {
  return json::load(ZAVIK_TEST_DATA "/sequence_matcher/difflib_cases.json");
}

std::string text_of(const std::vector<MatchBlock>& blocks) {
  auto out = List::make();
  for (const MatchBlock& m : blocks) out->append(list({Value(m.a), Value(m.b), Value(m.size)}));
  return repr(Value(out));
}

Value opcode_value(const Opcode& op) {
  return list({Value(std::string(tag_name(op.tag))), Value(op.i1), Value(op.i2), Value(op.j1), Value(op.j2)});
}

std::string text_of(const std::vector<Opcode>& ops) {
  auto out = List::make();
  for (const Opcode& op : ops) out->append(opcode_value(op));
  return repr(Value(out));
}

std::string text_of(const std::vector<std::vector<Opcode>>& groups) {
  auto out = List::make();
  for (const auto& group : groups) {
    auto g = List::make();
    for (const Opcode& op : group) g->append(opcode_value(op));
    out->append(Value(g));
  }
  return repr(Value(out));
}

TEST(SequenceMatcher, GivesTheBlocksAndOpcodesOfTheLongestMatchingBlockMethod) {
  Value cases = recorded_cases();
  ASSERT_GT(len(cases), 100u);
  for (const Value& c : iterate(cases)) {
    auto a = getitem(c, Value("a")).as<List>()->items, b = getitem(c, Value("b")).as<List>()->items;
    std::string which = repr(getitem(c, Value("a"))) + " -> " + repr(getitem(c, Value("b")));
    auto matcher = SequenceMatcher::of_values(a, b);
    EXPECT_EQ(text_of(matcher.matching_blocks()), repr(getitem(c, Value("blocks")))) << which;
    EXPECT_EQ(text_of(matcher.opcodes()), repr(getitem(c, Value("opcodes")))) << which;
    for (int n = 0; n <= 3; ++n)
      EXPECT_EQ(text_of(matcher.grouped_opcodes(n)),
                repr(getitem(getitem(c, Value("grouped")), Value(std::to_string(n)))))
          << which << " with context " << n;
  }
}

TEST(SequenceMatcher, FindsTheLongestRunFirstInAThenInB) {
  // Equal items by the language's equality: 1, 1.0 and True are one item.
  std::vector<Value> a{Value(1), Value("x"), Value(2), Value(1.0), Value("x")};
  std::vector<Value> b{Value(true), Value("x"), Value(9), Value(1), Value("x")};
  auto matcher = SequenceMatcher::of_values(a, b);
  EXPECT_EQ(matcher.find_longest_match(0, 5, 0, 5), (MatchBlock{0, 0, 2}));
  EXPECT_EQ(matcher.find_longest_match(2, 5, 0, 5), (MatchBlock{3, 0, 2}));
  EXPECT_EQ(matcher.find_longest_match(2, 3, 0, 5), (MatchBlock{2, 0, 0}));
}

TEST(SequenceMatcher, UnhashableItemsRaiseTheirHashError) {
  std::vector<Value> a{list({1})}, b{Value(1)};
  EXPECT_EQ(error_text([&] { SequenceMatcher::of_values(a, b); }), "TypeError: unhashable type: 'list'");
}

TEST(SequenceMatcher, LongSequencesWithFewChangesGiveOneHunkPerChange) {
  std::vector<std::uint32_t> a, b;
  for (std::uint32_t i = 0; i < 20000; ++i) {
    a.push_back(i);
    if (i % 1000 != 500) b.push_back(i);  // one item in a thousand is dropped
  }
  auto groups = SequenceMatcher(a, b).grouped_opcodes(1);
  ASSERT_EQ(groups.size(), 20u);
  EXPECT_EQ(text_of(groups[0]),
            "[['equal', 499, 500, 499, 500], ['delete', 500, 501, 500, 500], "
            "['equal', 501, 502, 500, 501]]");
}

}  // namespace
