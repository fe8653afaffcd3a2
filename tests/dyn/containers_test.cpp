#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "dyn/codec.hpp"
#include "dyn/containers.hpp"
#include "dyn/copy.hpp"
#include "dyn/errors.hpp"
#include "dyn/generator.hpp"
#include "dyn/json.hpp"
#include "dyn/object.hpp"
#include "dyn/text.hpp"
#include "dyn/weakref.hpp"
#include "dyn/yaml.hpp"
#include "error_text.hpp"

using namespace dyn;

namespace {

TEST(Dict, OneTwoAndTrueAreOneKey) {
  auto d = Dict::make();
  d->set(1, "int");
  d->set(1.0, "float");
  d->set(true, "bool");
  EXPECT_EQ(d->size(), 1u);
  EXPECT_EQ(repr(Value(d)), "{1: 'bool'}");  // the first key stays, the last value wins
}

// Insert adds only what is absent, in small (scanned) and large (indexed) tables alike, and gives
// the slot of the value under the key.
TEST(Dict, InsertAddsOnlyAbsentKeys) {
  for (int size : {3, 100}) {
    SCOPED_TRACE(size);
    auto d = Dict::make();
    for (int i = 0; i < size; ++i) d->set(i, i * 10);
    auto [present, added_present] = d->insert(1.0, "new");  // 1.0 is the key 1
    EXPECT_FALSE(added_present);
    EXPECT_EQ(*present, Value(10));
    auto [absent, added_absent] = d->insert("x", Value());
    EXPECT_TRUE(added_absent);
    *absent = Value("filled");
    EXPECT_EQ(d->size(), static_cast<std::size_t>(size) + 1);
    EXPECT_EQ(d->get("x"), Value("filled"));
    EXPECT_EQ(repr(d->keys().back()), "'x'");  // added at the end
    EXPECT_EQ(d->setdefault(2, 0), Value(20));
  }
}

TEST(Dict, OrderOnReassignmentAndDeletion) {
  auto d = Dict::of({{"a", 1}, {"b", 2}, {"c", 3}});
  d->set("a", 10);  // keeps its place
  EXPECT_EQ(repr(Value(d)), "{'a': 10, 'b': 2, 'c': 3}");
  d->erase("a");
  d->set("a", 11);  // re-inserted at the end
  EXPECT_EQ(repr(Value(d)), "{'b': 2, 'c': 3, 'a': 11}");
  EXPECT_EQ(repr(d->popitem().first), "'a'");
  d->erase("c");
  d->set("d", 4);
  EXPECT_EQ(repr(Value(d)), "{'b': 2, 'd': 4}");
}

TEST(Dict, ManyInsertionsAndDeletionsKeepOrderAndContent) {
  auto d = Dict::make();
  for (int i = 0; i < 20000; ++i) d->set(i, i * 2);
  for (int i = 0; i < 20000; i += 3) d->erase(i);
  for (int i = 0; i < 20000; i += 6) d->set(i, -i);  // re-inserted at the end
  std::size_t expected = 20000 - (20000 + 2) / 3 + (20000 + 5) / 6;
  EXPECT_EQ(d->size(), expected);
  Int last = -1;
  bool in_tail = false;
  for (auto [k, v] : d->items()) {
    Int key = k.as_int();
    if (key % 3 == 0) {
      in_tail = true;
      EXPECT_EQ(v.as_int(), -key);
    } else {
      EXPECT_FALSE(in_tail);
      EXPECT_GT(key, last);
      last = key;
      EXPECT_EQ(v.as_int(), key * 2);
    }
  }
}

// Keys whose hashes share their low bits crowd one part of a large table's index, and keys whose
// hashes differ only in their high bits are told apart there: finds, deletions and re-insertions
// stay exact for every such family of keys.
TEST(Dict, LargeTablesWithCrowdedHashes) {
  const std::vector<std::pair<const char*, std::function<Value(int)>>> families = {
      {"consecutive ints", [](int i) { return Value(i); }},
      {"ints sharing their low bits", [](int i) { return Value(static_cast<Int>(i) << 10); }},
      {"ints differing only above bit 32", [](int i) { return Value(static_cast<Int>(i) << 33); }},
      {"texts", [](int i) { return Value("route-" + std::to_string(i)); }},
  };
  constexpr int n = 5000;
  for (const auto& [name, key] : families) {
    auto d = Dict::make();
    for (int i = 0; i < n; ++i) d->set(key(i), i);
    for (int i = 0; i < n; i += 3) EXPECT_TRUE(d->erase(key(i))) << name;
    for (int i = 0; i < n; ++i) {
      const Value* found = d->find(key(i));
      ASSERT_EQ(found != nullptr, i % 3 != 0) << name << " " << i;
      if (found) {
        EXPECT_EQ(found->as_int(), i) << name;
      }
    }
    EXPECT_EQ(d->find(key(n)), nullptr) << name;
    for (int i = 0; i < n; i += 3) d->set(key(i), -i);  // back, at the end
    ASSERT_EQ(d->size(), static_cast<std::size_t>(n)) << name;
    int at = 0;
    for (auto [k, v] : d->items()) {
      int i = static_cast<int>(v.as_int() < 0 ? -v.as_int() : v.as_int());
      bool tail = at >= n - (n + 2) / 3;
      EXPECT_EQ(i % 3 == 0, tail) << name << " at " << at;
      EXPECT_TRUE(k == key(i)) << name << " at " << at;
      ++at;
    }
  }
}
// Small tables are searched without an index and get one when they grow: a dict must behave the
// same on both sides of that line and across it, with deletions on the way. Checked against a
// plain list of pairs, with keys of every kind (negative ints hash to the top of the hash range).
TEST(Dict, SmallAndLargeTablesAgreeWithAListOfPairs) {
  std::vector<Value> keys = {Value(), 0, -1, -2, "a", 2.5, true, tuple({1, "t"}), "b", 7, -9, "c"};
  for (int i = 0; i < 12; ++i) keys.push_back("k" + std::to_string(i));
  for (std::size_t size = 0; size <= keys.size(); ++size) {
    auto d = Dict::make();
    std::vector<std::pair<Value, Value>> model;
    auto set = [&](const Value& k, int v) {
      d->set(k, v);
      auto it = std::find_if(model.begin(), model.end(), [&](auto& e) { return e.first == k; });
      if (it == model.end())
        model.emplace_back(k, v);
      else
        it->second = v;
    };
    auto erase = [&](const Value& k) {
      EXPECT_TRUE(d->erase(k));
      std::erase_if(model, [&](auto& e) { return e.first == k; });
    };
    for (std::size_t i = 0; i < size; ++i) set(keys[i], static_cast<int>(i));
    for (std::size_t i = 0; i < size; i += 2) erase(keys[i]);
    for (std::size_t i = 0; i < size; i += 3) set(keys[i], -static_cast<int>(i));  // back at the end, or kept
    set(1.0, 100);  // 1 == 1.0 == True: the key True when present
    set(keys.back(), 200);
    ASSERT_EQ(d->size(), model.size()) << size;
    std::size_t at = 0;
    for (auto [k, v] : d->items()) {
      EXPECT_TRUE(k.is(model[at].first)) << size << ": " << repr(k);
      EXPECT_EQ(v.as_int(), model[at].second.as_int()) << size << ": " << repr(k);
      ++at;
    }
    for (const Value& k : keys) {
      auto it = std::find_if(model.begin(), model.end(), [&](auto& e) { return e.first == k; });
      const Value* found = d->find(k);
      ASSERT_EQ(found != nullptr, it != model.end()) << size << ": " << repr(k);
      if (found) {
        EXPECT_EQ(found->as_int(), it->second.as_int()) << size << ": " << repr(k);
      }
    }
  }
}

// A table keeps its first entry inside itself, then a heap buffer, then an index as it grows: a
// copy, a reservation or a clearing at any of those sizes leaves two independent, equal dicts.
// A dict made for a number of entries may keep them in its own allocation: below, at and past that
// number it behaves as any dict.
TEST(Dict, CopiesReservationsAndClearingAtEverySize) {
  for (std::size_t made_for : {0, 2, 11, 100})
    for (int size = 0; size <= 24; ++size) {
      auto d = made_for ? Dict::make(made_for) : Dict::make();
      for (int i = 0; i < size; ++i) d->set(i, "v" + std::to_string(i));
      for (int i = 1; i < size; i += 4) d->erase(i);  // holes, inside and at the end
      std::string shown = repr(Value(d));

      Ref<Dict> c = d->copy();
      EXPECT_EQ(repr(Value(c)), shown) << size;
      c->set("new", 1);
      if (size > 0) c->erase(0);
      EXPECT_EQ(repr(Value(d)), shown) << size;

      auto r = d->copy();
      r->reserve(static_cast<std::size_t>(size) + 20);
      EXPECT_EQ(repr(Value(r)), shown) << size;
      for (int i = 0; i < size; ++i)
        EXPECT_EQ(r->find(i) != nullptr, d->find(i) != nullptr) << size << ": " << i;
      r->set("after", 2);
      EXPECT_EQ(repr(r->popitem().first), "'after'");

      d->clear();
      EXPECT_EQ(repr(Value(d)), "{}");
      d->set("x", 1);
      EXPECT_EQ(repr(Value(d)), "{'x': 1}");
      EXPECT_EQ(repr(Value(r)), shown) << size;
    }
}

TEST(Dict, KeyErrorsAndUnhashableKeys) {
  auto d = Dict::make();
  try {
    d->getitem("nope");
    FAIL();
  } catch (const KeyError& e) {
    EXPECT_EQ(e.text(), "'nope'");
    EXPECT_EQ(e.kind_and_text(), "KeyError: 'nope'");
  }
  try {
    d->popitem();
    FAIL();
  } catch (const KeyError& e) {
    EXPECT_EQ(e.text(), "'popitem(): dictionary is empty'");
  }
  try {
    d->set(list({}), 1);
    FAIL();
  } catch (const TypeError& e) {
    EXPECT_EQ(e.text(), "unhashable type: 'list'");
  }
  EXPECT_THROW(d->set(dict({}), 1), TypeError);
  d->set(tuple({1, "a"}), 1);
  EXPECT_TRUE(d->contains(tuple({1.0, "a"})));
}

// A dict subclass made in C++: the missing-key hook and overridden item read make it a true dict.
class Defaulting : public Dict {
 public:
  Value missing(const Value& key) override {
    setitem(key, 0);
    return 0;
  }
};

TEST(Dict, MissingHookOfASubclass) {
  auto d = std::make_shared<Defaulting>();
  EXPECT_EQ(getitem(Value(d), "x").as_int(), 0);
  EXPECT_TRUE(d->contains("x"));
  EXPECT_TRUE(d->get("y").is_none());  // get works on the table and never calls the hook
  EXPECT_FALSE(d->contains("y"));
}

// A dict whose item reads answer for keys its table lacks (as a chained mapping does).
class Chained : public Dict {
 public:
  Value getitem(const Value& key) override {
    return key == Value("inherited") ? Value(7) : Dict::getitem(key);
  }
  bool contains(const Value& key) override { return key == Value("inherited") || Dict::contains(key); }
};

// The two reads of outside data, on every kind of value: what each gives (the fallback is -1), or
// the error kind it raises.
TEST(ContainerReads, DictGetAndItemOrOnEveryKind) {
  struct Case {
    const char* what;
    Value container;
    Value key;
    std::string dict_get;  // repr of the result
    std::string item_or;   // repr of the result, or the error kind
  };
  auto chained = std::make_shared<Chained>();
  chained->setitem("own", 1);
  const Case cases[] = {
      {"dict holding the key", dict({{"k", 1}}), "k", "1", "1"},
      {"dict holding None", dict({{"k", None}}), "k", "None", "None"},
      {"dict lacking the key", dict({{"k", 1}}), "x", "-1", "-1"},
      {"None", None, "k", "-1", "TypeError"},
      {"number", 5, "k", "-1", "TypeError"},
      {"list lacking the item", list({"a"}), "k", "-1", "-1"},
      {"list holding the item", list({"k"}), "k", "-1", "TypeError"},
      {"text lacking the key", "abc", "k", "-1", "-1"},
      {"text holding the key", "xky", "k", "-1", "TypeError"},
      {"dict subclass, own entry", Value(chained), "own", "1", "1"},
      {"dict subclass, entry of its own reads", Value(chained), "inherited", "7", "7"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(repr(dict_get(c.container, c.key, -1)), c.dict_get) << c.what;
    std::string got;
    try {
      got = repr(item_or(c.container, c.key, -1));
    } catch (const TypeError&) {
      got = "TypeError";
    }
    EXPECT_EQ(got, c.item_or) << c.what;
  }
  EXPECT_TRUE(dict_get(None, "k").is_none());  // the fallback is None unless given
  EXPECT_TRUE(item_or(dict({}), "k").is_none());
}

TEST(ContainerReads, KindTestsSeeSubclasses) {
  EXPECT_TRUE(Value(dict({})).is<Dict>());
  EXPECT_TRUE(Value(std::make_shared<Chained>()).is<Dict>());
  EXPECT_FALSE(Value(list({})).is<Dict>());
  EXPECT_FALSE(Value().is<Dict>());
  EXPECT_FALSE(Value("text").is<List>());
}

TEST(Sequences, IndexingAndErrors) {
  Value l = list({1, 2, 3});
  EXPECT_EQ(getitem(l, -1).as_int(), 3);
  struct Case {
    Value container, key;
    std::string text;
  };
  std::vector<Case> cases = {
      {list({1}), 5, "list index out of range"},
      {tuple({1}), -2, "tuple index out of range"},
      {"ab", 2, "string index out of range"},
      {list({1}), "a", "list indices must be integers or slices, not str"},
      {1, 0, "'int' object is not subscriptable"},
  };
  for (const auto& c : cases) {
    try {
      getitem(c.container, c.key);
      ADD_FAILURE() << c.text;
    } catch (const BaseException& e) {
      EXPECT_EQ(e.text(), c.text);
    }
  }
  EXPECT_EQ(getitem(Value("h\xc3\xa9!"), 1).as_str(), "\xc3\xa9");
  EXPECT_EQ(len(Value("h\xc3\xa9!")), 3u);
  try {
    len(Value(1));
    FAIL();
  } catch (const TypeError& e) {
    EXPECT_EQ(e.text(), "object of type 'int' has no len()");
  }
}

TEST(Sequences, SlicePositions) {
  using P = std::vector<std::size_t>;
  using std::nullopt;
  EXPECT_EQ(slice_positions(nullopt, nullopt, nullopt, 4), (P{0, 1, 2, 3}));
  EXPECT_EQ(slice_positions(1, -1, nullopt, 4), (P{1, 2}));
  EXPECT_EQ(slice_positions(nullopt, nullopt, -1, 4), (P{3, 2, 1, 0}));
  EXPECT_EQ(slice_positions(-10, 10, 2, 4), (P{0, 2}));
  EXPECT_EQ(slice_positions(10, -10, -3, 4), (P{3, 0}));
  EXPECT_EQ(slice_positions(3, 1, nullopt, 4), P{});
  EXPECT_EQ(slice_positions(nullopt, nullopt, nullopt, 0), P{});
  EXPECT_THROW(slice_positions(nullopt, nullopt, 0, 4), ValueError);
}

TEST(Containers, MembershipAndIteration) {
  EXPECT_TRUE(contains(Value(list({1, "a"})), Value(1.0)));
  EXPECT_TRUE(contains(Value(dict({{"k", 1}})), Value("k")));
  EXPECT_FALSE(contains(Value(dict({{"k", 1}})), Value(1)));
  EXPECT_TRUE(contains(Value("abc"), Value("bc")));
  auto keys = iterate(Value(dict({{"b", 1}, {"a", 2}})));
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].as_str(), "b");
}

