/*
 * Checks how testbeds, devices, interfaces, links and features behave together, mostly by looking
 * attributes and methods up by name through the dyn object layer. The plain tests use the shared
 * fixture directly, under the alias TestbedTest, and build what they need. Lab adds a small fixed
 * network on top of that fixture, and Tracing adds a search through captured log records to Lab.
 * State is carried by the objects themselves and by the fixture's lists of warnings and
 * notifications, which grow within a test, so the order of steps in a test matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>

#include "dyn/logging.hpp"
#include "tolvar/datastructures/topologydict.hpp"
#include "tolvar/topology/exceptions.hpp"
#include "zavik/conf/base/topology_fixture.hpp"
#include "zavik/conf/base/utils.hpp"

namespace {

using namespace topo;
using dyn::None;

using TestbedTest = Topology;

// The tests append the text of the import or lookup error to this prefix and compare the whole
// string, so the colon and trailing space count.
const std::string kTestbedWarning =
    "Community-based Zavik version not available; Extended Testbed functionality will not be available: ";

// Keeps the order of iteration, so an expectation on this result also asserts the order; use
// sorted_names where the order is not part of the check.
std::vector<std::string> names(const Value& objects) {
  std::vector<std::string> out;
  for (const Value& o : dyn::iterate(objects)) out.push_back(text(dyn::getattr(o, "name")));
  return out;
}

// Sorting is by character code, so capitals come before small letters and a prefix before its
// extensions: R1, R1:Loopback0, R2, V, a. Expected lists must be written in that order.
std::vector<std::string> sorted_names(const Value& objects) {
  std::vector<std::string> out = names(objects);
  std::sort(out.begin(), out.end());
  return out;
}

// The names of the testbed's devices, in the container's order.
std::vector<std::string> device_names(const Value& tb) {
  std::vector<std::string> out;
  for (const Value& d : dyn::getattr(tb, "devices").as<tolvar::datastructures::TopologyDict>()->values())
    out.push_back(text(dyn::getattr(d, "name")));
  return out;
}

// Compares exact types rather than using isinstance, so a cache of a derived class would not pass.
void expect_caches(const Value& tb) {
  EXPECT_EQ(dyn::type_of(dyn::getattr(tb, "ipv4_cache")), IPv4InterfaceCache::class_object());
  EXPECT_EQ(dyn::type_of(dyn::getattr(tb, "ipv6_cache")), IPv6InterfaceCache::class_object());
  EXPECT_EQ(dyn::type_of(dyn::getattr(tb, "mac_cache")), MACCache::class_object());
}

// --- creation and construction ----------------------------------------------------------------

TEST_F(TestbedTest, PlainTestbedWarnsWithoutTheLibrary) {
  // No fake library is set up here, so creation fails to import the library module and falls back
  // to the plain class with one warning.
  Value tb = testbed("lab");
  EXPECT_EQ(dyn::type_of(tb), Testbed::class_object());
  EXPECT_EQ(warned(), std::vector<std::string>{kTestbedWarning + "No module named 'zavik.libs.conf'"});
  EXPECT_EQ(text(dyn::getattr(tb, "name")), "lab");
  EXPECT_TRUE(dyn::getattr(tb, "testbed").is(tb));
  expect_caches(tb);
  EXPECT_EQ(dyn::len(dyn::getattr(tb, "devices")), 0u);
  // A second creation must warn again: the message is given per testbed, not once per process, and
  // warned() keeps the first one too.
  testbed("again");
  EXPECT_EQ(warned().size(), 2u);
  EXPECT_EQ(text(dyn::getattr(dyn::import_module("zavik.conf.base.testbed")->get("logger"), "name")),
            "zavik.conf.base.testbed");
}

TEST_F(TestbedTest, LibraryWithoutTestbedClassWarnsWithTheLookupError) {
  // With nullopt the module can be imported but has no Testbed in it. The fallback is the same as
  // for a missing module, but the warning ends with the attribute error.
  FakeLibrary library("testbed", "Testbed", std::nullopt);
  Value tb = testbed("lab");
  EXPECT_EQ(dyn::type_of(tb), Testbed::class_object());
  EXPECT_EQ(warned(), std::vector<std::string>{kTestbedWarning +
                                               missing_attribute_text("zavik.libs.conf.testbed", "Testbed")});
  expect_caches(tb);
}

TEST_F(TestbedTest, LibraryClassIsUsedAndInitialisedOnce) {
  // Counted by the library class's initialiser. Exactly one run is expected, although creation is
  // asked of Testbed and ends up with an object of another class.
  int inits = 0;
  dyn::Class* lib = counting_subclass("Testbed", Testbed::class_object(), &inits);
  FakeLibrary library("testbed", "Testbed", Value(lib->self()));
  Value r1 = device("R1");
  // Taken after R1 exists, so warnings from creating the device are not counted against the
  // testbed.
  std::size_t before = warned().size();
  Value tb = testbed("lab", {{"devices", dyn::list({r1})}});
  EXPECT_EQ(dyn::type_of(tb), lib);
  EXPECT_TRUE(dyn::isinstance(tb, Testbed::class_object()));
  EXPECT_EQ(inits, 1);
  EXPECT_EQ(warned().size(), before);
  EXPECT_TRUE(dyn::getattr(r1, "testbed").is(tb));
  EXPECT_EQ(text(dyn::getattr(tb, "name")), "lab");
}

TEST_F(TestbedTest, LibraryClassThatIsTestbedItselfIsAPlainCreation) {
  // Here the class found in the library is the very class being created. That has to end in an
  // ordinary testbed, with no warning and no further redirection.
  FakeLibrary library("testbed", "Testbed", Value(Testbed::class_object()->self()));
  Value tb = testbed("lab");
  EXPECT_EQ(dyn::type_of(tb), Testbed::class_object());
  EXPECT_TRUE(warned().empty());
}

TEST_F(TestbedTest, SubclassNeverLoadsTheLibrary) {
  bool loaded = false;
  // The loader only sets a flag, so an import attempt shows up even if it leaves no warning.
  dyn::register_module({"zavik.libs", true, [&](dyn::Module&) { loaded = true; }});
  dyn::Class* mine = dyn::Class::make("MyTestbed", {Testbed::class_object()});
  Value tb = dyn::call(Value(mine->self()), {Value("lab")});
  // The registered loader refers to the local flag, so it has to be dropped before the test
  // returns; a later import would otherwise write to a variable that is gone.
  dyn::forget_modules("zavik.libs");
  EXPECT_FALSE(loaded);
  EXPECT_TRUE(warned().empty());
  expect_caches(tb);
}

TEST_F(TestbedTest, ConstructionArguments) {
  // R1 is handed to a testbed in two of the blocks below, the second time after the first block's
  // handle has gone out of scope. Its testbed attribute must then name the later one.
  Value r1 = device("R1"), r2 = device("R2");
  {
    SCOPED_TRACE("three positional arguments");
    // Devices are the third positional argument; the second is skipped with None. A fourth is
    // refused with a TypeError.
    Value tb = Testbed::create({Value("lab"), None, dyn::list({r1})});
    EXPECT_EQ(text(dyn::getattr(tb, "name")), "lab");
    EXPECT_EQ(device_names(tb), std::vector<std::string>{"R1"});
    EXPECT_THROW(Testbed::create({Value("lab"), None, None, None}), dyn::TypeError);
  }
  {
    SCOPED_TRACE("two devices, in order");
    // R2 is given before R1, so the check fails if devices are ever put in name order. A tuple is
    // accepted as well as a list.
    Value tb = testbed("lab", {{"devices", dyn::tuple({r2, r1})}});
    EXPECT_EQ(device_names(tb), (std::vector<std::string>{"R2", "R1"}));
    EXPECT_TRUE(dyn::getattr(r1, "testbed").is(tb));
    EXPECT_TRUE(dyn::getattr(r2, "testbed").is(tb));
  }
  // A None value and an empty list must both give an empty device container, and the caches must
  // be set up all the same.
  for (Value nothing : {Value(), dyn::list({})}) {
    SCOPED_TRACE("no devices: " + dyn::repr(nothing));
    Value tb = testbed("lab", {{"devices", nothing}});
    EXPECT_EQ(dyn::len(dyn::getattr(tb, "devices")), 0u);
    expect_caches(tb);
  }
  {
    SCOPED_TRACE("links are not used; further named arguments reach the framework");
    Value l = make_link("L", {});
    // Kept in a variable because the check below is for identity: the testbed must hold this same
    // dict, not an equal copy.
    Value servers = dyn::dict({{Value("tftp"), dyn::dict({})}});
    Value tb = testbed("lab", {{"links", dyn::list({l})}, {"servers", servers}, {"site", Value("x")}});
    EXPECT_EQ(dyn::len(dyn::getattr(tb, "links")), 0u);
    EXPECT_TRUE(dyn::getattr(tb, "servers").is(servers));
    EXPECT_EQ(text(dyn::getattr(tb, "site")), "x");
  }
  {
    SCOPED_TRACE("no name");
    Value tb = Testbed::create();
    EXPECT_TRUE(dyn::getattr(tb, "name").is_none());
  }
}

TEST_F(TestbedTest, FailingAddLeavesTheEarlierDevices) {
  // Two separate devices with the same name, so the first is added and the second is refused as a
  // duplicate.
  Value first = device("R1"), clash = device("R1");
  // A testbed class that lets the test keep the object whose construction fails.
  Value kept;
  auto init = dyn::Function::raw("__init__", [&kept](dyn::Args& args, dyn::Kwargs& kwargs) {
    // Self is stored before the real initialiser runs, because that call throws and the caller
    // never receives the object.
    kept = args.at(0);
    return dyn::call(*Testbed::class_object()->lookup("__init__"), args, kwargs);
  });
  dyn::Class* keeping =
      dyn::Class::make("KeepingTestbed", {Testbed::class_object()}, "__main__", {{"__init__", Value(init)}});
  try {
    dyn::call(Value(keeping->self()), {Value("lab")}, {{"devices", dyn::list({first, clash})}});
    ADD_FAILURE() << "no error";
  } catch (const tolvar::topology::DuplicateDeviceError& e) {
    EXPECT_EQ(e.text(), "Device 'R1' is already in testbed 'lab'");
  }
  // The class can outlive the test, and its initialiser refers to the local kept. Clearing the
  // member makes sure it cannot be called after that variable is gone.
  keeping->set_member("__init__", None);
  ASSERT_FALSE(kept.is_none());
  // Nothing is rolled back: R1 stays in the container and points to the half-built testbed, while
  // the refused device has no testbed. The caches exist too, so they must be set up before devices
  // are added.
  Value held = dyn::getattr(kept, "devices");
  EXPECT_EQ(dyn::len(held), 1u);
  EXPECT_TRUE(dyn::getitem(held, Value("R1")).is(first));
  EXPECT_TRUE(dyn::getattr(first, "testbed").is(kept));
  EXPECT_TRUE(dyn::getattr(clash, "testbed").is_none());
  expect_caches(kept);
}

// --- activation -------------------------------------------------------------------------------

// R1{a, b}, R2{c, d}; L1(a, c), L2(b, d).
class Lab : public Topology {
 protected:
  // The order is fixed by what each step needs: the base fixture first, then the testbed, the
  // devices, the interfaces placed on those devices, and last the links, which join existing
  // interfaces.
  void SetUp() override {
    Topology::SetUp();
    tb = testbed();
    for (const char* name : {"R1", "R2"}) {
      Value d = device(name);
      dyn::call_method(tb, "add_device", {d});
      obj[name] = d;
    }
    for (auto [name, dev] :
         std::vector<std::pair<const char*, const char*>>{{"a", "R1"}, {"b", "R1"}, {"c", "R2"}, {"d", "R2"}})
      obj[name] = physical(name, obj[dev]);
    obj["L1"] = make_link("L1", {obj["a"], obj["c"]}, {{"testbed", tb}});
    obj["L2"] = make_link("L2", {obj["b"], obj["d"]}, {{"testbed", tb}});
  }

  // Builds the mapping that set_active_interfaces reads through its values. Keys are running
  // numbers, so a name given twice stays in twice: a, a, c becomes 0, 1 and 2. A misspelt name
  // does not fail here but adds an empty entry to obj.
  Value chosen(const std::vector<std::string>& which) {
    auto d = dyn::Dict::make();
    int key = 0;
    for (const std::string& n : which) d->set(Value(key++), obj[n]);
    return Value(d);
  }

  // The names of the lab's objects in each state.
  std::pair<std::string, std::string> states() {
    // Names are joined by single spaces in the fixed order of the loop below, so expected strings
    // must follow it. Any state other than active is counted as inactive.
    std::string active, inactive;
    for (const char* n : {"R1", "R2", "a", "b", "c", "d", "L1", "L2"}) {
      std::string& into = text(dyn::getattr(obj[n], "obj_state")) == "active" ? active : inactive;
      into += into.empty() ? n : std::string(" ") + n;
    }
    return {active, inactive};
  }

  Value tb;
  // Looked up with the subscript operator, which inserts an empty value for an unknown name.
  std::map<std::string, Value> obj;
};

// All cases run on the same network without a reset, so each one also proves that a call replaces
// the selection left by the case before it.
TEST_F(Lab, SetActiveInterfaces) {
  struct Case {
    std::vector<std::vector<std::string>> calls;
    std::string active, inactive;
  };
  // Choosing a and c marks them, their devices R1 and R2, and L1, which joins them. With a alone,
  // L1 stays inactive because c is not chosen. Choosing the link L1 brings in its interfaces and
  // their devices, but choosing the device R2 does not bring in c or d. An empty selection is
  // still one call and makes everything inactive.
  std::vector<Case> cases = {
      {{{"a", "c"}}, "R1 R2 a c L1", "b d L2"},
      {{{"a"}}, "R1 a", "R2 b c d L1 L2"},
      {{{"L1"}}, "R1 R2 a c L1", "b d L2"},
      {{{}}, "", "R1 R2 a b c d L1 L2"},
      {{{"a", "c"}, {"b"}}, "R1 b", "R2 a c d L1 L2"},
      {{{"a", "a", "c", "c"}}, "R1 R2 a c L1", "b d L2"},
      {{{"R2"}}, "R2", "R1 a b c d L1 L2"},
  };
  for (const auto& c : cases) {
    // The calls of a case follow each other and the states are read only after the last. After a
    // and c, then b, only R1 and b are active: the selections do not add up.
    for (const auto& call : c.calls)
      EXPECT_TRUE(dyn::call_method(tb, "set_active_interfaces", {chosen(call)}).is_none());
    auto [active, inactive] = states();
    EXPECT_EQ(active, c.active) << "then " << c.inactive;
    EXPECT_EQ(inactive, c.inactive);
  }
}

TEST_F(Lab, LinkWithThreeInterfaces) {
  Value e = physical("e", obj["R2"]);
  // Interfaces a and c now belong to both L1 and W, and e is the third end of W.
  Value wide = make_link("W", {obj["a"], obj["c"], e}, {{"testbed", tb}});
  // Two of the three ends are enough to make W active, although e is not chosen. With a and d
  // below, only one end of W is chosen and the link goes inactive.
  dyn::call_method(tb, "set_active_interfaces", {chosen({"a", "c"})});
  EXPECT_EQ(text(dyn::getattr(wide, "obj_state")), "active");
  dyn::call_method(tb, "set_active_interfaces", {chosen({"a", "d"})});
  EXPECT_EQ(text(dyn::getattr(wide, "obj_state")), "inactive");
  EXPECT_EQ(text(dyn::getattr(e, "obj_state")), "inactive");
}

TEST_F(Lab, SetActiveInterfacesFailures) {
  // Without `values`: nothing is marked.
  EXPECT_THROW(dyn::call_method(tb, "set_active_interfaces", {dyn::list({obj["a"]})}), dyn::AttributeError);
  // An empty inactive list shows that the failed call ended before it deactivated anything; the
  // rest of the network would otherwise be listed here.
  EXPECT_EQ(states().second, "");
  // Any object with `values` will do.
  dyn::Class* k = dyn::Class::make("Chosen", {dyn::Object::class_object()});
  // The function below captures this copy by value, so it does not depend on the fixture.
  Value a = obj["a"];
  k->set_member("values",
                Value(dyn::Function::make("values", {{"self"}}, [a](dyn::Args&) { return dyn::list({a}); })));
  dyn::call_method(tb, "set_active_interfaces", {dyn::call(Value(k->self()))});
  k->set_member("values", None);  // the class outlives the test: let go of the interface
  EXPECT_EQ(states().first, "R1 a");
  // A chosen interface without a device: marking None fails, what was marked stays.
  Value stray = physical("stray", None);
  // Set to inactive first, so that finding it active after the failed call proves that the
  // interface was marked before its missing device caused the error.
  dyn::setattr(stray, "obj_state", Value("inactive"));
  EXPECT_THROW(dyn::call_method(tb, "set_active_interfaces", {dyn::dict({{Value(0), stray}})}),
               dyn::AttributeError);
  EXPECT_EQ(text(dyn::getattr(stray, "obj_state")), "active");
  // R1 and a were not chosen in the failed call, yet they keep their state. The chosen objects are
  // marked first, and the error comes before the others are made inactive.
  EXPECT_EQ(states().first, "R1 a");
}

TEST_F(Lab, ObjectInstances) {
  // V hangs on interface a only and is given no testbed, so finding it below depends on following
  // a's links.
  Value v = Link::create(VirtualLink::class_object(), {Value("V")}, {{"interfaces", dyn::list({obj["a"]})}});
  Value lo = interface(LoopbackInterface::class_object(), "Loopback0", obj["R1"]);
  // R9, its interface x and the link X are never added to the lab testbed, so none of them may
  // appear in the results.
  Value r9 = device("R9");
  Value elsewhere = make_link("X", {physical("x", r9)});
  // Without a second argument the option is left out of the call entirely, which tests the
  // method's own default rather than an explicit true.
  auto of = [&](dyn::Class* cls, std::optional<bool> subclasses = std::nullopt) {
    dyn::Kwargs kw;
    if (subclasses) kw.set("subclasses", Value(*subclasses));
    return sorted_names(dyn::call_method(tb, "object_instances", {Value(cls->self())}, kw));
  };
  // By default, subclasses count, which brings in the virtual link V and the loopback's own link
  // R1:Loopback0. With false, only objects whose class is exactly Link remain.
  EXPECT_EQ(of(Link::class_object()), (std::vector<std::string>{"L1", "L2", "R1:Loopback0", "V"}));
  EXPECT_EQ(of(Link::class_object(), false), (std::vector<std::string>{"L1", "L2"}));
  EXPECT_EQ(of(Device::class_object()), (std::vector<std::string>{"R1", "R2"}));
  EXPECT_EQ(of(VirtualInterface::class_object()), std::vector<std::string>{"Loopback0"});
  // With no class given, every kind of object is returned, including the testbed itself, here
  // named lab.
  std::vector<std::string> everything = sorted_names(dyn::call_method(tb, "object_instances"));
  EXPECT_EQ(everything, (std::vector<std::string>{"L1", "L2", "Loopback0", "R1", "R1:Loopback0", "R2", "V",
                                                  "a", "b", "c", "d", "lab"}));
  // A number, a string, a class unrelated to Base and the Link of the other topology library. The
  // last shares its short name with an accepted class, so the check must go by class and not by
  // name.
  for (Value refused : {Value(1), Value("Link"), Value(dyn::Object::class_object()->self()),
                        Value(tolvar::topology::Link::class_object()->self())}) {
    try {
      dyn::call_method(tb, "object_instances", {refused});
      ADD_FAILURE() << dyn::repr(refused);
    } catch (const dyn::ValueError& e) {
      EXPECT_EQ(e.text(), dyn::repr(refused) + " is not a subclass of Base");
    }
  }
}

// --- queries ----------------------------------------------------------------------------------

TEST_F(Lab, FindDevicesByStateAndFilters) {
  dyn::setattr(obj["R2"], "obj_state", Value("inactive"));
  dyn::setattr(obj["R1"], "type", Value("router"));
  // Without a state filter only active devices are returned, so R2 is left out until obj_state is
  // asked for explicitly.
  EXPECT_EQ(names(dyn::call_method(tb, "find_devices")), std::vector<std::string>{"R1"});
  EXPECT_EQ(names(dyn::call_method(tb, "find_devices", {}, {{"obj_state", Value("inactive")}})),
            std::vector<std::string>{"R2"});
  EXPECT_EQ(names(dyn::call_method(tb, "find_devices", {}, {{"type", Value("router")}})),
            std::vector<std::string>{"R1"});
  EXPECT_EQ(dyn::len(dyn::call_method(tb, "find_devices", {}, {{"type", Value("switch")}})), 0u);
  dyn::setattr(obj["R2"], "obj_state", Value("active"));
  // A count of None means no limit. With a count of 1, only one of the two active devices comes
  // back.
  EXPECT_EQ(sorted_names(dyn::call_method(tb, "find_devices", {}, {{"count", None}})),
            (std::vector<std::string>{"R1", "R2"}));
  EXPECT_EQ(dyn::len(dyn::call_method(tb, "find_devices", {}, {{"count", Value(1)}})), 1u);
  EXPECT_EQ(sorted_names(dyn::call_method(tb, "find_links")), (std::vector<std::string>{"L1", "L2"}));
  EXPECT_EQ(sorted_names(dyn::call_method(tb, "find_interfaces")),
            (std::vector<std::string>{"a", "b", "c", "d"}));
  // Only the number is checked, not which two of the four interfaces are returned.
  EXPECT_EQ(dyn::len(dyn::call_method(tb, "find_interfaces", {}, {{"count", Value(2)}})), 2u);
  // Attribute of an attribute.
  EXPECT_EQ(sorted_names(dyn::call_method(tb, "find_interfaces", {}, {{"device__name", Value("R2")}})),
            (std::vector<std::string>{"c", "d"}));
}

TEST_F(Lab, MappingCandidates) {
  // The two interfaces sit on different devices, so a query on R1 that returned c cannot have been
  // limited to R1's own.
  Value mapping = dyn::dict({{Value("first"), obj["a"]}, {Value("second"), obj["c"]}});
  // Device and testbed interface queries take the mapping's values, whatever device they are on.
  EXPECT_EQ(sorted_names(dyn::call_method(obj["R1"], "find_interfaces", {}, {{"iterable", mapping}})),
            (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(sorted_names(dyn::call_method(tb, "find_interfaces", {}, {{"iterable", mapping}})),
            (std::vector<std::string>{"a", "c"}));
  Value devices = dyn::dict({{Value(1), obj["R2"]}});
  EXPECT_EQ(names(dyn::call_method(tb, "find_devices", {}, {{"iterable", devices}})),
            std::vector<std::string>{"R2"});
  // The link's query takes the mapping as it is.
  EXPECT_EQ(dyn::len(dyn::call_method(obj["L1"], "find_interfaces", {}, {{"iterable", mapping}})), 0u);
  EXPECT_EQ(names(dyn::call_method(obj["R1"], "find_interfaces")), (std::vector<std::string>{"a", "b"}));
}

TEST_F(Lab, FeatureQueriesAndTheTestbedWideProperties) {
  // This one feature is added to both R1 and R2, while each of the others has a single owner.
  Value shared = feature(recording_device_feature(), "shared");
  Value quiet = feature(recording_device_feature(), "quiet");
  Value fi = feature(recording_interface_feature(), "fi");
  Value fl = feature(recording_link_feature(), "fl");
  EXPECT_EQ(dyn::len(dyn::getattr(tb, "features")), 0u);
  dyn::call_method(obj["R1"], "add_feature", {shared});
  dyn::call_method(obj["R2"], "add_feature", {shared});
  dyn::call_method(obj["R2"], "add_feature", {quiet});
  dyn::call_method(obj["c"], "add_feature", {fi});
  dyn::call_method(obj["L2"], "add_feature", {fl});
  // Five additions give four names, because the result is a set and the feature shared by two
  // devices is held once.
  Value all = dyn::getattr(tb, "features");
  EXPECT_EQ(dyn::type_of(all), dyn::Set::class_object());
  EXPECT_EQ(sorted_names(all), (std::vector<std::string>{"fi", "fl", "quiet", "shared"}));
  // From here on, feature queries skip quiet unless they ask for inactive ones, just as device
  // queries do.
  dyn::setattr(quiet, "obj_state", Value("inactive"));
  EXPECT_EQ(sorted_names(dyn::call_method(tb, "find_features")),
            (std::vector<std::string>{"fi", "fl", "shared"}));
  EXPECT_EQ(
      names(dyn::call_method(tb, "find_features", {}, {{"cls", Value(LinkFeature::class_object()->self())}})),
      std::vector<std::string>{"fl"});
  EXPECT_EQ(names(dyn::call_method(obj["R2"], "find_features")), std::vector<std::string>{"shared"});
  EXPECT_EQ(names(dyn::call_method(obj["R2"], "find_features", {}, {{"obj_state", Value("inactive")}})),
            std::vector<std::string>{"quiet"});
  EXPECT_EQ(names(dyn::call_method(obj["c"], "find_features")), std::vector<std::string>{"fi"});
  EXPECT_EQ(names(dyn::call_method(obj["L2"], "find_features")), std::vector<std::string>{"fl"});
  EXPECT_EQ(dyn::len(dyn::call_method(obj["L1"], "find_features")), 0u);
}

TEST_F(TestbedTest, InterfacesInDeviceOrder) {
  Value tb = testbed();
  EXPECT_EQ(dyn::repr(dyn::getattr(tb, "interfaces")), "()");
  // Names and creation order are chosen against the expected result. D1 joins the testbed first,
  // so its B and A come before C on D0, although C was created first and A sorts before B.
  Value first = device("D1"), second = device("D0");
  dyn::call_method(tb, "add_device", {first});
  dyn::call_method(tb, "add_device", {second});
  physical("C", second);
  physical("B", first);
  physical("A", first);
  Value all = dyn::getattr(tb, "interfaces");
  EXPECT_EQ(dyn::type_of(all), dyn::Tuple::class_object());
  EXPECT_EQ(names(all), (std::vector<std::string>{"B", "A", "C"}));
}

// --- features on devices and interfaces -------------------------------------------------------

TEST_F(TestbedTest, FeatureSetsOfDevicesAndInterfaces) {
  Value r1 = device("R1"), r2 = device("R2");
  Value eth = physical("eth0", r1);
  // Describes one kind of feature holder: the feature class it accepts, one it must refuse, and
  // the hooks expected in the notifications.
  struct Owner {
    Value owner;
    dyn::Class* right;
    dyn::Class* wrong;
    std::string added, removed;
  };
  for (const Owner& o : {Owner{r1, recording_device_feature(), recording_interface_feature(),
                               "_on_added_from_device", "_on_removed_from_device"},
                         Owner{eth, recording_interface_feature(), recording_device_feature(),
                               "_on_added_from_interface", "_on_removed_from_interface"}}) {
    SCOPED_TRACE(o.added);
    notifications().clear();
    std::string owner = text(dyn::getattr(o.owner, "name"));
    Value f = feature(o.right, "f");
    // Fetched once and reused for all the size checks below, which works only if the attribute
    // hands out the live set and not a copy.
    Value held = dyn::getattr(o.owner, "features");
    EXPECT_TRUE(dyn::call_method(o.owner, "add_feature", {f}).is_none());
    // Adding the same feature again, this time by name, leaves the set at one entry but still
    // calls the hook. Two equal notifications are therefore expected.
    dyn::call_method(o.owner, "add_feature", {}, {{"feature", f}});
    EXPECT_EQ(dyn::len(held), 1u);
    EXPECT_EQ(notifications(),
              (std::vector<std::string>{"f:" + o.added + ":" + owner, "f:" + o.added + ":" + owner}));
    // The wrong kind: an assertion without a message, nothing changed, nobody told.
    Value w = feature(o.wrong, "w");
    try {
      dyn::call_method(o.owner, "add_feature", {w});
      ADD_FAILURE() << "accepted";
    } catch (const dyn::AssertionError& e) {
      EXPECT_EQ(e.text(), "");
    }
    EXPECT_EQ(dyn::len(held), 1u);
    EXPECT_EQ(notifications().size(), 2u);
    // Detaching: no kind check; a missing one is the set's KeyError with the feature as value.
    notifications().clear();
    try {
      dyn::call_method(o.owner, "remove_feature", {w});
      ADD_FAILURE() << "removed";
    } catch (const dyn::KeyError& e) {
      ASSERT_EQ(e.args().size(), 1u);
      EXPECT_TRUE(e.args()[0].is(w));
    }
    EXPECT_TRUE(notifications().empty());
    EXPECT_TRUE(dyn::call_method(o.owner, "remove_feature", {f}).is_none());
    EXPECT_EQ(dyn::len(held), 0u);
    EXPECT_EQ(notifications(), std::vector<std::string>{"f:" + o.removed + ":" + owner});
    {
      // The kind check is an assertion, so with assertions off the wrong feature is accepted. The
      // inner scope turns them back on before the steps that follow.
      AssertionChecksOff off;
      dyn::call_method(o.owner, "add_feature", {w});
    }
    EXPECT_EQ(dyn::len(held), 1u);
    dyn::call_method(o.owner, "remove_feature", {w});
    EXPECT_EQ(dyn::len(held), 0u);
  }
  // One feature on two devices: each holds it and each tells it once.
  notifications().clear();
  Value f = feature(recording_device_feature(), "both");
  dyn::call_method(r1, "add_feature", {f});
  dyn::call_method(r2, "add_feature", {f});
  EXPECT_EQ(notifications(),
            (std::vector<std::string>{"both:_on_added_from_device:R1", "both:_on_added_from_device:R2"}));
  EXPECT_TRUE(dyn::getattr(r2, "features").as<dyn::Set>()->contains(f));
}

// --- tracing ----------------------------------------------------------------------------------

class Tracing : public Lab {
 protected:
  // Needs both an entry and an exit record for the name, but not their order or number. The text
  // searched for goes on past the name, so a longer name beginning with it does not match. An exit
  // with a result and one with an exception both count.
  static bool traced(const dyn::logging::CaptureLogs& capture, const std::string& name) {
    bool entry = false, exit = false;
    for (const std::string& m : capture.messages()) {
      entry = entry || m.find("Entering " + name + " with argument: ") != std::string::npos;
      exit = exit || m.find("Exiting " + name + " with ") != std::string::npos;
    }
    return entry && exit;
  }
};

TEST_F(Tracing, TracedOperationsLeaveEntryAndExitRecords) {
  Value df = feature(recording_device_feature(), "df"), inf = feature(recording_interface_feature(), "if"),
        lf = feature(recording_link_feature(), "lf");
  Value r1 = obj["R1"], a = obj["a"], l1 = obj["L1"];
  Value lo = interface(LoopbackInterface::class_object(), "Loopback0", r1);
  // Takes the removal hook in place of a, which later cases still need on its device. As it is on
  // no link, it also serves for the failing disconnect at the end.
  Value spare = physical("spare", r1);
  struct Case {
    std::string name;
    std::function<void()> call;
  };
  // The cases share one network and must run in this order: features are added before they are
  // queried and removed, and a leaves L1 before it is connected again. The call on the loopback's
  // link is expected to throw, and must still leave its exit record.
  std::vector<Case> cases = {
      {"find_interfaces", [&] { dyn::call_method(r1, "find_interfaces"); }},
      {"add_feature", [&] { dyn::call_method(r1, "add_feature", {df}); }},
      {"find_features", [&] { dyn::call_method(r1, "find_features"); }},
      {"remove_feature", [&] { dyn::call_method(r1, "remove_feature", {df}); }},
      {"_on_added_from_testbed", [&] { dyn::call_method(r1, "_on_added_from_testbed", {tb}); }},
      {"_on_removed_from_testbed", [&] { dyn::call_method(r1, "_on_removed_from_testbed"); }},
      {"_on_added_from_device", [&] { dyn::call_method(a, "_on_added_from_device", {r1}); }},
      {"_on_removed_from_device", [&] { dyn::call_method(spare, "_on_removed_from_device"); }},
      {"_on_added_from_link", [&] { dyn::call_method(a, "_on_added_from_link", {l1}); }},
      {"_on_removed_from_link", [&] { dyn::call_method(a, "_on_removed_from_link", {l1}); }},
      {"add_feature", [&] { dyn::call_method(a, "add_feature", {inf}); }},
      {"find_features", [&] { dyn::call_method(a, "find_features"); }},
      {"remove_feature", [&] { dyn::call_method(a, "remove_feature", {inf}); }},
      {"disconnect_interface", [&] { dyn::call_method(l1, "disconnect_interface", {a}); }},
      {"connect_interface", [&] { dyn::call_method(l1, "connect_interface", {a}); }},
      {"find_interfaces", [&] { dyn::call_method(l1, "find_interfaces"); }},
      {"add_feature", [&] { dyn::call_method(l1, "add_feature", {lf}); }},
      {"find_features", [&] { dyn::call_method(l1, "find_features"); }},
      {"remove_feature", [&] { dyn::call_method(l1, "remove_feature", {lf}); }},
      {"connect_interface",
       [&] { EXPECT_ANY_THROW(dyn::call_method(dyn::getattr(lo, "_link"), "connect_interface", {a})); }},
      {"find_devices", [&] { dyn::call_method(tb, "find_devices"); }},
      {"find_links", [&] { dyn::call_method(tb, "find_links"); }},
      {"find_interfaces", [&] { dyn::call_method(tb, "find_interfaces"); }},
      {"find_features", [&] { dyn::call_method(tb, "find_features"); }},
  };
  for (const auto& c : cases) {
    // A new capture for each case, since names such as add_feature occur several times and an
    // earlier record would otherwise satisfy a later case.
    dyn::logging::CaptureLogs capture("zavik.conf.base.decorator");
    c.call();
    EXPECT_TRUE(traced(capture, c.name)) << c.name;
  }
  // The failure leaves the exit record with the error.
  dyn::logging::CaptureLogs capture("zavik.conf.base.decorator");
  EXPECT_THROW(dyn::call_method(l1, "disconnect_interface", {spare}), tolvar::topology::LinkError);
  // One entry and one exit, so index 1 below is the exit record. Stopping here on a mismatch
  // avoids reading past the end.
  ASSERT_EQ(capture.messages().size(), 2u);
  EXPECT_NE(capture.messages()[1].find("Exiting disconnect_interface with exception Interface 'spare' is not "
                                       "connected to link 'L1'"),
            std::string::npos)
      << capture.messages()[1];
}

TEST_F(Tracing, EntryRecordShowsTheArgumentsAsGiven) {
  Value r1 = obj["R1"], a = obj["a"], l1 = obj["L1"];
  Value df = feature(recording_device_feature(), "df");
  struct Case {
    std::function<void()> call;
    std::string entry;
  };
  // The arguments are shown as a tuple followed by a dict, so a lone self ends with a comma: (tb,)
  // {}. An argument passed by name appears in the dict and not in the tuple. In the last case the
  // surplus argument is logged before the call fails, so the record is written before arguments
  // are matched to parameters.
  std::vector<Case> cases = {
      {[&] { dyn::call_method(tb, "find_devices"); },
       "Entering find_devices with argument: (" + dyn::repr(tb) + ",) {}"},
      {[&] {
         dyn::call_method(tb, "find_devices", {}, {{"obj_state", Value("inactive")}});
       },
       "Entering find_devices with argument: (" + dyn::repr(tb) + ",) {'obj_state': 'inactive'}"},
      {[&] {
         dyn::call_method(r1, "add_feature", {}, {{"feature", df}});
       },
       "Entering add_feature with argument: (" + dyn::repr(r1) + ",) {'feature': " + dyn::repr(df) + "}"},
      {[&] { dyn::call_method(l1, "disconnect_interface", {a}); },
       "Entering disconnect_interface with argument: (" + dyn::repr(l1) + ", " + dyn::repr(a) + ") {}"},
      {[&] { EXPECT_THROW(dyn::call_method(r1, "_on_removed_from_testbed", {tb}), dyn::TypeError); },
       "Entering _on_removed_from_testbed with argument: (" + dyn::repr(r1) + ", " + dyn::repr(tb) + ") {}"},
  };
  for (const auto& c : cases) {
    dyn::logging::CaptureLogs capture("zavik.conf.base.decorator");
    c.call();
    ASSERT_EQ(capture.messages().size(), 2u) << c.entry;
    EXPECT_NE(capture.messages()[0].find(c.entry), std::string::npos) << capture.messages()[0];
  }
}

TEST_F(Tracing, UntracedOperationsLeaveNoRecord) {
  Value r1 = obj["R1"], r2 = obj["R2"], a = obj["a"], b = obj["b"], l1 = obj["L1"];
  // One capture spans every operation below, so a single stray record from any of them fails the
  // test.
  dyn::logging::CaptureLogs capture("zavik.conf.base.decorator");
  for (const char* op : {"__le__", "__gt__", "__ge__"}) {
    dyn::call_method(r1, op, {r2});
    dyn::call_method(a, op, {b});
  }
  EXPECT_FALSE(r1 == r2);
  dyn::hash(a);
  dyn::call_method(tb, "set_active_interfaces", {chosen({"a"})});
  dyn::call_method(tb, "object_instances");
  dyn::getattr(tb, "interfaces");
  dyn::getattr(tb, "features");
  dyn::getattr(r1, "platform");
  dyn::call_method(a, "build_config");
  dyn::getattr(a, "testbed");
  // On a link, testbed is called as a method, whereas on an interface it is read as an attribute.
  dyn::call_method(l1, "testbed");
  dyn::getattr(l1, "devices");
  // The message operand is evaluated only when the check fails, so front is never called on an
  // empty list.
  EXPECT_TRUE(capture.messages().empty()) << capture.messages().front();
  // The loopback link's connection is traced (its own, then the one of Link it calls); the
  // interface's own initialisation is not.
  interface(LoopbackInterface::class_object(), "Loopback9", r1, {{"attach", Value(false)}});
  // Two nested connections with an entry and an exit each make four records; a trace of the
  // interface's own initialisation would add more.
  ASSERT_EQ(capture.messages().size(), 4u);
  for (const std::string& m : capture.messages())
    EXPECT_NE(m.find("connect_interface"), std::string::npos) << m;
}

// --- ownership --------------------------------------------------------------------------------

TEST_F(TestbedTest, WholeTestbedIsFreedWithItsLastReference) {
  // Weak references, so that watching the objects does not keep them alive.
  std::vector<std::weak_ptr<dyn::Object>> watched;
  {
    // All strong handles live in this inner scope. Once it closes, only references between the
    // objects could keep them alive, and a cycle of strong ones would never be freed.
    Value tb = testbed();
    Value r1 = device("R1"), r2 = device("R2");
    dyn::call_method(tb, "add_device", {r1});
    dyn::call_method(tb, "add_device", {r2});
    Value a = physical("a", r1), c = physical("c", r2);
    Value f = feature(recording_link_feature(), "f");
    dyn::setattr(f, "register_name",
                 dyn::dict({{Value("interfaces"), Value("f")}, {Value("devices"), Value("f")}}));
    Value l = make_link("L", {a, c}, {{"testbed", tb}, {"features", dyn::list({f})}});
    Value lo = interface(LoopbackInterface::class_object(), "Loopback0", r1);
    dyn::call_method(r1, "add_feature", {feature(recording_device_feature(), "df")});
    dyn::call_method(tb, "set_active_interfaces", {dyn::dict({{Value(0), a}})});
    // The list also covers two objects the test did not create directly, the loopback's link and
    // R1's api. The temporary copies in the list are gone when the loop ends.
    for (const Value& v : {tb, r1, r2, a, c, f, l, lo, dyn::getattr(lo, "_link"), dyn::getattr(r1, "api")})
      watched.push_back(v.object());
  }
  // The index printed on failure is the place in the list above: 0 is the testbed, 6 the link L
  // and 9 the api object.
  for (std::size_t i = 0; i < watched.size(); ++i) EXPECT_TRUE(watched[i].expired()) << i;
}

}  // namespace
