/*
 * Compares two nested dictionaries and pins down what the comparison records, in which order, and
 * how it prints as signed lines. The native tests mostly build a PairDelta through `compared`,
 * which also runs findDiff, because the diffs exist only after that call. They then read the
 * result as one text, as the diffs() list in the order found, or as the added(), removed() and
 * modified() lists sorted by path. The last group drives the same classes through the imported
 * module, with positional and named arguments, as a script would.
 */
#include "zavik/ops/base/pairdelta.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "error_text.hpp"
#include "zavik/modules.hpp"

using namespace dyn;
using namespace zavik::ops::base::pairdelta;

namespace {

// The older state goes in first, so a key found only in `newer` counts as added and one found only
// in `older` as removed.
Ref<PairDelta> compared(Value older, Value newer, Value path = Value("")) {
  auto delta = PairDelta::make(std::move(older), std::move(newer));
  delta->findDiff(path);
  return delta;
}

std::string text_of(const Ref<DiffList>& list) {
  return str(Value(list));
}

// The paths of a list's items, each as its representation: "2 10 'a'".
std::string paths_of(const Ref<DiffList>& list) {
  // repr keeps the quotes of text paths, so the number 2 and the text '2' stay distinguishable in
  // the expected strings.
  std::string out;
  for (const Value& item : list->items) out += (out.empty() ? "" : " ") + repr(getattr(item, "path"));
  return out;
}

// A dictionary of a class derived from dict (a specialised mapping), holding `entries`.
Value specialised(std::initializer_list<std::pair<Value, Value>> entries) {
  // Built once and kept, so mappings from separate calls share one class and differ only in their
  // entries. setitem adds the entries one by one, in the order given.
  static Class* cls = Class::make("Ordered", {Dict::class_object()}, "tests");
  Value d = call(Value(cls->self()));
  for (const auto& [k, v] : entries) setitem(d, k, v);
  return d;
}

// A value whose equality test fails.
class Touchy : public Object {
 public:
  // Lets a test make findDiff fail at the moment it compares two values, after the keys of both
  // states have been read.
  bool equals(const Value&) override { throw ValueError("cannot compare"); }
};

// --- The worked example ---------------------------------------------------------------------------

TEST(PairDelta, WorkedExampleGivesTheFourSignedLinesInTheirGroups) {
  // Key a is only in the older state and e only in the newer one. Key b holds a plain dictionary
  // on both sides, so the comparison goes down into it: c went from 2 to 5 and is recorded, d is 3
  // in both and leaves no item.
  Value older = dict({{"a", 1}, {"b", dict({{"c", 2}, {"d", 3}})}});
  Value newer = dict({{"b", dict({{"c", 5}, {"d", 3}})}, {"e", 4}});
  auto delta = compared(older, newer);

  // Added items come first, then removed, then changed. A changed item prints two lines, the new
  // value before the old, so three items give four lines.
  EXPECT_EQ(str(Value(delta)), " +e: 4\n -a: 1\n +b['c']: 5\n -b['c']: 2");
  const auto& items = delta->diffs()->items;
  ASSERT_EQ(items.size(), 3u);
  EXPECT_TRUE(items[0].as<DictDiffAddItem>());
  EXPECT_TRUE(items[1].as<DictDiffRemoveItem>());
  auto* changed = items[2].as<DictDiffDiffItem>();
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->new_value(), Value(5));
  EXPECT_EQ(changed->old_value(), Value(2));
  // A changed item is built from a finished path instead of a parent and a key, so it has no key
  // to report.
  EXPECT_TRUE(changed->item().is_none());
  // The sorted lists hold one item each, as its own text.
  EXPECT_EQ(text_of(delta->added()), " +e: 4");
  EXPECT_EQ(text_of(delta->removed()), " -a: 1");
  EXPECT_EQ(text_of(delta->modified()), " +b['c']: 5\n -b['c']: 2");
  // The states are held, not copied.
  EXPECT_TRUE(delta->d1().is(older));
  EXPECT_TRUE(delta->d2().is(newer));
}

// --- Texts and paths, case by case --------------------------------------------------------------

struct TextCase {
  // `name` labels the case in a failure message, and `text` is the full printed result. `start` is
  // the path handed to findDiff; it comes last with a default so that a case without one can leave
  // it out.
  const char* name;
  Value older, newer;
  std::string text;
  Value start = Value("");
};