TEST(Copies, DeepCopyKeepsAliasingInsideTheCopy) {
  Value shared = list({1});
  Value outer = list({shared, shared, dict({{"s", shared}})});
  Value copied = deepcopy(outer);
  auto* c = copied.as<List>();
  EXPECT_FALSE(c->items[0].is(shared));
  EXPECT_TRUE(c->items[0].is(c->items[1]));
  EXPECT_TRUE(getitem(c->items[2], "s").is(c->items[0]));
  EXPECT_TRUE(copied == outer);

  Value shallow = copy(outer);
  EXPECT_FALSE(shallow.is(outer));
  EXPECT_TRUE(shallow.as<List>()->items[0].is(shared));
}

TEST(Containers, ATupleReachedAgainShowsAsEllipsis) {
  auto inner = List::make();
  Value t(Tuple::of({Value(inner), "x"}));
  inner->append(t);
  EXPECT_EQ(repr(t), "([(...)], 'x')");
  inner->items.clear();
}

TEST(Copies, SelfReferenceIsCopiedAndShown) {
  auto l = List::of({1});
  l->append(Value(l));
  EXPECT_EQ(repr(Value(l)), "[1, [...]]");
  Value c = deepcopy(Value(l));
  EXPECT_TRUE(c.as<List>()->items[1].is(c));
  // Break the cycles so the leak checker stays quiet.
  c.as<List>()->items.clear();
  l->items.clear();
}

