/*
 * Checks how Converter rebuilds a framework testbed as an object-model one. The tests build their
 * source with the fw helpers, run the whole conversion or a single step, and then look at both
 * sides. Many checks are by identity, because what is shared matters as much as what is equal:
 * testbeds, devices, interfaces and links are made anew, while credentials, connection sessions
 * and dictionaries the new object lacks are handed over as they are. Shared credentials get a new
 * parent, so a conversion also affects objects the framework side still holds. The last test makes
 * sure that this sharing leaves no strong cycle.
 */
#include "zavik/conf/utils/converter.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/text.hpp"
#include "dyn/weakref.hpp"
#include "tolvar/datastructures/weaklist.hpp"
#include "zavik/conf/base/device.hpp"
#include "zavik/conf/base/interface.hpp"
#include "zavik/conf/base/link.hpp"
#include "zavik/conf/base/testbed.hpp"
#include "zavik/conf/utils/framework_testbed.hpp"

namespace {

using dyn::Value;
using zavik::conf::utils::Converter;
namespace base = zavik::conf::base;

using ConverterTest = fw::Fixture;

std::string text(const Value& v) {
  return dyn::str(v);
}

Value item(const Value& mapping, const char* key) {
  return dyn::getitem(mapping, Value(key));
}

// Looks the device up by name and raises when it is absent, so a test that goes through here also
// shows that the device was converted.
Value device_of(const Value& tb, const char* name) {
  return item(dyn::getattr(tb, "devices"), name);
}

Value interface_of(const Value& dev, const char* name) {
  return item(dyn::getattr(dev, "interfaces"), name);
}

// Looks only into the object's own attribute dictionary. hasattr would also find what the class
// provides or computes, and so could not tell whether the converter had copied the attribute.
bool holds_own(const Value& obj, const char* name) {
  return obj.obj()->own_attrs()->contains(Value(name));
}

// Keeps the iteration order, so that a comparison also shows whether the source's order survived.
std::vector<std::string> keys_of(const Value& mapping) {
  std::vector<std::string> out;
  for (const Value& k : dyn::iterate(mapping)) out.push_back(text(k));
  return out;
}

// The names of the objects an iterable yields, in order.
std::vector<std::string> names(const Value& iterable) {
  std::vector<std::string> out;
  for (const Value& v : dyn::iterate(iterable)) out.push_back(text(dyn::getattr(v, "name")));
  return out;
}

// "device/interface" for each interface an iterable yields.
std::vector<std::string> qualified(const Value& interfaces) {
  std::vector<std::string> out;
  for (const Value& i : dyn::iterate(interfaces))
    out.push_back(text(dyn::getattr(dyn::getattr(i, "device"), "name")) + "/" +
                  text(dyn::getattr(i, "name")));
  return out;
}

TEST_F(ConverterTest, EmptyTestbedKeepsOnlyItsNameAndSettings) {
  // The location is not a part the converter handles by name; it stands for any extra attribute
  // that has to be carried over.
  Value old = fw::testbed("empty", {{"location", Value("rack 4")}});
  Value tb = Converter::convert_tb(old);
  EXPECT_TRUE(dyn::isinstance(tb, base::Testbed::class_object()));
  EXPECT_FALSE(tb.is(old));
  EXPECT_EQ(text(dyn::getattr(tb, "name")), "empty");
  EXPECT_EQ(dyn::len(dyn::getattr(tb, "devices")), 0u);
  EXPECT_EQ(dyn::len(dyn::getattr(tb, "links")), 0u);
  EXPECT_EQ(text(dyn::getattr(tb, "location")), "rack 4");
}

TEST_F(ConverterTest, DevicesAndInterfacesConvertInOrder) {
  Value old = fw::testbed();
  // R2 is made before R1, and eth1 before eth0 below, so a result sorted by name would not match.
  Value r2 = fw::device(old, "R2", {{"os", Value("frr")}});
  Value r1 = fw::device(old, "R1", {{"os", Value("frr")}, {"alias", Value("uut")}, {"role", Value("core")}});
  fw::interface(r1, "eth1",
                {{"alias", Value("uplink")},
                 {"ipv4", Value("192.0.2.1/24")},
                 {"ipv6", Value("2001:db8::1/64")},
                 {"speed", Value(1000)}});
  fw::interface(r1, "eth0");
  Value tb = Converter::convert_tb(old);
  EXPECT_EQ(keys_of(dyn::getattr(tb, "devices")), (std::vector<std::string>{"R2", "R1"}));
  Value d1 = device_of(tb, "R1");
  EXPECT_TRUE(dyn::isinstance(d1, base::Device::class_object()));
  EXPECT_TRUE(dyn::getattr(d1, "testbed").is(tb));
  EXPECT_EQ(dyn::repr(dyn::getattr(d1, "aliases")), "['uut']");
  EXPECT_EQ(text(dyn::getattr(d1, "alias")), "uut");
  EXPECT_EQ(text(dyn::getattr(d1, "os")), "frr");
  EXPECT_EQ(text(dyn::getattr(d1, "role")), "core");
  EXPECT_EQ(keys_of(dyn::getattr(d1, "interfaces")), (std::vector<std::string>{"eth1", "eth0"}));
  Value e1 = interface_of(d1, "eth1");
  EXPECT_TRUE(dyn::isinstance(e1, base::BaseInterface::class_object()));
  EXPECT_TRUE(dyn::getattr(e1, "device").is(d1));
  EXPECT_EQ(dyn::repr(dyn::getattr(e1, "aliases")), "['uplink']");
  EXPECT_EQ(text(dyn::getattr(e1, "alias")), "uplink");
  EXPECT_EQ(text(dyn::getattr(e1, "type")), "ethernet");
  EXPECT_EQ(text(dyn::getattr(e1, "ipv4")), "192.0.2.1/24");
  EXPECT_EQ(text(dyn::getattr(e1, "ipv6")), "2001:db8::1/64");
  EXPECT_EQ(dyn::getattr(e1, "speed"), Value(1000));
  EXPECT_TRUE(dyn::getattr(interface_of(d1, "eth0"), "device").is(d1));
  // The framework objects are left as they were.
  EXPECT_TRUE(dyn::getattr(r1, "testbed").is(old));
  // The new interface has to be a separate object. If the old one were reused, giving it a new
  // device would take it away from the framework device.
  EXPECT_TRUE(dyn::getattr(interface_of(r1, "eth1"), "device").is(r1));
  EXPECT_FALSE(dyn::getattr(d1, "interfaces").is(dyn::getattr(r1, "interfaces")));
  EXPECT_EQ(keys_of(dyn::getattr(old, "devices")), (std::vector<std::string>{"R2", "R1"}));
  EXPECT_TRUE(device_of(old, "R2").is(r2));
}

TEST_F(ConverterTest, InterfacesAndTestbedReferenceAreNeverCarried) {
  Value old = fw::testbed();
  Value r1 = fw::device(old, "R1");
  Value eth0 = fw::interface(r1, "eth0");
  // Puts a reference to the old testbed among the device's own attributes, where a plain copy of
  // all attributes would pick it up and tie the new device to the wrong testbed.
  dyn::setattr(r1, "__testbed__", old);
  Value tb = base::Testbed::create({Value("new")});
  Value d1 = Converter::convert_device(r1, tb);
  EXPECT_FALSE(holds_own(d1, "__testbed__"));
  EXPECT_FALSE(dyn::getattr(d1, "interfaces").is(dyn::getattr(r1, "interfaces")));
  EXPECT_EQ(keys_of(dyn::getattr(d1, "interfaces")), (std::vector<std::string>{"eth0"}));
  EXPECT_FALSE(interface_of(d1, "eth0").is(eth0));
  // convert_device also adds the device to the testbed it is given; the caller needs no further
  // step.
  EXPECT_TRUE(device_of(tb, "R1").is(d1));
  dyn::delattr(r1, "__testbed__");  // held strongly here: the cycle is broken by hand
}

TEST_F(ConverterTest, OsIsPassedOnlyWhenItCanBeRead) {
  Value tb = base::Testbed::create({Value("new")});
  Value without = fw::device(Value(), "plain");
  Value d = Converter::convert_device(without, tb);
  EXPECT_FALSE(dyn::hasattr(d, "os"));
  EXPECT_FALSE(dyn::getattr(d, "connections").as<dyn::Dict>()->contains(Value("defaults")))
      << "a device without os gets no connection defaults";
  // A device class whose `os` fails on reading.
  static dyn::Class* broken = dyn::Class::make(
      "BrokenOsDevice", {tolvar::topology::Device::class_object()}, "__main__",
      {{"os",
        Value(dyn::Property::make([](const Value&) -> Value { throw dyn::RuntimeError("no os here"); }))}});
  // The getter raises RuntimeError and not AttributeError, so a check that only expects a missing
  // attribute would let it escape. The converter has to treat such a device like one without os.
  Value unreadable = fw::make(broken, {Value("broken")});
  d = Converter::convert_device(unreadable, tb);
  EXPECT_FALSE(dyn::hasattr(d, "os"));
  Value with = fw::device(Value(), "with", {{"os", Value("frr")}});
  d = Converter::convert_device(with, tb);
  EXPECT_EQ(text(dyn::getattr(d, "os")), "frr");
  // With an os passed to its initialiser, the new device gets a defaults entry among its
  // connections. This is the counterpart of the check on the device without os above.
  EXPECT_EQ(text(item(item(dyn::getattr(d, "connections"), "defaults"), "alias")), "cli");
}

TEST_F(ConverterTest, NetbootLinkIsSkippedAndOthersConnectInLinkOrder) {
  Value old = fw::testbed();
  Value r1 = fw::device(old, "R1"), r2 = fw::device(old, "R2");
  Value a1 = fw::interface(r1, "eth0"), a2 = fw::interface(r2, "eth0");
  Value b1 = fw::interface(r1, "eth1"), b2 = fw::interface(r2, "eth1");
  Value c1 = fw::interface(r1, "eth2"), c2 = fw::interface(r2, "eth2");
  Value d1 = fw::interface(r1, "eth3"), d2 = fw::interface(r2, "eth3");
  // Only the link named exactly netboot is left out. The next two names differ from it by a
  // capital letter and by a digit at the end, and both must be converted, so the comparison is of
  // the whole name and respects case.
  fw::link(old, "netboot", {a1, a2});
  // The interfaces are given with R2 first, against the order of the devices. The expected list
  // below starts with R2/eth1 for that reason: the link's own order counts.
  fw::link(old, "Netboot", {b2, b1}, {{"bandwidth", Value(10)}});
  fw::link(old, "netboot1", {c1, c2});
  fw::link(old, "data", {d2, d1}, {{"alias", Value("backbone")}});
  Value tb = Converter::convert_tb(old);
  Value n1 = device_of(tb, "R1"), n2 = device_of(tb, "R2");
  for (const char* dev : {"R1", "R2"})
    EXPECT_TRUE(dyn::getattr(interface_of(device_of(tb, dev), "eth0"), "link").is_none())
        << dev << ": the netboot link is not converted";
  struct Expect {
    const char* interface;
    const char* link;
    // The link's interfaces as "device/interface", in the order in which they were connected.
    std::vector<std::string> connected;
  };
  const Expect expected[] = {{"eth1", "Netboot", {"R2/eth1", "R1/eth1"}},
                             {"eth2", "netboot1", {"R1/eth2", "R2/eth2"}},
                             {"eth3", "data", {"R2/eth3", "R1/eth3"}}};
  for (const auto& e : expected) {
    Value link = dyn::getattr(interface_of(n1, e.interface), "link");
    ASSERT_TRUE(dyn::isinstance(link, base::Link::class_object())) << e.link;
    EXPECT_EQ(text(dyn::getattr(link, "name")), e.link);
    EXPECT_TRUE(dyn::getattr(interface_of(n2, e.interface), "link").is(link)) << e.link;
    EXPECT_EQ(qualified(dyn::getattr(link, "interfaces")), e.connected) << e.link;
    // On a link testbed is a method to be called, while on a device it is an attribute that is
    // read.
    EXPECT_TRUE(dyn::call_method(link, "testbed").is(tb)) << e.link;
  }
  Value data = dyn::getattr(interface_of(n1, "eth3"), "link");
  EXPECT_EQ(dyn::repr(dyn::getattr(data, "aliases")), "['backbone']");
  EXPECT_EQ(text(dyn::getattr(data, "alias")), "backbone");
  Value netboot_like = dyn::getattr(interface_of(n1, "eth1"), "link");
  EXPECT_EQ(dyn::getattr(netboot_like, "bandwidth"), Value(10));
  EXPECT_TRUE(dyn::getattr(netboot_like, "interfaces").as<tolvar::datastructures::WeakList>())
      << "the link keeps its own interface list; the framework link's is never carried";
}

TEST_F(ConverterTest, ConvertedLinksJoinTheNewTestbed) {
  Value old = fw::testbed();
  Value r1 = fw::device(old, "R1"), r2 = fw::device(old, "R2");
  fw::link(old, "data", {fw::interface(r1, "eth0"), fw::interface(r2, "eth0")});
  Value tb = Converter::convert_tb(old);
  // The name alone would also fit the framework link, so the loop below checks the class of each
  // link as well.
  EXPECT_EQ(names(dyn::getattr(tb, "links")), (std::vector<std::string>{"data"}));
  for (const Value& link : dyn::iterate(dyn::getattr(tb, "links")))
    EXPECT_TRUE(dyn::isinstance(link, base::Link::class_object()));
}

TEST_F(ConverterTest, LinkInterfaceOutsideTheTestbedFailsWithTheLookup) {
  Value old = fw::testbed();
  Value inside = fw::device(old, "R1");
  Value outside = fw::device(Value(), "elsewhere");
  // The second interface belongs to a device that is not part of this testbed. The converter looks
  // for its device among the converted ones, does not find the name, and the KeyError reaches the
  // caller.
  fw::link(old, "data", {fw::interface(inside, "eth0"), fw::interface(outside, "eth0")});
  EXPECT_THROW(Converter::convert_tb(old), dyn::KeyError);
  Value stray = fw::testbed();
  Value r1 = fw::device(stray, "R1");
  Value twin = fw::device(Value(), "R1");  // same name, outside the testbed
  // Here the device name R1 is found, but it belongs to a different device than the link meant.
  // The lookup goes by name, first device and then interface, so it fails only at eth9.
  fw::link(stray, "data", {fw::interface(twin, "eth9")});
  EXPECT_THROW(Converter::convert_tb(stray), dyn::KeyError) << "no eth9 on the converted R1";
  (void)r1;
}

TEST_F(ConverterTest, DictAttributesAreSharedWhenNewAndMergedWhenPresent) {
  Value old = fw::testbed();
  Value inventory = dyn::dict({{Value("rack"), Value(4)}});
  dyn::setattr(old, "inventory", inventory);
  dyn::setitem(dyn::getattr(old, "custom"), Value("owner"), Value("netops"));
  Value r1 = fw::device(old, "R1", {{"settings", dyn::dict({{Value("x"), Value(1)}})}});
  dyn::setitem(dyn::getattr(r1, "custom"), Value("execute_timeout"), Value(30));
  Value tb = Converter::convert_tb(old);
  // Because the dictionary is shared, a later change to it through either testbed is seen by both.
  EXPECT_TRUE(dyn::getattr(tb, "inventory").is(inventory)) << "a dict the new testbed lacks is shared";
  EXPECT_FALSE(dyn::getattr(tb, "custom").is(dyn::getattr(old, "custom")))
      << "a dict it holds is merged into";
  EXPECT_EQ(text(item(dyn::getattr(tb, "custom"), "owner")), "netops");
  // The testbed merges with ignore_update: its converted devices stay, not the framework's.
  EXPECT_TRUE(dyn::isinstance(device_of(tb, "R1"), base::Device::class_object()));
  Value d1 = device_of(tb, "R1");
  // The same rule holds for devices: settings is new to the converted device and is taken over as
  // the same object, while custom already exists there and receives the entries one by one.
  EXPECT_TRUE(dyn::getattr(d1, "settings").is(dyn::getattr(r1, "settings")));
  EXPECT_FALSE(dyn::getattr(d1, "custom").is(dyn::getattr(r1, "custom")));
  EXPECT_EQ(item(dyn::getattr(d1, "custom"), "execute_timeout"), Value(30));
}

TEST_F(ConverterTest, DevicesMergeWithoutIgnoreUpdate) {
  // The device's own settings replace what the new device's initialiser put there.
  Value old = fw::testbed();
  Value r1 = fw::device(old, "R1", {{"os", Value("frr")}});
  // The os given above makes the new device's initialiser write a defaults entry with the alias
  // cli. This entry has the same key and has to win, so the expected alias is vty. A merge that
  // kept existing keys, as the testbed's does, would leave cli.
  dyn::setitem(dyn::getattr(r1, "connections"), Value("defaults"),
               fw::attrdict({{Value("alias"), Value("vty")}}));
  Value d1 = device_of(Converter::convert_tb(old), "R1");
  EXPECT_EQ(text(item(item(dyn::getattr(d1, "connections"), "defaults"), "alias")), "vty");
}

TEST_F(ConverterTest, CredentialsGetTheirNewOwners) {
  Value old = fw::testbed();
  // These three sit at different depths under servers: directly in a server, one level down in a
  // group, and one level further still.
  Value top = fw::credentials("tftp"), nested = fw::credentials("deep"), deeper = fw::credentials("deeper");
  // A plain dictionary under the key credentials. It has no parent to set, so it must pass through
  // unchanged, and the search must still go on to the mappings beside it.
  Value not_credentials = dyn::dict({{Value("username"), Value("plain")}});
  Value servers = dyn::getattr(old, "servers");
  dyn::setitem(servers, Value("tftp"), fw::attrdict({{Value("credentials"), top}}));
  dyn::setitem(
      servers, Value("group"),
      fw::attrdict({{Value("credentials"), not_credentials},
                    {Value("inner"),
                     fw::attrdict({{Value("credentials"), nested},
                                   {Value("more"), fw::attrdict({{Value("credentials"), deeper}})}})}}));
  Value device_creds = fw::credentials("r1"), ssh_creds = fw::credentials("ssh");
  Value r1 = fw::device(old, "R1", {{"credentials", device_creds}});
  dyn::setitem(dyn::getattr(r1, "connections"), Value("cli"),
               fw::attrdict({{Value("protocol"), Value("ssh")}, {Value("credentials"), ssh_creds}}));
  // The parent is set to the framework device first, so that the check below sees it change and
  // not merely sees it filled in.
  dyn::setattr(device_creds, "parent", r1);
  Value tb = Converter::convert_tb(old);
  for (const Value& c : {top, nested, deeper}) EXPECT_TRUE(fw::parent_of(c).is(tb)) << dyn::repr(c);
  EXPECT_TRUE(item(item(dyn::getattr(tb, "servers"), "group"), "credentials").is(not_credentials));
  Value d1 = device_of(tb, "R1");
  EXPECT_TRUE(dyn::getattr(d1, "credentials").is(device_creds)) << "both devices hold the same credentials";
  // The object is shared, so the framework device's credentials fall back on the new testbed from
  // now on too.
  EXPECT_TRUE(fw::parent_of(device_creds).is(tb)) << "device-level credentials fall back on the testbed";
  EXPECT_TRUE(fw::parent_of(ssh_creds).is(d1)) << "connection credentials fall back on the device";
  // A missing name is now looked up on the new owner.
  dyn::setattr(tb, "credentials", fw::credentials("testbed-wide"));
  // The name default is present in the device's own credentials, so it is answered there: the
  // username is r1 and not the testbed-wide one.
  EXPECT_EQ(text(item(item(device_creds, "default"), "username")), "r1");
}

TEST_F(ConverterTest, TestbedCredentialsAreShared) {
  Value old = fw::testbed();
  Value creds = fw::credentials("lab");
  dyn::setattr(old, "credentials", creds);
  fw::device(old, "R1", {{"credentials", fw::credentials("r1")}});
  Value tb = Converter::convert_tb(old);
  EXPECT_TRUE(dyn::getattr(tb, "credentials").is(creds));
  // The device's credentials now fall back on the new testbed, and so on the shared ones.
  dyn::delitem(creds, Value("default"));
  dyn::setitem(creds, Value("enable"), dyn::dict({{Value("password"), Value("en")}}));
  Value device_creds = dyn::getattr(item(dyn::getattr(tb, "devices"), "R1"), "credentials");
  // The device's credentials have no enable entry. The lookup goes to their parent, the new
  // testbed, and finds the entry in the credentials it shares with the old one.
  EXPECT_EQ(text(item(item(device_creds, "enable"), "password")), "en");
}

TEST_F(ConverterTest, ReparentingLeavesOtherValuesAlone) {
  Value owner = fw::testbed("owner");
  // Values that can hold no credentials are passed over without an error: 42 here by a dynamic
  // call, which returns None, and a text below by a direct one.
  EXPECT_TRUE(
      dyn::call_method(Value(Converter::class_object()->self()), "reparent_credentials", {Value(42), owner})
          .is_none());
  Converter::reparent_credentials(Value("text"), owner);
  Value creds = fw::credentials("x");
  // Not a Credentials object under `credentials`: left alone, but the descent goes on.
  Value holder = fw::attrdict({{Value("credentials"), Value("not credentials")},
                               {Value("below"), fw::attrdict({{Value("credentials"), creds}})}});
  // The text under credentials stays as it is, but it does not end the search: the Credentials
  // object one level further down still gets its owner.
  Converter::reparent_credentials(holder, owner);
  EXPECT_TRUE(fw::parent_of(creds).is(owner));
  EXPECT_EQ(text(item(holder, "credentials")), "not credentials");
  // An object (not a mapping) with credentials.
  Value dev = fw::device(Value(), "R9", {{"credentials", fw::credentials("r9")}});
  // A device is no mapping, so its credentials have to be found as an attribute and not as a key.
  Converter::reparent_credentials(dev, owner);
  EXPECT_TRUE(fw::parent_of(dyn::getattr(dev, "credentials")).is(owner));
}

TEST_F(ConverterTest, SelfContainingMappingsEndTheDescent) {
  Value owner = fw::testbed("owner");
  Value creds = fw::credentials("x");
  Value loop = fw::attrdict({{Value("credentials"), creds}});
  Value inner = fw::attrdict({{Value("back"), loop}});
  // The mapping contains itself directly, and through inner once more by a detour. A descent that
  // did not remember where it had been would not end on either path.
  dyn::setitem(loop, Value("self"), loop);
  dyn::setitem(loop, Value("inner"), inner);
  Converter::reparent_credentials(loop, owner);
  EXPECT_TRUE(fw::parent_of(creds).is(owner));
  // Objects are counted by reference, so these two loops would keep the mappings alive; removing
  // both entries lets them go.
  dyn::delitem(loop, Value("self"));
  dyn::delitem(inner, Value("back"));
}

TEST_F(ConverterTest, ConnectionManagerServesTheNewDevice) {
  Value old = fw::testbed();
  Value r1 = fw::device(old, "R1"), r2 = fw::device(old, "R2"), r3 = fw::device(old, "R3");
  Value session = fw::attrdict({{Value("alias"), Value("default")}});
  auto connections_of = [](const Value& dev) {
    return dyn::getattr(dyn::getattr(dev, "connectionmgr"), "connections");
  };
  // The session stored under default is the one the new device must also offer as cli. R2 is left
  // without any default.
  dyn::setitem(connections_of(r1), Value("default"), session);
  dyn::setitem(connections_of(r1), Value("vty"), Value("other session"));
  dyn::setitem(connections_of(r3), Value("default"), Value(""));
  Value tb = Converter::convert_tb(old);
  Value d1 = device_of(tb, "R1");
  Value manager = dyn::getattr(d1, "connectionmgr");
  EXPECT_FALSE(manager.is(dyn::getattr(r1, "connectionmgr"))) << "the new device keeps its own manager";
  EXPECT_TRUE(connections_of(d1).is(connections_of(r1))) << "the managers share their attribute values";
  // The entry cli is added as a second name for the default session. Both managers use the same
  // connections dictionary, so the framework manager shows the new name as well.
  EXPECT_TRUE(item(connections_of(d1), "cli").is(session));
  EXPECT_TRUE(item(connections_of(d1), "default").is(session));
  // Read from the manager's own attribute dictionary, which shows the stored reference itself. It
  // has to be weak, since a strong one would tie manager and device into a cycle.
  Value back = item(Value(manager.obj()->own_attrs()->shared_from_this()), "__device__");
  ASSERT_TRUE(back.as<dyn::WeakRef>());
  EXPECT_TRUE(dyn::call(back).is(d1));
  // Only the attribute values are shared, not the dictionary that holds them. If that were shared
  // too, setting the new device would also replace the one in the framework manager.
  Value old_back =
      item(Value(dyn::getattr(r1, "connectionmgr").obj()->own_attrs()->shared_from_this()), "__device__");
  EXPECT_TRUE(dyn::call(old_back).is(r1)) << "the framework manager still serves the framework device";
  // No cli entry may be made up for a device that has no default session to point to, as R2 shows.
  for (const char* name : {"R2", "R3"})
    EXPECT_FALSE(dyn::contains(connections_of(device_of(tb, name)), Value("cli"))) << name;
}

struct OrderCase {
  const char* label;
  std::vector<std::pair<Value, Value>> custom;  // the framework device's custom entries
  const char* expected;                         // repr of the new device's custom
};

TEST_F(ConverterTest, AbstractionOrderDefaultsToOs) {
  // Not a list on purpose: an order that is already present is kept without a look at what it
  // holds.
  Value weird_order = Value("anything");
  const OrderCase cases[] = {
      {"no abstraction", {}, "{'abstraction': {'order': ['os']}}"},
      {"abstraction with an order",
       {{Value("abstraction"), dyn::dict({{Value("order"), weird_order}})}},
       "{'abstraction': {'order': 'anything'}}"},
      {"abstraction without order",
       {{Value("abstraction"), dyn::dict({{Value("context"), Value("yang")}})}},
       "{'abstraction': {'context': 'yang', 'order': ['os']}}"},
      {"empty abstraction", {{Value("abstraction"), dyn::dict({})}}, "{'abstraction': {'order': ['os']}}"},
  };
  for (const auto& c : cases) {
    // Each case starts from a new testbed, because a conversion can write into dictionaries the
    // framework device owns.
    Value old = fw::testbed();
    Value r1 = fw::device(old, "R1");
    for (const auto& [k, v] : c.custom) dyn::setitem(dyn::getattr(r1, "custom"), k, v);
    Value tb = Converter::convert_tb(old);
    Value custom = dyn::getattr(device_of(tb, "R1"), "custom");
    // Comparing the repr also fixes the order of the keys: an order that is added comes after the
    // context that was there before.
    EXPECT_EQ(dyn::repr(custom), c.expected) << c.label;
  }
  // An abstraction of None counts as none, but the entry is there: it is what comes back, and
  // writing the order into it fails.
  Value with_none = fw::testbed();
  // The entry is stored as None and not left out. A missing entry is the first case above and gets
  // a new dictionary, whereas here the key is found and its value used.
  dyn::setitem(dyn::getattr(fw::device(with_none, "R1"), "custom"), Value("abstraction"), Value());
  EXPECT_THROW(Converter::convert_tb(with_none), dyn::TypeError);
  // The empty entry is the framework device's own dict, which so gets the order too.
  Value old = fw::testbed();
  Value r1 = fw::device(old, "R1");
  Value empty = dyn::dict({});
  dyn::setitem(dyn::getattr(r1, "custom"), Value("abstraction"), empty);
  Value custom = dyn::getattr(device_of(Converter::convert_tb(old), "R1"), "custom");
  EXPECT_TRUE(item(custom, "abstraction").is(empty));
  EXPECT_EQ(dyn::repr(empty), "{'order': ['os']}");
}

// A converter derived at run time whose interface step records its calls and then runs the base
// step: the testbed conversion must reach it through the class it was called on.
TEST_F(ConverterTest, StepsGoThroughTheCallingClass) {
  // Static because the lambda below captures nothing; cleared at once so that a repeated run in
  // the same process starts empty.
  static std::vector<std::string> seen;
  seen.clear();
  auto step =
      dyn::Function::make("convert_interface", {{"cls"}, {"tolvar_interface"}, {"device"}}, [](dyn::Args& a) {
        seen.push_back(text(dyn::getattr(a[0], "__name__", Value("?"))) + ":" +
                       text(dyn::getattr(a[1], "name")));
        // Takes the stored class method from the base class without calling it. Going through the
        // class in a[0] would find this step again and recurse without end.
        Value base_op = *Converter::class_object()->lookup("convert_interface");
        // Binds the base step to the calling class, as super does in Python, so that it still runs
        // with MyConverter as its class. After that only the interface and the device are passed.
        Value bound = base_op.obj()->accessor_get(Value(), a[0].as<dyn::Class>());
        return dyn::call(bound, {a[1], a[2]});
      });
  dyn::Class* derived =
      dyn::Class::make("MyConverter", {Converter::class_object()}, "__main__",
                       {{"convert_interface", Value(std::make_shared<dyn::ClassMethod>(Value(step)))}});
  Value old = fw::testbed();
  Value r1 = fw::device(old, "R1");
  fw::interface(r1, "eth0");
  fw::interface(r1, "eth1");
  Value tb = dyn::call_method(Value(derived->self()), "convert_tb", {old});
  // One call for each of the two interfaces. A count of 0 would mean that the conversion had named
  // the base class directly and gone past the override.
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(keys_of(dyn::getattr(device_of(tb, "R1"), "interfaces")),
            (std::vector<std::string>{"eth0", "eth1"}));
  seen.clear();
  // Converts the same testbed once more, now from the base class, to show that the derived class
  // did not change the step for others.
  Converter::convert_tb(old);
  EXPECT_TRUE(seen.empty()) << "the base class uses its own step";
  // Arguments by keyword, under the documented names.
  Value d = dyn::call_method(
      Value(Converter::class_object()->self()), "convert_device", {},
      {{"tolvar_device", fw::device(Value(), "R5")}, {"testbed", base::Testbed::create({Value("kw")})}});
  // The keywords tolvar_device and testbed are part of what callers rely on; renaming a parameter
  // would break this call.
  EXPECT_EQ(text(dyn::getattr(d, "name")), "R5");
}

TEST_F(ConverterTest, ConvertedTestbedIsFreedCompletely) {
  // Weak references only, so that watching does not prolong any object's life.
  std::vector<std::weak_ptr<dyn::Object>> watched;
  {
    Value old = fw::testbed();
    // Credentials, a link and a default session are all set up because each adds references
    // between the objects: parent, interfaces and the connection manager.
    Value r1 = fw::device(old, "R1", {{"credentials", fw::credentials("r1")}, {"os", Value("frr")}});
    Value r2 = fw::device(old, "R2");
    fw::link(old, "data", {fw::interface(r1, "eth0"), fw::interface(r2, "eth0")});
    dyn::setitem(dyn::getattr(dyn::getattr(r1, "connectionmgr"), "connections"), Value("default"),
                 fw::attrdict({}));
    // Done inside the block, so that the local values, old and new alike, release their references
    // before the check.
    Value tb = Converter::convert_tb(old);
    Value d1 = device_of(tb, "R1");
    Value e0 = interface_of(d1, "eth0");
    // The framework objects are watched too. The new testbed shares values with them, and such a
    // value must not hold its former owner alive.
    for (const Value& v : {tb, d1, e0, dyn::getattr(e0, "link"), dyn::getattr(d1, "connectionmgr"), old, r1})
      watched.push_back(v.object());
  }
  // The index printed on failure follows the list above: 0 testbed, 1 device, 2 interface, 3 link,
  // 4 connection manager, then the framework testbed and device as 5 and 6.
  for (std::size_t i = 0; i < watched.size(); ++i) EXPECT_TRUE(watched[i].expired()) << "object " << i;
}

}  // namespace
