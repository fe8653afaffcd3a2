/*
 * Checks the flattening of nested dicts and lists into an ordered list of (path, value) entries,
 * and the rebuilding of a nested value from such entries. Many inputs are JSON texts loaded into
 * dynamic values; ListDict::from walks them, and the results are compared as entry text, as JSON
 * text or by object identity. The narrowing and append tests then put together lists of their own
 * and rebuild those, so reconstruct has to work from the entries alone. A second suite covers
 * IndexMarker, the path key that stands for a list position and must stay distinct from a plain
 * integer key.
 */
#include "tolvar/datastructures/listdict.hpp"

#include <gtest/gtest.h>

#include "dyn/copy.hpp"
#include "dyn/errors.hpp"
#include "dyn/json.hpp"
#include "dyn/text.hpp"

using namespace dyn;
using tolvar::datastructures::IndexMarker;
using tolvar::datastructures::ListDict;
using tolvar::datastructures::ListDictEntry;

namespace {

Value load(std::string_view json) {
  return json::loads(json);
}

Value marker(Int i) {
  return Value(IndexMarker::make(i));
}

Value path(std::initializer_list<Value> keys) {
  return Value(Tuple::of(keys));
}

// The entries of `nested` shown one per line, as a reader checks them.
std::string entries_text(const Value& nested) {
  std::string out;
  auto ld = ListDict::from(nested);
  // Each entry ends with a newline, so an empty dict gives an empty string and a missing or extra
  // entry shows in the compared text.
  for (const auto& e : ld->entries()) out += repr(Value(e)) + "\n";
  return out;
}

// Compares the whole entry text, so order, path and value are checked together. Keys keep their
// insertion order: {"b": 1, "a": "x"} gives b before a. Each list level adds one IndexMarker to
// the path, so in m = [[4], [5, 6]] the 5 stands at ('m', IndexMarker(1), IndexMarker(0)).
TEST(ListDict, FlattensInWalkOrderOneEntryPerLeaf) {
  struct Case {
    const char* json;
    const char* entries;
  };
  const Case cases[] = {
      {R"({})", ""},
      {R"({"b": 1, "a": "x"})", "(('b',), 1)\n(('a',), 'x')\n"},
      {R"({"a": {"b": {"c": null}}, "d": true})", "(('a', 'b', 'c'), None)\n(('d',), True)\n"},
      {R"({"a": [10, 20]})", "(('a', IndexMarker(0)), 10)\n(('a', IndexMarker(1)), 20)\n"},
      // Lists of dicts of lists, and lists of lists.
      {R"({"a": [{"b": [1, 2]}, {"c": 3}], "m": [[4], [5, 6]]})",
       "(('a', IndexMarker(0), 'b', IndexMarker(0)), 1)\n"
       "(('a', IndexMarker(0), 'b', IndexMarker(1)), 2)\n"
       "(('a', IndexMarker(1), 'c'), 3)\n"
       "(('m', IndexMarker(0), IndexMarker(0)), 4)\n"
       "(('m', IndexMarker(1), IndexMarker(0)), 5)\n"
       "(('m', IndexMarker(1), IndexMarker(1)), 6)\n"},
      // Empty containers nested inside are leaves holding themselves.
      {R"({"e": {}, "l": [], "n": [{}, []]})",
       "(('e',), {})\n(('l',), [])\n(('n', IndexMarker(0)), {})\n(('n', IndexMarker(1)), [])\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(entries_text(load(c.json)), c.entries) << c.json;
}

// Uses identity and not equality: the tuple and the empty dict in the entries must be the very
// objects of the source, so flattening may not copy them.
TEST(ListDict, LeavesAreTheValuesThemselves) {
  Value t = tuple({1, 2});
  Value empty = Value(Dict::make());
  Value nested = dict({{"t", t}, {"e", empty}, {"k", dict({{Value(3), "int key"}})}});
  auto ld = ListDict::from(nested);
  ASSERT_EQ(ld->size(), 3u);
  EXPECT_TRUE(ld->at(0)->value().is(t));  // a tuple is a leaf, not walked
  EXPECT_TRUE(ld->at(1)->value().is(empty));
  // An integer key of a dict stays a plain 3 in the path. As an IndexMarker it would be rebuilt as
  // a list position.
  EXPECT_EQ(ld->at(2)->path(), path({"k", 3}));
}

// None counts as nothing to flatten. The other values tried are refused with a TypeError that
// names their type, and the empty tuple among them shows that the refusal goes by type and not by
// content.
TEST(ListDict, NoneGivesAnEmptyListAndOtherTopLevelsAreRefused) {
  EXPECT_EQ(ListDict::from(None)->size(), 0u);
  for (const Value& bad : {Value(List::of({1})), Value("text"), Value(3), tuple({})}) {
    try {
      ListDict::from(bad);
      // Reached only when from() did not throw; without it a missing error would pass unnoticed.
      ADD_FAILURE() << repr(bad);
    } catch (const TypeError& e) {
      EXPECT_EQ(std::string(e.text()), "ListDict() argument must be a dict, not '" + type_name(bad) + "'");
    }
  }
}

TEST(ListDict, RefusesStructuresTooDeepOrContainingThemselves) {
  Value deep = dict({{"leaf", 1}});
  // The loop wraps the first dict 1500 times, which makes 1501 nested dicts with a single leaf at
  // the bottom.
  for (int i = 0; i < 1500; ++i) deep = dict({{"k", deep}});
  EXPECT_THROW(ListDict::from(deep), RecursionError);

  // The dict holds the list and the list holds the dict, so a walk that follows both would not end
  // by itself.
  auto loop = Dict::make();
  auto inner = List::of({1});
  loop->set("self", Value(inner));
  inner->append(Value(loop));
  EXPECT_THROW(ListDict::from(Value(loop)), RecursionError);
  inner->items.clear();  // no cycle may outlive the test
}

// An entry can be read by field name and as a tuple of two items. Both ways must lead to the same
// path object, and the entry must equal a plain tuple with the same items although its class is
// ListDictEntry.
TEST(ListDict, EntryIsAPairWithNamedFields) {
  auto ld = ListDict::from(load(R"({"a": [{"b": "up"}]})"));
  Value entry(ld->at(0));
  EXPECT_EQ(getattr(entry, "path"), path({"a", marker(0), "b"}));
  EXPECT_EQ(getattr(entry, "value"), Value("up"));
  EXPECT_TRUE(getitem(entry, 0).is(getattr(entry, "path")));
  EXPECT_EQ(getitem(entry, -1), Value("up"));
  EXPECT_EQ(len(entry), 2u);
  std::vector<Value> unpacked = iterate(entry);
  ASSERT_EQ(unpacked.size(), 2u);
  EXPECT_EQ(unpacked[1], Value("up"));
  EXPECT_TRUE(entry == tuple({path({"a", marker(0), "b"}), "up"}));
  EXPECT_TRUE(isinstance(entry, Tuple::class_object()));
  EXPECT_TRUE(isinstance(entry, ListDictEntry::class_object()));
  EXPECT_THROW(call(ListDictEntry::class_object()->self(), {}), TypeError);
}

// One marker object is made for a list element and reused in the paths below it. Item 1 of ('a',
// marker, 'x') and of ('a', marker, 'y') is therefore compared by identity.
TEST(ListDict, PathsUnderOneListElementShareItsMarker) {
  auto ld = ListDict::from(load(R"({"a": [{"x": 1, "y": 2}]})"));
  const auto& p0 = ld->at(0)->path_tuple().items();
  const auto& p1 = ld->at(1)->path_tuple().items();
  EXPECT_TRUE(p0[1].is(p1[1]));
}

// Flattens and rebuilds each value, then compares twice: the JSON text also fixes the order of the
// keys, while equality compares the values themselves.
TEST(ListDict, ReconstructGivesBackTheOriginal) {
  const char* cases[] = {
      R"({})",
      R"({"a": 1, "b": {"c": "x", "d": [1, 2, 3]}})",
      R"({"a": [{"b": [1, {"c": [[], {}, [7]]}]}, {"e": null}], "f": {}})",
      R"({"m": [[1, 2], [3, [4, [5]]]], "z": [{}]})",
      R"({"intf": {"Eth1": {"ipv4": {"10.0.0.1/24": {"ip": "10.0.0.1"}}, "counters": {"in": 5}}}})",
  };
  for (const char* text : cases) {
    Value original = load(text);
    auto ld = ListDict::from(original);
    Value rebuilt = ld->reconstruct();
    EXPECT_EQ(json::dumps(rebuilt), json::dumps(original)) << text;
    EXPECT_TRUE(rebuilt == original) << text;
    EXPECT_FALSE(rebuilt.is(original));
    EXPECT_TRUE(ld->reconstruct() == rebuilt);
    EXPECT_FALSE(ld->reconstruct().is(rebuilt));  // rebuilt afresh on every call
  }
}

// Writes into the rebuilt value and then looks at the source. The empty containers are the
// delicate case: they are leaves, and the entries hold the source's own objects, so reconstruct
// has to copy them or the set and append below would land in the original.
TEST(ListDict, ReconstructNeverAliasesTheOriginalContainers) {
  Value original = load(R"({"a": {"e": {}, "l": []}, "b": [{"c": 1}]})");
  auto ld = ListDict::from(original);
  Value rebuilt = ld->reconstruct();
  getitem(getitem(rebuilt, "a"), "e").as<Dict>()->set("new", 1);
  getitem(getitem(rebuilt, "a"), "l").as<List>()->append(1);
  getitem(getitem(rebuilt, "b"), 0).as<Dict>()->set("c", 2);
  EXPECT_EQ(json::dumps(original), R"({"a": {"e": {}, "l": []}, "b": [{"c": 1}]})");
  // A second rebuild shows that the writes did not reach the containers held by the entries
  // either.
  EXPECT_EQ(json::dumps(ld->reconstruct()), json::dumps(original));
}

TEST(ListDict, ReconstructOfNarrowedEntriesCompactsLists) {
  // The flattened positions are 0 for x, 1 for y, 2 to 4 for the items 5, 6 and 7 of z, and 5 for
  // b.
  auto full = ListDict::from(load(R"({"a": [{"x": 1}, {"y": 2}, {"z": [5, 6, 7]}], "b": 0})"));
  struct Case {
    std::vector<Int> keep;  // positions of the full list, appended in this order
    const char* json;
  };
  // A marker index tells elements apart but is not their final place, so gaps left by dropped
  // entries close up. Keeping {5, 3, 0, 4} places b first, then the element of index 2 with 6 in
  // its z, then the element of index 0 with x; position 4 goes back to the first element of a and
  // adds 7.
  const Case cases[] = {
      {{}, R"({})"},
      {{1}, R"({"a": [{"y": 2}]})"},  // one entry: every list holds one element
      {{4}, R"({"a": [{"z": [7]}]})"},
      {{3, 4, 5}, R"({"a": [{"z": [6, 7]}], "b": 0})"},
      {{0, 2, 5}, R"({"a": [{"x": 1}, {"z": [5]}], "b": 0})"},
      // Elements stand in the order in which entries first reach them.
      {{2, 0}, R"({"a": [{"z": [5]}, {"x": 1}]})"},
      {{5, 3, 0, 4}, R"({"b": 0, "a": [{"z": [6, 7]}, {"x": 1}]})"},
      // The same entry twice (two selections reaching it) is placed once.
      {{1, 1}, R"({"a": [{"y": 2}]})"},
  };
  for (const Case& c : cases) {
    auto narrowed = ListDict::make();
    // Appends the entry of the full list, so the markers in its path still carry the indices of
    // that list.
    for (Int i : c.keep) narrowed->append(full->at(i));
    EXPECT_EQ(json::dumps(narrowed->reconstruct()), c.json) << repr(Value(narrowed));
  }
}

// Elements are matched by the marker's index and not by the marker object, since marker(3) is made
// twice here. Index 3 is met first and becomes element 0, and index 1 becomes element 1.
TEST(ListDict, EntriesWithTheSameMarkerIndexShareOneElement) {
  auto ld = ListDict::make();
  ld->append(path({"a", marker(3), "x"}), 1);
  ld->append(path({"a", marker(1), "x"}), 2);
  ld->append(path({"a", marker(3), "y"}), 3);  // back to the first element
  EXPECT_EQ(json::dumps(ld->reconstruct()), R"({"a": [{"x": 1, "y": 3}, {"x": 2}]})");
}

// The later entry wins: 2 replaces 1 at ('a', 'b'), then ('a',) replaces the dict built there. The
// opposite order, a leaf first and then a path through it, is an error, as the test of paths that
// do not fit shows.
TEST(ListDict, ReconstructPlacesLaterValuesOverEarlierOnes) {
  auto ld = ListDict::make();
  ld->append(path({"a", "b"}), 1);
  ld->append(path({"a", "b"}), 2);
  ld->append(path({"a"}), "flat");  // a leaf replaces what was built below it
  EXPECT_EQ(json::dumps(ld->reconstruct()), R"({"a": "flat"})");
}

// The first key of the path decides the kind of the outermost container, so reconstruct can return
// a list although from() refuses one. Markers 5 and 2 become elements 0 and 1, in order of
// appearance.
TEST(ListDict, ReconstructWithAMarkerFirstGivesAList) {
  auto ld = ListDict::make();
  ld->append(path({marker(5), "k"}), 1);
  ld->append(path({marker(2)}), 2);
  EXPECT_EQ(json::dumps(ld->reconstruct()), R"([{"k": 1}, 2])");
}

// In each case the first entry builds something that the second cannot use. append takes both
// without complaint, and the conflict shows only when reconstruct reaches the second path.
TEST(ListDict, ReconstructRefusesPathsThatDoNotFit) {
  struct Case {
    std::vector<std::pair<Value, Value>> entries;
    const char* message;
  };
  // A leaf stays closed even when it is a dict: after ('a',) with {"b": 1}, the path ('a', 'c')
  // fails in the same way as it would below the number 1.
  const Case cases[] = {
      {{{path({"a"}), 1}, {path({"a", "b"}), 2}},
       "ListDict.reconstruct(): the path ('a', 'b') goes through a leaf value"},
      {{{path({"a"}), dict({{"b", 1}})}, {path({"a", "c"}), 2}},
       "ListDict.reconstruct(): the path ('a', 'c') goes through a leaf value"},
      {{{path({"a", marker(0)}), 1}, {path({"a", "b"}), 2}},
       "ListDict.reconstruct(): the path ('a', 'b') uses a key where a list was rebuilt"},
      {{{path({"a", "b"}), 1}, {path({"a", marker(0)}), 2}},
       "ListDict.reconstruct(): the path ('a', IndexMarker(0)) uses a list position where a dict was "
       "rebuilt"},
  };
  for (const Case& c : cases) {
    auto ld = ListDict::make();
    for (const auto& [p, v] : c.entries) ld->append(p, v);
    try {
      ld->reconstruct();
      ADD_FAILURE() << c.message;
    } catch (const TypeError& e) {
      EXPECT_EQ(std::string(e.text()), c.message);
    }
  }
}

// append_item takes a single object. An entry is stored as it is, while a pair given as a tuple or
// a list is turned into an entry.
TEST(ListDict, AppendTakesEntriesAndPairs) {
  auto source = ListDict::from(load(R"({"a": 1})"));
  auto ld = ListDict::make();
  ld->append_item(Value(source->at(0)));
  EXPECT_EQ(ld->at(0), source->at(0));  // the entry object itself
  ld->append_item(tuple({path({"b"}), 2}));
  ld->append_item(list({list({"c", marker(0)}), 3}));  // a list path is kept as a tuple
  EXPECT_EQ(repr(Value(ld)), "[(('a',), 1), (('b',), 2), (('c', IndexMarker(0)), 3)]");
  EXPECT_TRUE(ld->at(2)->path().as<Tuple>());
  EXPECT_EQ(json::dumps(ld->reconstruct()), R"({"a": 1, "b": 2, "c": [3]})");

  struct Bad {
    Value item;
    const char* kind;
    const char* message;
  };
  // A wrong kind, of the item or of its path, is a TypeError; a wrong length, three items or an
  // empty path, is a ValueError.
  const Bad bad[] = {
      {Value(3), "TypeError", "ListDict entry must be a (path, value) pair, not 'int'"},
      {tuple({path({"a"}), 1, 2}), "ValueError", "ListDict entry must be a (path, value) pair, got 3 items"},
      {tuple({"a", 1}), "TypeError", "ListDict entry path must be a tuple, not 'str'"},
      {tuple({path({}), 1}), "ValueError", "ListDict entry path must not be empty"},
  };
  for (const Bad& b : bad) {
    try {
      ld->append_item(b.item);
      ADD_FAILURE() << b.message;
    } catch (const Exception& e) {
      EXPECT_EQ(e.kind_and_text(), std::string(b.kind) + ": " + b.message);
    }
  }
  // The three good entries are still the only ones, so a refused item leaves the list as it was.
  EXPECT_EQ(ld->size(), 3u);
}

// With three entries the valid positions run from -3 to 2, so 3 and -4 are the first ones outside
// at each end.
TEST(ListDict, PositionsCountFromEitherEnd) {
  auto ld = ListDict::from(load(R"({"a": 0, "b": 1, "c": 2})"));
  Value v(ld);
  EXPECT_EQ(getitem(v, 0), tuple({path({"a"}), 0}));
  EXPECT_EQ(getitem(v, -1), tuple({path({"c"}), 2}));
  EXPECT_TRUE(getitem(v, -3).is(Value(ld->at(0))));
  for (Int bad : {3, -4}) {
    try {
      getitem(v, Value(bad));
      ADD_FAILURE();
    } catch (const IndexError& e) {
      EXPECT_EQ(std::string(e.text()), "ListDict index out of range");
    }
  }
  try {
    getitem(v, "a");
    ADD_FAILURE();
  } catch (const TypeError& e) {
    EXPECT_EQ(std::string(e.text()), "ListDict indices must be integers or slices, not str");
  }
}

// The expected results are positions in the five-entry list, and a slice must hold the entry
// objects found at those positions.
TEST(ListDict, SlicesAsTheLanguageSlicesALists) {
  auto ld = ListDict::from(load(R"({"a": 0, "b": 1, "c": 2, "d": 3, "e": 4})"));
  using O = std::optional<Int>;
  struct Case {
    O start, stop, step;
    std::vector<Int> positions;
  };
  // Absent bounds depend on the sign of the step: with -1 the slice starts at the last entry and
  // runs through the first. Bounds outside the list are clamped, so a start of -10 means 0. In
  // {-1, -6, -2} the start is position 4 and the stop lies before the first entry, which gives 4,
  // 2, 0.
  const Case cases[] = {
      {1, 3, {}, {1, 2}},     {{}, {}, -1, {4, 3, 2, 1, 0}},
      {-2, {}, {}, {3, 4}},   {{}, {}, 2, {0, 2, 4}},
      {10, {}, {}, {}},       {-10, 2, {}, {0, 1}},
      {3, 0, -1, {3, 2, 1}},  {{}, -10, -1, {4, 3, 2, 1, 0}},
      {4, {}, -2, {4, 2, 0}}, {{}, {}, {}, {0, 1, 2, 3, 4}},
      {2, 2, {}, {}},         {-1, -6, -2, {4, 2, 0}},
  };
  for (const Case& c : cases) {
    auto part = ld->slice(c.start, c.stop, c.step);
    // The sizes have to agree first, because the loop reads the slice at each expected position.
    ASSERT_EQ(part->size(), c.positions.size());
    for (std::size_t i = 0; i < c.positions.size(); ++i)
      EXPECT_EQ(part->at(static_cast<Int>(i)), ld->at(c.positions[i]));
  }
  EXPECT_THROW(ld->slice(O{}, O{}, 0), ValueError);
  EXPECT_EQ(ld->size(), 5u);
}

// Two lists are equal when they hold equal entries in the same order, and a plain list of the same
// entries is still not equal to a ListDict.
TEST(ListDict, EqualityLengthTruthAndText) {
  const char* text = R"({"a": [1, {"b": "x"}]})";
  auto a = ListDict::from(load(text));
  auto b = ListDict::from(load(text));
  EXPECT_TRUE(Value(a) == Value(b));
  EXPECT_FALSE(Value(a) == Value(ListDict::from(load(R"({"a": [1, {"b": "y"}]})"))));
  EXPECT_FALSE(Value(a) == Value(a->slice(std::nullopt, std::nullopt, -1)));  // order counts
  EXPECT_FALSE(Value(a) == Value(List::of({Value(a->at(0)), Value(a->at(1))})));
  EXPECT_TRUE(Value(ListDict::make()) == Value(ListDict::from(Value(Dict::make()))));
  EXPECT_EQ(len(Value(a)), 2u);
  EXPECT_TRUE(truthy(Value(a)));
  EXPECT_FALSE(truthy(Value(ListDict::make())));
  EXPECT_EQ(repr(Value(a)), "[(('a', IndexMarker(0)), 1), (('a', IndexMarker(1), 'b'), 'x')]");
  EXPECT_EQ(str(Value(a)), repr(Value(a)));
  EXPECT_EQ(repr(Value(ListDict::make())), "[]");
  // The list can grow after it was made, and like the language's own lists it has no hash.
  EXPECT_THROW(hash(Value(a)), TypeError);
}

// Goes through the class object and looks members up by name. The constructor is called with a
// positional argument, with none, which gives an empty list, and with the keyword nested.
TEST(ListDict, DynamicMembers) {
  Value cls = ListDict::class_object()->self();
  Value ld = call(cls, {load(R"({"a": [1, 2]})")});
  EXPECT_EQ(len(ld), 2u);
  EXPECT_EQ(len(call(cls)), 0u);
  EXPECT_EQ(len(call(cls, {}, {{"nested", load(R"({"x": 1})")}})), 1u);
  EXPECT_THROW(call(cls, {list({})}), TypeError);

  std::vector<Value> seen = iterate(ld);
  ASSERT_EQ(seen.size(), 2u);
  // Iteration hands out the entries held by the list and not copies of them.
  EXPECT_TRUE(seen[0].is(Value(ld.as<ListDict>()->at(0))));

  Value other = call(cls);
  for (const Value& entry : seen) call_method(other, "append", {entry});
  call_method(other, "append", {tuple({path({"b"}), 3})});
  EXPECT_EQ(json::dumps(call_method(other, "reconstruct")), R"({"a": [1, 2], "b": 3})");
  EXPECT_TRUE(contains(other, tuple({path({"b"}), 3})));
  // Called through the class, append takes its first argument as the list to work on, and an
  // integer is refused there.
  EXPECT_THROW(call(getattr(cls, "append"), {Value(1), Value(2)}), TypeError);
}

// A shallow copy is a new list over the same entries. A deep copy makes new entries only where
// something mutable lies inside. Position 0 is the 1 inside a, position 1 is b and position 2 is
// the appended c.
TEST(ListDict, CopiesAreNewListsDeepCopiesCopyTheValues) {
  Value original = load(R"({"a": [[1]], "b": "x"})");
  auto ld = ListDict::from(original);
  // A leaf holding a mutable value, to see a deep copy reach it.
  ld->append(path({"c"}), list({1}));
  Value shallow = copy(Value(ld));
  ASSERT_TRUE(shallow.as<ListDict>());
  EXPECT_FALSE(shallow.is(Value(ld)));
  EXPECT_EQ(shallow.as<ListDict>()->at(0), ld->at(0));

  Value deep = deepcopy(Value(ld));
  auto* d = deep.as<ListDict>();
  ASSERT_TRUE(d);
  EXPECT_TRUE(deep == Value(ld));
  EXPECT_EQ(d->at(1), ld->at(1));  // nothing mutable inside: the entry itself
  EXPECT_NE(d->at(2), ld->at(2));
  EXPECT_FALSE(d->at(2)->value().is(ld->at(2)->value()));
  EXPECT_TRUE(isinstance(Value(d->at(2)), ListDictEntry::class_object()));
}

// Markers compare and hash by their index, yet a marker and the integer with the same value are
// unequal from both sides.
TEST(IndexMarker, TypeIndexEqualityHashAndText) {
  Value m3 = marker(3);
  EXPECT_TRUE(isinstance(m3, IndexMarker::class_object()));
  EXPECT_EQ(getattr(m3, "index"), Value(3));
  EXPECT_TRUE(m3 == marker(3));
  EXPECT_FALSE(m3 == marker(4));
  EXPECT_FALSE(m3 == Value(3));
  EXPECT_FALSE(Value(3) == m3);
  EXPECT_EQ(hash(m3), hash(marker(3)));
  EXPECT_EQ(repr(m3), "IndexMarker(3)");
  EXPECT_EQ(str(m3), "IndexMarker(3)");

  // Both keys must survive side by side. If marker(3) equalled 3, the second set would overwrite
  // the first, and a path could not tell a list position from an integer key. The lookup uses a
  // new marker, so it depends on hash and equality and not on identity.
  auto table = Dict::make();
  table->set(m3, "marker");
  table->set(3, "int");
  EXPECT_EQ(table->size(), 2u);
  EXPECT_EQ(table->get(marker(3)), Value("marker"));

  Value made = call(IndexMarker::class_object()->self(), {Value(-2)});
  EXPECT_EQ(repr(made), "IndexMarker(-2)");
  EXPECT_THROW(call(IndexMarker::class_object()->self(), {Value("3")}), TypeError);
  // The index cannot be changed, so the hash stays valid while the marker is a key, and a deep
  // copy may return the same object.
  EXPECT_THROW(setattr(m3, "index", 4), AttributeError);
  EXPECT_TRUE(deepcopy(m3).is(m3));
}

}  // namespace
