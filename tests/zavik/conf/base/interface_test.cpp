/*
 * Covers the interface classes on top of a shared topology fixture that makes devices, links and
 * features and collects warnings. The first tests check which class creation yields, with and
 * without the extended library, and which warning goes with it. The following ones look at the
 * ties between an interface and its device, link and testbed, then at equality, ordering, text
 * form and hooks. The last shows that a loopback interface creates a link for itself. Objects are
 * mostly built through the language's creation path, so arguments are checked as a caller would
 * pass them.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "dyn/re.hpp"
#include "tolvar/datastructures/weaklist.hpp"
#include "tolvar/topology/exceptions.hpp"
#include "zavik/conf/base/topology_fixture.hpp"

namespace {

using namespace topo;
using dyn::None;
using tolvar::datastructures::WeakList;

using InterfaceTest = Topology;

// The tests append the text of the import or lookup error to this prefix and compare the whole
// message, so the trailing space after the colon matters.
const std::string kInterfaceWarning =
    "Community-based Zavik version not available; Extended Interface functionality will not be available: ";

const std::string kLinksDeprecated =
    "Starting v2.2.0, 'links' is deprecated from the interface Zavik object. Use 'link' instead.";

// Looks the class up by name in the imported module, so a class that is not exported under that
// name fails here.
dyn::Class* cls_of(const char* name) {
  return dyn::getattr(Value(dyn::import_module("zavik.conf.base.interface")), name).as<dyn::Class>();
}

TEST_F(InterfaceTest, PlainBaseInterfaceWarnsWithoutTheLibrary) {
  Value r1 = device("R1");
  std::size_t before = warned().size();  // the device warned for itself
  Value i = interface(BaseInterface::class_object(), "eth0", r1);
  EXPECT_EQ(dyn::type_of(i), BaseInterface::class_object());
  std::vector<std::string> after = warned();
  // Exactly one new warning is allowed, and it is the last one collected, since the device's own
  // came earlier.
  ASSERT_EQ(after.size(), before + 1);
  EXPECT_EQ(after.back(), kInterfaceWarning + "No module named 'zavik.libs.conf'");
  // Initialised: named, aliased and attached.
  EXPECT_EQ(text(dyn::getattr(i, "alias")), "eth0");
  EXPECT_TRUE(dyn::getattr(i, "device").is(r1));
  EXPECT_TRUE(dyn::getitem(dyn::getattr(r1, "interfaces"), Value("eth0")).is(i));
}

TEST_F(InterfaceTest, LibraryInterfaceReplacesThePlainOne) {
  int inits = 0;
  dyn::Class* lib = counting_subclass("Interface", BaseInterface::class_object(), &inits);
  FakeLibrary library("interface", "Interface", Value(lib->self()));
  // Creation is asked for the base class but returns an instance of the library's class. The count
  // of 1 guards against initialising the object once as the library class and again as the base.
  Value i = BaseInterface::create(BaseInterface::class_object(), {Value("eth0")}, {{"os", Value("merun")}});
  EXPECT_EQ(dyn::type_of(i), lib);
  EXPECT_EQ(inits, 1);
  EXPECT_TRUE(warned().empty());
  EXPECT_EQ(text(dyn::getattr(i, "os")), "merun");
}

TEST_F(InterfaceTest, LibraryWithoutInterfaceWarnsWithTheLookupError) {
  // The library module exists here but has no Interface, so the import succeeds and the attribute
  // lookup fails. Creation falls back to the plain class, and the warning carries the lookup
  // error's text.
  FakeLibrary library("interface", "Interface", std::nullopt);
  Value i = BaseInterface::create(BaseInterface::class_object(), {Value("eth0")});
  EXPECT_EQ(dyn::type_of(i), BaseInterface::class_object());
  EXPECT_EQ(warned(),
            std::vector<std::string>{kInterfaceWarning +
                                     missing_attribute_text("zavik.libs.conf.interface", "Interface")});
}

TEST_F(InterfaceTest, SubclassesNeverConsultTheLibrary) {
  Value r1 = device("R1");
  std::size_t before = warned().size();
  bool loaded = false;
  // The loader sets the flag if anything imports the package, which is how the test sees that
  // subclasses leave it alone. It refers to a local variable, so the module must be forgotten
  // before the test returns.
  dyn::register_module({"zavik.libs", true, [&](dyn::Module&) { loaded = true; }});
  for (const char* name : {"PhysicalInterface", "VirtualInterface", "PseudoInterface", "LoopbackInterface"}) {
    // All four interfaces attach to the same device, which refuses a second interface of the same
    // name, so each name is made distinct by its class.
    Value i = interface(cls_of(name), std::string("x-") + name, r1);
    EXPECT_EQ(dyn::type_of(i)->name(), name);
  }
  dyn::forget_modules("zavik.libs");
  EXPECT_FALSE(loaded);
  EXPECT_EQ(warned().size(), before);
  // The class tree.
  EXPECT_TRUE(cls_of("PseudoInterface")->is_subclass_of(cls_of("VirtualInterface")));
  EXPECT_TRUE(cls_of("LoopbackInterface")->is_subclass_of(cls_of("VirtualInterface")));
  EXPECT_FALSE(cls_of("PhysicalInterface")->is_subclass_of(cls_of("VirtualInterface")));
}

TEST_F(InterfaceTest, AliasDefaultsToTheName) {
  struct Case {
    Value alias;
    std::string expected;
  };
  // An empty alias is treated like an absent one: None and "" both give "eth0", and "uplink" is
  // kept.
  for (const Case& c : {Case{None, "eth0"}, Case{Value(""), "eth0"}, Case{Value("uplink"), "uplink"}}) {
    Value i = BaseInterface::create(PhysicalInterface::class_object(), {Value("eth0")}, {{"alias", c.alias}});
    EXPECT_EQ(text(dyn::getattr(i, "alias")), c.expected) << dyn::repr(c.alias);
  }
}

TEST_F(InterfaceTest, AttachingToTheDevice) {
  Value tb = testbed();
  Value r1 = device("R1");
  dyn::call_method(tb, "add_device", {r1});
  Value attached = physical("eth0", r1);
  // With attach false the interface knows its device, and through it the testbed, but the device
  // does not list the interface.
  Value known = physical("eth1", r1, {{"attach", Value(false)}});
  Value alone = BaseInterface::create(PhysicalInterface::class_object(), {Value("eth2")});
  Value held = dyn::getattr(r1, "interfaces");
  EXPECT_TRUE(dyn::contains(held, Value("eth0")));
  EXPECT_FALSE(dyn::contains(held, Value("eth1")));
  EXPECT_TRUE(dyn::getattr(known, "device").is(r1));
  EXPECT_TRUE(dyn::getattr(known, "testbed").is(tb));
  EXPECT_TRUE(dyn::getattr(attached, "testbed").is(tb));
  EXPECT_TRUE(dyn::getattr(alone, "device").is_none());
  EXPECT_TRUE(dyn::getattr(alone, "testbed").is_none());
  // The testbed is derived from the device and cannot be assigned, even with the value it already
  // has.
  EXPECT_THROW(dyn::setattr(attached, "testbed", tb), dyn::AttributeError);
  // Attaching a second interface of the same name is the device's error.
  EXPECT_THROW(physical("eth0", r1), tolvar::topology::DuplicateInterfaceError);
  // Removal from the device clears the device and keeps the link.
  Value l = make_link("L", {attached});
  dyn::call_method(r1, "remove_interface", {attached});
  EXPECT_TRUE(dyn::getattr(attached, "device").is_none());
  EXPECT_TRUE(dyn::getattr(attached, "link").is(l));
}

TEST_F(InterfaceTest, CreationArguments) {
  Value r1 = device("R1");
  Value l1 = make_link("L1", {}), l2 = make_link("L2", {});
  Value f1 = feature(recording_interface_feature(), "f1"), f2 = feature(recording_interface_feature(), "f2");
  // name, type, device, links, features, alias, attach, then positional extras that are ignored.
  Value i = BaseInterface::create(PhysicalInterface::class_object(),
                                  {Value("eth0"), Value("ethernet"), r1, dyn::list({l1, l2}),
                                   dyn::list({f2, f1}), Value("up"), Value(true), Value("ignored")},
                                  {{"ipv4", Value("192.0.2.1/24")}});
  EXPECT_EQ(text(dyn::getattr(i, "type")), "ethernet");
  EXPECT_EQ(text(dyn::getattr(i, "alias")), "up");
  EXPECT_EQ(text(dyn::getattr(i, "ipv4")), "192.0.2.1/24");
  EXPECT_TRUE(dyn::getattr(i, "link").is(l2));  // connected to each, the last one named
  EXPECT_TRUE(dyn::getattr(l1, "interfaces").as<WeakList>()->contains(i));
  EXPECT_TRUE(dyn::getattr(l2, "interfaces").as<WeakList>()->contains(i));
  EXPECT_EQ(notifications(), (std::vector<std::string>{"f2:_on_added_from_interface:eth0",
                                                       "f1:_on_added_from_interface:eth0"}));
  EXPECT_TRUE(dyn::getattr(i, "vrf").is_none());
  EXPECT_EQ(text(dyn::getattr(i, "obj_state")), "active");
  EXPECT_EQ(dyn::len(dyn::getattr(i, "aliases")), 0u);
  // The same link twice: the link's error, after the device recorded the interface.
  EXPECT_THROW(physical("eth1", r1, {{"links", dyn::list({l1, l1})}}),
               tolvar::topology::DuplicateInterfaceConnectionError);
  // The failure does not undo the attachment made before it, so eth1 stays on the device although
  // creation raised.
  EXPECT_TRUE(dyn::contains(dyn::getattr(r1, "interfaces"), Value("eth1")));
  EXPECT_THROW(BaseInterface::create(PhysicalInterface::class_object(), {}), dyn::TypeError);
}

TEST_F(InterfaceTest, OwnContainersPerInterface) {
  // A container shared as a default value would let a change on one interface show up on another,
  // so identity is compared here and not content.
  Value a = physical("a", Value()), b = physical("b", Value());
  for (const char* name : {"aliases", "features"})
    EXPECT_FALSE(dyn::getattr(a, name).is(dyn::getattr(b, name))) << name;
}

TEST_F(InterfaceTest, LinksIsDeprecated) {
  Value r1 = device("R1");
  Value i = physical("eth0", r1);
  // Counts deprecation warnings alone, so that what the device or other objects warned about does
  // not disturb the numbers.
  auto deprecations = [&] { return warned(dyn::DeprecationWarning::class_object()); };
  Value none = dyn::getattr(i, "links");
  ASSERT_TRUE(none.as<WeakList>());
  EXPECT_EQ(dyn::len(none), 0u);
  EXPECT_EQ(deprecations(), std::vector<std::string>{kLinksDeprecated});
  Value l = make_link("L", {i});
  // Reading warns each time and not just once, so this second read brings the count to 2. The
  // assignments further down must leave it there.
  Value one = dyn::getattr(i, "links");
  ASSERT_EQ(dyn::len(one), 1u);
  EXPECT_TRUE(dyn::iterate(one)[0].is(l));
  EXPECT_EQ(deprecations().size(), 2u);
  // Setting: an absent or empty value is ignored; a present one becomes the link. No warning.
  Value other = make_link("M", {});
  for (Value ignored : {Value(), dyn::list({}), Value("")}) {
    dyn::setattr(i, "links", ignored);
    EXPECT_TRUE(dyn::getattr(i, "link").is(l)) << dyn::repr(ignored);
  }
  dyn::setattr(i, "links", other);
  EXPECT_TRUE(dyn::getattr(i, "link").is(other));
  EXPECT_EQ(deprecations().size(), 2u);
}

TEST_F(InterfaceTest, EqualityAndHashByNameAndDevice) {
  Value tb = testbed();
  Value r1 = device("R1"), r2 = device("R2"), r1_twin = device("R1");
  dyn::call_method(tb, "add_device", {r1});
  Value a = physical("eth0", r1);
  // This interface has the same name and device as a, so it must be left unattached; attaching it
  // would raise the duplicate error.
  Value a_virtual = interface(VirtualInterface::class_object(), "eth0", r1, {{"attach", Value(false)}});
  Value on_r2 = physical("eth0", r2);
  // The twin device is also named R1 but belongs to no testbed, while r1 was added to one. The
  // devices therefore differ, and so do their interfaces.
  Value on_twin = physical("eth0", r1_twin);
  Value free1 = physical("eth0", Value()), free2 = physical("eth0", Value());
  struct Case {
    const char* name;
    Value x, y;
    bool equal;
  };
  for (const Case& c :
       {Case{"other class, same device", a, a_virtual, true}, Case{"other device", a, on_r2, false},
        Case{"same-named device of no testbed", a, on_twin, false},
        Case{"both without device", free1, free2, true}, Case{"with and without device", a, free1, false}}) {
    EXPECT_EQ(c.x == c.y, c.equal) << c.name;
    EXPECT_EQ(c.y == c.x, c.equal) << c.name;
    // The hashes agree even for the unequal pairs, because the device takes no part in them. That
    // keeps the rule that equal interfaces hash alike, at the price of collisions between devices.
    EXPECT_EQ(dyn::hash(c.x), dyn::hash(c.y)) << c.name;  // the name alone
  }
  // Equality with a foreign type is just false, but ordering has no answer and raises, also when
  // the method is called directly.
  for (Value other : {Value("eth0"), Value(0), Value()}) {
    EXPECT_FALSE(a == other);
    EXPECT_THROW(dyn::less(a, other), dyn::TypeError);
    EXPECT_THROW(dyn::call_method(a, "__ge__", {other}), dyn::TypeError);
  }
}

TEST_F(InterfaceTest, OrderingByDeviceThenName) {
  Value tb = testbed();
  Value r1 = device("R1"), r2 = device("R2");
  // r2 joins the testbed before r1, so the expected order cannot come from the order of joining.
  dyn::call_method(tb, "add_device", {r2});
  dyn::call_method(tb, "add_device", {r1});
  std::vector<Value> made = {physical("a", r2), physical("z", r1), physical("b", r1), physical("a", r1)};
  std::vector<Value> sorted = made;
  // The device is compared first: R2/a goes last although "a" is the lowest name. Within R1 the
  // names decide, turning z, b, a into a, b, z.
  std::sort(sorted.begin(), sorted.end(), [](const Value& x, const Value& y) { return dyn::less(x, y); });
  std::vector<std::string> order;
  for (const Value& i : sorted)
    order.push_back(text(dyn::getattr(dyn::getattr(i, "device"), "name")) + "/" +
                    text(dyn::getattr(i, "name")));
  EXPECT_EQ(order, (std::vector<std::string>{"R1/a", "R1/b", "R1/z", "R2/a"}));
  // Neither interface has a device, so the names alone settle the order. The derived comparisons
  // must agree with less, including x >= x for equal operands.
  Value x = physical("x", Value()), y = physical("y", Value());
  EXPECT_TRUE(dyn::less(x, y));
  EXPECT_FALSE(dyn::less(y, x));
  EXPECT_TRUE(dyn::derived_less_equal(x, y));
  EXPECT_FALSE(dyn::derived_greater(x, y));
  EXPECT_TRUE(dyn::derived_greater_equal(x, x));
  EXPECT_TRUE(dyn::call_method(y, "__gt__", {x}).as_bool());
  EXPECT_TRUE(dyn::call_method(x, "__le__", {x}).as_bool());
}

TEST_F(InterfaceTest, TextForm) {
  Value r1 = device("R1");
  Value i = physical("ethernet3/3", r1);
  EXPECT_TRUE(
      dyn::re::fullmatch(R"(<PhysicalInterface object 'ethernet3/3' on 'R1' at 0x[0-9a-f]+>)", dyn::repr(i)))
      << dyn::repr(i);
  // The name is quoted as the language does it: one that contains a single quote is put in double
  // quotes and not escaped.
  std::string quoted = dyn::repr(physical("it's", r1));
  EXPECT_NE(quoted.find(R"(object "it's" on 'R1')"), std::string::npos) << quoted;
  // Without a device there is nothing to name after "on", so the text falls back to the general
  // form with the full module path.
  Value alone = interface(PseudoInterface::class_object(), "p0", Value());
  EXPECT_TRUE(dyn::re::fullmatch(R"(<zavik\.conf\.base\.interface\.PseudoInterface object at 0x[0-9a-f]+>)",
                                 dyn::repr(alone)))
      << dyn::repr(alone);
}

TEST_F(InterfaceTest, ConfigurationTextsAreEmpty) {
  Value i = physical("eth0", Value());
  for (const char* op : {"build_config", "build_unconfig"}) {
    EXPECT_EQ(text(dyn::call_method(i, op)), "") << op;
    EXPECT_EQ(text(dyn::call_method(i, op, {}, {{"apply", Value(false)}, {"attributes", dyn::dict({})}})), "")
        << op;
    // The options are keyword-only, so a positional argument is refused even though the method
    // ignores what it is given.
    EXPECT_THROW(dyn::call_method(i, op, {Value(1)}), dyn::TypeError) << op;
  }
}

TEST_F(InterfaceTest, Hooks) {
  Value r1 = device("R1");
  Value i = physical("eth0", Value());
  // The hook records the device on the interface and nothing more; listing the interface is the
  // device's part, so it stays absent from r1's interfaces.
  EXPECT_TRUE(dyn::call_method(i, "_on_added_from_device", {r1}).is_none());
  EXPECT_TRUE(dyn::getattr(i, "device").is(r1));
  EXPECT_FALSE(dyn::contains(dyn::getattr(r1, "interfaces"), Value("eth0")));
  // The removal hook accepts extra positional and keyword arguments and still returns None.
  EXPECT_TRUE(
      dyn::call_method(i, "_on_removed_from_device", {r1, Value(2)}, {{"why", Value("x")}}).is_none());
  EXPECT_TRUE(dyn::getattr(i, "device").is_none());
  Value l = make_link("L", {});
  for (const char* hook : {"_on_added_from_link", "_on_removed_from_link"}) {
    EXPECT_TRUE(dyn::call_method(i, hook, {l}).is_none()) << hook;
    // The hooks called by a link leave the link attribute as it was, here None, even though a real
    // link was passed.
    EXPECT_TRUE(dyn::getattr(i, "link").is_none()) << hook;
  }
}

TEST_F(InterfaceTest, LoopbackMakesItsOwnLink) {
  Value tb = testbed();
  Value r1 = device("R1"), r2 = device("R2");
  dyn::call_method(tb, "add_device", {r1});
  std::size_t before = warned().size();
  struct Case {
    Value dev;
    Value expected_testbed;
  };
  // r1 is in a testbed and r2 in none, so the loopback's own link must report tb in the first case
  // and None in the second.
  for (const Case& c : {Case{r1, tb}, Case{r2, Value()}}) {
    Value lo = interface(LoopbackInterface::class_object(), "Loopback0", c.dev);
    Value lk = dyn::getattr(lo, "_link");
    EXPECT_EQ(dyn::type_of(lk), LoopbackLink::class_object());
    // The link's name joins device and interface, for example "R1:Loopback0", so loopbacks of the
    // same name on two devices get different link names.
    EXPECT_EQ(text(dyn::getattr(lk, "name")), text(dyn::getattr(c.dev, "name")) + ":Loopback0");
    EXPECT_TRUE(dyn::getattr(lo, "link").is(lk));
    std::vector<Value> held = dyn::iterate(dyn::getattr(lk, "interfaces"));
    ASSERT_EQ(held.size(), 1u);
    EXPECT_TRUE(held[0].is(lo));
    EXPECT_TRUE(dyn::getattr(lk, "_testbed").is(c.expected_testbed));
    // On a link the testbed is a method, so it is called here, and it must return what the private
    // attribute holds.
    EXPECT_TRUE(dyn::call_method(lk, "testbed").is(c.expected_testbed));
  }
  // Neither the loopback interfaces nor the links they create may add a warning.
  EXPECT_EQ(warned().size(), before);
  // Unattached but given its device: the link is still named after it.
  Value known = interface(LoopbackInterface::class_object(), "Loopback1", r1, {{"attach", Value(false)}});
  EXPECT_EQ(text(dyn::getattr(dyn::getattr(known, "_link"), "name")), "R1:Loopback1");
  // Without a device there is no name for the link.
  EXPECT_THROW(interface(LoopbackInterface::class_object(), "Loopback2", Value()), dyn::AttributeError);
}

}  // namespace
