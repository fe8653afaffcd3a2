/*
 * Exercises links, the objects that tie interfaces together, along with their loopback variant and
 * the features attached to them. The tests build devices, interfaces and testbeds with the
 * fixture's helpers and act on a link through dynamic calls. They then read both sides of each
 * relation: the link's ordered interface list and the interface's own "link" attribute. A feature
 * added to a link first enters its set, then has its hook called, and then is written under the
 * names in its register_name mapping onto the objects the link reaches. Removal takes the same
 * three steps and writes None. Hook calls land in the shared notifications() log, which tests
 * clear when they need to look at one step alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "tolvar/datastructures/weaklist.hpp"
#include "tolvar/topology/exceptions.hpp"
#include "zavik/conf/base/exceptions.hpp"
#include "zavik/conf/base/topology_fixture.hpp"

namespace {

using namespace topo;
using dyn::None;
using tolvar::datastructures::WeakList;
using tolvar::topology::DuplicateInterfaceConnectionError;
using tolvar::topology::LinkError;

using LinkTest = Topology;

// Reads the link's list anew at each call. The returned Values own their interfaces, so keeping
// the result would hold alive objects that the link itself refers to weakly.
std::vector<Value> held(const Value& l) {
  return dyn::iterate(dyn::getattr(l, "interfaces"));
}

// Keeps the order of its input, so a comparison with an expected vector checks connection order as
// well as membership.
std::vector<std::string> names(const std::vector<Value>& objects) {
  std::vector<std::string> out;
  for (const Value& o : objects) out.push_back(text(dyn::getattr(o, "name")));
  return out;
}

TEST_F(LinkTest, NewLinkHasItsOwnEmptyContainers) {
  // One link comes from the fixture's helper and the other straight from Link::create with nothing
  // but a name, so both routes must end with the same defaults.
  Value l1 = make_link("L1", {}), l2 = Link::create(Link::class_object(), {Value("L2")});
  for (const Value& l : {l1, l2}) {
    EXPECT_EQ(dyn::type_of(dyn::getattr(l, "aliases")), dyn::List::class_object());
    EXPECT_EQ(dyn::type_of(dyn::getattr(l, "features")), dyn::Set::class_object());
    // The cast yields a null result for another type. A weak list is what lets a link drop
    // interfaces that are freed elsewhere.
    EXPECT_TRUE(dyn::getattr(l, "interfaces").as<WeakList>());
    EXPECT_EQ(dyn::len(dyn::getattr(l, "interfaces")), 0u);
    EXPECT_EQ(text(dyn::getattr(l, "obj_state")), "active");
    EXPECT_EQ(dyn::repr(dyn::getattr(l, "devices")), "()");
    EXPECT_TRUE(dyn::call_method(l, "testbed").is_none());
  }
  // Compared by identity, since two empty containers could be equal and still be one shared
  // object. A shared default would make a change to one link show up in the other.
  for (const char* name : {"aliases", "features", "interfaces"})
    EXPECT_FALSE(dyn::getattr(l1, name).is(dyn::getattr(l2, name))) << name;
  EXPECT_EQ(text(dyn::getattr(l1, "_name")), "L1");
  // The name is required, and at most three positional arguments are taken: name, features and
  // interfaces. A fourth is a TypeError even when it is None.
  EXPECT_THROW(Link::create(Link::class_object(), {}), dyn::TypeError);
  EXPECT_THROW(Link::create(Link::class_object(), {Value("L"), None, None, None}), dyn::TypeError);
  // Further named arguments reach the bases, which keep them as attributes.
  Value l3 = make_link("L3", {}, {{"aliases", dyn::list({Value("wan")})}, {"speed", Value(100)}});
  EXPECT_EQ(dyn::repr(dyn::getattr(l3, "aliases")), "['wan']");
  EXPECT_EQ(dyn::repr(dyn::getattr(l3, "speed")), "100");
  for (const char* kind : {"VirtualLink", "EmulatedLink", "LoopbackLink"}) {
    dyn::Class* k = dyn::getattr(Value(dyn::import_module("zavik.conf.base.link")), kind).as<dyn::Class>();
    // Fatal on failure, because the next line dereferences k.
    ASSERT_TRUE(k) << kind;
    EXPECT_TRUE(k->is_subclass_of(Link::class_object())) << kind;
  }
}

TEST_F(LinkTest, ConstructionConnectsTheGivenInterfacesInOrder) {
  Value r1 = device("R1");
  Value a = physical("a", r1), b = physical("b", r1);
  // Given as b, a, against the order of creation, so the list can match only if it follows the
  // argument order.
  Value l = make_link("L", {b, a});
  EXPECT_EQ(names(held(l)), (std::vector<std::string>{"b", "a"}));
  EXPECT_TRUE(dyn::getattr(a, "link").is(l));
  EXPECT_TRUE(dyn::getattr(b, "link").is(l));
  // Both on one device: one device.
  std::vector<Value> devices = dyn::iterate(dyn::getattr(l, "devices"));
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_TRUE(devices[0].is(r1));
  // Positional order: name, features, interfaces.
  Value c = physical("c", r1);
  // An empty features list fills the second position so that the tuple lands in the third. A tuple
  // is taken as readily as a list.
  Value by_position = Link::create(Link::class_object(), {Value("P"), dyn::list({}), dyn::tuple({c})});
  EXPECT_TRUE(dyn::getattr(c, "link").is(by_position));
}

TEST_F(LinkTest, OneInterfaceGivenTwiceFailsOnTheSecond) {
  Value a = physical("a", device("R1"));
  try {
    // The first a connects; the second meets the duplicate check during construction, so the
    // caller gets an exception and no link.
    make_link("L", {a, a});
    ADD_FAILURE() << "no error";
  } catch (const DuplicateInterfaceConnectionError& e) {
    // The error carries the two names as separate arguments, and the message is built from them.
    EXPECT_EQ(dyn::repr(Value(dyn::Tuple::make(e.args()))), "('a', 'L')");
    EXPECT_EQ(e.text(), "Interface 'a' is already connected to link 'L'");
  }
}

TEST_F(LinkTest, NameHashAndOrdering) {
  // The twin has the same name as l1 but is another object, which separates what depends on the
  // name (hash and order) from what depends on identity (equality).
  Value l1 = make_link("L1", {}), l2 = make_link("L2", {}), twin = make_link("L1", {});
  EXPECT_EQ(dyn::hash(l1), dyn::hash(twin));
  EXPECT_EQ(dyn::hash(l1), dyn::hash(Value("L1")));
  // The hash follows the current name, so a link renamed while it sits in a hashed container can
  // no longer be found there by its new hash.
  dyn::setattr(l1, "name", Value("L9"));
  EXPECT_EQ(text(dyn::getattr(l1, "_name")), "L9");
  EXPECT_EQ(dyn::hash(l1), dyn::hash(Value("L9")));
  std::vector<Value> links = {l1, l2, twin};
  // At this point l1 is called L9, so the input order is L9, L2, L1 and sorting by name has to
  // reverse it.
  std::sort(links.begin(), links.end(), [](const Value& x, const Value& y) { return dyn::less(x, y); });
  EXPECT_EQ(names(links), (std::vector<std::string>{"L1", "L2", "L9"}));
  // Although a link hashes like its name, it cannot be ordered against a text, whichever side the
  // link stands on.
  EXPECT_THROW(dyn::less(l1, Value("L1")), dyn::TypeError);
  EXPECT_THROW(dyn::less(Value("L1"), l1), dyn::TypeError);
  // No equality of its own: identity.
  EXPECT_FALSE(twin == make_link("L1", {}));
  EXPECT_TRUE(twin == twin);
}

TEST_F(LinkTest, TestbedIsRecordedOrFoundThroughTheInterfaces) {
  Value tb1 = testbed("tb1"), tb2 = testbed("tb2");
  Value r1 = device("R1"), r2 = device("R2"), loose = device("R3");
  dyn::call_method(tb1, "add_device", {r1});
  dyn::call_method(tb2, "add_device", {r2});
  // The empty Value stands for no device, so this interface can say nothing about a testbed.
  Value free = physical("x", Value());
  Value on_loose = physical("y", loose), on_r1 = physical("a", r1), on_r2 = physical("b", r2);
  {
    SCOPED_TRACE("first interface with a device in a testbed decides, then it is recorded");
    // The search passes over free, which has no device, and stops at on_r2, whose device is in
    // tb2. The tb1 behind on_r1 is not reached.
    Value l = make_link("L", {free, on_r2, on_r1});
    EXPECT_TRUE(dyn::getattr(l, "_testbed").is_none());
    EXPECT_TRUE(dyn::call_method(l, "testbed").is(tb2));
    EXPECT_TRUE(dyn::getattr(l, "_testbed").is(tb2));
    // With on_r2 gone a new search would come to on_r1 and answer tb1. Getting tb2 again proves
    // that the recorded value is used.
    dyn::call_method(l, "disconnect_interface", {on_r2});
    EXPECT_TRUE(dyn::call_method(l, "testbed").is(tb2));
  }
  {
    SCOPED_TRACE("a device without testbed answers None, recording nothing");
    // The first interface that has a device decides, even when that device has no testbed: the
    // answer is None although on_r1 could supply tb1.
    Value l = make_link("M", {on_loose, on_r1});
    EXPECT_TRUE(dyn::call_method(l, "testbed").is_none());
    // Had the None been recorded, this change would go unseen. The next call searches again and
    // finds tb1.
    dyn::call_method(tb1, "add_device", {loose});
    EXPECT_TRUE(dyn::call_method(l, "testbed").is(tb1));
  }
  {
    SCOPED_TRACE("given at construction");
    // The testbed given here wins over tb1, which the device of on_r1 would lead to, and the link
    // is also entered among the testbed's links.
    Value l = make_link("N", {on_r1}, {{"testbed", tb2}});
    EXPECT_TRUE(dyn::call_method(l, "testbed").is(tb2));
    EXPECT_TRUE(dyn::contains(dyn::getattr(tb2, "links"), l));
  }
  {
    SCOPED_TRACE("a recorded testbed that is gone");
    Value gone = testbed("gone");
    Value l = make_link("O", {on_r1}, {{"testbed", gone}});
    // Both the testbed's hold on the link and the last local reference to the testbed are given
    // up. The answer is then None and not tb1, so a link whose testbed has gone does not fall back
    // to searching through on_r1.
    dyn::call_method(gone, "remove_link", {l});
    gone = None;
    EXPECT_TRUE(dyn::call_method(l, "testbed").is_none());
  }
}

TEST_F(LinkTest, ConnectAndDisconnect) {
  Value r1 = device("R1"), r2 = device("R2");
  Value a = physical("a", r1), b = physical("b", r2), c = physical("c", r1);
  Value l1 = make_link("L1", {}), l2 = make_link("L2", {});
  EXPECT_TRUE(dyn::call_method(l1, "connect_interface", {a}).is_none());
  // The keyword form fixes the parameter name "interface" as part of what callers may rely on.
  dyn::call_method(l1, "connect_interface", {}, {{"interface", b}});
  EXPECT_EQ(names(held(l1)), (std::vector<std::string>{"a", "b"}));
  // Devices are derived from the connected interfaces: a lies on r1 and b on r2, hence two.
  EXPECT_EQ(dyn::len(dyn::getattr(l1, "devices")), 2u);
  // A refused connection must leave the list as it was, which the following line checks.
  EXPECT_THROW(dyn::call_method(l1, "connect_interface", {a}), DuplicateInterfaceConnectionError);
  EXPECT_EQ(names(held(l1)), (std::vector<std::string>{"a", "b"}));
  // Disconnecting what is not there.
  try {
    // Interface c shares device r1 with the connected a, so the check must look at the interface
    // itself and not at its device.
    dyn::call_method(l1, "disconnect_interface", {c});
    ADD_FAILURE() << "no error";
  } catch (const LinkError& e) {
    EXPECT_EQ(e.text(), "Interface 'c' is not connected to link 'L1'");
  }
  // Disconnecting works on both sides: it takes a out of the list and sets its "link" to None.
  // Since a was the one interface on r1, that device leaves the derived devices too.
  EXPECT_TRUE(dyn::call_method(l1, "disconnect_interface", {a}).is_none());
  EXPECT_TRUE(dyn::getattr(a, "link").is_none());
  EXPECT_EQ(names(held(l1)), std::vector<std::string>{"b"});
  EXPECT_TRUE(dyn::getattr(b, "link").is(l1));
  std::vector<Value> devices = dyn::iterate(dyn::getattr(l1, "devices"));
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_TRUE(devices[0].is(r2));
  EXPECT_THROW(dyn::call_method(l1, "disconnect_interface", {a}), LinkError);
  // One interface on two links: the last one is its link; leaving either clears it.
  dyn::call_method(l1, "connect_interface", {c});
  // Connecting to l2 does not take c out of l1. The next disconnect from l1 relies on that, as it
  // would otherwise raise LinkError.
  dyn::call_method(l2, "connect_interface", {c});
  EXPECT_TRUE(dyn::getattr(c, "link").is(l2));
  dyn::call_method(l1, "disconnect_interface", {c});
  EXPECT_TRUE(dyn::getattr(c, "link").is_none());
  // The list of l2 still holds c although c's own "link" is now None. Code that needs the members
  // of a link must read the link's list, not the interfaces' back references.
  EXPECT_EQ(names(held(l2)), std::vector<std::string>{"c"});
  // The interface's hooks are not called and the link's features are not touched.
  EXPECT_TRUE(notifications().empty());
}

TEST_F(LinkTest, FreedInterfaceDropsOut) {
  Value r1 = device("R1");
  Value a = physical("a", r1), b = physical("b", r1);
  Value l = make_link("L", {a, b});
  // Watches the object without owning it, so the test can tell when the last owner has let go.
  std::weak_ptr<dyn::Object> watch = a.object();
  // The device owns its interfaces too, so both this reference and the local one have to go before
  // the object can be freed. The link's list does not count as an owner.
  dyn::call_method(r1, "remove_interface", {a});
  a = None;
  EXPECT_TRUE(watch.expired());
  // The expired entry is skipped without any disconnect call, and b keeps its place.
  EXPECT_EQ(names(held(l)), std::vector<std::string>{"b"});
  EXPECT_EQ(dyn::len(dyn::getattr(l, "devices")), 1u);
}

// --- loopback links ---------------------------------------------------------------------------

Value loopback_link(const std::string& name, Value interfaces, dyn::Kwargs kwargs = {}) {
  // None means that the argument is left out altogether, so the class's own default applies, which
  // differs from passing an empty list.
  if (!interfaces.is_none()) kwargs.set("interfaces", interfaces);
  return Link::create(LoopbackLink::class_object(), {Value(name)}, std::move(kwargs));
}

TEST_F(LinkTest, LoopbackLinkHoldsAtMostOneLoopbackInterface) {
  Value r1 = device("R1");
  Value lo0 = interface(LoopbackInterface::class_object(), "Loopback0", r1);
  Value lo1 = interface(LoopbackInterface::class_object(), "Loopback1", r1);
  Value eth = physical("eth0", r1);
  // Three ways of giving no interface: leaving the argument out, an empty list and an empty tuple.
  // Each yields an empty link instead of an error.
  for (Value empty : {Value(), dyn::list({}), dyn::tuple({})}) {
    Value l = loopback_link("E", empty);
    EXPECT_EQ(dyn::len(dyn::getattr(l, "interfaces")), 0u) << dyn::repr(empty);
  }
  // This connection replaces the link that lo0 already had as a loopback interface, by the rule
  // that the last link connected is the interface's link.
  Value l = loopback_link("R1:lo", dyn::list({lo0}));
  EXPECT_EQ(names(held(l)), std::vector<std::string>{"Loopback0"});
  EXPECT_TRUE(dyn::getattr(lo0, "link").is(l));
  // Occupied: any second interface is refused before its kind is looked at.
  EXPECT_THROW(dyn::call_method(l, "connect_interface", {lo1}), SingleLoopbackConnectionError);
  EXPECT_THROW(dyn::call_method(l, "connect_interface", {eth}), SingleLoopbackConnectionError);
  // Even the interface already held gets the single-interface error and not the duplicate one,
  // because the test for an occupied link comes first.
  EXPECT_THROW(dyn::call_method(l, "connect_interface", {lo0}), SingleLoopbackConnectionError);
  EXPECT_EQ(names(held(l)), std::vector<std::string>{"Loopback0"});
  // Emptied, it takes a loopback interface again, and only that kind.
  dyn::call_method(l, "disconnect_interface", {lo0});
  // The link is empty now, so the occupancy test passes and the kind of the interface decides. The
  // refusal leaves the list empty.
  EXPECT_THROW(dyn::call_method(l, "connect_interface", {eth}), LoopbackConnectionTypeError);
  EXPECT_EQ(dyn::len(dyn::getattr(l, "interfaces")), 0u);
  dyn::call_method(l, "connect_interface", {lo1});
  EXPECT_TRUE(dyn::getattr(lo1, "link").is(l));
  // Construction applies the same kind check as a later connect_interface call.
  EXPECT_THROW(loopback_link("T", dyn::list({eth})), LoopbackConnectionTypeError);
}

TEST_F(LinkTest, LoopbackLinkGivenTwoInterfacesFailsWithThePlainError) {
  Value r1 = device("R1");
  Value lo0 = interface(LoopbackInterface::class_object(), "Loopback0", r1);
  Value lo1 = interface(LoopbackInterface::class_object(), "Loopback1", r1);
  try {
    // Two interfaces at construction fail in another way than a second connect_interface call,
    // which raises SingleLoopbackConnectionError.
    loopback_link("two", dyn::list({lo0, lo1}));
    ADD_FAILURE() << "no error";
  } catch (const dyn::Exception& e) {
    // The handler would also catch derived exceptions, so the exact class is compared to make sure
    // that it is the base one.
    EXPECT_EQ(e.cls(), dyn::Exception::class_object());
    EXPECT_EQ(e.text(), "");
  }
  EXPECT_FALSE(dyn::getattr(lo0, "link").is_none());  // still its own loopback link
  // The name combines device and interface. Finding it unchanged shows that the failed
  // construction did not connect lo0 before it threw.
  EXPECT_EQ(text(dyn::getattr(dyn::getattr(lo0, "link"), "name")), "R1:Loopback0");
}

TEST_F(LinkTest, LoopbackLinkAddsItsFeaturesBeforeAnyInterface) {
  Value r1 = device("R1");
  Value lo = interface(LoopbackInterface::class_object(), "Loopback0", r1);
  Value f = feature(recording_link_feature(), "f");
  dyn::setattr(f, "register_name", dyn::dict({{Value("interfaces"), Value("lo_feature")}}));
  // Features are added while the interface list is still empty, so the registration walk finds no
  // receiver. A plain Link given both arguments does reach its interfaces.
  Value l = loopback_link("L", dyn::list({lo}), {{"features", dyn::list({f})}});
  EXPECT_TRUE(dyn::getattr(l, "features").as<dyn::Set>()->contains(f));
  // Each log entry reads feature name, hook, link name. The hook runs once even though there was
  // no interface to register on.
  EXPECT_EQ(notifications(), std::vector<std::string>{"f:_on_added_from_link:L"});
  EXPECT_FALSE(dyn::hasattr(lo, "lo_feature"));
}

// --- features and their registration ----------------------------------------------------------

// An object whose class refuses to have `tag` written (a property without a setter).
Value refusing_object() {
  // The static makes the class once for the whole run, while each call returns a new instance.
  static dyn::Class* k =
      dyn::Class::make("Refusing", {dyn::Object::class_object()}, "__main__",
                       {{"tag", Value(dyn::Property::make([](const Value&) { return Value("fixed"); }))}});
  return dyn::call(Value(k->self()));
}

// Instances of an otherwise empty class accept new attributes, which makes them suitable receivers
// for a registration.
Value plain_object() {
  static dyn::Class* k = dyn::Class::make("Plain", {dyn::Object::class_object()});
  return dyn::call(Value(k->self()));
}

// Sets up one link over three interfaces and two devices in a single testbed. Interfaces a and b
// share r1 while c is on r2, so a walk over interfaces has three receivers and a walk over devices
// has two.
class LinkFeatures : public Topology {
 protected:
  void SetUp() override {
    Topology::SetUp();
    tb = testbed();
    r1 = device("R1");
    r2 = device("R2");
    dyn::call_method(tb, "add_device", {r1});
    dyn::call_method(tb, "add_device", {r2});
    a = physical("a", r1);
    b = physical("b", r1);
    c = physical("c", r2);
    l = make_link("L", {a, b, c}, {{"testbed", tb}});
  }
  // Stores register_name on the instance. The mapping's key names an attribute of the link to
  // walk, and its value is the attribute name under which the feature is set on what is found
  // there.
  Value with_names(const std::string& name, Value register_name) {
    Value f = feature(recording_link_feature(), name);
    dyn::setattr(f, "register_name", register_name);
    return f;
  }
  // The default text tells an attribute that was never written from one that was set to None,
  // which is the mark a removal leaves.
  Value attr(const Value& obj, const char* name) { return dyn::getattr(obj, name, Value("<unset>")); }

  // These members own the objects for the length of a test. The link alone would not keep its
  // interfaces alive.
  Value tb, r1, r2, a, b, c, l;
};

TEST_F(LinkFeatures, RegistrationWalk) {
  Value first = plain_object(), last = plain_object();
  // Gives the link one attribute of each shape the walk must handle: a dict, a list, a tuple, a
  // single object and None. The number 5 and the refusing object sit between two willing receivers
  // to show where a walk stops.
  dyn::setattr(l, "peers", dyn::dict({{Value("k1"), first}, {Value("k2"), last}}));
  dyn::setattr(l, "members", dyn::list({first, Value(5), last}));
  dyn::setattr(l, "guarded", dyn::tuple({first, refusing_object(), last}));
  dyn::setattr(l, "single", first);
  dyn::setattr(l, "nothing", None);
  struct Case {
    std::string name;
    // Pairs in a vector keep the written order as the mapping is filled, which matters for cases
    // where a later entry must still run after an earlier one came to nothing.
    std::vector<std::pair<Value, Value>> register_name;
    std::vector<std::pair<Value, std::string>> receivers;  // objects expected to hold the feature there
    // These must not hold this case's feature under that name; they may lack the attribute or hold
    // something else.
    std::vector<std::pair<Value, std::string>> untouched;
  };
  // A refusing element ends its own entry but not the mapping. For "members", first receives t3,
  // the number 5 cannot take an attribute, last is skipped, and the "single" entry still sets t3b.
  // Keys or values that are not texts, absent link attributes and None are passed over in the same
  // way. "testbed" names a method on the link, so neither the testbed nor its devices receive
  // anything.
  std::vector<Case> cases = {
      {"empty mapping", {}, {}, {{a, "ospf"}}},
      {"interfaces", {{Value("interfaces"), Value("ospf")}}, {{a, "ospf"}, {b, "ospf"}, {c, "ospf"}}, {}},
      {"devices", {{Value("devices"), Value("bgp")}}, {{r1, "bgp"}, {r2, "bgp"}}, {{a, "bgp"}}},
      {"testbed is an operation", {{Value("testbed"), Value("vrf_x")}}, {}, {{tb, "vrf_x"}, {r1, "vrf_x"}}},
      {"missing link attribute, then the next entry",
       {{Value("no_such"), Value("t1")}, {Value("interfaces"), Value("t1")}},
       {{a, "t1"}, {c, "t1"}},
       {}},
      {"dict values", {{Value("peers"), Value("t2")}}, {{first, "t2"}, {last, "t2"}}, {}},
      {"list element refusing in the middle",
       {{Value("members"), Value("t3")}, {Value("single"), Value("t3b")}},
       {{first, "t3"}, {first, "t3b"}},
       {{last, "t3"}}},
      {"tuple element with a read-only property",
       {{Value("guarded"), Value("tag")}, {Value("interfaces"), Value("tag")}},
       {{first, "tag"}, {a, "tag"}},
       {{last, "tag"}}},
      {"None-valued attribute",
       {{Value("nothing"), Value("t4")}, {Value("single"), Value("t4")}},
       {{first, "t4"}},
       {}},
      {"names that are not texts",
       {{Value(1), Value("t5")}, {Value("interfaces"), Value(2)}, {Value("single"), Value("t5")}},
       {{first, "t5"}},
       {{a, "t5"}}},
  };
  // The cases share one link and its receivers, so each must remove its feature before the next
  // begins.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto mapping = dyn::Dict::make();
    for (const auto& [k, v] : c.register_name) mapping->set(k, v);
    Value f = with_names(c.name, Value(mapping));
    EXPECT_TRUE(dyn::call_method(l, "add_feature", {f}).is_none());
    EXPECT_TRUE(dyn::getattr(l, "features").as<dyn::Set>()->contains(f));
    for (const auto& [obj, name] : c.receivers)
      EXPECT_TRUE(attr(obj, name.c_str()).is(f)) << dyn::repr(obj) << "." << name;
    for (const auto& [obj, name] : c.untouched)
      EXPECT_FALSE(attr(obj, name.c_str()).is(f)) << dyn::repr(obj) << "." << name;
    // Removal sets every target of the walk to None.
    dyn::call_method(l, "remove_feature", {f});
    EXPECT_FALSE(dyn::getattr(l, "features").as<dyn::Set>()->contains(f));
    // The attribute stays in place with the value None; it is not deleted.
    for (const auto& [obj, name] : c.receivers) EXPECT_TRUE(attr(obj, name.c_str()).is_none()) << name;
  }
  EXPECT_EQ(text(dyn::getattr(refusing_object(), "tag")), "fixed");
}

TEST_F(LinkFeatures, RegisterNameAsClassAttributeOrOtherMapping) {
  // Here register_name belongs to the class, so the link must read it by ordinary attribute lookup
  // and not from the instance's own attributes alone.
  dyn::Class* k =
      recording_feature("Ospf", LinkFeature::class_object(), "_on_added_from_link", "_on_removed_from_link",
                        {{"register_name", dyn::dict({{Value("interfaces"), Value("ospf")}})}});
  Value f = feature(k, "ospf");
  dyn::call_method(l, "add_feature", {}, {{"feature", f}});
  EXPECT_TRUE(dyn::getattr(a, "ospf").is(f));
  // A mapping that is not a dict is walked through its `items`.
  dyn::Class* pairs =
      dyn::Class::make("Pairs", {dyn::Object::class_object()}, "__main__",
                       {{"items", Value(dyn::Function::make("items", {{"self"}}, [](dyn::Args&) {
                           // One pair is enough: it sends the feature to the devices of the link,
                           // r1 and r2, under "isis".
                           return dyn::list({dyn::tuple({Value("devices"), Value("isis")})});
                         }))}});
  Value g = with_names("isis", dyn::call(Value(pairs->self())));
  dyn::call_method(l, "add_feature", {g});
  EXPECT_TRUE(dyn::getattr(r2, "isis").is(g));
  // A register_name that is no mapping: the set changed and the feature was told, then the error.
  Value h = with_names("h", None);
  // None has no `items`, hence the AttributeError. The walk is the last step, so the earlier ones
  // are not rolled back, and a caller that catches the error is left with a feature that counts as
  // added.
  EXPECT_THROW(dyn::call_method(l, "add_feature", {h}), dyn::AttributeError);
  EXPECT_TRUE(dyn::getattr(l, "features").as<dyn::Set>()->contains(h));
  EXPECT_EQ(notifications().back(), "h:_on_added_from_link:L");
  EXPECT_THROW(dyn::call_method(l, "remove_feature", {h}), dyn::AttributeError);
  EXPECT_FALSE(dyn::getattr(l, "features").as<dyn::Set>()->contains(h));
}

TEST_F(LinkFeatures, AddTwiceRemoveAndClear) {
  // Both features share one mapping and so compete for the same attribute name on the interfaces.
  Value names = dyn::dict({{Value("interfaces"), Value("shared")}});
  Value f = with_names("f", names), g = with_names("g", names),
        plain = feature(recording_link_feature(), "p");
  dyn::call_method(l, "add_feature", {plain});
  dyn::call_method(l, "add_feature", {f});
  // The set absorbs the repeat, but the hook runs again: the size stays 2 while the log grows to
  // three entries.
  dyn::call_method(l, "add_feature", {f});
  EXPECT_EQ(dyn::len(dyn::getattr(l, "features")), 2u);
  EXPECT_EQ(notifications(), (std::vector<std::string>{"p:_on_added_from_link:L", "f:_on_added_from_link:L",
                                                       "f:_on_added_from_link:L"}));
  // Registered once, at the add: an interface connected later does not receive it.
  Value d = physical("d", r2);
  dyn::call_method(l, "connect_interface", {d});
  EXPECT_FALSE(dyn::hasattr(d, "shared"));
  // A later feature under the same name replaces it; removing the first clears the name anyway.
  dyn::call_method(l, "add_feature", {g});
  EXPECT_TRUE(dyn::getattr(a, "shared").is(g));
  // Takes c out of reach of later walks while its "shared" attribute still points at g.
  dyn::call_method(l, "disconnect_interface", {c});  // keeps its reference
  notifications().clear();
  dyn::call_method(l, "remove_feature", {f});
  EXPECT_EQ(notifications(), std::vector<std::string>{"f:_on_removed_from_link:L"});
  // Removal walks the interfaces connected now, not those of the time of the add. So d gets a None
  // it had no value for, a and b lose g although f is what was removed, and c is left alone.
  for (const Value& i : {a, b, d}) EXPECT_TRUE(dyn::getattr(i, "shared").is_none()) << dyn::repr(i);
  EXPECT_TRUE(dyn::getattr(c, "shared").is(g));
  // Removing what is not there: the set's KeyError, nobody told, nothing cleared.
  dyn::setattr(a, "shared", g);
  // With g put back on a, any write by the failing removal would show, as would any hook call in
  // the emptied log.
  notifications().clear();
  EXPECT_THROW(dyn::call_method(l, "remove_feature", {f}), dyn::KeyError);
  EXPECT_TRUE(notifications().empty());
  EXPECT_TRUE(dyn::getattr(a, "shared").is(g));
  // The plain feature: only the set and the notification.
  dyn::call_method(l, "remove_feature", {plain});
  EXPECT_EQ(notifications(), std::vector<std::string>{"p:_on_removed_from_link:L"});
}

TEST_F(LinkFeatures, KindCheckOnAddOnly) {
  Value wrong = feature(recording_device_feature(), "dev");
  // The kind is tested before anything changes, so neither the set nor the log shows a trace of
  // the attempt.
  EXPECT_THROW(dyn::call_method(l, "add_feature", {wrong}), dyn::AssertionError);
  EXPECT_EQ(dyn::len(dyn::getattr(l, "features")), 0u);
  EXPECT_TRUE(notifications().empty());
  // Any member of the set can be removed, whatever its kind.
  dyn::getattr(l, "features").as<dyn::Set>()->add(wrong);
  // The feature was put straight into the set, past the check in add_feature, to show that removal
  // has no such check.
  dyn::call_method(l, "remove_feature", {wrong});
  EXPECT_EQ(dyn::len(dyn::getattr(l, "features")), 0u);
  // Without assertion checks the wrong kind is taken like a link feature.
  {
    // Lives just for this block, so the checks are off for this one add.
    AssertionChecksOff off;
    dyn::call_method(l, "add_feature", {wrong});
  }
  EXPECT_EQ(dyn::len(dyn::getattr(l, "features")), 1u);
}

TEST_F(LinkFeatures, FailingNotificationKeepsTheSetChangeAndSkipsTheWalk) {
  // Both hooks throw, which pins the order of steps: the set is changed before the hook runs, and
  // the walk comes after it.
  dyn::Class* k = dyn::Class::make(
      "Failing", {LinkFeature::class_object()}, "__main__",
      {{"register_name", dyn::dict({{Value("interfaces"), Value("failing")}})},
       {"_on_added_from_link",
        Value(dyn::Function::make("_on_added_from_link", {{"self"}, {"link"}},
                                  [](dyn::Args&) -> Value { throw dyn::RuntimeError("no"); }))},
       {"_on_removed_from_link",
        Value(dyn::Function::make("_on_removed_from_link", {{"self"}, {"link"}},
                                  [](dyn::Args&) -> Value { throw dyn::RuntimeError("no"); }))}});
  Value f = feature(k, "failing");
  EXPECT_THROW(dyn::call_method(l, "add_feature", {f}), dyn::RuntimeError);
  EXPECT_TRUE(dyn::getattr(l, "features").as<dyn::Set>()->contains(f));
  EXPECT_FALSE(dyn::hasattr(a, "failing"));
  // A marker that the removal's walk would overwrite with None. It survives because the throwing
  // hook ends the call first.
  dyn::setattr(a, "failing", Value("kept"));
  EXPECT_THROW(dyn::call_method(l, "remove_feature", {f}), dyn::RuntimeError);
  EXPECT_FALSE(dyn::getattr(l, "features").as<dyn::Set>()->contains(f));
  EXPECT_EQ(text(dyn::getattr(a, "failing")), "kept");
}

TEST_F(LinkFeatures, FeaturesGivenAtConstructionReachTheInterfacesGiven) {
  Value f = with_names("f", dyn::dict({{Value("interfaces"), Value("given")}}));
  // Both interfaces are also on L, and M becomes their link as the later one. The feature reaches
  // a and c because a plain link connects its interfaces before the features are registered; b is
  // on L alone and stays without it.
  Value m = make_link("M", {a, c}, {{"features", dyn::list({f})}});
  EXPECT_TRUE(dyn::getattr(a, "given").is(f));
  EXPECT_TRUE(dyn::getattr(c, "given").is(f));
  EXPECT_FALSE(dyn::hasattr(b, "given"));
  EXPECT_TRUE(dyn::getattr(a, "link").is(m));
  std::vector<Value> found = dyn::iterate(dyn::call_method(m, "find_features"));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(found[0].is(f));
}

TEST_F(LinkFeatures, FindInterfaces) {
  // An interface of another class than a, b and c, so that the filter on cls has something to
  // leave out.
  Value v = interface(VirtualInterface::class_object(), "v", r2);
  dyn::call_method(l, "connect_interface", {v});
  EXPECT_EQ(names(dyn::iterate(dyn::call_method(l, "find_interfaces"))),
            (std::vector<std::string>{"a", "b", "c", "v"}));
  EXPECT_EQ(names(dyn::iterate(dyn::call_method(
                l, "find_interfaces", {}, {{"cls", Value(PhysicalInterface::class_object()->self())}}))),
            (std::vector<std::string>{"a", "b", "c"}));
  // The count cuts the result after the first two matches in connection order.
  EXPECT_EQ(names(dyn::iterate(dyn::call_method(l, "find_interfaces", {}, {{"count", Value(2)}}))),
            (std::vector<std::string>{"a", "b"}));
  // A search without obj_state leaves out inactive objects, so b vanishes from the default result
  // and must be asked for by its state.
  dyn::setattr(b, "obj_state", Value("inactive"));
  EXPECT_EQ(names(dyn::iterate(dyn::call_method(l, "find_interfaces"))),
            (std::vector<std::string>{"a", "c", "v"}));
  EXPECT_EQ(
      names(dyn::iterate(dyn::call_method(l, "find_interfaces", {}, {{"obj_state", Value("inactive")}}))),
      std::vector<std::string>{"b"});
  // A mapping given as candidates reaches the engine as it is: its keys are the candidates.
  Value mapping = dyn::dict({{Value("x"), a}, {Value("y"), c}});
  // The candidates are therefore the texts "x" and "y", which are no interfaces, and nothing
  // matches although the values would.
  EXPECT_EQ(dyn::len(dyn::call_method(l, "find_interfaces", {}, {{"iterable", mapping}})), 0u);
  EXPECT_EQ(names(dyn::iterate(dyn::call_method(l, "find_interfaces", {}, {{"name", Value("c")}}))),
            std::vector<std::string>{"c"});
}

}  // namespace
