/*
 * Checks the device, interface and link feature classes of the base configuration module: how they
 * are exposed and derived, how they are built, and how their notification hooks behave. Several
 * tests loop over one table of name and class pairs, so the three kinds are held to the same
 * rules. The later tests derive classes at run time, one to replace a hook and one to show that
 * instances are found both by the object search and by the registry of live objects.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "zavik/conf/base/base.hpp"
#include "zavik/modules.hpp"

using namespace dyn;
using namespace zavik::conf::base;

namespace {

// The table is a static inside the function, so the class objects are asked for on the first call
// and not while the program's globals are being set up.
const std::vector<std::pair<std::string, Class*>>& kinds() {
  static const std::vector<std::pair<std::string, Class*>> k = {
      {"DeviceFeature", DeviceFeature::class_object()},
      {"InterfaceFeature", InterfaceFeature::class_object()},
      {"LinkFeature", LinkFeature::class_object()},
  };
  return k;
}

const char* const kNotifications[] = {"_on_added_from_device",    "_on_removed_from_device",
                                      "_on_added_from_interface", "_on_removed_from_interface",
                                      "_on_added_from_link",      "_on_removed_from_link"};

TEST(Features, ClassesOfTheBaseModule) {
  zavik::register_modules();
  Value module(import_module("zavik.conf.base.base"));
  EXPECT_TRUE(getattr(module, "FeatureBase").is(Value(FeatureBase::class_object()->self())));
  EXPECT_TRUE(FeatureBase::class_object()->is_subclass_of(ConfigurableBase::class_object()));
  for (const auto& [name, cls] : kinds()) {
    EXPECT_TRUE(getattr(module, name).is(Value(cls->self()))) << name;
    EXPECT_EQ(cls->name(), name);
    EXPECT_EQ(cls->module(), "zavik.conf.base.base");
    EXPECT_TRUE(cls->is_subclass_of(FeatureBase::class_object())) << name;
    // A class counts as a subclass of itself, so of the nine pairs the three on the diagonal must
    // hold and the other six must fail, which shows the kinds are siblings.
    for (const auto& [other, other_cls] : kinds())
      EXPECT_EQ(cls->is_subclass_of(other_cls), other == name) << name << " " << other;
  }
}

TEST(Features, BuiltWithAnyNamedArgumentsActiveAndDistinctByIdentity) {
  for (const auto& [name, cls] : kinds()) {
    Value a = call(Value(cls->self()), {}, Kwargs{{"name", Value("f")}, {"vlan", Value(10)}});
    Value b = call(Value(cls->self()), {}, Kwargs{{"name", Value("f")}, {"vlan", Value(10)}});
    EXPECT_EQ(getattr(a, "vlan").as_int(), 10);
    EXPECT_EQ(getattr(a, "obj_state").as_str(), "active");
    EXPECT_FALSE(a == b) << name;
    EXPECT_TRUE(a == a);
    // Equal name and vlan do not make two features equal: a and b stay apart while the repeated a
    // is folded, so three entries give size 2.
    auto set = Set::of({a, b, a});
    EXPECT_EQ(set->size(), 2u);
    EXPECT_THROW(call(Value(cls->self()), {Value("positional")}), TypeError);
  }
}

TEST(Features, NotificationsDoNothingByDefault) {
  Value owner = call(Value(ConfigurableBase::class_object()->self()));
  for (const auto& [name, cls] : kinds()) {
    Value feature = call(Value(cls->self()));
    for (const char* hook : kNotifications) {
      EXPECT_TRUE(call_method(feature, hook, {owner}).is_none()) << name << "." << hook;
      EXPECT_THROW(call_method(feature, hook), TypeError) << hook;  // the owner is required
    }
  }
}

TEST(Features, RunTimeSubclassesOverrideNotifications) {
  auto seen = List::make();
  auto record = Function::make("_on_added_from_device", {{"self"}, {"device"}}, [seen](Args& a) {
    // The function is a class member and receives its instance first, so a[0] is the feature the
    // hook was called on and a[1] is the device.
    seen->append(tuple({a[0], a[1]}));
    return Value();
  });
  Class* counter = Class::make("Counter", {DeviceFeature::class_object()}, "__main__",
                               {{"_on_added_from_device", Value(record)}});
  Value feature = call(Value(counter->self()), {}, Kwargs{{"name", Value("ospf")}});
  Value device = call(Value(ConfigurableBase::class_object()->self()));
  call_method(feature, "_on_added_from_device", {device});
  call_method(feature, "_on_removed_from_device", {device});  // inherited no-op
  ASSERT_EQ(seen->size(), 1u);
  EXPECT_TRUE(seen->items[0].as<Tuple>()->at(0).is(feature));
  EXPECT_TRUE(seen->items[0].as<Tuple>()->at(1).is(device));
  seen->items.clear();  // the class, which lives on, holds the list
}

TEST(Features, FoundByTheQueriesAndTheRegistry) {
  Class* own = Class::make("OwnFeature", {InterfaceFeature::class_object()});
  Value df = call(Value(DeviceFeature::class_object()->self()), {}, Kwargs{{"name", Value("d")}});
  Value inf = call(Value(own->self()), {}, Kwargs{{"name", Value("i")}});
  Value candidates = list({df, inf});
  struct Case {
    Class* cls;
    std::size_t expected;
  };
  // inf is of a class derived from InterfaceFeature, so it counts there and under FeatureBase,
  // while df counts under DeviceFeature and FeatureBase: 2, 1, 1 and 0.
  for (Case c : {Case{FeatureBase::class_object(), 2}, Case{DeviceFeature::class_object(), 1},
                 Case{InterfaceFeature::class_object(), 1}, Case{LinkFeature::class_object(), 0}})
    EXPECT_EQ(len(find_objects({}, candidates, None, Value(c.cls->self()), "active", {})), c.expected)
        << c.cls->name();
  std::vector<Value> registered = base_instances(own, None, true);
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_TRUE(registered[0].is(inf));
}

}  // namespace