// Values nested far deeper than a stack holds, through each kind of container and through an
// object's attributes: freeing one takes no stack per level, and its text form, its comparison and
// its deep copy raise the language's RecursionError instead of overflowing the stack.
TEST(DeepValues, FreedAndRefusedWithoutOverflowingTheStack) {
  constexpr int kDepth = 100'000;
  Class* node = Class::make("Node", {Object::class_object()}, "tests.containers");
  struct Kind {
    const char* name;
    std::function<Value(Value)> wrap;
    bool shown_and_compared;  // an object's text form and equality do not look into its attributes
  } kinds[] = {
      {"list", [](Value v) { return list({v}); }, true},
      {"tuple", [](Value v) { return tuple({v}); }, true},
      {"dict value",
       [](Value v) {
         return dict({{"k", v}});
       },
       true},
      {"attribute",
       [node](Value v) {
         Value o = call(node->self());
         setattr(o, "child", v);
         return o;
       },
       false},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    auto nest = [&kind](int depth) {
      Value v = list({});
      for (int i = 0; i < depth; ++i) v = kind.wrap(v);
      return v;
    };
    Value deep = nest(kDepth), other = nest(kDepth);
    EXPECT_EQ(error_text<RecursionError>([&] { deepcopy(deep); }),
              "RecursionError: maximum recursion depth exceeded");
    if (kind.shown_and_compared) {
      EXPECT_EQ(error_text<RecursionError>([&] { repr(deep); }),
                "RecursionError: maximum recursion depth exceeded while getting the repr of an object");
      EXPECT_EQ(error_text<RecursionError>([&] { str(deep); }),
                "RecursionError: maximum recursion depth exceeded while getting the repr of an object");
      EXPECT_EQ(error_text<RecursionError>([&] { (void)(deep == other); }),
                "RecursionError: maximum recursion depth exceeded in comparison");
      // The writers of data files keep a limit of their own, or the same one.
      EXPECT_THROW(yaml::safe_dump(deep), RecursionError);
      EXPECT_THROW(json::dumps(deep), RecursionError);
      EXPECT_THROW(codec::encode(deep), RecursionError);
      // Shallower values are written, compared and copied as before.
      Value shallow = nest(300);
      EXPECT_TRUE(deepcopy(shallow) == nest(300));
      EXPECT_EQ(repr(shallow).size(), repr(nest(300)).size());
    }
  }
}

