// Which class of the configuration library the object model's factories hand out.
#include "dyn/module.hpp"
#include "zavik/conf/main.hpp"
#include "zavik/libs/conf/conf_fixture.hpp"
#include "zavik/libs/conf/library.hpp"

namespace {

using namespace conflib;
namespace lib = zavik::libs::conf;

using ClassChoice = ConfLibrary;

// The cases differ in the os and in the `custom` abstraction settings. An os without a package of
// its own, such as "merun", and an absent os both end at the generic library classes, and neither
// counts as a missing library.
TEST_F(ClassChoice, EachOsGetsItsClassesAndOthersTheGenericOnesWithoutWarning) {
  struct Case {
    const char* name;
    Value os;
    dyn::Kwargs more;
    const char* device_class;
    const char* interface_class;
  };
  // For r2 the settings carry their own os token, "linux", which beats the device's os "frr". For
  // r3 the order is os, then platform: "frr" finds its package, "linux" finds none below it, and
  // the choice stays with the FRR classes.
  const std::vector<Case> cases = {
      {"r1",
       Value("frr"),
       {},
       "zavik.libs.conf.frr.device.Device",
       "zavik.libs.conf.frr.interface.Interface"},
      {"h1",
       Value("linux"),
       {},
       "zavik.libs.conf.linux.device.Device",
       "zavik.libs.conf.linux.interface.Interface"},
      {"x1", Value("merun"), {}, "zavik.libs.conf.device.Device", "zavik.libs.conf.interface.Interface"},
      {"x2", dyn::None, {}, "zavik.libs.conf.device.Device", "zavik.libs.conf.interface.Interface"},
      {"x3", Value(""), {}, "zavik.libs.conf.device.Device", "zavik.libs.conf.interface.Interface"},
      // The abstraction settings name the tokens: here a token value of their own, there a second
      // token that has no package of its own.
      {"r2",
       Value("frr"),
       {{"custom", dyn::dict({{"abstraction", dyn::dict({{"order", dyn::list({"os"})}, {"os", "linux"}})}})}},
       "zavik.libs.conf.linux.device.Device",
       "zavik.libs.conf.linux.interface.Interface"},
      {"r3",
       Value("frr"),
       {{"platform", Value("linux")},
        {"custom", dyn::dict({{"abstraction", dyn::dict({{"order", dyn::list({"os", "platform"})}})}})}},
       "zavik.libs.conf.frr.device.Device",
       "zavik.libs.conf.frr.interface.Interface"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Value d = device(c.name, c.os, c.more);
    EXPECT_EQ(class_path(d), c.device_class);
    // The path pins the exact class. This adds that a class for one os still derives from the
    // generic library class, so code that tests for the generic one keeps working.
    EXPECT_TRUE(dyn::isinstance(d, lib::device_class()));
    EXPECT_EQ(dyn::str(dyn::getattr(d, "name")), c.name);
    Value i = interface(d, "eth0");
    EXPECT_EQ(class_path(i), c.interface_class);
    EXPECT_TRUE(dyn::isinstance(i, lib::interface_class()));
    // Passing `device` to the interface factory is enough to enter the interface in the device's
    // mapping under its name; the test makes no separate call to add it.
    EXPECT_TRUE(dyn::getattr(d, "interfaces").as<dyn::Dict>()->find(Value("eth0")));
  }
  // The testbed was made in SetUp through the base factory, so it shows that the factory picks the
  // library's class for testbeds too.
  EXPECT_EQ(class_path(testbed_), "zavik.libs.conf.testbed.Testbed");
  EXPECT_TRUE(library_warnings().empty());
}

TEST_F(ClassChoice, InterfaceWithoutDeviceAndClassesCreatedDirectly) {
  // Without a device there is no os to choose by, so the base factory falls back to the generic
  // library interface.
  Value lone = zb::BaseInterface::create(zb::BaseInterface::class_object(), {Value("eth0")});
  EXPECT_EQ(class_path(lone), "zavik.libs.conf.interface.Interface");
  // The generic library class chooses too; an operating system's class is created as itself.
  Value generic = dyn::call(Value(lib::device_class()->self()), {Value("h1")}, {{"os", Value("linux")}});
  EXPECT_EQ(dyn::type_of(generic), lib::linux_host::device_class());
  // The os keyword contradicts the class on purpose: calling the FRR class gives an FRR device
  // even when told "linux", while the generic class above follows the keyword.
  Value direct = dyn::call(Value(lib::frr::device_class()->self()), {Value("r1")}, {{"os", Value("linux")}});
  EXPECT_EQ(dyn::type_of(direct), lib::frr::device_class());
  // The call passes no context, so "cli" has to come from the class itself and must be there
  // without the factory.
  EXPECT_EQ(dyn::str(dyn::getattr(direct, "context")), "cli");
  EXPECT_TRUE(library_warnings().empty());
}

// The class of a per-device entry is chosen when the entry is read, from the os of the device that
// the key names.
TEST_F(ClassChoice, FeaturesGetTheDeviceAttributesOfEachDevicesOs) {
  device("r1", Value("frr"));
  device("h1", Value("linux"));
  // The feature is added to no device here. The testbed keyword is what lets it look up device
  // names.
  Value ospf = dyn::call(Value(lib::ospf_class()->self()), {}, {{"testbed", testbed_}});
  Value per_device = dyn::getattr(ospf, "device_attr");
  EXPECT_EQ(dyn::type_of(dyn::getitem(per_device, Value("r1"))), lib::frr::ospf_device_attributes_class());
  // No OSPF for Linux hosts, nor for a name the testbed does not hold: the generic class, whose
  // builds say so.
  for (const char* name : {"h1", "nowhere"}) {
    SCOPED_TRACE(name);
    // Reading the entry succeeds even for an unknown name; the refusal is put off until something
    // is built from it.
    Value generic = dyn::getitem(per_device, Value(name));
    EXPECT_EQ(class_path(generic), "zavik.libs.conf.ospf.Ospf.DeviceAttributes");
    EXPECT_THROW(built(generic), dyn::NotImplementedError);
  }
  // This second pass compares the messages, which differ by cause: a known device whose os has no
  // OSPF, and a name without a device. That each build throws at all is settled by EXPECT_THROW
  // above.
  for (const auto& [name, text] :
       {std::pair{"h1", "Ospf configuration is not available for the os 'linux' of device 'h1'"},
        std::pair{"nowhere", "Ospf configuration of device 'nowhere': the testbed holds no such device"}}) {
    try {
      built(dyn::getitem(per_device, Value(name)));
    } catch (const dyn::NotImplementedError& e) {
      EXPECT_EQ(e.text(), text);
    }
  }
}

// Settings may be made before the device exists. The order of the steps matters: the entry for r7
// is read and filled first, fails to build, and builds only after the device has joined with the
// feature.
TEST_F(ClassChoice, AFeatureSetUpBeforeItsDevicesAreKnownBuildsForThem) {
  Value ospf = dyn::call(Value(lib::ospf_class()->self()));
  Value early = dyn::getitem(dyn::getattr(ospf, "device_attr"), Value("r7"));
  dyn::setattr(early, "router_id", Value("198.51.100.7"));
  EXPECT_THROW(built(early), dyn::NotImplementedError);
  dyn::call_method(device("r7", Value("frr")), "add_feature", {ospf});
  // The router id was set on the early entry, so its presence in FRR syntax shows that the value
  // survived the change from the generic class to the one for r7's os.
  EXPECT_EQ(built_for(ospf, "r7"), "router ospf\n ospf router-id 198.51.100.7\n exit");
}

TEST_F(ClassChoice, TheBundledLabLoadsWithTheLibrarysClasses) {
  // This takes the route of a user's program, loading a testbed file through the main entry point,
  // where the other tests here create their objects one by one.
  Value lab =
      zavik::conf::Zavik::init(Value(std::string(ZAVIK_TEST_DATA) + "/../../examples/testbeds/sim.yaml"));
  Value devices = dyn::getattr(lab, "devices");
  EXPECT_EQ(class_path(lab), "zavik.libs.conf.testbed.Testbed");
  struct Expected {
    const char* device;
    const char* device_class;
    const char* interface_class;
  };
  for (const Expected& e :
       {Expected{"r1", "zavik.libs.conf.frr.device.Device", "zavik.libs.conf.frr.interface.Interface"},
        Expected{"h1", "zavik.libs.conf.linux.device.Device", "zavik.libs.conf.linux.interface.Interface"}}) {
    SCOPED_TRACE(e.device);
    Value d = dyn::getitem(devices, Value(e.device));
    EXPECT_EQ(class_path(d), e.device_class);
    // The mapping's values are interface objects made by the loader, so this checks that the
    // loader picks classes as the factories do.
    for (const Value& i : dyn::iterate(dyn::call_method(dyn::getattr(d, "interfaces"), "values")))
      EXPECT_EQ(class_path(i), e.interface_class);
  }
  // The testbed's interface settings build as they are.
  Value r1 = dyn::getitem(devices, Value("r1"));
  // A device's build joins the blocks of its interfaces with single line breaks, and each block
  // closes with its own exit line.
  EXPECT_EQ(
      built(r1),
      "interface eth0\n ip address 192.0.2.1/24\n exit\ninterface eth1\n ip address 203.0.113.129/30\n exit\n"
      "interface lo\n ip address 198.51.100.1/32\n exit");
  EXPECT_TRUE(library_warnings().empty());
}

TEST_F(ClassChoice, OnlyAnAbsentLibraryWarns) {
  // SetUp has already registered the modules and created the testbed with them, so the one warning
  // expected below comes from creating the device.
  dyn::forget_modules("zavik.libs.conf");
  Value d = device("r1", Value("frr"));
  // The comparison is with the exact base class: without the library the factory still returns a
  // usable device and does not throw.
  EXPECT_EQ(dyn::type_of(d), zb::Device::class_object());
  EXPECT_EQ(
      library_warnings(),
      std::vector<std::string>{"Community-based Zavik version not available; Extended Device functionality "
                               "will not be available: No module named 'zavik.libs.conf'"});
}

}  // namespace
