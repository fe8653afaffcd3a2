/*
 * Tests Nestfind, which flattens a nested dictionary into one entry per leaf, filters those
 * entries and extracts values from them. Small helpers build objects from literals and turn
 * results into their representation, so most expectations compare whole texts, order included. The
 * tests go from the object itself through containment, key-value matching, extraction and numeric
 * comparison to textual query chains, which call the same operations by name. The last test
 * repeats a selection of these calls through the dynamic interface that scripts use.
 */
#include "zavik/utils/nestfind.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/literal.hpp"
#include "dyn/logging.hpp"
#include "dyn/module.hpp"
#include "dyn/re.hpp"
#include "dyn/text.hpp"
#include "zavik/modules.hpp"

namespace {

using dyn::Value;
using tolvar::datastructures::IndexMarker;
using zavik::utils::Nestfind;

// A value written as a literal: "{'a': [1, 2]}".
Value lit(const char* text) {
  return dyn::literal_eval(text);
}

// Parses the text anew on each call, so two objects made from the same text share no dictionary
// and can be compared for equality by content.
dyn::Ref<Nestfind> nf(const char* dict) {
  return Nestfind::make(lit(dict));
}

// Representation keeps types apart: the number 1 shows as 1 and the text as '1', which several
// cases rely on.
std::string shown(const Value& v) {
  return dyn::repr(v);
}

// Shows a filter's result as the dictionary its remaining entries form. var() will not do for
// this, since it is empty on a filtered object.
std::string rebuilt(const dyn::Ref<Nestfind>& n) {
  return shown(n->reconstruct());
}

// The message of the general error that `f` raises; it must be of exactly the general kind.
template <class F>
std::string general_error(F f) {
  try {
    f();
  } catch (const dyn::Exception& e) {
    // The handler would also accept kinds derived from the general one, so the kind is compared by
    // name.
    EXPECT_EQ(e.kind(), "Exception") << e.text();
    return e.text();
  }
  // Reached only when the call returned normally. The empty text returned next then fails the
  // caller's comparison as well.
  ADD_FAILURE() << "no error";
  return {};
}

// Four leaves in this order: status and mtu of Ethernet1, then status and mtu of Ethernet2. Tests
// rely on that count and order, and some compare this very text with a representation, so its
// spacing and quotes must stay as dyn::repr prints them.
const char* kInterfaces =
    "{'interfaces': {'Ethernet1': {'status': 'up', 'mtu': 1500}, 'Ethernet2': {'status': 'down', 'mtu': "
    "9000}}}";

// --- The object ------------------------------------------------------------------------------------

TEST(Nestfind, ConstructionFromNothingGivesNoEntries) {
  // These are the empty or zero values: None, {}, 0, '' and []. They are accepted whatever their
  // type, while a list or text with something in it is refused with a TypeError further down.
  for (const Value& empty : {Value(), lit("{}"), Value(0), Value(""), lit("[]")}) {
    auto n = Nestfind::make(empty);
    EXPECT_EQ(n->count(), 0u);
    EXPECT_TRUE(n->entries().empty());
    EXPECT_EQ(shown(n->var()), "{}");
    EXPECT_EQ(n->contains("x")->count(), 0u);
    EXPECT_EQ(n->contains_key_value("a", "b")->count(), 0u);
    EXPECT_EQ(n->value_operator("a", "??", 1)->count(), 0u) << "an operator is checked only at an entry";
    EXPECT_EQ(shown(n->get_values("")), "[]") << "the key is examined only at an entry";
    EXPECT_EQ(rebuilt(n), "{}");
    EXPECT_EQ(shown(Value(n)), "Nestfind(paths=[])");
  }
  EXPECT_THROW(Nestfind::make(lit("[1]")), dyn::TypeError);
  EXPECT_THROW(Nestfind::make("abc"), dyn::TypeError);
}

TEST(Nestfind, HoldsOneEntryPerLeafInOrder) {
  Value d = lit("{'a': {'b': 1, 'c': [2, {'d': None}]}, 'e': {}}");
  auto n = Nestfind::make(d);
  EXPECT_TRUE(n->var().is(d)) << "the very dictionary";
  EXPECT_EQ(n->count(), 4u);
  // List positions are stored as IndexMarker, which keeps them apart from integer keys. The empty
  // dictionary under 'e' is a leaf of its own; without that entry the key would be lost on
  // rebuilding.
  EXPECT_EQ(shown(Value(n)),
            "Nestfind(paths=[(('a', 'b'), 1), (('a', 'c', IndexMarker(0)), 2), "
            "(('a', 'c', IndexMarker(1), 'd'), None), (('e',), {})])");
  EXPECT_TRUE(n->entry(0).is(n->entries()[0])) << "item access and iteration give the same entry object";
  EXPECT_TRUE(n->entry(-1).is(n->entries()[3]));
  // Four entries have positions 0 to 3, or -1 to -4 from the end, so 4 is the first position out
  // of range.
  EXPECT_THROW(n->entry(4), dyn::IndexError);
  EXPECT_EQ(shown(dyn::getattr(n->entry(1), "path")), "('a', 'c', IndexMarker(0))");
  EXPECT_EQ(shown(n->reconstruct()), shown(d));
  EXPECT_FALSE(n->reconstruct().is(d)) << "a new dictionary each time";
  // With open bounds, a step of -2 starts at the last entry: positions 3 and 1, in that order.
  EXPECT_EQ(shown(Value(n->slice(std::nullopt, std::nullopt, -2))),
            "[(('e',), {}), (('a', 'c', IndexMarker(0)), 2)]");
}

TEST(Nestfind, FiltersShareEntriesAndLeaveTheReceiverAlone) {
  auto n = nf(kInterfaces);
  // Each path starts with 'interfaces', so this filter keeps all four entries and shows that even
  // then a new object is returned.
  auto all = n->contains("interfaces");
  EXPECT_NE(all.get(), n.get());
  EXPECT_TRUE(Value(all) == Value(n)) << "equal entry lists";
  EXPECT_TRUE(Value(nf(kInterfaces)) == Value(n)) << "built from the same dictionary";
  EXPECT_TRUE(all->entry(2).is(n->entry(2))) << "the receiver's entry objects themselves";
  auto up = n->contains("up");
  EXPECT_EQ(n->count(), 4u);
  // A filtered object does not carry the source dictionary in var; what it holds is seen through
  // reconstruct.
  EXPECT_EQ(shown(up->var()), "{}");
  EXPECT_EQ(rebuilt(up), "{'interfaces': {'Ethernet1': {'status': 'up'}}}");
  EXPECT_FALSE(Value(up) == Value(n));
  // Comparison works between two Nestfind objects; against a plain dictionary it raises instead of
  // giving false. The cast discards the result.
  EXPECT_THROW(static_cast<void>(Value(n) == lit("{}")), dyn::AttributeError);
  EXPECT_THROW(dyn::hash(Value(n)), dyn::TypeError);
}

TEST(Nestfind, PathsOnceHandedOutAreWhatItHolds) {
  auto n = nf("{'a': {'b': 1}}");
  auto paths = n->paths();
  EXPECT_EQ(paths.get(), n->paths().get());
  // The list handed out is the object's own, so an entry appended here shows up at once in counts,
  // filters and extraction.
  paths->append(dyn::tuple({"x", "y"}), Value(2));
  EXPECT_EQ(n->count(), 2u);
  EXPECT_EQ(rebuilt(n->contains("y")), "{'x': {'y': 2}}");
  EXPECT_EQ(shown(n->get_values("x")), "['y']");
  // Entries that no dictionary could hold still filter and extract; rebuilding fails as the entry
  // list's own rebuild does.
  paths->append(dyn::tuple({"a", "b", "c"}), Value(3));
  EXPECT_EQ(n->contains("c")->count(), 1u);
  // One entry says that a, b holds 1 and the other needs a dictionary at the same place, so no
  // single dictionary can hold both.
  EXPECT_THROW(n->reconstruct(), dyn::TypeError);
}

// --- Containment ---------------------------------------------------------------------------------

TEST(Nestfind, ContainmentMatchesKeysAndLeafValues) {
  // Six leaves, chosen so that the same item occurs as a key and as a value, and as a number and
  // as a text.
  auto n = nf("{'up': {'x': 1}, 'a': {'state': 'up', 1: 'one', 'n': 1}, 'Ethernet1': {'b': [10, 20]}}");
  struct Case {
    Value value;
    bool regex;
    const char* kept;
  };
  // Plain comparison respects types: the text '1' does not find the number 1, and the number 1
  // does not find the list position 1. A pattern is tried on the item's text and must match it
  // whole, so 'Eth' keeps nothing while 'Eth.*' keeps Ethernet1, and '1' finds 1 but not 10. A
  // list position has the text IndexMarker(1), so its parentheses need escaping in a pattern.
  const Case cases[] = {
      {"up", false, "{'up': {'x': 1}, 'a': {'state': 'up'}}"},
      {"1", false, "{}"},
      {1, false, "{'up': {'x': 1}, 'a': {1: 'one', 'n': 1}}"},
      {"1", true, "{'up': {'x': 1}, 'a': {1: 'one', 'n': 1}}"},
      {"Eth", true, "{}"},
      {"Eth.*", true, "{'Ethernet1': {'b': [10, 20]}}"},
      {"IndexMarker\\(1\\)", true, "{'Ethernet1': {'b': [20]}}"},
      {Value(IndexMarker::make(0)), false, "{'Ethernet1': {'b': [10]}}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rebuilt(n->contains(c.value, c.regex)), c.kept) << shown(c.value) << c.regex;
    // The two filters share out every entry, each in the receiver's order.
    auto in = n->contains(c.value, c.regex), out = n->not_contains(c.value, c.regex);
    EXPECT_EQ(in->count() + out->count(), n->count());
    // With a false third argument, contains keeps the entries without a match, as many as
    // not_contains does.
    EXPECT_EQ(n->contains(c.value, c.regex, false)->count(), out->count());
  }
  EXPECT_EQ(rebuilt(n->not_contains("a")->contains(1)), "{'up': {'x': 1}}") << "chained";
  EXPECT_EQ(n->count(), 6u);
}

TEST(Nestfind, PatternModeNeedsATextThatCompiles) {
  auto n = nf("{'a': 1}");
  // A number is refused as a pattern, although the same number is fine in plain comparison.
  EXPECT_THROW(n->contains(1, true), dyn::TypeError);
  EXPECT_THROW(n->contains("(", true), dyn::re::error);
  EXPECT_EQ(n->contains(Value(dyn::re::compile("a")), true)->count(), 1u) << "a compiled pattern serves too";
  EXPECT_EQ(Nestfind::make()->contains("(", true)->count(), 0u) << "nothing tested, nothing compiled";
}

TEST(Nestfind, EntryTestsOfContainment) {
  // The single entry has the path a, b and the value 'up'. The third argument of the entry test
  // says whether a match should count as success.
  Value entry = nf("{'a': {'b': 'up'}}")->entry(0);
  EXPECT_TRUE(Nestfind::_contains("up", entry, true));
  EXPECT_FALSE(Nestfind::_contains("up", entry)) << "its own default keeps the entries without a match";
  EXPECT_TRUE(Nestfind::_contains("x", entry));
  EXPECT_TRUE(Nestfind::_contains("u.", entry, true, true));
  // The full path is the keys followed by the leaf value, so one search covers both.
  std::vector<Value> full_path{"a", "b", "up"};
  EXPECT_TRUE(Nestfind::_item_in_full_path_regex("b", full_path, true));
  // With false as the last argument the answer is reversed: 'b' is present, so the result is
  // false, and the absent 'z' gives true.
  EXPECT_FALSE(Nestfind::_item_in_full_path_regex("b", full_path, false));
  EXPECT_TRUE(Nestfind::_item_in_full_path_regex("z", full_path, false));
}

// --- Key-value -------------------------------------------------------------------------------------

TEST(Nestfind, KeyValueNeedsTheValueRightAfterTheKey) {
  // The full path is a, b, c, 1, so the adjacent pairs are a-b, b-c and c-1.
  auto n = nf("{'a': {'b': {'c': 1}}}");
  struct Case {
    Value key, value;
    bool key_regex, value_regex, kept;
  };
  // A pair must be adjacent: a and c are both on the path but b stands between them. The leaf 1
  // has nothing after it, so it cannot serve as a key. A number is accepted as the value's pattern
  // here, unlike in contains. Patterns match whole items, so 'c.' does not match 'c'.
  const Case cases[] = {
      {"a", "b", false, false, true},  {"b", "c", false, false, true},     {"c", 1, false, false, true},
      {"a", "c", false, false, false}, {1, "x", false, false, false},      {"c", "1", false, false, false},
      {"c", "1", false, true, true},   {"c", 1, false, true, true},        {".", "c", true, false, true},
      {"b", "c.", false, true, false}, {"[ab]", "[bc]", true, true, true}, {"a", "b", true, true, true},
  };
  for (const Case& c : cases) {
    auto in = n->contains_key_value(c.key, c.value, c.key_regex, c.value_regex);
    auto out = n->not_contains_key_value(c.key, c.value, c.key_regex, c.value_regex);
    EXPECT_EQ(in->count(), c.kept ? 1u : 0u) << shown(c.key) << " " << shown(c.value);
    // There is one entry, so exactly one of the two opposite filters must keep it.
    EXPECT_EQ(in->count() + out->count(), 1u);
  }
}

TEST(Nestfind, KeyValueCases) {
  // The second and third branches try near misses: Ethernet must not match Ethernet1, and k occurs
  // twice on one path, with only its second occurrence directly followed by 'v'.
  auto n = nf("{'Ethernet1': {'x': {'x': 1}}, 'Ethernet': {'x': 2}, 'k': {'x': {'k': 'v'}}}");
  EXPECT_EQ(rebuilt(n->contains_key_value("Ethernet", "x")), "{'Ethernet': {'x': 2}}") << "exact keys";
  EXPECT_EQ(rebuilt(n->contains_key_value("x", "x")), "{'Ethernet1': {'x': {'x': 1}}}") << "x twice in a row";
  EXPECT_EQ(rebuilt(n->contains_key_value("k", "v")), "{'k': {'x': {'k': 'v'}}}") << "any occurrence";
  // Literal keys may hold any characters; a pattern must compile.
  EXPECT_EQ(n->contains_key_value("(*[", "x")->count(), 0u);
  // The same text is harmless as a literal key above and an error as a pattern, because only
  // pattern mode compiles it.
  EXPECT_THROW(n->contains_key_value("(*[", "x", true), dyn::re::error);
  // The value's pattern is made only where the key matched.
  EXPECT_EQ(n->contains_key_value("nowhere", "(", false, true)->count(), 0u);
  // The key k exists here, so the value's pattern is compiled and its error comes out; with the
  // key 'nowhere' it was not reached.
  EXPECT_THROW(n->contains_key_value("k", "(", false, true), dyn::re::error);
  EXPECT_EQ(Nestfind::make()->contains_key_value("(", "(", true, true)->count(), 0u);
}

TEST(Nestfind, KeyValueWidensAMatchToEqualElements) {
  // The pattern 1 matches the key 1 but not the leaf 1.0, which equals it: the leaf counts as
  // matching, so the key k is directly followed by a match.
  auto n = nf("{'x': {1: {'k': 1.0}}, 'y': {'k': 1.0}}");
  EXPECT_EQ(rebuilt(n->contains_key_value("k", "1", false, true)), "{'x': {1: {'k': 1.0}}}");
  // The entry under y has no key 1 on its path, so nothing widens the match to its leaf 1.0 and it
  // falls to the opposite filter.
  EXPECT_EQ(n->not_contains_key_value("k", "1", false, true)->count(), 1u);
  std::vector<Value> full_path{"x", 1, "k", 1.0};
  // Position 1 matches by its text '1'. Position 3 has the text '1.0', which does not match, but
  // it is included because 1.0 equals 1.
  EXPECT_EQ(Nestfind::_item_matched_full_path("1", full_path, true), (std::vector<std::size_t>{1, 3}));
  std::vector<Value> twice{"x", "x", 1};
  // Every matching element contributes the positions of all elements equal to it. The two x's both
  // contribute 0 and 1, which gives 0, 1, 0, 1 rather than two positions.
  EXPECT_EQ(Nestfind::_item_matched_full_path("x", twice, false), (std::vector<std::size_t>{0, 1, 0, 1}));
  EXPECT_EQ(Nestfind::_index_collector("x", twice), (std::vector<std::size_t>{0, 1}));
  // Positions at which the key was found. With 0 here, the value is looked for at position 1,
  // which holds 'x'; the 1 at position 2 is too far away. The last argument again reverses the
  // answer when false.
  std::vector<dyn::Int> keys{0};
  EXPECT_TRUE(Nestfind::_contains_key_value("x", twice, keys, false, true));
  EXPECT_FALSE(Nestfind::_contains_key_value(1, twice, keys, false, true));
  EXPECT_TRUE(Nestfind::_contains_key_value(1, twice, keys, false, false));
}

// --- Extraction ------------------------------------------------------------------------------------

TEST(Nestfind, GetValuesByKeyAndDepth) {
  auto n = nf(kInterfaces);
  struct Case {
    Value key, index;
    const char* values;
  };
  // A name yields what follows it on the path; a bracketed number yields the key at that depth.
  // These paths have three keys, at depths 0 to 2, so [3] gives nothing, and neither does [-1].
  // The second argument picks from the list found: a single position returns the bare element, a
  // slice returns a list, and a position out of range returns an empty list instead of an error.
  // Surplus brackets and blanks around a position are ignored.
  const Case cases[] = {
      {"status", Value(), "['up', 'down']"},
      {"interfaces", Value(), "['Ethernet1', 'Ethernet2']"},
      {"[1]", Value(), "['Ethernet1', 'Ethernet2']"},
      {"[0]", Value(), "['interfaces']"},
      {"[2]", Value(), "['status', 'mtu', 'status', 'mtu']"},
      {"[3]", Value(), "[]"},
      {"[-1]", Value(), "[]"},
      {"absent", Value(), "[]"},
      {"absent", 0, "[]"},
      {"status", 0, "'up'"},
      {"status", "[5]", "[]"},
      {"status", "[0:1]", "['up']"},
      {"status", "1", "'down'"},
      {"status", -1, "'down'"},
      {"status", "[:]", "['up', 'down']"},
      {"status", "[::-1]", "['down', 'up']"},
      {"status", "[[ -1 ]]", "'down'"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(shown(n->get_values(c.key, c.index)), c.values) << shown(c.key) << " " << shown(c.index);

  // A slice has at most three parts. The next line shows the order of the checks: the x is read as
  // a number, and fails, before the parts are counted.
  EXPECT_THROW(n->get_values("status", "[1:2:3:4]"), dyn::TypeError);
  EXPECT_THROW(n->get_values("status", "[1:2:3:x]"), dyn::ValueError) << "each part is read first";
  EXPECT_THROW(n->get_values("status", "[]"), dyn::ValueError);
  EXPECT_THROW(n->get_values("status", "::0"), dyn::ValueError);
  EXPECT_THROW(n->get_values("status", "x"), dyn::ValueError);
  // An empty key raises here because there are entries to test it on; on an empty object the same
  // call returns an empty list.
  EXPECT_THROW(n->get_values(""), dyn::IndexError);
  EXPECT_THROW(n->get_values(1), dyn::TypeError);
}

TEST(Nestfind, GetValuesOfListsAndRepeatedKeys) {
  auto n =
      nf("{'a': {'tags': ['x', 'y'], 'hops': [{'ip': 1, 'if': 'e0'}, {'ip': 2, 'if': 'e1'}]},"
         " 'b': {'hops': {'ip': 3}}, '[0]': {'z': 1}}");
  // The key is followed on the path by a list position, yet the result is the element found there,
  // not the position.
  EXPECT_EQ(shown(n->get_values("tags")), "['x', 'y']");
  EXPECT_EQ(shown(n->get_values("hops")), "[{'ip': 1, 'if': 'e0'}, {'ip': 2, 'if': 'e1'}, 'ip']")
      << "the list's dictionaries whole and once, then the keys under the other place";
  EXPECT_EQ(shown(n->get_values("[0]")), "['a', 'b', '[0]']") << "a depth, never the key '[0]'";
}

TEST(Nestfind, GetValuesOfANarrowedListTakesTheEntrysOwnElement) {
  // After filtering for 'e1' the entry still carries list position 1, while the rebuilt list has
  // one element, at position 0. The entry's position therefore cannot be used as an index into the
  // narrowed list. The result also lacks 'ip', whose entry was filtered out.
  auto n = nf("{'hops': [{'ip': 1, 'if': 'e0'}, {'ip': 2, 'if': 'e1'}]}");
  EXPECT_EQ(shown(n->contains("e1")->get_values("hops")), "[{'if': 'e1'}]");
}

TEST(Nestfind, FindItemValue) {
  // Entries in order: a, b, position 0, c with the value 1; a, e with an empty dictionary; l,
  // position 0 with the value 5.
  auto n = nf("{'a': {'b': [{'c': 1}], 'e': {}}, 'l': [5]}");
  EXPECT_EQ(shown(Nestfind::_find_item_value(n->entry(0), "a")), "'b'");
  // The list element after 'b' comes back whole, while a last key such as 'c' gives the leaf
  // value.
  EXPECT_EQ(shown(Nestfind::_find_item_value(n->entry(0), "b")), "{'c': 1}");
  EXPECT_EQ(shown(Nestfind::_find_item_value(n->entry(0), "c")), "1");
  EXPECT_EQ(shown(Nestfind::_find_item_value(n->entry(2), "l")), "5");
  // A key that is not on the path raises ValueError, unlike get_values, which returns an empty
  // list for a key it finds nowhere.
  EXPECT_THROW(Nestfind::_find_item_value(n->entry(0), "x"), dyn::ValueError);
  EXPECT_THROW(Nestfind::_find_item_value(n->entry(1), "e"), dyn::IndexError) << "an empty dictionary leaf";
  EXPECT_THROW(n->get_values("e"), dyn::IndexError);
}

TEST(Nestfind, RawFollowsABracketedPath) {
  // The key '1' is a text in one dictionary and 1 is an integer in another, so that a numeric part
  // of the path is tried against both kinds and against list positions.
  auto n = nf("{'a': {'b': [10, {'c': 'x'}], '1': 'text one'}, 'i': {1: 'int one'}, 'n': {'v': 5}}");
  // An empty path takes no step and gives the whole rebuilt dictionary.
  EXPECT_EQ(shown(n->raw("")), shown(n->reconstruct()));
  EXPECT_EQ(shown(n->raw("a[b][1]")), "{'c': 'x'}");
  EXPECT_EQ(shown(n->raw("a[b][-1][c]")), "'x'");
  EXPECT_EQ(shown(n->raw("a[1]")), "'text one'");
  EXPECT_EQ(shown(n->raw("i[1]")), "'int one'");
  try {
    n->raw("a[x]");
    ADD_FAILURE();
  } catch (const dyn::KeyError& e) {
    EXPECT_EQ(shown(e.args()[0]), "\"'x does not exists in the dictionary\"");
  }
  EXPECT_THROW(n->raw("a[b][x]"), dyn::KeyError) << "a text position in a list";
  // The list has two elements, so position 2 is one past the end.
  EXPECT_THROW(n->raw("a[b][2]"), dyn::IndexError);
  // The path continues below the number 5, which holds nothing: a numeric part gives a TypeError
  // there and a text part a KeyError.
  EXPECT_THROW(n->raw("n[v][0]"), dyn::TypeError);
  EXPECT_THROW(n->raw("n[v][w]"), dyn::KeyError);
}

// --- Numeric comparison ---------------------------------------------------------------------------

TEST(Nestfind, ValueOperatorComparesIntegers) {
  // Values are converted to integers before comparing: '5' becomes 5, 7.9 is cut to 7 and True
  // becomes 1. The entry with w has no v to compare.
  auto n = nf("{'i': {'a': {'v': 5}, 'b': {'v': '5'}, 'c': {'v': 7.9}, 'd': {'v': True}, 'e': {'w': 1}}}");
  EXPECT_EQ(rebuilt(n->value_operator("v", "==", "5")), "{'i': {'a': {'v': 5}, 'b': {'v': '5'}}}");
  EXPECT_EQ(rebuilt(n->value_operator("v", "==", 7)), "{'i': {'c': {'v': 7.9}}}");
  EXPECT_EQ(rebuilt(n->value_operator("v", "==", 1)), "{'i': {'d': {'v': True}}}");
  EXPECT_EQ(rebuilt(n->value_operator("v", "!=", 5)), "{'i': {'c': {'v': 7.9}, 'd': {'v': True}}}")
      << "never an entry without the key";
  // The converted values are 5, 5, 7 and 1: four are at least 1, one is below 5 and three are at
  // most 5.
  EXPECT_EQ(n->value_operator("v", ">=", 1)->count(), 4u);
  EXPECT_EQ(n->value_operator("v", "<", 5)->count(), 1u);
  EXPECT_EQ(n->value_operator("v", "<=", 5)->count(), 3u);
  auto all = n->value_operator("v", ">", 0);
  // Filtering again with the same condition must change nothing.
  EXPECT_TRUE(Value(all->value_operator("v", ">", 0)) == Value(all));

  // What follows 'vlans' is a key, not a leaf, so the keys '10', '20' and '30' are what gets
  // converted and compared with 15.
  auto vlans = nf("{'vlans': {'10': {'name': 'a'}, '20': {'name': 'b'}, '30': {'name': 'c'}}}");
  EXPECT_EQ(rebuilt(vlans->value_operator("vlans", ">", 15)),
            "{'vlans': {'20': {'name': 'b'}, '30': {'name': 'c'}}}");
}

TEST(Nestfind, ValueOperatorErrors) {
  auto n = nf("{'i': {'a': {'v': 1}, 'b': {'v': 'up'}}}");
  dyn::logging::CaptureLogs logs;
  EXPECT_EQ(general_error([&] { n->value_operator("v", ">", 0); }), "up must be of type int");
  // Checked straight after the first failure, while the capture holds that one message; the later
  // failures are checked by their errors alone.
  EXPECT_EQ(logs.messages(), std::vector<std::string>{"up is not of type int"});
  EXPECT_EQ(logs.records().at(0).levelno, dyn::logging::DEBUG);
  // The item after 'i' is the key 'a', so it is the key that fails to convert.
  EXPECT_EQ(general_error([&] { n->value_operator("i", ">", 0); }), "a must be of type int");
  EXPECT_EQ(general_error([&] { n->value_operator("v", ">", "many"); }), "many must be of type int");
  // The value to compare with is converted even when there are no entries, whereas the operator is
  // looked at only when an entry is tested.
  EXPECT_EQ(general_error([&] { Nestfind::make()->value_operator("v", ">", "many"); }),
            "many must be of type int");
  EXPECT_THROW(n->value_operator("v", ">", Value()), dyn::TypeError);
  // The operator must match exactly: blanks around it are not removed.
  for (const char* op : {"=>", " > ", "="})
    EXPECT_EQ(general_error([&] { n->value_operator("v", op, 0); }),
              std::string("Operator ") + op + " is not supported");
  EXPECT_EQ(general_error([&] { Nestfind::_evaluate_operator(1, 2, 3); }), "Operator 3 is not supported");
  EXPECT_TRUE(Nestfind::_evaluate_operator(2, 1, ">"));
  // This step compares the values as it gets them, texts included; turning them into integers
  // happens before, in value_operator.
  EXPECT_TRUE(Nestfind::_evaluate_operator("b", "a", ">="));
}

// --- Textual query chains --------------------------------------------------------------------------

TEST(NestfindQuery, SplitsAtSemicolonsAndPointsBetweenCalls) {
  using V = std::vector<std::string>;
  // A point splits when it stands between a closing parenthesis and a letter. The cases below put
  // a blank, an underscore or a digit after it, which leaves the text in one piece, while é counts
  // as a letter.
  EXPECT_EQ(Nestfind::_splitted_query_list("contains('a').get_values('b')"),
            (V{"contains('a')", "get_values('b')"}));
  EXPECT_EQ(Nestfind::_splitted_query_list("contains('a');get_values('b')"),
            (V{"contains('a')", "get_values('b')"}));
  EXPECT_EQ(Nestfind::_splitted_query_list("a(1). b(2)"), (V{"a(1). b(2)"}));
  EXPECT_EQ(Nestfind::_splitted_query_list("a(1)._b(2)"), (V{"a(1)._b(2)"}));
  EXPECT_EQ(Nestfind::_splitted_query_list("a(1).1"), (V{"a(1).1"}));
  EXPECT_EQ(Nestfind::_splitted_query_list("a(1).é(2)"), (V{"a(1)", "é(2)"}));
  EXPECT_EQ(Nestfind::_splitted_query_list("a(').x')"), (V{"a(')", "x')"})) << "quotes are not looked at";
  // A semicolon splits wherever it stands, and empty pieces are kept: three semicolons give four
  // pieces.
  EXPECT_EQ(Nestfind::_splitted_query_list(";a;;"), (V{"", "a", "", ""}));
  EXPECT_EQ(Nestfind::_splitted_query_list(""), (V{""}));
}

TEST(NestfindQuery, ValidatesNamesAndParenthesesOnly) {
  struct Case {
    std::string query;
    bool valid;
  };
  // A piece needs a known operation name and something other than parentheses between its
  // parentheses, so 'count()' fails and 'count( )' passes. Arguments are not examined, which is
  // why contains(word) passes here but fails when run, and text after the call is ignored. Since a
  // point before an underscore does not split, _contains can follow another call only after a
  // semicolon. The very long inputs must also be answered with false.
  const Case cases[] = {
      {"contains('a').get_values('b')", true},
      {"contains('a');get_values('b')", true},
      {"contains('a'). get_values('b')", false},
      {"count()", false},
      {"count( )", true},
      {"count( ) and more", true},
      {"contains('(a)')", false},
      {"contains('a;b')", false},
      {"contains(word)", true},
      {"", false},
      {".contains('a')", false},
      {" contains('a')", false},
      {"_contains('a', 1)", true},
      {"contains('a')._contains('a', 1)", false},
      {"contains('a');_contains('a', 1)", true},
      {"nothing('a')", false},
      {"__init__({})", false},
      {"__class__( )", false},
      {"paths( )", false},
      {std::string(100000, '('), false},
      {"count(" + std::string(100000, '(') + ")", false},
  };
  for (const Case& c : cases) EXPECT_EQ(Nestfind::query_validator(c.query), c.valid) << c.query;
}

TEST(NestfindQuery, RunsChains) {
  Value d = lit(kInterfaces);
  struct Case {
    const char* query;
    const char* result;
  };
  // When the last operation leaves a Nestfind, the chain returns its rebuilt dictionary; otherwise
  // it returns the value as it is. A static function such as query_validator can be called in a
  // chain too, and it refuses 'x' because there is no call in it.
  const Case cases[] = {
      {"contains('Ethernet1').get_values('status')", "['up']"},
      {"contains('Ethernet1');get_values('status')", "['up']"},
      {"contains('down')", "{'interfaces': {'Ethernet2': {'status': 'down'}}}"},
      {"contains('nowhere')", "{}"},
      {"contains('Eth.*2', regex=True).count( )", "2"},
      {"count( ) plus what follows", "4"},
      {"not_contains('status').value_operator('mtu', '>', 2000)",
       "{'interfaces': {'Ethernet2': {'mtu': 9000}}}"},
      {"contains_key_value(key='status', value='up').get_values('interfaces', 0)", "'Ethernet1'"},
      {"get_values('status', '[::-1]')", "['down', 'up']"},
      {"raw('interfaces[Ethernet2][mtu]')", "9000"},
      {"reconstruct( )", kInterfaces},
      {"query_validator('x')", "False"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(shown(Nestfind::str_to_nestfind_query(d, c.query)), c.result) << c.query;
  // One dictionary served all the cases above, so a change made by any of them would show here.
  EXPECT_EQ(shown(d), kInterfaces) << "the dictionary given is never changed";
  EXPECT_EQ(shown(Nestfind::str_to_nestfind_query(Value(), "count( )")), "0");
}

TEST(NestfindQuery, RunFailures) {
  Value d = lit(kInterfaces);
  auto run = [&](const char* query) { Nestfind::str_to_nestfind_query(d, query); };
  EXPECT_EQ(
      general_error([&] { run("get_values('status').contains('b')"); }),
      "The output of the previous function does not provide the appropriate input for the next function ==> "
      "get_values('status')");
  // A count is no better than a list as input for the next operation, and the message again names
  // the call that produced it.
  EXPECT_EQ(
      general_error([&] { run("count( );contains('b')"); }),
      "The output of the previous function does not provide the appropriate input for the next function ==> "
      "count( )");
  for (const char* malformed : {"count()", "", ".contains('a')", "contains('a'). get_values('b')"})
    EXPECT_THROW(run(malformed), dyn::Exception) << malformed;
  // The name is taken up to the last opening parenthesis, which gives contains(' here. As that
  // text holds a single quote, its representation uses double quotes, unlike the one for __init__
  // below.
  EXPECT_EQ(general_error([&] { run("contains('(a)')"); }), "\"contains('\" is not an operation of Nestfind");
  EXPECT_EQ(general_error([&] { run("__init__({'x': 1})"); }), "'__init__' is not an operation of Nestfind");
  // Arguments are read as literals, so a bare word or a function name such as len is an error and
  // is not looked up.
  EXPECT_THROW(run("contains(word)"), dyn::ValueError);
  EXPECT_THROW(run("contains('a', regex=len)"), dyn::ValueError);
  // The arguments are valid literals here, so the call itself is made and refuses the unknown
  // keyword.
  EXPECT_THROW(run("contains('a', nosuch=1)"), dyn::TypeError);
  EXPECT_THROW(run("contains('[', True)"), dyn::re::error) << "the operation's own error";
  EXPECT_THROW(run("get_values()"), dyn::Exception);
  // Unbalanced brackets, arguments of the wrong kind, very long text.
  EXPECT_THROW(run("contains('a'"), dyn::Exception);
  EXPECT_THROW(run("contains(['a')"), dyn::ValueError);
  EXPECT_THROW(run("contains({'a': 1)"), dyn::ValueError);
  EXPECT_THROW(run("contains(1, True)"), dyn::TypeError);
  EXPECT_EQ(general_error([&] { run("value_operator('mtu', '>', 'big')"); }), "big must be of type int");
  // The temporary string lives until the end of the full expression, so the pointer taken from it
  // stays valid throughout the call.
  EXPECT_THROW(run(std::string(100000, '(').c_str()), dyn::Exception);
  std::string long_chain = "contains('mtu')";
  // Together with the first call this makes 2001 filters, each keeping the same two mtu entries,
  // so the final count is 2.
  for (int i = 0; i < 2000; ++i) long_chain += ".contains('mtu')";
  EXPECT_EQ(shown(Nestfind::str_to_nestfind_query(d, long_chain + ".count( )")), "2");

  dyn::logging::CaptureLogs logs;
  // A list with something in it cannot become a Nestfind. The TypeError still reaches the caller,
  // after one record at ERROR level on the root logger.
  EXPECT_THROW(Nestfind::str_to_nestfind_query(lit("[1]"), "count( )"), dyn::TypeError);
  // Must be the asserting form: it ends the test before the lines below index a record that might
  // not exist.
  ASSERT_EQ(logs.records().size(), 1u);
  EXPECT_EQ(logs.records()[0].levelno, dyn::logging::ERROR);
  EXPECT_EQ(logs.records()[0].name, "root");
  EXPECT_EQ(logs.messages()[0],
            "Issue creating filtering object, as the output is not as expected, ListDict() argument must be "
            "a dict, "
            "not 'list'");
}

// --- The dynamic face ------------------------------------------------------------------------------

TEST(NestfindModule, TheClassAsScriptsSeeIt) {
  // Registration comes first because the module is then imported by name.
  zavik::register_modules();
  Value module(dyn::import_module("zavik.utils.nestfind"));
  EXPECT_TRUE(dyn::getattr(module, "log").is(Value(dyn::logging::getLogger())));
  Value cls = dyn::getattr(module, "Nestfind");
  Value n = dyn::call(cls, {}, {{"var", lit(kInterfaces)}});
  EXPECT_EQ(dyn::len(n), 4u);
  EXPECT_TRUE(dyn::truthy(n));
  // Truth follows the number of entries, so an object created without a dictionary counts as
  // false.
  EXPECT_FALSE(dyn::truthy(dyn::call(cls)));
  EXPECT_EQ(shown(dyn::getattr(dyn::getitem(n, 0), "value")), "'up'");
  EXPECT_EQ(dyn::iterate(n).size(), 4u);
  EXPECT_EQ(shown(dyn::getattr(n, "var")), kInterfaces);
  EXPECT_EQ(dyn::type_name(dyn::getattr(n, "paths")), "ListDict");

  Value down = dyn::call_method(n, "not_contains", {"up"});
  EXPECT_EQ(shown(dyn::call_method(down, "get_values", {"status"})), "['down']");
  // The integer 1 serves as a true flag. The pattern 'u.' matches 'up' whole, so the result equals
  // that of the plain filter above.
  EXPECT_EQ(shown(dyn::call_method(n, "not_contains", {}, {{"value", "u."}, {"regex", 1}})), shown(down));
  // The flag that reverses the filter is not open to callers of the not_ variants: it is refused
  // by keyword here and as an extra positional argument in the next two lines.
  EXPECT_THROW(dyn::call_method(n, "not_contains", {"up"}, {{"_contains", true}}), dyn::TypeError);
  EXPECT_THROW(dyn::call_method(n, "not_contains", {"up", false, true}), dyn::TypeError);
  EXPECT_THROW(dyn::call_method(n, "not_contains_key_value", {"a", "b", false, false, true}), dyn::TypeError);
  EXPECT_EQ(shown(dyn::call_method(n, "_item_matched_full_path", {"x", dyn::tuple({"x", "x"}), false})),
            "[0, 1, 0, 1]");
  EXPECT_EQ(shown(dyn::call_method(n, "_contains_key_value",
                                   {"x", dyn::tuple({"k", "x"}), dyn::list({0}), false, true})),
            "True");

  // The static functions can be reached from the class, as here, and from an instance, as with
  // _splitted_query_list below. Keywords may come in either order.
  Value run = dyn::getattr(cls, "str_to_nestfind_query");
  EXPECT_EQ(shown(dyn::call(run, {}, {{"query", "count( )"}, {"output", lit(kInterfaces)}})), "4");
  EXPECT_EQ(shown(dyn::call(dyn::getattr(cls, "query_validator"), {"count()"})), "False");
  EXPECT_EQ(shown(dyn::call(dyn::getattr(n, "_splitted_query_list"), {"a(1).b(2)"})), "['a(1)', 'b(2)']");
  EXPECT_EQ(shown(dyn::call(cls, {lit("{'a': 1}")})), "Nestfind(paths=[(('a',), 1)])");
}

}  // namespace
