/*
 * Compares pairs of dictionaries, lists, tuples and model objects and checks the differences
 * found, their text and the failures. Diff::make checks the types, mode and exclusions; findDiff
 * then walks both sides and builds a DiffList of added, removed, unchanged and grouped items,
 * which str() prints with signs and diff_string() without. The helpers run these steps in that
 * order, since a Diff has no list to print before findDiff. Tests look at the list by its shape,
 * at the text by literals or golden files, and at the walk itself by callables that record the
 * keys they are asked about.
 */
#include "zavik/utils/diff.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "zavik/conf/base/attributes.hpp"
#include "zavik/conf/base/base.hpp"
#include "zavik/decorator.hpp"
#include "zavik/modules.hpp"
#include "zavik/utils/config.hpp"

using namespace dyn;
using zavik::utils::AddedItem;
using zavik::utils::Diff;
using zavik::utils::DiffList;
using zavik::utils::expand;
using zavik::utils::ModifiedItem;
using zavik::utils::RemovedItem;
using zavik::utils::UnchangedItem;

namespace {

// A file that cannot be opened reads as an empty text, so a wrong data directory shows up as a
// comparison with an empty expected side.
std::string golden(const std::string& name) {
  std::ifstream in(std::string(ZAVIK_TEST_DATA) + "/diff/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Errors of either step pass through: make refuses bad arguments, findDiff fails on what it meets
// during the walk. Tests that must tell the two apart call them separately.
Ref<Diff> computed(Value a, Value b, Value mode = None, Value exclude = None, Value verbose = false) {
  auto d = Diff::make(std::move(a), std::move(b), mode, exclude, std::move(verbose));
  d->findDiff();
  return d;
}

std::string diff_text(Value a, Value b, Value mode = None, Value exclude = None, Value verbose = false) {
  return str(Value(computed(std::move(a), std::move(b), mode, exclude, std::move(verbose))));
}

// The two dictionaries most cases compare: b (7) is removed, f (7) added, c is equal on both sides.
Value older() {
  // Built anew on each call, so two calls give equal but distinct objects and a test may change
  // its own.
  return dict({{"a", 5}, {"b", 7}, {"c", dict({{"ca", 8}, {"cb", 9}})}});
}
Value newer() {
  return dict({{"a", 5}, {"f", 7}, {"c", dict({{"ca", 8}, {"cb", 9}})}});
}

// The class name of the item made by a walk, with its children for groups: "Modified[Removed,Added]".
std::string shape(const Value& v) {
  if (auto* g = v.as<ModifiedItem>()) {
    std::string out = "Modified[";
    auto& items = g->items.as<List>()->items;
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + shape(items[i]);
    return out + "]";
  }
  return v.obj()->cls()->name();
}

// Top entries are parted by spaces and children of a group by commas, so the two levels stay apart
// in the expected text.
std::string shape(const DiffList& list) {
  std::string out;
  for (std::size_t i = 0; i < list.items.size(); ++i) out += (i ? " " : "") + shape(list.items[i]);
  return out;
}

Value config_of(const std::string& text) {
  Value c = call(Value(zavik::utils::Config::class_object()->self()), {Value(text)});
  // A Config holds an empty tree until `tree` is called; without this call two different texts
  // would compare as equal.
  call_method(c, "tree");
  return c;
}

// --- The worked examples, byte for byte --------------------------------------------------------

TEST(DiffGolden, NestedGroupsOfChangedAddedAndRemovedEntries) {
  Value first = dict({{"vrf", dict({{"blue", dict({{"cost", 10}})}, {"red", dict({{"cost", 30}})}})}});
  Value second = dict({{"vrf", dict({{"blue", dict({{"cost", 20}})},
                                     {"green", dict({{"cost", 10}, {"ports", list({1, 2})}})}})}});
  // Within one level the added keys come first, then the removed ones, then the keys of both
  // sides: green, red, blue. A changed value is a group of its old and new half, so the cost of
  // blue lies in a group for blue, inside the one for vrf.
  auto d = computed(first, second);
  ASSERT_EQ(d->diffs()->items.size(), 1u);
  EXPECT_EQ(shape(*d->diffs()), "Modified[AddedItem,RemovedItem,Modified[Modified[RemovedItem,AddedItem]]]");
  EXPECT_EQ(str(Value(d)), golden("vrf.txt"));
}

TEST(DiffGolden, SignedAndUnsignedListingOfAnAddedStructure) {
  auto d = computed(dict({{"a", 1}}), dict({{"a", 1}, {"b", dict({{"c", 2}})}}));
  ASSERT_EQ(d->diffs()->items.size(), 1u);
  Value item = d->diffs()->items[0];
  // The golden file holds both forms in a row, the signed str() and the unsigned diff_string().
  // With one added entry at the top, the listing of the whole Diff for "+" equals that of the
  // entry.
  EXPECT_EQ(str(item) + "\n" + item.as<AddedItem>()->diff_string(), golden("unsigned.txt"));
  EXPECT_EQ(d->diff_string("+"), item.as<AddedItem>()->diff_string());
}

TEST(DiffGolden, ConfigurationEntryHasNoColons) {
  // The last argument marks the entry as configuration, which drops the colons. The item built by
  // hand and the one found by comparison must both give the same file.
  auto item = std::make_shared<AddedItem>(dict({{"shutdown", dict({})}}), "", "interface Ethernet1", true);
  EXPECT_EQ(str(Value(item)) + "\n" + item->diff_string(), golden("config.txt"));
  // The same entry found by comparing two configuration texts.
  auto d = computed(config_of("hostname r1\n"), config_of("hostname r1\ninterface Ethernet1\n shutdown\n"));
  EXPECT_TRUE(d->config);
  EXPECT_EQ(str(Value(d)) + "\n" + d->diff_string("+"), golden("config.txt"));
}

// --- Modes, exclusions, verbose ------------------------------------------------------------------

TEST(DiffModes, EachModeKeepsOneKindOfDifference) {
  struct Case {
    Value mode;
    std::string text, added, removed;
  } cases[] = {
      {None, "+f: 7\n-b: 7", "f 7", "b 7"},
      {"add", "+f: 7", "f 7", ""},
      {"remove", "-b: 7", "", "b 7"},
      {"modified", "", "", ""},
  };
  // "modified" gives nothing here because b and f are different keys: one is a removal and one an
  // addition, although both hold 7. A mode of None is stored as an empty text.
  for (const Case& c : cases) {
    SCOPED_TRACE(repr(c.mode));
    auto d = computed(older(), newer(), c.mode);
    EXPECT_EQ(d->mode, c.mode.is_none() ? "" : c.mode.as_str());
    EXPECT_EQ(str(Value(d)), c.text);
    EXPECT_EQ(d->diff_string("+"), c.added);
    EXPECT_EQ(d->diff_string("-"), c.removed);
  }
}

TEST(DiffModes, ModeAppliesInsideStructuresPresentOnBothSides) {
  Value first = dict({{"s", dict({{"x", 1}, {"gone", 1}})}, {"v", 1}});
  Value second = dict({{"s", dict({{"x", 2}, {"new", 1}})}, {"v", 2}});
  // The changed v and s.x are left out as well: a changed value counts as neither an addition nor
  // a removal, though it prints as a "-" and a "+" line.
  EXPECT_EQ(diff_text(first, second, "add"), " s:\n+ new: 1");
  EXPECT_EQ(diff_text(first, second, "remove"), " s:\n- gone: 1");
  EXPECT_EQ(diff_text(first, second, "modified"), " s:\n- x: 1\n+ x: 2\n-v: 1\n+v: 2");
  // Added entries below the top never show in the unsigned listing.
  EXPECT_EQ(computed(first, second, "add")->diff_string("+"), "");
}

TEST(DiffModes, EqualObjectsGiveNothing) {
  Value same = older();
  for (bool verbose : {false, true}) {
    // The pairs are equal but distinct objects, one object against itself, and two empty ones.
    // Being verbose adds nothing while there is no difference.
    for (auto [a, b] : {std::pair{older(), older()}, std::pair{same, same}, std::pair{dict({}), dict({})}}) {
      auto d = computed(a, b, None, None, verbose);
      EXPECT_TRUE(d->diffs()->items.empty());
      EXPECT_EQ(str(Value(d)), "");
      EXPECT_EQ(d->diff_string("+"), "");
    }
  }
}

TEST(DiffModes, ConstructorRefusesUnknownModesAndDifferentTypes) {
  // The empty text is refused as an argument even though it is what a Diff stores for None; the
  // names are also case-sensitive.
  for (Value mode : {Value(""), Value("ADD"), Value(1)}) {
    try {
      Diff::make(older(), newer(), mode);
      ADD_FAILURE() << repr(mode);
    } catch (const ValueError& e) {
      EXPECT_EQ(e.text(),
                "'" + str(mode) + "' is not part of the available mode ['add', 'remove', 'modified', None]");
    }
  }
  try {
    Diff::make(dict({}), list({}));
    ADD_FAILURE();
  } catch (const TypeError& e) {
    EXPECT_EQ(e.text(),
              "Both object are not of the same type, cannot be compared\n <class 'dict'>\n<class 'list'>");
  }
  // A derived class against its base passes; the reverse does not.
  Class* derived = Class::make("OrderedStuff", {Dict::class_object()}, "tests");
  // The type check is one-sided: the first object may be of a class derived from that of the
  // second. Swapping the arguments of a working call can therefore raise.
  Value mine = call(Value(derived->self()));
  setitem(mine, "b", 7);
  EXPECT_EQ(diff_text(mine, dict({})), "-b: 7");
  EXPECT_THROW(Diff::make(dict({}), mine), TypeError);
}

TEST(DiffExclusions, EntriesOfEachKind) {
  struct Case {
    Value exclude;
    std::string text;
  } cases[] = {
      {"b", "+f: 7"},                          // one entry, not in a list
      {list({"b"}), "+f: 7"},                  // plain key
      {list({"(b|f)"}), ""},                   // pattern
      {list({"(c)"}), "+f: 7\n-b: 7"},         // c holds no difference anyway
      {list({}), "+f: 7\n-b: 7"},              // only the defaults
      {list({"(a|b|c|f)", "(a|b|c|f)"}), ""},  // repeated entries stay
      {list({"B"}), "+f: 7\n-b: 7"},           // plain keys match exactly
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(repr(c.exclude));
    EXPECT_EQ(diff_text(older(), newer(), None, c.exclude), c.text);
  }
  // The two parent names are put in front of whatever is given, so even an empty list excludes
  // them.
  EXPECT_EQ(repr(Value(Diff::make(older(), newer(), None, list({}))->exclude)), "['_parent', 'parent']");
}

TEST(DiffExclusions, BadEntriesFailTheConstructor) {
  // An entry with an opening parenthesis is compiled as a pattern in the constructor, so a bad one
  // fails before a walk starts. The pattern error is kept as the cause of the ValueError.
  try {
    Diff::make(older(), newer(), None, list({"(a"}));
    ADD_FAILURE();
  } catch (const ValueError& e) {
    EXPECT_EQ(e.text(), "'(a' is not a valid regex expression");
    ASSERT_TRUE(e.cause);
    EXPECT_EQ(e.cause->kind(), "error");
  }
  // A number is neither text nor callable, and a tuple is not taken as a list of entries.
  EXPECT_THROW(Diff::make(older(), newer(), None, list({5})), AttributeError);
  EXPECT_THROW(Diff::make(older(), newer(), None, tuple({"b"})), AttributeError);
}

TEST(DiffExclusions, ParentKeysAreLeftOutAtEveryLevel) {
  Value first = dict({{"parent", 1}, {"x", dict({{"_parent", 1}, {"k", 1}})}});
  Value second = dict({{"_parent", 2}, {"x", dict({{"parent", 2}, {"k", 2}})}});
  // Without the built-in exclusions the top level would show `_parent` as added and `parent` as
  // removed, and x would show the reverse.
  EXPECT_EQ(diff_text(first, second), " x:\n- k: 1\n+ k: 2");
}

TEST(DiffExclusions, PatternsMatchTheStartOfAPositionsDigits) {
  std::vector<Value> items(22, Value(0)), changed(22, Value(1));
  Value first(List::make(items)), second(List::make(changed));
  auto positions_left = [&](Value exclude) {
    std::string out;
    auto d = computed(first, second, None, exclude);
    // Every position changed, so each top item is a group whose first child is the removed half,
    // and that names the position.
    for (const Value& group : d->diffs()->items)
      out += str(group.as<ModifiedItem>()->items.as<List>()->items[0].as<RemovedItem>()->item) + " ";
    return out;
  };
  std::string all = positions_left(None);
  // Four names of nine characters, "index[0] " and so on, make the 36.
  EXPECT_EQ(all.substr(0, 36), "index[0] index[1] index[2] index[3] ");
  // The pattern is tried against the bare digits, not against "index[1]", and has to match at
  // their start: 1 and 10 to 19 go, while 21 stays.
  std::string without = positions_left(list({"(1)"}));
  for (const char* gone : {"index[1] ", "index[10] ", "index[11] ", "index[19] "})
    EXPECT_EQ(without.find(gone), std::string::npos) << gone;
  EXPECT_NE(without.find("index[21] "), std::string::npos);
  EXPECT_EQ(positions_left(list({"1"})), all);  // a text never equals a position

  // The match need not reach the end of the key, so "(vlan)" also takes vlan10 and vlans; a key
  // with something in front needs a pattern such as "(.*vlan)".
  auto excludes = [](const char* pattern, const char* key) {
    return Diff::make(dict({}), dict({}), None, list({pattern}))->exclude->excludes(key);
  };
  EXPECT_TRUE(excludes("(vlan)", "vlan10"));
  EXPECT_TRUE(excludes("(vlan)", "vlans"));
  EXPECT_FALSE(excludes("(vlan)", "svlan"));
  EXPECT_TRUE(excludes("(.*vlan)", "svlan"));
}

TEST(DiffExclusions, CallablesGetEachKeyWithThePathOfItsLevel) {
  std::vector<std::string> seen;
  auto f = Function::make("skip_b", {{"key"}, {"_path"}}, [&seen](Args& a) {
    seen.push_back(repr(a[0]) + "@" + repr(a[1]));
    return Value(a[0] == Value("b"));
  });
  // A true answer excludes the key. The order shows the walk: added f, removed b, then the common
  // a and c, then the keys below c. ca and cb are asked about although c is equal on both sides.
  EXPECT_EQ(diff_text(older(), newer(), None, Value(f)), "+f: 7");
  EXPECT_EQ(seen, (std::vector<std::string>{"'f'@''", "'b'@''", "'a'@''", "'c'@''", "'ca'@'c'", "'cb'@'c'"}));

  seen.clear();
  auto deep = [] { return dict({{"a", dict({{"x", dict({{"k", 1}})}})}}); };
  EXPECT_EQ(diff_text(deep(), deep(), None, Value(f)), "");
  // The path joins the keys above by line breaks, so k is asked about with "a\nx", and it does not
  // contain the key itself.
  EXPECT_EQ(seen, (std::vector<std::string>{"'a'@''", "'x'@'a'", "'k'@'a\\nx'"}));

  auto failing =
      Function::make("boom", {{"key"}, {"_path"}}, [](Args&) -> Value { throw RuntimeError("boom"); });
  // A callable is not tried by the constructor. Its error comes out of findDiff unchanged, and the
  // Diff is left without a result.
  auto d = Diff::make(older(), newer(), None, list({Value(failing)}));
  EXPECT_THROW(d->findDiff(), RuntimeError);
  EXPECT_FALSE(d->has_diffs());
}

TEST(DiffWalk, ChangedListPositionAndVerboseNeighbours) {
  Value first = dict({{"a", list({1, 2, 3})}}), second = dict({{"a", list({1, 5, 3})}});
  auto plain = computed(first, second);
  EXPECT_EQ(shape(*plain->diffs()), "Modified[Modified[RemovedItem,AddedItem]]");
  // The outer group stands for the list "a", the inner one for position 1. These pointers lead
  // into `plain`, which has to stay alive while they are used.
  auto* pair = plain->diffs()->items[0].as<ModifiedItem>()->items.as<List>()->items[0].as<ModifiedItem>();
  auto& halves = pair->items.as<List>()->items;
  EXPECT_EQ(halves[0].as<RemovedItem>()->path, "a");
  EXPECT_EQ(str(halves[0].as<RemovedItem>()->item), "index[1]");
  EXPECT_EQ(str(Value(plain)), " a:\n- index[1]: 2\n+ index[1]: 5");

  auto verbose = computed(first, second, None, None, true);
  EXPECT_EQ(shape(*verbose->diffs()),
            "Modified[UnchangedItem,Modified[RemovedItem,AddedItem],UnchangedItem]");
  // The group keeps the walk's order, because sorting by text would put index[10] before index[2]
  // and tear a longer list apart.
  EXPECT_TRUE(verbose->diffs()->items[0].as<ModifiedItem>()->keep_order);
  EXPECT_EQ(str(Value(verbose)), " a:\n  index[0]: 1\n- index[1]: 2\n+ index[1]: 5\n  index[2]: 3");
}

TEST(DiffWalk, UnchangedValuesShowOnlyNextToAChangeAfterASequence) {
  // "a" (a list) is walked before "b", so "b" is listed; under "z" the list comes after "c".
  Value list_first = dict({{"a", list({1})}, {"b", 1}, {"c", 1}});
  Value list_second = dict({{"a", list({1})}, {"b", 1}, {"c", 2}});
  EXPECT_EQ(shape(*computed(list_first, list_second, None, None, true)->diffs()),
            "UnchangedItem Modified[RemovedItem,AddedItem]");
  // "z" is written first, but keys are walked sorted, as b, c, z. No sequence has been met when b
  // is passed, so b is not listed.
  Value late_first = dict({{"z", list({1})}, {"b", 1}, {"c", 1}});
  Value late_second = dict({{"z", list({1})}, {"b", 1}, {"c", 2}});
  EXPECT_EQ(shape(*computed(late_first, late_second, None, None, true)->diffs()),
            "Modified[RemovedItem,AddedItem]");
  // Below a list whose values are all equal nothing is listed.
  Value same_first = dict({{"l", list({1, 2})}, {"x", 1}}),
        same_second = dict({{"l", list({1, 2})}, {"x", 1}});
  EXPECT_EQ(diff_text(same_first, same_second, None, None, true), "");
}

TEST(DiffWalk, ValuesComparedWhole) {
  // A list and a tuple under one key are not walked against each other: the old value is shown
  // whole as removed and the new one as added, although their members are equal.
  EXPECT_EQ(diff_text(dict({{"k", list({1, 2})}}), dict({{"k", tuple({1, 2})}})),
            "-k: \n- index[0]: 1\n- index[1]: 2\n+k: \n+ index[0]: 1\n+ index[1]: 2");
  // A number and a text differ even when they print alike. 1 and 1.0 are equal by value, so the
  // next case finds nothing.
  EXPECT_EQ(diff_text(dict({{"k", 1}}), dict({{"k", "1"}})), "-k: 1\n+k: 1");
  EXPECT_EQ(diff_text(dict({{"k", 1}}), dict({{"k", 1.0}})), "");
}

TEST(DiffWalk, TopLevelListsAndTuples) {
  // Position 2 exists on the new side alone, so it is listed first, as added; position 1 follows
  // as a changed pair.
  EXPECT_EQ(diff_text(list({1, 2}), list({1, 5, 6})), "+index[2]: 6\n-index[1]: 2\n+index[1]: 5");
  EXPECT_EQ(diff_text(tuple({1}), tuple({})), "-index[0]: 1");
  // A nested structure at the top of a list is named by its position alone.
  EXPECT_EQ(diff_text(list({dict({{"k", 1}})}), list({dict({{"k", 2}})})), " 0:\n- k: 1\n+ k: 2");
}

TEST(DiffWalk, KeysAreVisitedInTheirOwnOrder) {
  std::vector<std::string> seen;
  auto record = Function::make("record", {{"key"}, {"_path"}}, [&seen](Args& a) {
    seen.push_back(str(a[0]));
    return Value(false);
  });
  std::vector<Value> eleven(11, Value(0));
  Value positions(List::make(eleven));
  computed(positions, Value(List::make(eleven)), None, Value(record));
  // Positions are ordered as numbers: ordered as text, 10 would follow 1 and the last key would be
  // 9.
  EXPECT_EQ(seen.front(), "0");
  EXPECT_EQ(seen.back(), "10");
  seen.clear();
  computed(dict({{"2", 1}, {"10", 1}, {"_", 1}, {"Z", 1}, {"a", 1}}),
           dict({{"2", 1}, {"10", 1}, {"_", 1}, {"Z", 1}, {"a", 1}}), None, Value(record));
  // Text keys are ordered by character code: digits, capitals, underscore, small letters. "10"
  // comes before "2" because its first character is lower.
  EXPECT_EQ(seen, (std::vector<std::string>{"10", "2", "Z", "_", "a"}));
}

TEST(DiffWalk, UnsupportedObjectsAndUnorderableKeysFail) {
  try {
    // Two integers pass the check for equal types, so the error here is about a type that cannot
    // be walked.
    computed(5, 6);
    ADD_FAILURE();
  } catch (const TypeError& e) {
    EXPECT_EQ(e.text(), "Type <class 'int'> is not supported");
  }
  // Sorting the keys needs an order between them, and a number and a text have none.
  EXPECT_THROW(computed(dict({{1, 1}, {"a", 1}}), dict({})), TypeError);
  // A failed comparison keeps the earlier result.
  Value first = older(), second = newer();
  auto d = computed(first, second);
  // The Diff refers to the caller's dictionary and not to a copy, so this key is met by the next
  // findDiff and cannot be sorted with the texts. The stored result is replaced only once a walk
  // has succeeded.
  setitem(second, 1, 1);
  EXPECT_THROW(d->findDiff(), TypeError);
  EXPECT_EQ(str(Value(d)), "+f: 7\n-b: 7");
}

// --- Names of attributes -------------------------------------------------------------------------

Class* device_class() {
  // Made once and shared: two devices from separate classes of the same name would not count as
  // the same type in Diff::make.
  static Class* cls =
      Class::make("Dev", {zavik::conf::base::Base::class_object()}, "tests",
                  {{"device_name",
                    Value(zavik::managedattribute::make(zavik::managedattribute::Options("device_name")))}});
  return cls;
}

Value device(std::vector<std::pair<std::string, Value>> attrs) {
  Value obj(device_class()->allocate());
  // Values are set under the name given, so a test chooses between the stored "_device_name" and a
  // plain name.
  for (auto& [name, value] : attrs) setattr(obj, name, value);
  return obj;
}

TEST(DiffNames, ManagedAttributesShowUnderTheirOwnName) {
  // The leading "_" is dropped because the class has an attribute device_name, the name a user of
  // the object knows.
  EXPECT_EQ(diff_text(device({{"_device_name", "R1"}}), device({})), "-device_name: R1");
  EXPECT_EQ(diff_text(device({{"_device_name", "R1"}}), device({{"_device_name", "R2"}})),
            "-device_name: R1\n+device_name: R2");
  // Names without a class attribute, and names without the leading "_", stay as stored.
  EXPECT_EQ(diff_text(device({{"_other", 1}}), device({})), "-_other: 1");
  EXPECT_EQ(diff_text(device({}), device({{"plain", 1}})), "+plain: 1");
  EXPECT_EQ(Diff::make(dict({}), dict({}))->_convert(device({}), "device_name"), Value("device_name"));
}

TEST(DiffNames, DictionaryKeysAreNeverShortened) {
  // The dictionary class has an operation "items"; the key "_items" is still shown and read as it is.
  EXPECT_EQ(diff_text(dict({{"_items", 1}}), dict({})), "-_items: 1");
  EXPECT_EQ(diff_text(dict({}), dict({{"_keys", dict({{"a", 1}})}})), "+_keys: \n+ a: 1");
  EXPECT_EQ(diff_text(dict({{"_items", 1}}), dict({{"_items", 2}})), "-_items: 1\n+_items: 2");
  EXPECT_EQ(diff_text(dict({{"_items", dict({{"_copy", 1}})}}), dict({{"_items", dict({})}})),
            " _items:\n- _copy: 1");
  auto d = Diff::make(dict({}), dict({}));
  EXPECT_EQ(d->_convert(dict({}), "_items"), Value("_items"));
  // The same call does shorten the name for an object of the device class, so the kind of owner
  // decides and not the form of the name.
  EXPECT_EQ(d->_convert(device({}), "_device_name"), Value("device_name"));
}

TEST(DiffNames, ParentChainDecidesTheClass) {
  Value top = device({});
  Class* child_class = Class::make("Child", {zavik::conf::base::Base::class_object()}, "tests");
  Value child(child_class->allocate());
  setattr(child, "parent", top);
  // The chain is followed through `parent` to its end, and the class of the last object counts. A
  // parent of None is itself that end, which gives NoneType; an object without a parent gives its
  // own class.
  EXPECT_EQ(Diff::_find_parent_class(child), device_class());
  setattr(child, "parent", None);
  EXPECT_EQ(Diff::_find_parent_class(child)->name(), "NoneType");
  EXPECT_EQ(Diff::_find_parent_class(dict({})), Dict::class_object());
}

TEST(DiffWalk, ObjectModelObjects) {
  using zavik::conf::base::SubAttributes;
  using zavik::conf::base::SubAttributesDict;
  Value owner = device({});
  auto entries = [&](int a) {
    auto d = SubAttributesDict::make(Value(SubAttributes::class_object()->self()), owner);
    // Reading the missing key "x" creates its entry, which is then filled. Both dictionaries have
    // the same owner, so the value of `a` is their one difference.
    setattr(d->getitem("x"), "a", a);
    return Value(d);
  };
  EXPECT_EQ(diff_text(entries(1), entries(2)), " x:\n- a: 1\n+ a: 2");
  // A sub-attribute dictionary is a mapping of its own kind, never walked with a dictionary.
  EXPECT_THROW(Diff::make(entries(1), dict({})), TypeError);
  EXPECT_FALSE(Diff::make(dict({}), dict({}))->_is_recursive(entries(1), dict({})));

  // Features are object-model objects: their attributes are compared one by one.
  Class* feature = Class::make("Ospf", {zavik::conf::base::FeatureBase::class_object()}, "tests");
  auto ospf = [&](Value area) {
    // The two features are distinct objects of one class. Walking into them gives a line for
    // `area` instead of the whole object as removed and added.
    Value f(feature->allocate());
    setattr(f, "area", area);
    return f;
  };
  EXPECT_EQ(diff_text(dict({{"ospf", ospf(0)}}), dict({{"ospf", ospf(1)}})), " ospf:\n- area: 0\n+ area: 1");
}

// --- Text of items -------------------------------------------------------------------------------

TEST(DiffText, ExpandOrdersKeysByTheirRepresentation) {
  // Keys are sorted by the text of their representation, so 10 comes before 2. This differs from
  // the walk, which orders numbers by value.
  EXPECT_EQ(expand(dict({{2, "x"}, {10, "y"}, {1, "z"}}), 0), "\n1: z\n10: y\n2: x");
  // The representation of "b" begins with a quote, whose code is below that of the digit 1, so b
  // is first. In the next case the third characters decide: the space in 'a b' is below the
  // closing quote of 'a'.
  EXPECT_EQ(expand(dict({{1, 0}, {"b", 0}}), 0), "\nb: 0\n1: 0");
  EXPECT_EQ(expand(dict({{"a", 0}, {"a b", 0}}), 0), "\na b: 0\na: 0");
  // A structure's text begins with a line break so that it can follow its key directly. An empty
  // list adds no lines, leaving "index[1]: " with nothing behind it.
  EXPECT_EQ(expand(tuple({1, list({})}), 1, "+"), "\n+ index[0]: 1\n+ index[1]: ");
  EXPECT_EQ(expand(dict({{"k", dict({{"n", None}})}}), 0, "", false), "\nk \n n None");
  EXPECT_EQ(expand(dict({}), 3), "");
  // A value that is no structure is returned as its plain text, without the leading break, the
  // indent or the sign.
  EXPECT_EQ(expand(Value("a\nb"), 0), "a\nb");
}

TEST(DiffText, EntryListings) {
  // Each line of the path is indented one blank more than the one above, and the key and its value
  // go on from there. Signed text repeats the sign on every line, with a blank for unchanged
  // entries; unsigned text has neither sign nor colon.
  struct Case {
    Ref<zavik::utils::BaseItem> item;
    std::string text, unsigned_text;
  } cases[] = {
      {std::make_shared<AddedItem>(5, "", "k", false), "+k: 5", "k 5"},
      {std::make_shared<RemovedItem>("", "", "k", false), "-k: ", "k "},
      {std::make_shared<UnchangedItem>(dict({}), "a", "k", false), " a:\n  k: ", "a\n k "},
      {std::make_shared<AddedItem>(dict({{"x", list({1})}}), "a\nb", "k", false),
       "+a:\n+ b:\n+  k: \n+   x: \n+    index[0]: 1", "a\n b\n  k \n   x \n    index[0] 1"},
      {std::make_shared<RemovedItem>(dict({{"x", 1}}), "a", "k", true), "-a\n- k \n-  x 1", "a\n k \n  x 1"},
      {std::make_shared<AddedItem>("x\ry", "", "k", false), "+k: x\ry", "k x\ry"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(str(Value(c.item)), c.text);
    EXPECT_EQ(c.item->diff_string(), c.unsigned_text);
  }
}

TEST(DiffText, GroupsSharePathAndSortChildren) {
  auto at = [](const char* item, Value value, const char* path = "a") {
    return Value(std::make_shared<AddedItem>(value, path, item, false));
  };
  ModifiedItem empty(Value(List::make()));
  EXPECT_EQ(empty.path, "");
  EXPECT_EQ(str(Value(std::make_shared<ModifiedItem>(Value(List::make())))), "");

  Value children(List::make({at("index[2]", 1), at("index[10]", 2)}));
  // Children are sorted by text, where "index[10]" precedes "index[2]" because 1 is below 2.
  EXPECT_EQ(str(Value(std::make_shared<ModifiedItem>(children))), " a:\n+ index[10]: 2\n+ index[2]: 1");
  // The list is used again and still gives position 2 first, so the sorting above did not touch
  // it.
  EXPECT_EQ(str(Value(std::make_shared<ModifiedItem>(children, None, false, true))),
            " a:\n+ index[2]: 1\n+ index[10]: 2");
  EXPECT_EQ(str(Value(std::make_shared<ModifiedItem>(children, None, true))),
            " a\n+ index[10]: 2\n+ index[2]: 1");

  // Children at different paths: the header is the first child's path less its last line.
  Value mixed(List::make({at("k", 1, "a\nb"), at("j", 2, "a\nc")}));
  auto group = std::make_shared<ModifiedItem>(mixed);
  EXPECT_EQ(group->path, "a");
  // The part of each path below the shared header stays with its child. The order follows the item
  // names, j before k, and not the paths, where b would come before c.
  EXPECT_EQ(str(Value(group)), " a:\n+ c:\n+  j: 2\n+ b:\n+  k: 1");
  // The group keeps the very list it was given, so a later change to that list would show in the
  // group.
  EXPECT_EQ(group->items.obj(), mixed.obj());

  // Inside a group every line break of a child's text becomes a newline.
  EXPECT_EQ(str(Value(std::make_shared<ModifiedItem>(Value(List::make({at("k", "x\ry")}))))),
            " a:\n+ k: x\ny");
}

// --- The dynamic form ----------------------------------------------------------------------------

TEST(DiffModule, ClassesAndExpandFromTheModule) {
  zavik::register_modules();
  Value m(import_module("zavik.utils.diff"));
  for (const char* name :
       {"DiffList", "ExcludeList", "Diff", "BaseItem", "UnchangedItem", "AddedItem", "RemovedItem",
        "ModifiedItem", "expand", "SubAttributesDict", "SubAttributes", "FeatureBase", "Base", "Config"})
    EXPECT_TRUE(hasattr(m, name)) << name;

  Value d = call(getattr(m, "Diff"), {older()}, Kwargs{{"obj2", newer()}, {"exclude", "a"}});
  // Before findDiff there is no list: str() and `diffs` raise, while diff_string gives an empty
  // text without looking at the sign. After the walk the same sign "?" is an error.
  EXPECT_THROW(str(d), AttributeError);
  EXPECT_THROW(getattr(d, "diffs"), AttributeError);
  EXPECT_EQ(call_method(d, "diff_string", {Value("?")}), Value(""));
  // A single exclusion need not be wrapped in a list; it is put behind the two defaults.
  EXPECT_EQ(repr(getattr(d, "exclude")), "['_parent', 'parent', 'a']");
  EXPECT_EQ(repr(getattr(d, "allowed_mode")), "['add', 'remove', 'modified', None]");
  EXPECT_EQ(getattr(d, "mode"), Value(""));
  call_method(d, "findDiff");
  EXPECT_EQ(str(d), "+f: 7\n-b: 7");
  EXPECT_EQ(call_method(d, "diff_string", {Value("-")}), Value("b 7"));
  EXPECT_THROW(call_method(d, "diff_string", {Value("?")}), ValueError);
  Value diffs = getattr(d, "diffs");
  EXPECT_EQ(type_name(diffs), "DiffList");
  EXPECT_EQ(call_method(diffs, "diff_string", {Value("+")}), Value("f 7"));
  Value first = getitem(diffs, 0);
  EXPECT_EQ(getattr(first, "sign"), Value("+"));
  EXPECT_EQ(call_method(first, "diff_string"), Value("f 7"));
  EXPECT_TRUE(contains(getattr(d, "exclude"), Value("parent")));
  EXPECT_FALSE(contains(getattr(d, "exclude"), Value("b")));

  // The inner walk takes the new side as obj1, the reverse of the constructor: with newer() first,
  // f is still the added key.
  Value walked = call_method(d, "_findDiff_obj", {}, Kwargs{{"obj1", newer()}, {"obj2", older()}});
  EXPECT_EQ(str(walked), "+f: 7\n-b: 7");
  // The container decides the form of the key: below a list, position 3 is written as index[3] and
  // joined to the path by a line break.
  EXPECT_EQ(call_method(d, "_get_path", {list({}), Value("x"), Value(3)}), Value("x\nindex[3]"));
  EXPECT_EQ(call(getattr(m, "expand"), {dict({{"k", 1}}), Value(1)}, Kwargs{{"sign", "+"}}),
            Value("\n+ k: 1"));

  Value item =
      call(getattr(m, "AddedItem"), {}, Kwargs{{"value", 1}, {"path", ""}, {"item", "k"}, {"config", false}});
  Value group = call(getattr(m, "ModifiedItem"), {list({item})}, Kwargs{{"keep_order", true}});
  EXPECT_EQ(str(group), "+k: 1");
  EXPECT_EQ(getattr(group, "item"), Value(""));
  EXPECT_EQ(repr(getattr(item, "exclude")), "[]");
  // The base item has no sign of its own; asking for one is an error, whereas the AddedItem above
  // answers "+".
  EXPECT_THROW(getattr(call(getattr(m, "BaseItem"), {1, "", "k", false}), "sign"), AttributeError);
}

}  // namespace
