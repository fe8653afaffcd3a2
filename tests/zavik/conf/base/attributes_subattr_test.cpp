#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "attributes_testing.hpp"
#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/generator.hpp"
#include "dyn/text.hpp"
#include "topology_standins.hpp"
#include "zavik/conf/base/attributes.hpp"
#include "zavik/conf/base/base.hpp"

using namespace dyn;
using zavik::conf::base::AttributesInheriter;
using zavik::conf::base::ConfigurableBase;
using zavik::conf::base::DeviceSubAttributes;
using zavik::conf::base::InterfaceSubAttributes;
using zavik::conf::base::KeyedSubAttributes;
using zavik::conf::base::SubAttributes;

namespace {

using attributes_testing::error_text;
using attributes_testing::without_addresses;

// A class takes part in call and getattr only as a Value, so the tests wrap its self() object here
// before using it dynamically.
Value cls_value(Class* c) {
  return Value(c->self());
}

// A feature configured on some interfaces of a testbed.
Value feature(const Value& testbed, std::vector<Value> interfaces = {}) {
  // Static, so the class is made on the first call and all features share it.
  static Class* cls = Class::make("Feature", {ConfigurableBase::class_object()}, "tests");
  // Both values travel as keywords, which the configurable base writes as attributes; the objects
  // below read them later through their parent.
  return call(cls_value(cls), {},
              Kwargs{{"testbed", testbed}, {"interfaces", Value(List::make(std::move(interfaces)))}});
}

std::vector<std::string> names_of(const Value& iterable) {
  std::vector<std::string> out;
  // Iterating a one-pass value uses it up, so such a value can be given to this helper only once.
  for (const Value& v : iterate(iterable)) out.push_back(getattr(v, "name").as_str());
  return out;
}

TEST(SubAttributes, ClassTree) {
  std::vector<std::string> mro;
  // The order matters as much as the members: a name defined in AttributesInheriter wins over the
  // same name in ConfigurableBase.
  for (Class* c : SubAttributes::class_object()->mro()) mro.push_back(c->name());
  EXPECT_EQ(mro, (std::vector<std::string>{"SubAttributes", "AttributesInheriter", "ConfigurableBase", "Base",
                                           "object"}));
  for (Class* c : {DeviceSubAttributes::class_object(), InterfaceSubAttributes::class_object()})
    EXPECT_TRUE(c->is_subclass_of(KeyedSubAttributes::class_object())) << c->name();
  EXPECT_TRUE(KeyedSubAttributes::class_object()->is_subclass_of(SubAttributes::class_object()));
}

TEST(SubAttributes, TakesRemainingKeywordsAndTheParentsTestbed) {
  Value tb = standins::make_testbed("lab");
  Value f = feature(tb);
  // The parent goes by position; mtu is a keyword the constructor has no use for, so it ends up as
  // a plain attribute of the new object.
  Value sub = call(cls_value(SubAttributes::class_object()), {f}, Kwargs{{"mtu", Value(1500)}});
  EXPECT_TRUE(getattr(sub, "parent").is(f));
  EXPECT_EQ(getattr(sub, "mtu"), Value(1500));
  EXPECT_TRUE(getattr(sub, "testbed").is(tb));
  // The middle object has no testbed of its own, so the read below passes from the new object to
  // middle, then to f, and returns tb itself.
  Value middle(SubAttributes::make(f));
  EXPECT_TRUE(SubAttributes::make(middle)->testbed().is(tb));  // up a chain
  EXPECT_THROW(setattr(sub, "testbed", tb), AttributeError);
  Value no_testbed = list({});
  // The message names 'list' and not 'SubAttributes': the error comes from reading the parent and
  // is handed on as it is.
  EXPECT_EQ(error_text([&] { getattr(Value(SubAttributes::make(no_testbed)), "testbed"); }),
            "AttributeError: 'list' object has no attribute 'testbed'");
}

TEST(KeyedSubAttributes, RefusesAKeyItDoesNotConsume) {
  Value f = feature(standins::make_testbed("lab"));
  // An __init__ that accepts the key but also hands it to the base: a[0] is self, a[1] the parent
  // and a[2] the key. The resulting error must name PassesTheKey, the class of the object,
  // although the base's __init__ is what raises it.
  auto passing_init = Function::make("__init__", {{"self"}, {"parent"}, {"key"}}, [](Args& a) {
    Value base_init = getattr(cls_value(KeyedSubAttributes::class_object()), "__init__");
    return call(base_init, {a[0], a[1]}, Kwargs{{"key", a[2]}});
  });
  Class* passing = Class::make("PassesTheKey", {KeyedSubAttributes::class_object()}, "tests",
                               {{"__init__", Value(passing_init)}});
  struct Case {
    Class* cls;
    // The second case gives a default-built Value, which is refused just like "R1": what counts is
    // that a key was passed on, not what it holds.
    Value key;
    std::string expected;
  } cases[] = {
      {KeyedSubAttributes::class_object(), Value("R1"),
       "TypeError: KeyedSubAttributes.__init__ must consume the \"key\" argument!"},
      {KeyedSubAttributes::class_object(), Value(),
       "TypeError: KeyedSubAttributes.__init__ must consume the \"key\" argument!"},
      {passing, Value("R1"), "TypeError: PassesTheKey.__init__ must consume the \"key\" argument!"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_text([&] {
                call(cls_value(c.cls), {f}, Kwargs{{"key", c.key}});
              }),
              c.expected)
        << c.cls->name();

  // Nothing is set up: the parent is not attached.
  auto bare = std::make_shared<KeyedSubAttributes>();
  // The key is checked before the parent is stored, so the same object can still be initialized
  // properly afterwards, as the next lines do without a key.
  EXPECT_THROW(bare->init(f, Value("R1")), TypeError);
  EXPECT_TRUE(bare->parent().is_none());
  bare->init(f);
  EXPECT_TRUE(bare->parent().is(f));
}

TEST(DeviceSubAttributes, FindsItsDeviceThroughTheTestbed) {
  Value tb = standins::make_testbed("lab");
  Value r1 = standins::add_device(tb, "R1", "frr");
  Value f = feature(tb);
  Value sub =
      call(cls_value(DeviceSubAttributes::class_object()), {}, Kwargs{{"parent", f}, {"key", Value("R1")}});
  EXPECT_EQ(getattr(sub, "device_name"), Value("R1"));
  // The key is kept under _device_name in the object's own attributes, and the device_name
  // property reads it from there.
  EXPECT_EQ(sub.obj()->own_attrs()->get(Value("_device_name")), Value("R1"));
  EXPECT_TRUE(getattr(sub, "device").is(r1));
  EXPECT_EQ(getattr(sub, "os"), Value("frr"));
  EXPECT_TRUE(getattr(sub, "testbed").is(tb));

  // The key is read-only, and so are the derived properties.
  EXPECT_THROW(setattr(sub, "device_name", Value("R2")), AttributeError);
  // The refused write has left the stored key as it was.
  EXPECT_EQ(getattr(sub, "device_name"), Value("R1"));
  for (const char* name : {"device", "os", "interfaces", "testbed"})
    EXPECT_THROW(setattr(sub, name, Value(1)), AttributeError) << name;

  EXPECT_THROW(call(cls_value(DeviceSubAttributes::class_object()), {f}), TypeError);  // the key is required
}

TEST(DeviceSubAttributes, UnknownDevice) {
  Value tb = standins::make_testbed("lab");
  Value f = feature(tb);
  // A derived class shows that the messages take the name of the object's own class, not of the
  // class that defines the property.
  Class* derived = Class::make("OspfDevice", {DeviceSubAttributes::class_object()}, "tests");
  Value sub = Value(DeviceSubAttributes::make(f, Value("R9")));
  Value derived_sub = call(cls_value(derived), {f, Value("R9")});
  EXPECT_EQ(error_text([&] { getattr(sub, "device"); }),
            "AttributeError: 'DeviceSubAttributes' object has no attribute 'device'");
  // The os property first asks for the device, so with no R9 in the testbed the error speaks of
  // 'device' and not of 'os'.
  EXPECT_EQ(error_text([&] { getattr(sub, "os"); }),
            "AttributeError: 'DeviceSubAttributes' object has no attribute 'device'");
  EXPECT_EQ(error_text([&] { getattr(derived_sub, "device"); }),
            "AttributeError: 'OspfDevice' object has no attribute 'device'");

  // Nothing is cached: a device added later answers at once.
  Value r9 = standins::add_device(tb, "R9", "linux");
  // Both objects were made before R9 existed, and their earlier reads failed; the same objects now
  // find it.
  EXPECT_TRUE(getattr(sub, "device").is(r9));
  EXPECT_EQ(getattr(derived_sub, "os"), Value("linux"));

  // Errors other than a missing name pass unchanged.
  Value no_testbed = list({});
  Value lost = Value(DeviceSubAttributes::make(no_testbed, Value("R1")));
  EXPECT_EQ(error_text([&] { getattr(lost, "device"); }),
            "AttributeError: 'list' object has no attribute 'testbed'");
}

TEST(DeviceSubAttributes, AcceptsAnyKeyWhenBuiltDirectly) {
  Value f = feature(standins::make_testbed("lab"));
  // The constructor does not apply _assert_key_allowed: 5 is stored here, while the class-level
  // check further down answers it with a KeyError.
  Value sub = Value(DeviceSubAttributes::make(f, Value(5)));
  EXPECT_EQ(getattr(sub, "device_name"), Value(5));
}

TEST(DeviceSubAttributes, InterfacesOfItsDeviceAmongTheParents) {
  Value tb = standins::make_testbed("lab");
  Value r1 = standins::add_device(tb, "R1");
  Value r2 = standins::add_device(tb, "R2");
  Value r1_eth0 = standins::add_interface(r1, "eth0");
  Value r2_eth0 = standins::add_interface(r2, "eth0");
  Value r1_eth1 = standins::add_interface(r1, "eth1");
  standins::add_interface(r1, "eth2");  // on the device, but not configured by the feature
  // An interface of a device equal to R1 but not R1 itself.
  Value twin = standins::make_device(tb, "R1", "frr");
  // Without this equality the twin would prove nothing, since a filter by equality and one by
  // identity would both leave out eth9.
  ASSERT_EQ(twin, r1);
  Value twin_eth9 = standins::add_interface(twin, "eth9");
  Value f = feature(tb, {r1_eth0, r2_eth0, twin_eth9, r1_eth1});
  Value sub = Value(DeviceSubAttributes::make(f, Value("R1")));
  // Of the four configured interfaces, the eth0 of R2 and the eth9 of the twin drop out because
  // their device is not r1 itself. The other two keep the feature's order.
  EXPECT_EQ(names_of(getattr(sub, "interfaces")), (std::vector<std::string>{"eth0", "eth1"}));

  // One pass; a later read starts afresh and sees later changes.
  Value once = getattr(sub, "interfaces");
  EXPECT_EQ(iterate(once).size(), 2u);
  EXPECT_EQ(iterate(once).size(), 0u);
}

TEST(DeviceSubAttributes, InterfacesFailsOnlyWhenIterated) {
  Value tb = standins::make_testbed("lab");
  Value f = feature(tb);
  Value sub = Value(DeviceSubAttributes::make(f, Value("R9")));
  Value interfaces;
  // Reading the property only creates the iterator; the device is looked up at the first next(),
  // so an unknown R9 goes unnoticed until then.
  ASSERT_NO_THROW(interfaces = getattr(sub, "interfaces"));
  auto* it = interfaces.as<Iterator>();
  ASSERT_NE(it, nullptr);
  EXPECT_EQ(error_text([&] { it->next(); }),
            "AttributeError: 'DeviceSubAttributes' object has no attribute 'device'");
}

TEST(InterfaceSubAttributes, FindsItsInterfaceThroughTheInheritedDevice) {
  Value tb = standins::make_testbed("lab");
  Value r1 = standins::add_device(tb, "R1");
  Value eth0 = standins::add_interface(r1, "eth0");
  Value f = feature(tb);
  // The interface object hangs below a device object, from which it inherits device; the interface
  // is then looked up by name on that device.
  Value device_sub = Value(DeviceSubAttributes::make(f, Value("R1")));
  Value sub = call(cls_value(InterfaceSubAttributes::class_object()), {},
                   Kwargs{{"parent", device_sub}, {"key", Value("eth0")}});
  EXPECT_EQ(getattr(sub, "interface_name"), Value("eth0"));
  EXPECT_TRUE(getattr(sub, "device").is(r1));
  EXPECT_TRUE(getattr(sub, "interface").is(eth0));
  EXPECT_THROW(setattr(sub, "interface", eth0), AttributeError);
  EXPECT_THROW(setattr(sub, "interface_name", Value("eth1")), AttributeError);

  Value unknown = Value(InterfaceSubAttributes::make(device_sub, Value("eth7")));
  // The device R1 is found here and only eth7 is missing, so the error names 'interface'.
  EXPECT_EQ(error_text([&] { getattr(unknown, "interface"); }),
            "AttributeError: 'InterfaceSubAttributes' object has no attribute 'interface'");
  // No device anywhere up the parents: that error passes unchanged.
  Value stray = Value(InterfaceSubAttributes::make(f, Value("eth0")));
  EXPECT_EQ(error_text([&] { getattr(stray, "interface"); }),
            "AttributeError: 'InterfaceSubAttributes' object has no attribute 'device'");
}

TEST(KeyedSubAttributes, ClassLevelKeyCheck) {
  for (Class* c : {DeviceSubAttributes::class_object(), InterfaceSubAttributes::class_object()}) {
    // The check is read from the class and called with the key alone, so a key can be tested
    // before any object exists.
    Value check = getattr(cls_value(c), "_assert_key_allowed");
    // Only the type is tested: an empty string passes.
    EXPECT_TRUE(call(check, {Value("")}).is_none());
    EXPECT_TRUE(call(check, {Value("R1")}).is_none());
    // A KeyError shows its argument in quoted form, hence the quotes inside the expected text.
    EXPECT_EQ(error_text([&] { call(check, {Value(5)}); }), "KeyError: 'Only string keys allowed'");
    EXPECT_THROW(call(check, {Value(List::make())}), KeyError);
  }
}

TEST(KeyedSubAttributes, TextRepresentations) {
  Value f = feature(standins::make_testbed("lab"));
  Value device_sub = Value(DeviceSubAttributes::make(f, Value("R1")));
  Value interface_sub = Value(InterfaceSubAttributes::make(device_sub, Value("eth0")));
  struct Case {
    Value obj;
    std::string prefix, middle;
    Value parent;
  } cases[] = {
      {device_sub, "<DeviceSubAttributes object at 0x", " for device 'R1' w/ parent ", f},
      {interface_sub, "<InterfaceSubAttributes object at 0x", " for interface 'eth0' w/ parent ", device_sub},
  };
  for (const auto& c : cases) {
    std::string text = repr(c.obj);
    EXPECT_TRUE(text.starts_with(c.prefix)) << text;
    // The address in the middle differs from run to run, so only both ends are compared. The
    // parent's own text is nested in full: the interface object's text ends with that of
    // device_sub, which in turn ends with that of f.
    EXPECT_TRUE(text.ends_with(c.middle + repr(c.parent) + ">")) << text;
  }
  Value sub = Value(SubAttributes::make(f));
  // A plain sub-attribute object has no key to show, so only the start of its text is fixed.
  EXPECT_TRUE(repr(sub).starts_with("<SubAttributes object at 0x")) << repr(sub);
}

}  // namespace
