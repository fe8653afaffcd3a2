/*
 * Checks the lazy generators of AttributesHelper, which walk a sequence or mapping attribute and
 * hand out each chosen element with a helper narrowed to that element's selection. The delivered
 * helpers drain a generator into "element:selection" texts, so order, filtering and narrowing are
 * compared in one step. Sequence tests use ordinary lists, while many mapping tests use a
 * SubAttributesDict that creates items on access, which lets them see what was visited. As work
 * starts with the first next(), errors and log lines appear while draining and not when the
 * generator is made.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "attributes_testing.hpp"
#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/logging.hpp"
#include "dyn/text.hpp"
#include "topology_standins.hpp"
#include "zavik/conf/base/attributes.hpp"
#include "zavik/conf/base/base.hpp"

using namespace dyn;
using zavik::conf::base::AttributesHelper;
using zavik::conf::base::ConfigurableBase;
using zavik::conf::base::DeviceSubAttributes;
using zavik::conf::base::SubAttributes;
using zavik::conf::base::SubAttributesDict;
using Options = AttributesHelper::IterOptions;

namespace {

using attributes_testing::error_text;
using attributes_testing::without_addresses;

// The class is made once and reused; what differs between tests is set on the instance.
Value obj_of(std::initializer_list<std::pair<const char*, Value>> attrs) {
  static Class* cls = Class::make("Conf", {ConfigurableBase::class_object()}, "tests");
  Value o = call(Value(cls->self()), {});
  for (auto& [k, v] : attrs) setattr(o, k, v);
  return o;
}

// A star stands for an unrestricted selection. Otherwise the text is the selection dictionary,
// such as {'10': None}, where None puts no further limit on that entry.
std::string selection_text(const AttributesHelper& h) {
  return h.iswildcard() ? "*" : repr(Value(h.attributes()));
}

// "element:selection" for every delivered element.
std::vector<std::string> delivered(Generator<AttributesHelper::Element> g) {
  std::vector<std::string> out;
  while (auto e = g.next()) {
    // Equality is enough for sequence elements, while the mapping version insists that the helper
    // wraps the very same object.
    EXPECT_TRUE(e->attributes->obj().is(e->value) || e->attributes->obj() == e->value);
    EXPECT_EQ(e->attributes->cls(), AttributesHelper::class_object());
    out.push_back(repr(e->value) + ":" + selection_text(*e->attributes));
  }
  return out;
}

// Prints the key, but the helper beside it is built over the value, which is what the check
// compares.
std::vector<std::string> delivered(Generator<AttributesHelper::MappingItem> g) {
  std::vector<std::string> out;
  while (auto e = g.next()) {
    EXPECT_TRUE(e->attributes->obj().is(e->value));
    out.push_back(repr(e->key) + ":" + selection_text(*e->attributes));
  }
  return out;
}

using Texts = std::vector<std::string>;

// As a sort key this reverses numbers: 3 becomes -3 and so comes first.
Value negate() {
  return Value(Function::make("negate", {{"x"}}, [](Args& a) { return Value(-a[0].as_int()); }));
}

TEST(SequenceValues, OrderAndSorting) {
  auto h = AttributesHelper::make(obj_of({{"l", list({Value(3), Value(1), Value(2)})}}));
  struct Case {
    Value sort;
    Texts expected;
  } cases[] = {
      {Value(false), {"3:*", "1:*", "2:*"}}, {Value(true), {"1:*", "2:*", "3:*"}},
      {Value(), {"1:*", "2:*", "3:*"}},      {negate(), {"3:*", "2:*", "1:*"}},
      {Value(0), {"3:*", "1:*", "2:*"}},  // 0 is not false: a key function that cannot be called, ignored
  };
  // False keeps the order of the list, while true and null both sort naturally. The elements show
  // "*" because the helper was made without a selection.
  for (const auto& c : cases)
    EXPECT_EQ(delivered(h->sequence_values("l", Value(), {.sort = c.sort})), c.expected) << repr(c.sort);

  // Numbers and text cannot be ordered against each other. The sort is then given up without an
  // error and the original order stays.
  auto mixed = AttributesHelper::make(obj_of({{"l", list({Value(2), Value("a"), Value(1)})}}));
  EXPECT_EQ(delivered(mixed->sequence_values("l", Value(), {.sort = true})), (Texts{"2:*", "'a':*", "1:*"}));
}

TEST(SequenceValues, OnlyTheGivenValues) {
  auto h = AttributesHelper::make(obj_of({{"l", list({Value(1), Value(2), Value(3), Value(2)})}}));
  // The attribute sets order and repetition and the given values merely filter: 2 occurs twice in
  // the list and is delivered twice, while 9 is in no element and is ignored.
  EXPECT_EQ(delivered(h->sequence_values("l", list({Value(2), Value(9)}))), (Texts{"2:*", "2:*"}));
  // An empty filter lets nothing through, unlike the null default, which means no filter.
  EXPECT_EQ(delivered(h->sequence_values("l", list({}))), Texts{});
  EXPECT_THROW(delivered(h->sequence_values("l", list({list({})}))), TypeError);  // unhashable
}

TEST(SequenceValues, AttributeNotThere) {
  Value x = obj_of({{"unset", Value()}, {"l", list({Value(1)})}, {"empty", list({})}});
  auto wildcard = AttributesHelper::make(x);
  // An attribute set to null and one that does not exist are treated alike: no elements and no
  // error.
  for (const char* name : {"unset", "missing"})
    EXPECT_EQ(delivered(wildcard->sequence_values(name)), Texts{}) << name;
  // The selection names only "other", so l yields nothing until force lifts that check.
  EXPECT_EQ(delivered(AttributesHelper::make(x, Value("other"))->sequence_values("l")), Texts{});
  EXPECT_EQ(
      delivered(AttributesHelper::make(x, Value("other"))->sequence_values("l", Value(), {.force = true})),
      Texts{"1:*"});

  // Capturing starts here so that the calls above leave no lines in it.
  logging::CaptureLogs logs("zavik.conf.base.attributes");
  EXPECT_EQ(delivered(wildcard->sequence_values("empty")), Texts{});
  auto messages = logs.messages();
  // Stops the test if nothing was logged, since back() on an empty vector is undefined. The last
  // line shows that an empty list still counts as present: the work got as far as the per-element
  // selection.
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), "  allowed_sub_attributes = {}");
}

TEST(SequenceValues, KindsOfAttributeValues) {
  Value x = obj_of({{"text", Value("ab")},
                    {"number", Value(5)},
                    {"l", list({Value(1)})},
                    {"mapping", dict({{Value("k"), Value(1)}})}});
  auto h = AttributesHelper::make(x);
  // Text is walked character by character, and a mapping read as a sequence gives its keys.
  EXPECT_EQ(delivered(h->sequence_values("text")), (Texts{"'a':*", "'b':*"}));
  EXPECT_EQ(delivered(h->sequence_values("mapping")), (Texts{"'k':*"}));
  // The generator has to be drained inside the lambda, because the error is raised by the first
  // request and not by the call that creates it.
  EXPECT_EQ(error_text([&] { delivered(h->sequence_values("number")); }),
            "ValueError: attribute number is not iterable: 5");
  EXPECT_EQ(error_text([&] { delivered(h->mapping_items("l")); }),
            "ValueError: attribute l is not a mapping: [1]");
  EXPECT_EQ(error_text([&] { delivered(h->mapping_keys("text")); }),
            "ValueError: attribute text is not a mapping: 'ab'");
}

TEST(SequenceValues, FallbackComparison) {
  Value x = obj_of({{"l", list({Value(10), Value(20)})}});
  // The double underscore separates the levels, so the entry under l is the text '10' while the
  // list holds the number 10. They do not match unless a comparison bridges the types.
  auto h = AttributesHelper::make(x, Value("l__10"));
  auto nested = h->namespace_("l").attributes;
  EXPECT_EQ(selection_text(*nested), "{'10': None}");
  EXPECT_EQ(delivered(h->sequence_values("l")), Texts{});
  auto by_text =
      Function::make("by_text", {{"a"}, {"b"}}, [](Args& a) { return Value(str(a[0]) == str(a[1])); });
  EXPECT_EQ(delivered(h->sequence_values("l", Value(), {.cmp = Value(by_text)})), (Texts{"10:*"}));

  // A comparison that fails skips that element only.
  auto fragile = Function::make("fragile", {{"a"}, {"b"}}, [](Args& a) -> Value {
    if (a[0] == Value(10)) throw RuntimeError("cannot compare");
    return Value(true);
  });
  EXPECT_EQ(delivered(h->sequence_values("l", Value(), {.cmp = Value(fragile)})), (Texts{"20:*"}));
}

TEST(SequenceValues, DefaultSubSelectionCoversEveryElement) {
  // Counts calls of the fallback comparison. The "*" entry already covers 'b', and 'a' has its own
  // entry, so the comparison must not run at all.
  int compared = 0;
  auto counting = Function::make("counting", {{"a"}, {"b"}}, [&compared](Args&) {
    ++compared;
    return Value(false);
  });
  Value x = obj_of({{"l", list({Value("a"), Value("b")})}});
  auto h = AttributesHelper::make(
      x, dict({{Value("l"), dict({{Value("a"), Value("only_a")}, {Value("*"), Value("rest")}})}}));
  EXPECT_EQ(delivered(h->sequence_values("l", Value(), {.cmp = Value(counting)})),
            (Texts{"'a':{'only_a': None}", "'b':{'rest': None}"}));
  EXPECT_EQ(compared, 0);
}

// A feature with two devices and its per-device dictionary.
struct Fixture {
  // Members are initialised in the order they are declared, which this relies on: the devices need
  // the testbed, and the dictionary needs the feature. R3 belongs to the testbed but is not in the
  // feature's device list.
  Value tb = standins::make_testbed("lab");
  Value r1 = standins::add_device(tb, "R1");
  Value r2 = standins::add_device(tb, "R2");
  Value r3 = standins::add_device(tb, "R3");
  Value feature = obj_of({{"devices", list({r1, r2})}});
  Ref<SubAttributesDict> device_attr =
      SubAttributesDict::make(Value(DeviceSubAttributes::class_object()->self()), feature, Value("devices"));
  Fixture() { setattr(feature, "device_attr", Value(device_attr)); }
};

TEST(MappingItems, KeysOfAPlainMapping) {
  Value x = obj_of({{"m", dict({{Value("b"), Value(2)}, {Value("a"), Value(1)}})}});
  auto h = AttributesHelper::make(x);
  // Without sorting, the mapping keeps its insertion order, b before a. In the filtered call "zz"
  // is dropped because the mapping has no such key.
  EXPECT_EQ(delivered(h->mapping_items("m")), (Texts{"'b':*", "'a':*"}));
  EXPECT_EQ(delivered(h->mapping_items("m", Value(), {.sort = true})), (Texts{"'a':*", "'b':*"}));
  EXPECT_EQ(delivered(h->mapping_items("m", list({Value("a"), Value("zz")}))), (Texts{"'a':*"}));
}

TEST(MappingItems, SubAttributesDictCreatesTheItemsItVisits) {
  Fixture f;
  auto h = AttributesHelper::make(f.feature);
  // R3 is no device the feature lists, but the key check of the item class accepts it.
  EXPECT_EQ(delivered(h->mapping_items("device_attr", list({Value("R3")}))), (Texts{"'R3':*"}));
  // Visiting the key stored an item for it, although the feature does not list R3.
  EXPECT_TRUE(f.device_attr->contains(Value("R3")));
  // With no keys given, they come from the devices the feature lists, so R3 is left out even
  // though its item now exists.
  EXPECT_EQ(delivered(h->mapping_items("device_attr")), (Texts{"'R1':*", "'R2':*"}));
  // Refused keys are skipped.
  EXPECT_EQ(delivered(h->mapping_items("device_attr", list({Value(5)}))), Texts{});
}

TEST(MappingItems, KeysAndSelectionAreSanitized) {
  Fixture f;
  // The device object and its name both stand for R1. Once keys are reduced to names they collide
  // and the later entry wins, giving 'second'; R2 has no entry and is skipped.
  Value fspec =
      dict({{Value("device_attr"), dict({{f.r1, Value("first")}, {Value("R1"), Value("second")}})}});
  auto h = AttributesHelper::make(f.feature, fspec);
  EXPECT_EQ(delivered(h->mapping_items("device_attr", list({f.r1, f.r2}))), (Texts{"'R1':{'second': None}"}));
  // The caller's selection is left as it was.
  EXPECT_EQ(len(getitem(fspec, Value("device_attr"))), 2u);
}

TEST(MappingItems, SortKeyOfTheItemClass) {
  Fixture f;
  // Uses the negated code of the second character: '3' gives -51, '2' gives -50 and '1' gives -49,
  // so ascending order yields R3, R2, R1.
  auto descending = Function::make("_sort_key", {{"key"}},
                                   [](Args& a) { return Value(-static_cast<int>(a[0].as_str()[1])); });
  // Wrapped as a static method so that it is called with the key alone and no instance is put in
  // front.
  Class* cls = Class::make("Ordered", {DeviceSubAttributes::class_object()}, "tests",
                           {{"_sort_key", Value(std::make_shared<StaticMethod>(Value(descending)))}});
  // Listed as R1, R3, R2, an order that neither expected result has, so both checks prove that
  // sorting took place.
  setattr(f.feature, "devices", list({f.r1, f.r3, f.r2}));
  setattr(f.feature, "ordered",
          Value(SubAttributesDict::make(Value(cls->self()), f.feature, Value("devices"))));
  auto h = AttributesHelper::make(f.feature);
  EXPECT_EQ(delivered(h->mapping_items("ordered", Value(), {.sort = true})),
            (Texts{"'R3':*", "'R2':*", "'R1':*"}));
  EXPECT_EQ(delivered(h->mapping_items("device_attr", Value(), {.sort = true})),
            (Texts{"'R1':*", "'R2':*", "'R3':*"}));
}

TEST(MappingItems, KeysAndValuesAreTheMembersOfTheTriples) {
  Fixture f;
  auto h = AttributesHelper::make(f.feature, Value("device_attr__R2"));
  auto triples = h->mapping_items("device_attr");
  auto keys = h->mapping_keys("device_attr");
  auto values = h->mapping_values("device_attr");
  for (;;) {
    auto t = triples.next();
    auto k = keys.next();
    auto v = values.next();
    // The three generators advance in step and must end together. Stopping here also keeps the
    // code below from dereferencing an exhausted one.
    ASSERT_EQ(bool(t), bool(k));
    ASSERT_EQ(bool(t), bool(v));
    if (!t) break;
    EXPECT_EQ(t->key, k->value);
    EXPECT_TRUE(t->value.is(v->value));
    EXPECT_TRUE(k->attributes->equals(Value(t->attributes)));
    EXPECT_TRUE(v->attributes->equals(Value(t->attributes)));
    EXPECT_TRUE(k->attributes->obj().is(t->value));  // mapping_keys' helper is over the value too
  }
}

TEST(MappingItems, StoppingEarlyLeavesLaterItemsUncreated) {
  Value tb = standins::make_testbed("lab");
  std::vector<Value> devices;
  // Added out of order. Sorting visits R1, R2, R3, and only R3 is selected, so the first request
  // passes two items, delivers the third and pauses before R4.
  for (const char* name : {"R4", "R2", "R3", "R1"}) devices.push_back(standins::add_device(tb, name));
  Value feature = obj_of({{"devices", Value(List::make(devices))}});
  auto dict =
      SubAttributesDict::make(Value(DeviceSubAttributes::class_object()->self()), feature, Value("devices"));
  setattr(feature, "device_attr", Value(dict));
  auto h = AttributesHelper::make(feature, Value("device_attr__R3"));
  auto items = h->mapping_items("device_attr", Value(), {.sort = true});
  auto first = items.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->key, Value("R3"));
  // The qualified call reads the underlying dictionary itself, so it shows just the items that
  // have been created.
  EXPECT_EQ(repr(Value(List::make(dict->Dict::keys()))), "['R1', 'R2', 'R3']");
}

TEST(MappingItems, NothingHappensBeforeTheFirstRequest) {
  Fixture f;
  auto h = AttributesHelper::make(f.feature);
  // Capturing begins before the generators are made, so a line logged at creation would be caught.
  logging::CaptureLogs logs("zavik.conf.base.attributes");
  auto items = h->mapping_items("device_attr");
  auto values = h->sequence_values("devices");
  EXPECT_TRUE(logs.messages().empty());
  EXPECT_EQ(f.device_attr->Dict::size(), 0u);
  // The first request creates the item for R1 and then pauses, leaving R2 uncreated.
  ASSERT_TRUE(items.next());
  EXPECT_EQ(f.device_attr->Dict::size(), 1u);  // one key at a time
}

TEST(IterationDebugLines, SequenceValues) {
  Value x = obj_of({{"l", list({Value("b"), Value("a")})}});
  auto h = AttributesHelper::make(x, Value("l__a"));
  logging::CaptureLogs logs("zavik.conf.base.attributes");
  EXPECT_EQ(delivered(h->sequence_values("l", Value(), {.sort = true})), (Texts{"'a':*"}));
  std::vector<std::string> lines;
  // Addresses differ from run to run and are masked before comparing. The runs of blanks in the
  // expected texts belong to the messages and have to match exactly.
  for (const auto& m : logs.messages()) lines.push_back(without_addresses(m));
  EXPECT_EQ(
      lines,
      (std::vector<std::string>{
          "sequence_values(name='l', values=None, force=False,                   inherited=None, sort=True)",
          "namespace_generator(name='l', force=False, inherited=None)",
          "value_generator(name='l', force=False, default=<object object at 0x?>,                   "
          "inherited=None)",
          "  yield: ['b', 'a']",
          "  yield: ['b', 'a'], AttributesHelper(obj=['b', 'a'], attributes={'a': None})",
          "  values = ['b', 'a']",
          "  allowed_sub_attributes = {'a': None}",
          "  yield: 'a', AttributesHelper(obj='a', attributes=None)",
      }));
}

TEST(IterationDebugLines, MappingItems) {
  Fixture f;
  // A list of names is another way to write the path, with the same effect as "device_attr__R1".
  auto h = AttributesHelper::make(f.feature, list({Value("device_attr"), Value("R1")}));
  logging::CaptureLogs logs("zavik.conf.base.attributes");
  EXPECT_EQ(delivered(h->mapping_items("device_attr", Value(), {.sort = true})), (Texts{"'R1':*"}));
  std::vector<std::string> lines;
  for (const auto& m : logs.messages()) lines.push_back(without_addresses(m));
  // Read only after the delivery: asking for R1 earlier would create its item, and the dictionary
  // would no longer be logged as {}.
  const std::string item = without_addresses(repr(f.device_attr->getitem(Value("R1"))));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "mapping_items(name='device_attr', keys=None, force=False,                   "
                       "inherited=None, sort=True)",
                       "namespace_generator(name='device_attr', force=False, inherited=None)",
                       "value_generator(name='device_attr', force=False, default=<object object at 0x?>,     "
                       "              "
                       "inherited=None)",
                       "  yield: {}",
                       "  yield: {}, AttributesHelper(obj={}, attributes={'R1': None})",
                       "  keys = {'R1', 'R2'}",
                       "  allowed_sub_attributes = {'R1': None}",
                       "  yield: 'R1', " + item + ", AttributesHelper(obj=" + item + ", attributes=None)",
                   }));
}

}  // namespace
