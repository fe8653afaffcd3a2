/*
 * Checks two dictionary classes: one that passes every key through a sanitizing hook and checks
 * writes, and one built on it that makes missing items on first read. A write sanitizes the key,
 * runs the key and item checks, and stores only if they pass. In SubAttributesDict a read of a
 * missing key runs the key check, calls the item maker and stores the result, so later reads give
 * the same object. When a parent attribute is named, iteration and length come from the parent's
 * current list instead of the stored entries. The tests therefore compare that listed view with
 * the entries held in the Dict base, reached by qualified calls such as Dict::size().
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "attributes_testing.hpp"
#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/text.hpp"
#include "dyn/unicode.hpp"
#include "topology_standins.hpp"
#include "zavik/conf/base/attributes.hpp"
#include "zavik/conf/base/base.hpp"

using namespace dyn;
using zavik::conf::base::ConfigurableBase;
using zavik::conf::base::DeviceSubAttributes;
using zavik::conf::base::KeyedSubAttributes;
using zavik::conf::base::SanitizedDict;
using zavik::conf::base::SubAttributes;
using zavik::conf::base::SubAttributesDict;

namespace {

using attributes_testing::error_text;
using attributes_testing::without_addresses;

// A class is passed around as an ordinary value here, both as something to call and as the item
// maker of a dictionary.
Value cls_value(Class* c) {
  return Value(c->self());
}

// Keys are stored in lower case; the key "forbidden" and negative items are refused.
class LowerDict : public SanitizedDict {
 public:
  // Only strings are lowered, so a key of another type passes through unchanged.
  Value sanitize_key(const Value& key) override {
    return key.is_str() ? Value(unicode::lower(key.as_str())) : key;
  }
  // The key arrives already sanitized, which is why writing "Forbidden" is refused by a comparison
  // with the lower-case word alone.
  void assert_key_allowed(const Value& key) override {
    if (key == Value("forbidden")) throw KeyError(Value("no forbidden keys"));
  }
  // The type test comes first so that as_int() is reached only for integers. Zero and items of
  // other types, None included, are accepted.
  void assert_item_allowed(const Value& item) override {
    if (item.is_int() && item.as_int() < 0) throw ValueError("negative");
  }
};

// init() is a separate step after construction. Virtual calls made from a base constructor would
// not reach the overrides above, whereas entries given to init() do go through them.
std::shared_ptr<LowerDict> lower_dict() {
  auto d = std::make_shared<LowerDict>();
  d->init();
  return d;
}

// The text keeps the order and the repeats of keys(), so one comparison covers content, order and
// duplicates.
std::string keys_text(Dict& d) {
  return repr(Value(List::make(d.keys())));
}

// The static class is made on the first call and shared by all later ones; the device list belongs
// to each instance. Tests read it back, or change it, as the parent's "devices" attribute.
Value feature_with_devices(std::vector<Value> devices) {
  static Class* cls = Class::make("Feature", {ConfigurableBase::class_object()}, "tests");
  return call(cls_value(cls), {}, Kwargs{{"devices", Value(List::make(std::move(devices)))}});
}

TEST(SanitizedDict, KeysAreSanitizedOnTheWayInAndOut) {
  auto d = lower_dict();
  d->setitem(Value("R1"), Value(1));
  EXPECT_EQ(repr(Value(d)), "{'r1': 1}");
  EXPECT_EQ(d->getitem(Value("r1")), Value(1));
  EXPECT_TRUE(d->contains(Value("R1")));
  EXPECT_EQ(getitem(Value(d), Value("R1")), Value(1));  // the generic protocol reaches the same operations
  EXPECT_TRUE(contains(Value(d), Value("R1")));
  // The hooks can also be called under their underscore names, and the call reaches the C++
  // override: "R9" comes back as "r9".
  EXPECT_EQ(call_method(Value(d), "_sanitize_key", {Value("R9")}),
            Value("r9"));  // and the language's members
  EXPECT_EQ(error_text([&] { call_method(Value(d), "_assert_item_allowed", {Value(-1)}); }),
            "ValueError: negative");
  // The error names the sanitized key, 'r2', not the "R2" that was asked for.
  EXPECT_EQ(error_text([&] { d->getitem(Value("R2")); }), "KeyError: 'r2'");
  EXPECT_EQ(error_text([&] { d->delitem(Value("R2")); }), "KeyError: 'r2'");

  // A refused key or item stops the write before anything is stored.
  EXPECT_EQ(error_text([&] { d->setitem(Value("Forbidden"), Value(1)); }), "KeyError: 'no forbidden keys'");
  EXPECT_EQ(error_text([&] { d->setitem(Value("R3"), Value(-1)); }), "ValueError: negative");
  EXPECT_EQ(keys_text(*d), "['r1']");
  // Reads and deletes do not check the key.
  d->Dict::set(Value("forbidden"), Value(0));
  // The entry was stored through the base class write, which bypasses the refusal. The read then
  // lowers "FORBIDDEN" to the stored key and finds it.
  EXPECT_EQ(d->getitem(Value("FORBIDDEN")), Value(0));
  d->delitem(Value("Forbidden"));
  delitem(Value(d), Value("R1"));
  EXPECT_EQ(repr(Value(d)), "{}");
}

TEST(SanitizedDict, MappingOperations) {
  auto d = lower_dict();
  // update() sanitizes each key as well, so the entries are stored as 'a' and 'b'.
  d->update(dict({{Value("A"), Value(1)}, {Value("B"), Value(2)}}));
  EXPECT_EQ(d->get(Value("A")), Value(1));
  EXPECT_TRUE(d->get(Value("Z")).is_none());
  EXPECT_EQ(d->get(Value("Z"), Value(9)), Value(9));
  EXPECT_EQ(d->pop(Value("A")), Value(1));
  EXPECT_EQ(error_text([&] { d->pop(Value("A")); }), "KeyError: 'a'");
  // Passing None as the default differs from passing no default: the previous pop of the same
  // missing key throws, this one returns None.
  EXPECT_TRUE(d->pop(Value("A"), Value()).is_none());
  EXPECT_TRUE(d->setdefault(Value("C")).is_none());
  // The call before stored None under 'c'. A stored None counts as present, so the 5 is ignored.
  EXPECT_EQ(d->setdefault(Value("C"), Value(5)), Value());
  EXPECT_EQ(d->setdefault(Value("D"), Value(4)), Value(4));
  EXPECT_EQ(repr(Value(d)), "{'b': 2, 'c': None, 'd': 4}");
  EXPECT_EQ(repr(Value(List::make(d->values()))), "[2, None, 4]");
  // Entries leave in the order they were stored, oldest first: 'b' goes before 'c' and 'd'.
  auto first = d->popitem();
  EXPECT_EQ(first.first, Value("b"));
  EXPECT_EQ(first.second, Value(2));
  d->clear();
  EXPECT_EQ(d->len(), 0u);
  // On an empty dictionary the KeyError carries no key, so the text has no colon part.
  EXPECT_EQ(error_text([&] { d->popitem(); }), "KeyError");
}

TEST(SanitizedDict, ConstructionWritesThroughTheItemWrite) {
  // The positional mapping is written before the keyword entries, which gives the order k, n.
  Value d = call(cls_value(SanitizedDict::class_object()), {dict({{Value("k"), Value(1)}})},
                 Kwargs{{"n", Value(2)}});
  EXPECT_EQ(repr(d), "{'k': 1, 'n': 2}");
  // A list of key and value pairs is accepted in place of a mapping.
  Value pairs = call(cls_value(SanitizedDict::class_object()), {list({tuple({Value("a"), Value(1)})})});
  EXPECT_EQ(repr(pairs), "{'a': 1}");
  // A mapping, but not a dict.
  EXPECT_FALSE(isinstance(d, Dict::class_object()));
  EXPECT_EQ(len(d), 2u);
  // The object is built without entries first, so that init() can be called with one and its
  // failure caught.
  auto refused = std::make_shared<LowerDict>();
  EXPECT_EQ(error_text([&] {
              refused->init(dict({{Value("forbidden"), Value(1)}}));
            }),
            "KeyError: 'no forbidden keys'");
}

TEST(SubAttributesDict, CreatesItemsOnFirstRead) {
  Value tb = standins::make_testbed("lab");
  Value r1 = standins::add_device(tb, "R1");
  Value r2 = standins::add_device(tb, "R2");
  Value parent = feature_with_devices({r1, r2});
  auto d = SubAttributesDict::make(cls_value(SubAttributes::class_object()), parent, Value("devices"));

  // Membership asks about stored entries, so a key the parent lists but nobody has read yet is
  // reported as absent.
  EXPECT_FALSE(d->contains(Value("R1")));
  EXPECT_EQ(keys_text(*d), "['R1', 'R2']");  // listed by the parent, stored or not
  EXPECT_EQ(d->len(), 2u);
  // The qualified call counts stored entries: none yet, although len() just gave 2 from the
  // parent's list.
  EXPECT_EQ(d->Dict::size(), 0u);

  // This read makes the item and stores it, which is why the same membership test now succeeds.
  Value item = d->getitem(Value("R1"));
  EXPECT_TRUE(d->contains(Value("R1")));
  EXPECT_TRUE(d->getitem(Value("R1")).is(item));
  EXPECT_TRUE(getattr(item, "parent").is(parent));  // the item refers to the parent, not the dictionary
  EXPECT_TRUE(getattr(Value(d), "_parent").is(parent));

  // A device object and its name address the same entry.
  EXPECT_TRUE(d->getitem(r1).is(item));
  EXPECT_TRUE(d->contains(r1));
  d->delitem(r1);
  EXPECT_FALSE(d->contains(Value("R1")));
  d->setitem(r2, Value("set"));
  // Unlike keys(), the representation shows stored entries only: R1 is still listed by the parent
  // but was deleted above.
  EXPECT_EQ(repr(Value(d)), "{'R2': 'set'}");
  // A plain sanitized dictionary keeps the device object itself.
  auto plain = SanitizedDict::make();
  plain->setitem(r1, Value(1));
  EXPECT_TRUE(plain->keys().front().is(r1));

  // R3 is missing from the parent's list, so the read is refused before an item is made, and the
  // write below is refused with the same message.
  EXPECT_EQ(error_text([&] { d->getitem(Value("R3")); }),
            "KeyError: \"SubAttributes's parent only accepts ['R1', 'R2'], not 'R3'\"");
  EXPECT_EQ(error_text([&] { d->setitem(Value("R3"), Value(1)); }),
            "KeyError: \"SubAttributes's parent only accepts ['R1', 'R2'], not 'R3'\"");
  EXPECT_FALSE(d->contains(Value("R3")));
}

TEST(SubAttributesDict, ItemMakerRunsOncePerKey) {
  int calls = 0;
  Value seen;
  // The maker captures the two locals by reference, so it must not be called after this test
  // returns.
  auto maker = Function::make("make_item", {{"parent"}}, [&](Args& a) {
    ++calls;
    seen = a[0];
    return Value(List::make());
  });
  Value parent = feature_with_devices({});
  // No parent attribute is named, so the parent's empty device list restricts nothing, and keys()
  // gives the stored entries in the order they were added.
  auto d = SubAttributesDict::make(Value(maker), parent);
  Value first = d->getitem(Value("x"));
  EXPECT_TRUE(d->getitem(Value("x")).is(first));
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(seen.is(parent));  // called with the parent alone: no key

  EXPECT_TRUE(d->get(Value("y")).as<List>());  // get creates too
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(d->setdefault(Value("z")).is_none());  // never calls the maker
  EXPECT_EQ(calls, 2);
  // pop() never creates: a missing key throws or gives the default, and the call count stays at 2.
  EXPECT_EQ(error_text([&] { d->pop(Value("w")); }), "KeyError: 'w'");
  EXPECT_TRUE(d->pop(Value("w"), Value()).is_none());
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(keys_text(*d), "['x', 'y', 'z']");
  EXPECT_EQ(d->popitem().first, Value("x"));  // the entry stored first
}

TEST(SubAttributesDict, RefusedKeysMakeNothing) {
  Value parent = feature_with_devices({Value("R1")});
  auto d = SubAttributesDict::make(cls_value(SubAttributes::class_object()), parent, Value("devices"));
  // get() turns a refused key into the default instead of throwing. With an accepted key it would
  // have made and stored an item.
  EXPECT_EQ(d->get(Value("R3"), Value(0)), Value(0));
  EXPECT_EQ(d->Dict::size(), 0u);

  // A maker that fails stores nothing.
  auto keyed = SubAttributesDict::make(cls_value(KeyedSubAttributes::class_object()), parent);
  // Without a parent attribute the key itself is accepted. The failure comes from constructing the
  // base keyed class directly, which leaves its key argument unused.
  EXPECT_EQ(error_text([&] { keyed->getitem(Value("R1")); }),
            "TypeError: KeyedSubAttributes.__init__ must consume the \"key\" argument!");
  EXPECT_EQ(keyed->Dict::size(), 0u);
}

TEST(SubAttributesDict, KeyedItemClassesCheckTheKeysThemselves) {
  Value tb = standins::make_testbed("lab");
  Value parent = feature_with_devices({standins::add_device(tb, "R1"), standins::add_device(tb, "R2")});
  auto d = SubAttributesDict::make(cls_value(DeviceSubAttributes::class_object()), parent, Value("devices"));
  Value r1 = d->getitem(Value("R1"));
  EXPECT_EQ(getattr(r1, "device_name"), Value("R1"));
  // R3 is not in the parent's list, yet an item is made, because the class's own check takes the
  // place of the one that compares with that list.
  EXPECT_TRUE(d->getitem(Value("R3")).as<DeviceSubAttributes>());  // only the text check runs
  EXPECT_EQ(error_text([&] { d->getitem(Value(5)); }), "KeyError: 'Only string keys allowed'");
  // The item for R3 is stored but not listed, so iteration leaves it out.
  EXPECT_EQ(keys_text(*d), "['R1', 'R2']");  // iteration still follows the parent
  // Comparing identities shows that the dictionary holds the item class's check itself, not a
  // wrapper around it.
  EXPECT_TRUE(getattr(Value(d), "_assert_key_allowed")
                  .is(getattr(cls_value(DeviceSubAttributes::class_object()), "_assert_key_allowed")));
}

TEST(SubAttributesDict, AllowedKeysOfTheItemClass) {
  Value parent = feature_with_devices({Value("R1"), Value("R2")});
  // Each row joins a class-level list, an optional parent attribute and a key to read. An empty
  // list refuses every key, while None sets no limit. With both lists present a key must be in
  // each: R2 passes, R3 fails at the parent and R1 fails at the class.
  struct Case {
    Value allowed_keys;
    Value parent_keys_attribute;
    Value key;
    std::string expected;
  } cases[] = {
      {Value(List::make()), Value(), Value("R1"), "KeyError: \"Restricted only accepts [], not 'R1'\""},
      {list({Value("R2")}), Value(), Value("R1"), "KeyError: \"Restricted only accepts ['R2'], not 'R1'\""},
      {list({Value("R2")}), Value("devices"), Value("R2"), "no error"},
      // The parent's list is checked first.
      {list({Value("R3")}), Value("devices"), Value("R3"),
       "KeyError: \"Restricted's parent only accepts ['R1', 'R2'], not 'R3'\""},
      {list({Value("R3")}), Value("devices"), Value("R1"),
       "KeyError: \"Restricted only accepts ['R3'], not 'R1'\""},
      {Value(), Value(), Value("anything"), "no error"},
  };
  for (const auto& c : cases) {
    // A new class is made for each row because the allowed keys are a class member. The shared
    // name keeps the expected messages uniform.
    Class* cls = Class::make("Restricted", {SubAttributes::class_object()}, "tests",
                             {{"allowed_keys", c.allowed_keys}});
    auto d = SubAttributesDict::make(cls_value(cls), parent, c.parent_keys_attribute);
    EXPECT_EQ(error_text([&] { d->getitem(c.key); }), c.expected)
        << repr(c.allowed_keys) << " " << repr(c.key);
  }
}

TEST(SubAttributesDict, FollowsTheParentsCurrentList) {
  Value parent = feature_with_devices({Value("R1"), Value("R2")});
  auto d = SubAttributesDict::make(cls_value(SubAttributes::class_object()), parent, Value("devices"));
  d->getitem(Value("R1"));
  d->getitem(Value("R2"));
  // The list is changed in place under the dictionary, which reads it anew at each operation. R1
  // is now stored but unlisted, R4 is listed but not stored, and R2 is listed twice.
  getattr(parent, "devices").as<List>()->items = {Value("R2"), Value("R4"), Value("R2")};
  EXPECT_EQ(keys_text(*d), "['R2', 'R4', 'R2']");  // listed twice, yielded twice
  EXPECT_EQ(d->len(), 3u);
  EXPECT_EQ(repr(Value(List::make(iterate(Value(d))))), "['R2', 'R4', 'R2']");
  // popitem() looks for a listed key that has a stored entry and finds R2. After that only R4 and
  // the repeated R2 are listed, neither of them stored, so the next call fails.
  auto popped = d->popitem();
  EXPECT_EQ(popped.first, Value("R2"));
  EXPECT_EQ(error_text([&] { d->popitem(); }), "KeyError");  // R1 is stored, but no longer listed
  EXPECT_TRUE(d->Dict::find(Value("R1")));
  // clear() also removes entries the parent no longer lists, here the leftover R1.
  d->clear();
  EXPECT_EQ(d->Dict::size(), 0u);

  // values() and item_pairs() read every listed key, creating the items.
  EXPECT_EQ(d->values().size(), 3u);
  // Three listed keys give two stored items, since both R2 positions share one.
  EXPECT_EQ(d->Dict::size(), 2u);
  d->clear();
  auto pairs = d->item_pairs();
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[1].first, Value("R4"));
  EXPECT_TRUE(pairs[0].second.is(pairs[2].second));
  EXPECT_EQ(d->Dict::size(), 2u);
}

TEST(SubAttributesDict, LengthOfAParentListWithoutSize) {
  auto items = std::make_shared<std::vector<Value>>(std::vector<Value>{Value("a"), Value("b"), Value("c")});
  Class* cls = Class::make("Lazy", {}, "tests",
                           {{"keys", Value(Property::make([items](const Value&) {
                               // Every read of the property starts a new position. With one shared
                               // position, len() would use up the iterator and the listing after
                               // it would be empty.
                               auto pos = std::make_shared<std::size_t>(0);
                               return Value(Iterator::from([items, pos]() -> std::optional<Value> {
                                 if (*pos == items->size()) return std::nullopt;
                                 return (*items)[(*pos)++];
                               }));
                             }))}});
  Value lazy_parent = call(cls_value(cls), {});
  auto d = SubAttributesDict::make(cls_value(SubAttributes::class_object()), lazy_parent, Value("keys"));
  // An iterator has no size to ask for, so the length has to be found by walking it to the end.
  EXPECT_EQ(d->len(), 3u);
  EXPECT_EQ(keys_text(*d), "['a', 'b', 'c']");
}

TEST(SubAttributesDict, ParentWithoutTheKeysAttribute) {
  Value parent = feature_with_devices({});
  auto d = SubAttributesDict::make(cls_value(SubAttributes::class_object()), parent, Value("links"));
  // Creating the dictionary succeeds, because the attribute is looked up only when an operation
  // needs the list. Even clear() needs it, and the parent's own error comes through unchanged.
  const std::string expected = "AttributeError: 'Feature' object has no attribute 'links'";
  EXPECT_EQ(error_text([&] { d->keys(); }), expected);
  EXPECT_EQ(error_text([&] { d->len(); }), expected);
  EXPECT_EQ(error_text([&] { d->popitem(); }), expected);
  EXPECT_EQ(error_text([&] { d->clear(); }), expected);
  EXPECT_EQ(error_text([&] { d->getitem(Value("x")); }), expected);
}

TEST(SubAttributesDict, InstallsTheKeyOperationsOfTheItemClass) {
  auto upper = Function::make("_sanitize_key", {{"key"}}, [](Args& a) {
    return a[0].is_str() ? Value(unicode::upper(a[0].as_str())) : a[0];
  });
  // The negated length would put longer keys first: "abc" gives -3 and "r1" gives -2. It calls
  // as_str(), so it expects string keys.
  auto sort_key = Function::make("_sort_key", {{"key"}},
                                 [](Args& a) { return Value(-static_cast<long>(a[0].as_str().size())); });
  // The static wrapper keeps the functions from being bound to an instance, so each takes the key
  // as its only argument.
  Class* cls = Class::make("Shouting", {SubAttributes::class_object()}, "tests",
                           {{"_sanitize_key", Value(std::make_shared<StaticMethod>(Value(upper)))},
                            {"_sort_key", Value(std::make_shared<StaticMethod>(Value(sort_key)))}});
  Class* derived = Class::make("ShoutingMore", {cls}, "tests");  // inherited from the bases too
  auto d = SubAttributesDict::make(cls_value(derived), feature_with_devices({}));
  // The key is stored in upper case, and the membership test with "r1" finds it because it is
  // converted in the same way.
  d->getitem(Value("r1"));
  EXPECT_EQ(keys_text(*d), "['R1']");
  EXPECT_TRUE(d->contains(Value("r1")));
  ASSERT_TRUE(d->sort_key());
  EXPECT_TRUE(getattr(Value(d), "_sort_key").is(Value(sort_key)));
  EXPECT_TRUE(getattr(Value(d), "_cls").is(cls_value(derived)));

  // A null or false class member counts as absent.
  Class* muted =
      Class::make("Muted", {cls}, "tests", {{"_sanitize_key", Value(false)}, {"_sort_key", Value()}});
  auto plain = SubAttributesDict::make(cls_value(muted), feature_with_devices({}));
  // With the sanitizer switched off by false, the key stays in lower case, although the base class
  // still has a working one.
  plain->getitem(Value("r1"));
  EXPECT_EQ(keys_text(*plain), "['r1']");
  EXPECT_FALSE(plain->sort_key());
  // An absent sort key is a missing attribute, not an attribute holding None.
  EXPECT_THROW(getattr(Value(plain), "_sort_key"), AttributeError);
}

TEST(SubAttributesDict, ConstructorForms) {
  Value parent = feature_with_devices({Value("R1")});
  Value d =
      call(cls_value(SubAttributesDict::class_object()), {cls_value(SubAttributes::class_object()), parent},
           Kwargs{{"parent_keys_attribute", Value("devices")}});
  EXPECT_EQ(repr(Value(List::make(iterate(d)))), "['R1']");
  EXPECT_TRUE(getattr(d, "_parent_keys_attribute") == Value("devices"));
  // Initial entries pass the installed key check.
  EXPECT_EQ(error_text([&] {
              SubAttributesDict::make(cls_value(SubAttributes::class_object()), parent, Value("devices"),
                                      dict({{Value("R9"), Value(1)}}));
            }),
            "KeyError: \"SubAttributes's parent only accepts ['R1'], not 'R9'\"");
  auto with_entry = SubAttributesDict::make(cls_value(SubAttributes::class_object()), parent,
                                            Value("devices"), dict({{Value("R1"), Value(1)}}));
  // The initial value is returned as it was stored; no SubAttributes object is made for a key that
  // already has an entry.
  EXPECT_EQ(with_entry->getitem(Value("R1")), Value(1));
}

}  // namespace