// Freeing a deep value frees every level, down to the innermost, and nothing that is still
// referred to from elsewhere.
TEST(DeepValues, FreeingReachesTheInnermostAndSparesWhatIsStillHeld) {
  Value innermost = list({"end"});
  auto gone = WeakRef::make(innermost);
  Value v = innermost;
  innermost = Value();
  Value held;
  for (int i = 0; i < 100'000; ++i) {
    v = dict({{"k", list({v})}});
    if (i == 50'000) held = v;
  }
  v = Value();
  EXPECT_TRUE(gone->alive());
  int depth = 0;
  for (Value cur = held; !cur.as<List>() || cur.as<List>()->items[0].is_object(); ++depth)
    cur = cur.as<Dict>() ? getitem(cur, "k") : cur.as<List>()->items[0];
  EXPECT_EQ(depth, 2 * 50'001);
  held = Value();
  EXPECT_FALSE(gone->alive());
}

Generator<Value> count_to(int n, std::vector<int>& trace) {
  for (int i = 1; i <= n; ++i) {
    trace.push_back(i);
    if (i == 3) throw ValueError("three");
    co_yield Value(i);
  }
}

TEST(Generators, NothingRunsBeforeTheFirstRequestAndErrorsSurfaceWhenReached) {
  std::vector<int> trace;
  auto gen = count_to(5, trace);
  EXPECT_TRUE(trace.empty());
  EXPECT_EQ(gen.next()->as_int(), 1);
  EXPECT_EQ(gen.next()->as_int(), 2);
  EXPECT_EQ(trace.size(), 2u);
  EXPECT_THROW(gen.next(), ValueError);
  EXPECT_FALSE(gen.next().has_value());
}

TEST(Generators, IteratorObjectsFollowTheIterationProtocol) {
  std::vector<int> trace;
  Value it(Iterator::from(count_to(2, trace)));
  EXPECT_EQ(call_method(it, "__next__").as_int(), 1);
  auto rest = iterate(it);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].as_int(), 2);
  EXPECT_THROW(call_method(it, "__next__"), StopIteration);
}

}  // namespace