// Descent needs a plain dictionary on both sides; otherwise the two values are compared as wholes
// and a difference shows each in full. The case with key 0 shows two path rules side by side: an
// added item treats the false parent 0 as no parent and prints n, while a changed item still puts
// it in front and prints 0['k'].
TEST(PairDelta, TextsAndPathsFollowTheRules) {
  const std::vector<TextCase> cases = {
      {"equal states", dict({{"a", 1}, {"b", dict({{"c", list({1, 2})}})}}),
       dict({{"a", 1}, {"b", dict({{"c", list({1, 2})}})}}), ""},
      {"empty states", dict({}), dict({}), ""},
      {"one added key", dict({}), dict({{"a", 1}}), " +a: 1"},
      {"mapping against a number: no descent", dict({{"k", 5}}), dict({{"k", dict({{"x", "y"}})}}),
       " +k: {'x': 'y'}\n -k: 5"},
      {"three levels deep", dict({{"a", dict({{"b", dict({{"c", 1}})}})}}),
       dict({{"a", dict({{"b", dict({{"c", 2}, {"d", "new"}})}})}}),
       " +a['b']['d']: new\n +a['b']['c']: 2\n -a['b']['c']: 1"},
      {"number keys below the root are quoted", dict({{"a", dict({{5, "five"}, {6, "six"}, {7, "seven"}})}}),
       dict({{"a", dict({{5, "FIVE"}, {6, "six"}, {8, "eight"}})}}),
       " +a['8']: eight\n -a['7']: seven\n +a['5']: FIVE\n -a['5']: five"},
      {"1 equals 1.0", dict({{"n", 1}}), dict({{"n", 1.0}}), ""},
      {"a plain and a specialised mapping with the same entries are equal", dict({{"m", dict({{"x", 1}})}}),
       dict({{"m", specialised({{"x", 1}})}}), ""},
      {"a specialised mapping is compared whole", dict({{"m", specialised({{"x", 1}, {"y", 2}})}}),
       dict({{"m", specialised({{"x", 1}, {"y", 3}})}}), " +m: {'x': 1, 'y': 3}\n -m: {'x': 1, 'y': 2}"},
      {"below a top-level 0: bare key when added, 0['k'] when changed", dict({{0, dict({{"k", 1}})}}),
       dict({{0, dict({{"k", 2}, {"n", 3}})}}), " +n: 3\n +0['k']: 2\n -0['k']: 1"},
      {"a start path goes in front of every path", dict({{"k", 1}, {"c", 1}}), dict({{"k", 2}, {"a", 3}}),
       " +top['a']: 3\n -top['c']: 1\n +top['k']: 2\n -top['k']: 1", Value("top")},
      {"values of other kinds show in their display form", dict({{tuple({1, "x"}), None}}),
       dict({{tuple({1, "x"}), true}, {"l", list({"a", 1.5})}}),
       " +l: ['a', 1.5]\n +(1, 'x'): True\n -(1, 'x'): None"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto delta = compared(c.older, c.newer, c.start);
    EXPECT_EQ(str(Value(delta)), c.text);
  }
}

// With an empty parent path the key is not turned into text, so 7 stays an integer. This matters
// for sorting, which compares the paths themselves. `_path` keeps the parent and `item` the key
// from which `path` is derived.
TEST(PairDelta, AnAddedKeyAtTheTopHasTheKeyValueItselfAsItsPath) {
  auto delta = compared(dict({}), dict({{7, "x"}, {"a", 1}}));
  const auto& items = delta->diffs()->items;
  ASSERT_EQ(items.size(), 2u);
  EXPECT_TRUE(getattr(items[0], "path").is_int());
  EXPECT_EQ(getattr(items[1], "path"), Value("a"));
  EXPECT_EQ(getattr(items[1], "_path"), Value(""));
  EXPECT_EQ(getattr(items[1], "item"), Value("a"));
}

// --- Sorted lists -----------------------------------------------------------------------------------

TEST(PairDelta, SortedListsOrderPathsByTheirOwnOrderAndKeepDiffsAsFound) {
  // As numbers, 2 comes before 10; sorted as text, '10' would come first. diffs() keeps 10, 2, 33,
  // the order of the dictionary's entries.
  auto numbers = compared(dict({}), dict({{10, "ten"}, {2, "two"}, {33, "x"}}));
  EXPECT_EQ(paths_of(numbers->added()), "2 10 33");
  EXPECT_EQ(paths_of(numbers->diffs()), "10 2 33");

  // Text is ordered by code point, so the capital B precedes a, and é follows b.
  auto texts = compared(dict({{"b", 1}, {"B", 1}, {"é", 1}, {"a", 1}}), dict({}));
  EXPECT_EQ(paths_of(texts->removed()), "'B' 'a' 'b' 'é'");

  // Whole paths are compared, so w comes before both x paths. Inside x, a comes before b although
  // both dictionaries list b first.
  auto nested = compared(dict({{"x", dict({{"b", 1}, {"a", 1}})}, {"w", 0}}),
                         dict({{"x", dict({{"b", 2}, {"a", 2}})}, {"w", 1}}));
  EXPECT_EQ(paths_of(nested->modified()), "'w' \"x['a']\" \"x['b']\"");
  // Each call builds a new list.
  EXPECT_FALSE(Value(nested->modified()).is(Value(nested->modified())));
}

TEST(PairDelta, SortingKeepsTheOrderOfItemsWithEqualPaths) {
  // Keys 1 and 1.0 are one key; True too. Items of equal paths made by hand keep their order.
  auto delta = compared(dict({}), dict({{"a", 1}}));
  // Both items have the path 'z' and differ only in value, so their identity shows whether the
  // sort swapped them.
  auto first = DictDiffAddItem::make(1, "", "z");
  auto second = DictDiffAddItem::make(2, "", "z");
  // The list is replaced by hand, with y placed last. Sorting must bring y to index 0 and leave
  // the two z items at 1 and 2 in their given order.
  delta->diffs()->items = {Value(first), Value(second), Value(DictDiffAddItem::make(0, "", "y"))};
  auto sorted = delta->added();
  ASSERT_EQ(sorted->items.size(), 3u);
  EXPECT_TRUE(sorted->items[1].is(Value(first)));
  EXPECT_TRUE(sorted->items[2].is(Value(second)));
}

// The top-level key 2 gives an integer path and the nested key k gives the text path t['k'], and
// the two have no order between them. Printing and diffs() don't sort, so they still work on the
// same result.
TEST(PairDelta, PathsOfUnrelatedKindsFailToSortWhileTheTextStillWorks) {
  Value older = dict({{"t", dict({})}});
  Value newer = dict({{2, "two"}, {"t", dict({{"k", 1}})}});
  auto delta = compared(older, newer);
  // rfind from position 0 is a starts-with test. The rest of the message names the two types,
  // whose order depends on which item the sort takes first.
  EXPECT_EQ(error_text<TypeError>([&] {
              delta->added();
            }).rfind("TypeError: '<' not supported between instances of ", 0),
            0u);
  EXPECT_EQ(str(Value(delta)), " +2: two\n +t['k']: 1");
  EXPECT_EQ(paths_of(delta->diffs()), "2 \"t['k']\"");
  // Mixed top-level keys of unrelated kinds fail the same way; a list of one kind sorts.
  auto mixed = compared(dict({{1, 1}, {"a", 1}}), dict({}));
  EXPECT_EQ(error_text<TypeError>([&] { mixed->removed(); }).rfind("TypeError: '<' not supported", 0), 0u);
  // Nothing was added here, so there are no paths to compare and the empty list prints as empty
  // text.
  EXPECT_EQ(text_of(mixed->added()), "");
}

// --- Failures -----------------------------------------------------------------------------------------

TEST(PairDelta, BeforeAComparisonThereAreNoDiffs) {
  // The states are equal, so a finished comparison would print an empty text. The error therefore
  // tells "never compared" apart from "no differences".
  auto delta = PairDelta::make(dict({}), dict({}));
  const std::string missing = "AttributeError: 'PairDelta' object has no attribute 'diffs'";
  EXPECT_EQ(error_text([&] { delta->added(); }), missing);
  EXPECT_EQ(error_text([&] { delta->removed(); }), missing);
  EXPECT_EQ(error_text([&] { delta->modified(); }), missing);
  EXPECT_EQ(error_text([&] { str(Value(delta)); }), missing);
}

TEST(PairDelta, AFailedComparisonKeepsTheEarlierItems) {
  auto delta = compared(dict({}), dict({{"a", 1}}));
  // Holding the first list lets the checks below see whether diffs() still returns it after each
  // failure.
  auto earlier = delta->diffs();

  // The number 5 has no keys(), so this run fails on reading the states. The next failure comes
  // later, when the values under the shared key t are compared.
  delta->set_d1(Value(5));
  EXPECT_EQ(error_text([&] { delta->findDiff(); }), "AttributeError: 'int' object has no attribute 'keys'");
  EXPECT_EQ(delta->diffs(), earlier);

  delta->set_d1(dict({{"t", Value(std::make_shared<Touchy>())}}));
  delta->set_d2(dict({{"t", 1}}));
  EXPECT_EQ(error_text([&] { delta->findDiff(); }), "ValueError: cannot compare");
  EXPECT_EQ(delta->diffs(), earlier);
}

TEST(PairDelta, EachComparisonSeesTheStatesAsTheyAreNow) {
  Value newer = dict({{"a", 1}});
  auto delta = compared(dict({{"a", 1}}), newer);
  EXPECT_EQ(str(Value(delta)), "");
  // The PairDelta holds this same dictionary, so the new value reaches it without a setter, and
  // the second findDiff records the change from 1 to 2.
  setitem(newer, "a", 2);
  delta->findDiff();
  EXPECT_EQ(str(Value(delta)), " +a: 2\n -a: 1");
}

// --- As test scripts see it ---------------------------------------------------------------------

class PairDeltaModule : public ::testing::Test {
 protected:
  // The modules have to be registered before import_module can find the one under test by name.
  void SetUp() override {
    zavik::register_modules();
    module = Value(import_module("zavik.ops.base.pairdelta"));
  }
  Value module;
};

TEST_F(PairDeltaModule, TopLevelMappingsOfAnyKindAreReadThroughTheirKeys) {
  // The newer state is a specialised mapping, yet it is still read key by key, because only values
  // below the top must be plain dictionaries to be descended into. Both values under a are plain,
  // so the change is found at x. The named arguments are given in reverse to show that names
  // decide, not position.
  Value delta =
      call(getattr(module, "PairDelta"), {},
           Kwargs{{"d2", specialised({{"a", dict({{"x", 2}})}})}, {"d1", dict({{"a", dict({{"x", 1}})}})}});
  // Named arguments other than the path are ignored.
  call_method(delta, "findDiff", {}, Kwargs{{"path", "root"}, {"verbose", true}});
  EXPECT_EQ(str(delta), " +root['a']['x']: 2\n -root['a']['x']: 1");
  EXPECT_EQ(str(call_method(delta, "modified")), " +root['a']['x']: 2\n -root['a']['x']: 1");
  // The inner step takes the new state first.
  Value inner = call_method(delta, "_findDiff", {dict({{"n", 1}}), dict({{"o", 1}})});
  // n is in the first argument, the new state, so it counts as added. The step returns its list
  // directly, and without a path the keys print bare.
  EXPECT_EQ(type_of(inner), DiffList::class_object());
  EXPECT_EQ(str(inner), " +n: 1\n -o: 1");
}

TEST_F(PairDeltaModule, ItemsCarryTheirFieldsAndCompareByPath) {
  Value add_cls = getattr(module, "DictDiffAddItem");
  // The positional order is value, parent path, key. The empty parent gives the path 'a', while
  // parent p with key b gives p['b'] below.
  Value low = call(add_cls, {1, "", "a"});
  Value high = call(add_cls, {}, Kwargs{{"value", 2}, {"path", "p"}, {"item", "b"}});
  EXPECT_EQ(getattr(high, "path"), Value("p['b']"));
  EXPECT_EQ(str(high), " +p['b']: 2");
  // The order comes from the paths alone: 'a' sorts before "p['b']".
  EXPECT_TRUE(truthy(call_method(low, "__lt__", {high})));
  EXPECT_TRUE(truthy(call_method(low, "__le__", {high})));
  EXPECT_TRUE(truthy(call_method(high, "__gt__", {low})));
  EXPECT_TRUE(truthy(call_method(low, "__le__", {low})));
  EXPECT_FALSE(low == call(add_cls, {1, "", "a"}));  // equality is identity

  // The old value comes first in the constructor, although the new one is printed first.
  Value changed = call(getattr(module, "DictDiffDiffItem"), {"old", "new", "a['b']"});
  EXPECT_EQ(getattr(changed, "new_value"), Value("new"));
  EXPECT_EQ(getattr(changed, "old_value"), Value("old"));
  EXPECT_EQ(getattr(changed, "path"), Value("a['b']"));
  EXPECT_FALSE(hasattr(changed, "value"));
  EXPECT_TRUE(getattr(changed, "item").is_none());

  Value removed = call(getattr(module, "DictDiffRemoveItem"), {3, 0, "k"});  // a false parent: the bare key
  EXPECT_EQ(str(removed), " -k: 3");
  // The base class stores its arguments but sets no path; the added and removed items built above
  // do have one.
  EXPECT_FALSE(hasattr(call(getattr(module, "DictDiffItem"), {1, ""}), "path"));
}

// The method texts are matched exactly, the class text only by a phrase it must contain.
TEST_F(PairDeltaModule, HelpTexts) {
  Value cls = getattr(module, "PairDelta");
  EXPECT_EQ(getattr(getattr(cls, "__init__"), "__doc__"), Value("Accepts two dictionary"));
  EXPECT_EQ(getattr(getattr(cls, "findDiff"), "__doc__"), Value("Figure out the difference"));
  EXPECT_NE(str(getattr(cls, "__doc__")).find("two dictionaries"), std::string::npos);
}

}  // namespace
