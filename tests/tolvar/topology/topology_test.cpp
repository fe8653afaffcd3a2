/*
 * Exercises the topology objects and their containers through the dyn run-time layer: objects are
 * made by calling their class object, and attributes, items and methods are reached by name. The
 * cases pin down how both sides of a relation change together: adding sets the reference back to
 * the device or testbed, removing clears it, and a refused add leaves it alone. They also pin down
 * ownership, since those back references and the entries of a WeakList must not keep their target
 * alive. Each test builds its own objects; only the class behind thing() is kept between calls.
 */
#include <gtest/gtest.h>

#include <memory>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "tolvar/datastructures/attrdict.hpp"
#include "tolvar/datastructures/topologydict.hpp"
#include "tolvar/datastructures/weaklist.hpp"
#include "tolvar/modules.hpp"
#include "tolvar/topology/device.hpp"
#include "tolvar/topology/exceptions.hpp"
#include "tolvar/topology/interface.hpp"
#include "tolvar/topology/link.hpp"
#include "tolvar/topology/testbed.hpp"

namespace {

using dyn::None;
using dyn::Value;
using namespace tolvar::topology;
using tolvar::datastructures::AttrDict;
using tolvar::datastructures::TopologyDict;
using tolvar::datastructures::WeakList;

// Calls the class object rather than a C++ constructor, so the run-time initialiser, with its
// positional and keyword arguments, is what gets tested.
Value make(dyn::Class* cls, dyn::Args args, dyn::Kwargs kwargs = {}) {
  return dyn::call(Value(cls->self()), std::move(args), std::move(kwargs));
}

std::string text(const Value& v) {
  return dyn::str(v);
}

// An object of a run-time class: it can be held weakly and takes attributes.
Value thing(const std::string& name) {
  // The static makes the class on the first call only, so all objects from thing() are of one
  // class.
  static dyn::Class* k = dyn::Class::make("Thing", {dyn::Object::class_object()});
  Value t = make(k, {});
  dyn::setattr(t, "name", Value(name));
  return t;
}

TEST(HostDevice, InitialiserSettings) {
  Value d = make(Device::class_object(), {Value("R1")});
  // Without a second argument the alias falls back to the name; R2 below gives one and gets "uut".
  EXPECT_EQ(text(dyn::getattr(d, "alias")), "R1");
  EXPECT_TRUE(dyn::getattr(d, "connections").as<AttrDict>());
  EXPECT_TRUE(dyn::getattr(d, "custom").as<AttrDict>());
  EXPECT_TRUE(dyn::getattr(d, "interfaces").as<TopologyDict>());
  EXPECT_TRUE(dyn::getattr(d, "testbed").is_none());
  // Settings that were not given must read as None.
  for (const char* name : {"tacacs", "passwords", "clean", "credentials"})
    EXPECT_TRUE(dyn::getattr(d, name).is_none()) << name;
  Value conns = dyn::dict({{Value("cli"), dyn::dict({})}});
  Value e = make(Device::class_object(), {Value("R2"), Value("uut")},
                 {{"connections", conns}, {"os", Value("frr")}, {"type", Value("router")}});
  EXPECT_EQ(text(dyn::getattr(e, "alias")), "uut");
  // is() compares identity: the device keeps the very dict it was given, so a later change to
  // conns shows in the device too.
  EXPECT_TRUE(dyn::getattr(e, "connections").is(conns));
  EXPECT_EQ(text(dyn::getattr(e, "os")), "frr");
  EXPECT_EQ(text(dyn::getattr(e, "type")), "router");
  // A second device made with defaults shows that the empty containers are made for each object; a
  // shared one would mix the interfaces of R1 and R3.
  Value other = make(Device::class_object(), {Value("R3")});
  EXPECT_FALSE(dyn::getattr(other, "connections").is(dyn::getattr(d, "connections")));
  EXPECT_FALSE(dyn::getattr(other, "interfaces").is(dyn::getattr(d, "interfaces")));
  EXPECT_THROW(make(Device::class_object(), {}), dyn::TypeError);
}

TEST(HostDevice, TextFormNamesTheDeviceOnly) {
  // The password is there so that the search below has something to find should the text form ever
  // list attributes.
  Value d = make(Device::class_object(), {Value("R1")},
                 {{"passwords", dyn::dict({{Value("enable"), Value("s3cr3t")}})}});
  std::string r = dyn::repr(d);
  // rfind with start 0 can only match at index 0, which makes it a prefix test. The address after
  // "0x" changes from run to run, so it is left out.
  EXPECT_EQ(r.rfind("<Device 'R1' at 0x", 0), 0u) << r;
  EXPECT_EQ(r.find("s3cr3t"), std::string::npos) << r;
}

TEST(HostDevice, AddAndRemoveInterfaces) {
  Value d = make(Device::class_object(), {Value("R1")});
  Value i = make(Interface::class_object(), {Value("eth0")});
  // One call must update both sides: the interface learns its device, and the device lists the
  // interface under its name.
  dyn::call_method(d, "add_interface", {i});
  EXPECT_TRUE(dyn::getattr(i, "device").is(d));
  EXPECT_TRUE(dyn::getitem(dyn::getattr(d, "interfaces"), Value("eth0")).is(i));
  // Another object with the same name: the duplicate check goes by name, since identity would let
  // this one through.
  Value twin = make(Interface::class_object(), {Value("eth0")});
  try {
    dyn::call_method(d, "add_interface", {twin});
    // Reached only if nothing was thrown; it records a failure but lets the test go on.
    ADD_FAILURE() << "added twice";
  } catch (const DuplicateInterfaceError& e) {
    EXPECT_EQ(e.text(), "Interface 'eth0' is already on device 'R1'");
  }
  // The refused interface must stay unattached, so the back reference may be set only once the
  // duplicate check has passed.
  EXPECT_TRUE(dyn::getattr(twin, "device").is_none());
  // By object or by name.
  dyn::call_method(d, "remove_interface", {Value("eth0")});
  EXPECT_TRUE(dyn::getattr(i, "device").is_none());
  EXPECT_EQ(dyn::len(dyn::getattr(d, "interfaces")), 0u);
  // The same object can be added again, so removal must leave nothing behind that blocks the name.
  dyn::call_method(d, "add_interface", {i});
  dyn::call_method(d, "remove_interface", {i});
  EXPECT_TRUE(dyn::getattr(i, "device").is_none());
  try {
    // The interface is passed as an object, yet the error text must still give its name.
    dyn::call_method(d, "remove_interface", {i});
    ADD_FAILURE() << "removed twice";
  } catch (const MissingInterfaceError& e) {
    EXPECT_EQ(e.text(), "Interface 'eth0' is not on device 'R1'");
  }
}

TEST(HostDevice, DeviceIsHeldWeaklyByItsInterface) {
  Value i = make(Interface::class_object(), {Value("eth0")});
  // Observes the device without adding an owner.
  std::weak_ptr<dyn::Object> watch;
  {
    // The inner block makes d the test's only owner of the device, so leaving it ends the device
    // unless the interface holds on to it.
    Value d = make(Device::class_object(), {Value("R1")});
    dyn::call_method(d, "add_interface", {i});
    watch = d.object();
  }
  EXPECT_TRUE(watch.expired());
  // A back reference whose target is gone reads as None instead of raising an error.
  EXPECT_TRUE(dyn::getattr(i, "device").is_none());
}

TEST(HostInterface, Initialiser) {
  Value i =
      make(Interface::class_object(), {Value("eth0"), Value("ethernet")}, {{"ipv4", Value("192.0.2.1/24")}});
  EXPECT_EQ(text(dyn::getattr(i, "type")), "ethernet");
  // A keyword argument such as ipv4 becomes an attribute of the interface.
  EXPECT_EQ(text(dyn::getattr(i, "ipv4")), "192.0.2.1/24");
  EXPECT_TRUE(dyn::getattr(i, "alias").is_none());
  EXPECT_TRUE(dyn::getattr(i, "link").is_none());
  EXPECT_TRUE(dyn::getattr(i, "device").is_none());
  // An alias already set stays when none or an empty one is given.
  Value j = make(Interface::class_object(), {Value("eth1")}, {{"alias", Value("up")}});
  EXPECT_EQ(text(dyn::getattr(j, "alias")), "up");
  // The initialiser is run again on the same object, because a new object would have no earlier
  // alias to keep. The empty text counts as no alias, so "up" stays.
  dyn::call_method(j, "__init__", {Value("eth1")}, {{"alias", Value("")}});
  EXPECT_EQ(text(dyn::getattr(j, "alias")), "up");
  // The removal hook checks its argument: an int is refused with a type error.
  EXPECT_THROW(dyn::call_method(j, "_on_removed_from_device", {Value(1)}), dyn::TypeError);
}

TEST(HostTestbed, AddAndRemoveDevices) {
  Value tb = make(Testbed::class_object(), {Value("lab")}, {{"site", Value("x")}});
  EXPECT_EQ(text(dyn::getattr(tb, "site")), "x");
  EXPECT_TRUE(dyn::getattr(tb, "devices").as<TopologyDict>());
  // Compares the exact class, so a subclass of Set would fail here.
  EXPECT_EQ(dyn::type_of(dyn::getattr(tb, "links")), dyn::Set::class_object());
  EXPECT_TRUE(dyn::getattr(tb, "servers").as<AttrDict>());
  EXPECT_TRUE(dyn::getattr(tb, "credentials").is_none());
  Value r1 = make(Device::class_object(), {Value("R1")});
  dyn::call_method(tb, "add_device", {r1});
  EXPECT_TRUE(dyn::getattr(r1, "testbed").is(tb));
  try {
    // The newcomer exists only for this call; its name alone makes it a duplicate of r1.
    dyn::call_method(tb, "add_device", {make(Device::class_object(), {Value("R1")})});
    ADD_FAILURE() << "added twice";
  } catch (const DuplicateDeviceError& e) {
    EXPECT_EQ(e.text(), "Device 'R1' is already in testbed 'lab'");
  }
  dyn::call_method(tb, "remove_device", {Value("R1")});
  EXPECT_TRUE(dyn::getattr(r1, "testbed").is_none());
  // r1 left the testbed by name one step earlier, so removing it by object must fail as well.
  EXPECT_THROW(dyn::call_method(tb, "remove_device", {r1}), MissingDeviceError);
  // A device made with a testbed joins it.
  Value r2 = make(Device::class_object(), {Value("R2")}, {{"testbed", tb}});
  EXPECT_TRUE(dyn::getattr(r2, "testbed").is(tb));
  EXPECT_TRUE(dyn::getitem(dyn::getattr(tb, "devices"), Value("R2")).is(r2));
  EXPECT_EQ(dyn::repr(tb).rfind("<Testbed 'lab' at 0x", 0), 0u);
}

TEST(HostLink, TestbedIsRecordedWeaklyAndJoined) {
  Value tb = make(Testbed::class_object(), {Value("lab")});
  Value l =
      make(Link::class_object(), {Value("L1")}, {{"testbed", tb}, {"aliases", dyn::list({Value("wan")})}});
  // The C++ object gives access to has_recorded_testbed(), which is checked next to the run-time
  // attribute _testbed.
  auto* link = l.as<Link>();
  EXPECT_TRUE(link->has_recorded_testbed());
  EXPECT_TRUE(dyn::getattr(l, "_testbed").is(tb));
  EXPECT_EQ(dyn::repr(dyn::getattr(l, "aliases")), "['wan']");
  // Naming the testbed at construction does two things: it is recorded in the link, and the link
  // joins its links set.
  EXPECT_TRUE(dyn::contains(dyn::getattr(tb, "links"), l));
  dyn::call_method(tb, "remove_link", {l});
  EXPECT_FALSE(dyn::contains(dyn::getattr(tb, "links"), l));
  EXPECT_THROW(dyn::call_method(tb, "remove_link", {l}), dyn::KeyError);
  // Drops the test's last handle on the testbed. The link was taken out of the set before, but its
  // record of the testbed stays.
  tb = None;
  // The flag outlives the testbed: it stays true although _testbed now reads None. For L2, made
  // without a testbed, it is false.
  EXPECT_TRUE(link->has_recorded_testbed());
  EXPECT_TRUE(dyn::getattr(l, "_testbed").is_none());
  Value plain = make(Link::class_object(), {Value("L2")});
  EXPECT_FALSE(plain.as<Link>()->has_recorded_testbed());
}

TEST(HostErrors, TextsAndKinds) {
  struct Case {
    dyn::Ref<dyn::BaseException> error;
    std::string text;
  };
  // Each error is built directly from its two names. The last row takes none, and its text must
  // then be empty.
  std::vector<Case> cases = {
      {std::make_shared<DuplicateDeviceError>(Value("R1"), Value("lab")),
       "Device 'R1' is already in testbed 'lab'"},
      {std::make_shared<MissingDeviceError>(Value("R1"), Value("lab")),
       "Device 'R1' is not in testbed 'lab'"},
      {std::make_shared<DuplicateInterfaceError>(Value("a"), Value("R1")),
       "Interface 'a' is already on device 'R1'"},
      {std::make_shared<MissingInterfaceError>(Value("a"), Value("R1")),
       "Interface 'a' is not on device 'R1'"},
      {std::make_shared<DuplicateInterfaceConnectionError>(Value("a"), Value("L")),
       "Interface 'a' is already connected to link 'L'"},
      {std::make_shared<LinkError>(Value("a"), Value("L")), "Interface 'a' is not connected to link 'L'"},
      {std::make_shared<LinkError>(), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error->text(), c.text);
    // Each kind must be catchable both as a topology error and as a general run-time exception.
    EXPECT_TRUE(c.error->cls()->is_subclass_of(TopologyError::class_object()));
    EXPECT_TRUE(c.error->cls()->is_subclass_of(dyn::Exception::class_object()));
  }
  // Registration comes first so that the import below can find the module.
  tolvar::register_modules();
  auto m = dyn::import_module("tolvar.topology.exceptions");
  // The module must hand out the same class object that C++ uses, not a second class of the same
  // name.
  EXPECT_TRUE(m->get("LinkError").is(Value(LinkError::class_object()->self())));
}

TEST(WeakListTest, HoldsWithoutOwning) {
  auto list = WeakList::make();
  // These locals are the only owners, so setting one to None ends its object.
  Value a = thing("a"), b = thing("b"), c = thing("c");
  list->append(a);
  list->append(b);
  list->append(c);
  EXPECT_TRUE(list->contains(b));
  EXPECT_FALSE(list->contains(thing("b")));  // identity, not equality
  EXPECT_FALSE(list->contains(Value(1)));
  // Ends the object without any call to remove; the list must notice by itself, so three entries
  // become two.
  b = None;
  EXPECT_EQ(list->size(), 2u);
  EXPECT_EQ(dyn::len(Value(list)), 2u);
  {
    // The iterated values are owning handles. The block drops them again, otherwise c could not
    // expire further down.
    std::vector<Value> live = dyn::iterate(Value(list));
    // Stops the test here on a wrong size, since the lines below index the vector.
    ASSERT_EQ(live.size(), 2u);
    EXPECT_TRUE(live[0].is(a));
    EXPECT_TRUE(live[1].is(c));
  }
  EXPECT_TRUE(dyn::truthy(Value(list)));
  list->remove(a);
  EXPECT_THROW(list->remove(a), dyn::ValueError);
  EXPECT_THROW(list->remove(Value(1)), dyn::ValueError);
  // A text cannot be held weakly, so it is refused when appended.
  EXPECT_THROW(list->append(Value("text")), dyn::TypeError);
  // With a removed and b and c gone, no live entry is left and the list counts as empty.
  c = None;
  EXPECT_FALSE(dyn::truthy(Value(list)));
  EXPECT_EQ(dyn::repr(Value(list)), "WeakList([])");
  // The dynamic members.
  Value d = thing("d");
  dyn::call_method(Value(list), "append", {d});
  EXPECT_TRUE(dyn::contains(Value(list), d));
  dyn::call_method(Value(list), "remove", {d});
  EXPECT_FALSE(dyn::contains(Value(list), d));
}

TEST(WeakListTest, SameObjectTwice) {
  auto list = WeakList::make();
  Value a = thing("a");
  list->append(a);
  list->append(a);
  // Each append adds an entry, even for the same object, and remove takes away just one: 2 becomes
  // 1.
  EXPECT_EQ(list->size(), 2u);
  list->remove(a);
  EXPECT_EQ(list->size(), 1u);
  EXPECT_TRUE(list->contains(a));
}

TEST(AttrDictTest, KeysAreAttributes) {
  auto d = AttrDict::make();
  Value v(d);
  // Attributes and keys share one store: what is set as an attribute is read as an item, and the
  // other way round.
  dyn::setattr(v, "alias", Value("cli"));
  EXPECT_EQ(text(dyn::getitem(v, Value("alias"))), "cli");
  dyn::setitem(v, Value("via"), Value("vty"));
  EXPECT_EQ(text(dyn::getattr(v, "via")), "vty");
  // A missing key is an AttributeError naming it.
  try {
    dyn::getattr(v, "missing");
    ADD_FAILURE() << "found";
  } catch (const dyn::AttributeError& e) {
    // Only the key is searched for; the rest of the wording is left open.
    EXPECT_NE(e.text().find("missing"), std::string::npos) << e.text();
  }
  dyn::delattr(v, "alias");
  EXPECT_FALSE(dyn::contains(v, Value("alias")));
  EXPECT_THROW(dyn::delattr(v, "alias"), dyn::AttributeError);
  // Builds an AttrDict from a plain dict, keeping the order of the keys and the plain text form.
  auto copy = AttrDict::from(*dyn::dict({{Value("x"), Value(1)}, {Value("y"), Value(2)}}).as<dyn::Dict>());
  EXPECT_EQ(dyn::repr(Value(copy)), "{'x': 1, 'y': 2}");
  EXPECT_TRUE(dyn::isinstance(Value(copy), dyn::Dict::class_object()));
}

TEST(TopologyDictTest, ValuesInOrder) {
  auto d = TopologyDict::make();
  Value a = thing("a"), b = thing("b");
  // "b" goes in before "a", so insertion order and sorted order differ and the test can tell them
  // apart.
  d->setitem(Value("b"), b);
  d->setitem(Value("a"), a);
  std::vector<Value> values = d->values();
  ASSERT_EQ(values.size(), 2u);
  EXPECT_TRUE(values[0].is(b));
  EXPECT_TRUE(values[1].is(a));
  EXPECT_TRUE(dyn::isinstance(Value(d), dyn::Dict::class_object()));
}

TEST(TopologyDictTest, AliasesReachTheirObjects) {
  Value tb = make(Testbed::class_object(), {Value("lab")});
  Value r1 = make(Device::class_object(), {Value("R1"), Value("uut")}, {{"testbed", tb}});
  Value r2 = make(Device::class_object(), {Value("R2")}, {{"testbed", tb}});
  Value devices = dyn::getattr(tb, "devices");
  // "uut" is no key of the dict; the lookup finds the device through its alias.
  EXPECT_TRUE(dyn::getitem(devices, Value("uut")).is(r1));
  EXPECT_TRUE(dyn::getitem(devices, Value("R1")).is(r1));
  EXPECT_TRUE(dyn::getitem(devices, Value("R2")).is(r2));
  // Membership and the keys stay by name; an unknown key is still a key error naming it.
  EXPECT_FALSE(dyn::contains(devices, Value("uut")));
  try {
    dyn::getitem(devices, Value("R9"));
    ADD_FAILURE() << "no error";
  } catch (const dyn::KeyError& e) {
    // The text is the repr of the key, quotes included.
    EXPECT_EQ(e.text(), "'R9'");
  }
}

}  // namespace