TEST(ContainerOperations, ReachableByName) {
  using dyn::call_method;
  Value d = dyn::dict({{Value("a"), Value(1)}, {Value("b"), Value(2)}});
  EXPECT_EQ(dyn::repr(call_method(d, "keys")), "['a', 'b']");
  EXPECT_EQ(dyn::repr(call_method(d, "values")), "[1, 2]");
  EXPECT_EQ(dyn::repr(call_method(d, "items")), "[('a', 1), ('b', 2)]");
  EXPECT_EQ(call_method(d, "get", {Value("z"), Value(9)}), Value(9));
  EXPECT_EQ(call_method(d, "setdefault", {Value("c"), Value(3)}), Value(3));
  Value copy = call_method(d, "copy");
  EXPECT_FALSE(copy.is(d));
  EXPECT_EQ(copy, d);

  Value l = dyn::list({Value(1)});
  call_method(l, "append", {Value(2)});
  call_method(l, "extend", {dyn::tuple({Value(3), Value(4)})});
  EXPECT_EQ(call_method(l, "pop"), Value(4));
  EXPECT_EQ(call_method(l, "pop", {Value(0)}), Value(1));
  call_method(l, "remove", {Value(3)});
  EXPECT_EQ(dyn::repr(l), "[2]");
  EXPECT_THROW(call_method(l, "remove", {Value(7)}), dyn::ValueError);
  EXPECT_THROW(call_method(dyn::list({}), "pop"), dyn::IndexError);
}
