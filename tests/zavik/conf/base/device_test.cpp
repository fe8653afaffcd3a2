#include <gtest/gtest.h>

#include <algorithm>

#include "dyn/re.hpp"
#include "tolvar/datastructures/attrdict.hpp"
#include "tolvar/datastructures/topologydict.hpp"
#include "zavik/conf/base/api.hpp"
#include "zavik/conf/base/topology_fixture.hpp"

namespace {

using namespace topo;
using dyn::None;
using tolvar::datastructures::AttrDict;

using DeviceTest = Topology;

// The reason is appended directly, so the trailing blank is part of the expected text. Warnings
// are compared in full, and a change of wording in the product has to be mirrored here.
const std::string kDeviceWarning =
    "Community-based Zavik version not available; Extended Device functionality will not be available: ";

// The text of the error that importing `name` raises.
std::string import_error_text(const std::string& name) {
  try {
    dyn::import_module(name);
  } catch (const dyn::ImportError& e) {
    return e.text();
  }
  // ADD_FAILURE does not stop the test; the empty string returned next lets the caller carry on to
  // its own comparisons.
  ADD_FAILURE() << name << " imported";
  return {};
}

// Builds the expected warning from a real import attempt and then pins that text to a literal, so
// a changed import message shows up apart from a changed warning.
TEST_F(DeviceTest, PlainCreationWarnsEveryTimeWithoutTheLibrary) {
  const std::string expected = kDeviceWarning + import_error_text("zavik.libs.conf.device");
  // The error names the missing parent 'zavik.libs.conf', not the '.device' module below it that
  // was asked for.
  EXPECT_EQ(expected, kDeviceWarning + "No module named 'zavik.libs.conf'");
  Value r1 = device("r1");
  EXPECT_EQ(dyn::type_of(r1), Device::class_object());
  EXPECT_EQ(warned(), std::vector<std::string>{expected});
  device("r2");
  // A second creation adds an identical entry: the warning is not reduced to one per process or
  // per message.
  EXPECT_EQ(warned(), (std::vector<std::string>{expected, expected}));
  EXPECT_EQ(text(dyn::getattr(r1, "name")), "r1");
}

// A class derived from Device is created as itself. The registered 'zavik.libs' loader acts as a
// tripwire: had creation looked for a library class, loading the package would have set the flag.
TEST_F(DeviceTest, SubclassNeverLoadsTheLibraryNorWarns) {
  bool loaded = false;
  dyn::register_module({"zavik.libs", true, [&](dyn::Module&) { loaded = true; }});
  dyn::Class* mine = dyn::Class::make("MyDevice", {Device::class_object()});
  Value d = dyn::call(Value(mine->self()), {Value("r1")});
  // The loader captures `loaded` by reference, so the module is forgotten before that local goes
  // away.
  dyn::forget_modules("zavik.libs");
  EXPECT_EQ(dyn::type_of(d), mine);
  EXPECT_FALSE(loaded);
  EXPECT_TRUE(warned().empty());
  EXPECT_EQ(text(dyn::getattr(d, "context")), "cli");
}

// Calling Device yields an object of the library's class when one is available, and the arguments
// given to Device reach that class's initialiser.
TEST_F(DeviceTest, LibraryClassIsCreatedAndInitialisedOnce) {
  int inits = 0;
  dyn::Class* lib = counting_subclass("Device", Device::class_object(), &inits);
  FakeLibrary library("device", "Device", Value(lib->self()));
  Value d = device("r1", {{"os", Value("merun")}, {"type", Value("router")}});
  EXPECT_EQ(dyn::type_of(d), lib);
  EXPECT_TRUE(dyn::isinstance(d, Device::class_object()));
  // One and not two: the creation that passes through Device must not initialise the finished
  // library object a second time.
  EXPECT_EQ(inits, 1);
  EXPECT_TRUE(warned().empty());
  EXPECT_EQ(text(dyn::getattr(d, "name")), "r1");
  EXPECT_EQ(text(dyn::getattr(d, "os")), "merun");
  // No platform was given, so this reads the type, "router".
  EXPECT_EQ(text(dyn::getattr(d, "platform")), "router");
  // The library class itself is a subclass: creating it directly does not consult the library again.
  Value again = dyn::call(Value(lib->self()), {Value("r2")});
  EXPECT_EQ(inits, 2);
  EXPECT_EQ(dyn::type_of(again), lib);
}

// Import and attribute errors raised while the library is looked up end in a plain Device and one
// warning; a ValueError from the library's own code reaches the caller instead.
TEST_F(DeviceTest, LibraryFailuresThatWarnAndThoseThatPropagate) {
  struct Case {
    std::string name;
    std::function<void()> load;  // the library module's own code
    bool warns;
    // Left empty for the case whose text comes from missing_attribute_text, and for the case that
    // does not warn.
    std::string reason;
  };
  std::vector<Case> cases = {
      {"no Device", [] {}, true, ""},  // the text of the failed attribute read
      {"import error", [] { throw dyn::ImportError("no vendor package"); }, true, "no vendor package"},
      {"attribute error", [] { throw dyn::AttributeError("half-built"); }, true, "half-built"},
      {"value error", [] { throw dyn::ValueError("broken library"); }, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A destructor does the cleanup because ASSERT_EQ below can return from the middle of an
    // iteration; without it one case's modules would still be registered after such an exit.
    struct Forget {
      ~Forget() { dyn::forget_modules("zavik.libs"); }
    } forget;
    // Both parent packages get no loader, so the failure under test can come only from the
    // innermost module.
    dyn::register_module({"zavik.libs", true, nullptr});
    dyn::register_module({"zavik.libs.conf", true, nullptr});
    dyn::register_module({"zavik.libs.conf.device", false, [&](dyn::Module&) { c.load(); }});
    // The warnings add up over the cases, hence a comparison with the earlier count. After three
    // warning cases the ValueError case starts at 3 and must stay at 3.
    std::size_t before = warned().size();
    if (c.warns) {
      Value d = device("r1");
      EXPECT_EQ(dyn::type_of(d), Device::class_object());
      // Fatal on purpose: back() on an empty vector is undefined, so the size has to be right
      // before the last warning is read.
      ASSERT_EQ(warned().size(), before + 1);
      EXPECT_EQ(warned().back(), kDeviceWarning + (c.reason.empty() ? missing_attribute_text(
                                                                          "zavik.libs.conf.device", "Device")
                                                                    : c.reason));
    } else {
      EXPECT_THROW(device("r1"), dyn::ValueError);
      EXPECT_EQ(warned().size(), before);
    }
  }
}

// Gives one device a type and leaves the other bare, then compares their containers to show that
// nothing mutable is shared between devices.
TEST_F(DeviceTest, InitialStateAndOwnContainers) {
  Value r1 = device("r1", {{"type", Value("router")}});
  Value r2 = device("r2");
  EXPECT_EQ(text(dyn::getattr(r1, "context")), "cli");
  EXPECT_EQ(text(dyn::getattr(r1, "_name")), "r1");
  EXPECT_EQ(text(dyn::getattr(r1, "obj_state")), "active");
  EXPECT_EQ(text(dyn::getattr(r1, "platform")), "router");
  EXPECT_TRUE(dyn::getattr(r1, "testbed").is_none());
  EXPECT_TRUE(dyn::getattr(r1, "interfaces").as<tolvar::datastructures::TopologyDict>());
  Value api = dyn::getattr(r1, "api");
  ASSERT_TRUE(api.as<API>());
  // The API object refers back to the very device it was read from, checked by identity rather
  // than equality.
  EXPECT_TRUE(dyn::getattr(api, "device").is(r1));
  struct Container {
    const char* name;
    dyn::Class* cls;
  };
  for (Container c :
       {Container{"aliases", dyn::List::class_object()}, Container{"roles", dyn::List::class_object()},
        Container{"features", dyn::Set::class_object()}, Container{"mapping", dyn::Dict::class_object()}}) {
    SCOPED_TRACE(c.name);
    Value mine = dyn::getattr(r1, c.name), theirs = dyn::getattr(r2, c.name);
    EXPECT_EQ(dyn::type_of(mine), c.cls);
    EXPECT_EQ(dyn::len(mine), 0u);
    // Two empty lists are equal, so only an identity check can tell separate containers from one
    // shared default.
    EXPECT_FALSE(mine.is(theirs));
  }
  // The class defaults stay as declared.
  for (const char* name : {"_platform", "_os", "aliases", "features", "roles"})
    EXPECT_TRUE(Device::class_object()->lookup(name)->is_none()) << name;
}

// Argument slots, counted from 0, as the reads below show: 0 name, 1 alias, 3 connections, 6
// custom, 8 context, 9 interfaces. Moving a constructor parameter breaks callers that pass by
// position.
TEST_F(DeviceTest, ArgumentsByPositionAndTheirLimits) {
  Value conns = dyn::dict({});
  Value custom = dyn::dict({});
  Value ifs = Value(tolvar::datastructures::TopologyDict::make());
  Value d =
      Device::create({Value("r1"), Value("uut"), None, conns, None, None, custom, None, Value("yang"), ifs});
  EXPECT_EQ(text(dyn::getattr(d, "alias")), "uut");
  // The caller's own dictionary is kept, not a copy, so later changes to it are visible through
  // the device.
  EXPECT_TRUE(dyn::getattr(d, "connections").is(conns));
  EXPECT_TRUE(dyn::getattr(d, "custom").is(custom));
  EXPECT_TRUE(dyn::getattr(d, "interfaces").is(ifs));
  EXPECT_EQ(text(dyn::getattr(d, "context")), "yang");
  // Slot 0 gets a valid name, which leaves the number of arguments as the reason for the
  // TypeError. The empty call after it fails for want of a name.
  dyn::Args twelve(12, None);
  twelve[0] = Value("r1");
  EXPECT_THROW(Device::create(twelve), dyn::TypeError);
  EXPECT_THROW(Device::create({}), dyn::TypeError);
}

// A non-empty os makes sure that connections has a "defaults" entry with alias "cli"; with an os
// that is empty, None or not given, connections stays as it was passed.
TEST_F(DeviceTest, ConnectionDefaultsFollowTheOs) {
  struct Case {
    std::string name;
    // An outer nullopt leaves the keyword out altogether, whereas an inner None passes os=None
    // explicitly; both forms have their own case.
    std::optional<Value> os;             // unset: not given
    // A function rather than a value, so that each case starts from a new dictionary.
    // with_defaults serves both the "frr" and the "os None" case, and an alias changed to "cli" in
    // the first must not show up in the second, which expects "vty".
    std::function<Value()> connections;  // None: not given
    std::optional<std::string> alias;    // the alias of "defaults" afterwards; unset: no "defaults"
    std::vector<std::string> keys;       // the keys of "defaults" afterwards
  };
  auto none = [] { return None; };
  auto with_defaults = [] {
    return dyn::dict(
        {{Value("defaults"),
          Value(AttrDict::from(
              *dyn::dict({{Value("alias"), Value("vty")}, {Value("via"), Value("a")}}).as<dyn::Dict>()))},
         {Value("vty"), dyn::dict({})}});
  };
  std::vector<Case> cases = {
      {"talo, no connections", Value("talo"), none, "cli", {"alias"}},
      {"talo, connections without defaults",
       Value("talo"),
       [] {
         return dyn::dict({{Value("vty"), dyn::dict({})}});
       },
       "cli",
       {"alias"}},
      {"alias replaced, other keys kept", Value("frr"), with_defaults, "cli", {"alias", "via"}},
      {"os None", None, with_defaults, "vty", {"alias", "via"}},
      {"os empty", Value(""), none, std::nullopt, {}},
      {"os None, no defaults", None, none, std::nullopt, {}},
      {"no os", std::nullopt, none, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dyn::Kwargs kwargs{{"connections", c.connections()}};
    if (c.os) kwargs.set("os", *c.os);
    Value d = device("r1", kwargs);
    Value conns = dyn::getattr(d, "connections");
    // Without an expected alias the check is that no "defaults" key was added; there is nothing
    // further to read.
    if (!c.alias) {
      EXPECT_FALSE(dyn::contains(conns, Value("defaults")));
      continue;
    }
    Value defaults = dyn::getitem(conns, Value("defaults"));
    // Holds for a "defaults" created by the device as well as for one passed in by the caller.
    EXPECT_TRUE(defaults.as<AttrDict>()) << dyn::repr(defaults);
    EXPECT_EQ(text(dyn::getitem(defaults, Value("alias"))), *c.alias);
    std::vector<std::string> keys;
    for (const Value& k : dyn::iterate(defaults)) keys.push_back(text(k));
    // Compares order too: "alias" comes before "via", as in the dictionary passed in, so replacing
    // the alias must not move it to the end.
    EXPECT_EQ(keys, c.keys);
  }
}

TEST_F(DeviceTest, FurtherNamedArgumentsBecomeAttributes) {
  Value d = device("r1", {{"os", Value("frr")}, {"type", Value("router")}, {"series", Value("x1")}});
  for (auto [name, value] :
       std::vector<std::pair<const char*, const char*>>{{"os", "frr"}, {"type", "router"}, {"series", "x1"}})
    EXPECT_EQ(text(dyn::getattr(d, name)), value) << name;
}

// Listed as f2 then f1, the reverse of their creation, so the notifications prove that list order
// is followed and not creation or name order.
TEST_F(DeviceTest, FeaturesGivenAreAttachedInOrderAfterTheBaseInitialisations) {
  Value f1 = feature(recording_device_feature(), "f1");
  Value f2 = feature(recording_device_feature(), "f2");
  // The notification reads the device's name: set by the framework's initialiser, not before.
  Value d = device("r1", {{"features", dyn::list({f2, f1})}});
  EXPECT_EQ(notifications(),
            (std::vector<std::string>{"f2:_on_added_from_device:r1", "f1:_on_added_from_device:r1"}));
  Value held = dyn::getattr(d, "features");
  // Only size and membership are checked, since the order of attachment is already proved by the
  // notifications.
  EXPECT_EQ(dyn::len(held), 2u);
  EXPECT_TRUE(dyn::contains(held, f1) && dyn::contains(held, f2));
  // A feature of another kind fails the creation.
  EXPECT_THROW(device("r2", {{"features", dyn::list({feature(InterfaceFeature::class_object(), "i")})}}),
               dyn::AssertionError);
}

// CONFIG_CMDS works by exact membership: a prefix, a longer command, a trailing blank or different
// case is not in the set.
TEST_F(DeviceTest, ModuleConstants) {
  auto m = dyn::import_module("zavik.conf.base.device");
  EXPECT_TRUE(m->get("Device").is(Value(Device::class_object()->self())));
  EXPECT_EQ(text(dyn::getattr(m->get("logger"), "name")), "zavik.conf.base.device");
  Value cmds = m->get("CONFIG_CMDS");
  EXPECT_EQ(dyn::type_of(cmds), dyn::Set::class_object());
  EXPECT_EQ(dyn::len(cmds), 2u);
  for (const char* in : {"show running-config", "show configuration"})
    EXPECT_TRUE(dyn::contains(cmds, Value(in))) << in;
  for (const char* out : {"show running", "show running-config all", "show config", "show configuration ",
                          "Show configuration"})
    EXPECT_FALSE(dyn::contains(cmds, Value(out))) << out;
}

// Pins the list of patterns by text and position, then runs them as regular expressions against
// sample output.
TEST_F(DeviceTest, ErrorPatternsMatchDeviceOutput) {
  Value patterns = dyn::import_module("zavik.conf.base.device")->get("TRASKO_ERROR_PATTERNS");
  EXPECT_EQ(dyn::type_of(patterns), dyn::List::class_object());
  // Every pattern's exact text, in order, with a device line it marks as an error.
  struct Entry {
    // The pattern as written in the list, so `\^` stands for a literal caret; left bare it would
    // be an anchor and could not match in the middle of a line.
    std::string text;
    std::string matching;
  };
  const std::vector<Entry> entries = {
      {R"(% Invalid command at '\^' marker.)", "R1(config)#foo\n% Invalid command at '^' marker.\n"},
      {R"(% Invalid input detected at '\^' marker.)", "% Invalid input detected at '^' marker."},
      {R"(% String is invalid, 'all' is not an allowed string at '\^' marker.)",
       "% String is invalid, 'all' is not an allowed string at '^' marker."},
      {"Incomplete command", "% Incomplete command."},
      {"overlaps with", "% 10.0.0.0/8 overlaps with Gi0/1"},
      {"% Class-map .* is being used", "% Class-map cm1 is being used"},
      {"% ?Insertion failed .*", "%Insertion failed because of x"},
      {"%Failed to add ace to access-list", "%Failed to add ace to access-list 101"},
      {"% Unrecognized host or address.", "% Unrecognized host or address, or protocol not running."},
      {"Error: Could not open file .*", "Error: Could not open file /x"},
      {"Unable to deactivate Capture.", "Unable to deactivate Capture."},
      {"Insufficient bandwidth .*", "Insufficient bandwidth for this policy"},
      {"BGP is already running; AS is .*", "BGP is already running; AS is 65000"},
      {"% Failed to commit one or more configuration items.*",
       "% Failed to commit one or more configuration items during a pseudo-atomic operation."},
      {"% Configuring IP routing on a LAN subinterface is only allowed if that subinterface is already "
       "configured as part of an IEEE 802.10, IEEE 802.1Q, or VTQ vLAN.",
       "% Configuring IP routing on a LAN subinterface is only allowed if that subinterface is already "
       "configured as part of an IEEE 802.10, IEEE 802.1Q, or VTQ vLAN."},
      {"% OSPF: Please enable segment-routing globally", "% OSPF: Please enable segment-routing globally"},
  };
  std::vector<Value> all = dyn::iterate(patterns);
  // Both loops below index into `all`, so a wrong length has to end the test here.
  ASSERT_EQ(all.size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(text(all[i]), entries[i].text) << "entry " << i + 1;
    // search finds the pattern anywhere in the text; the first entry's sample has its error on the
    // second line, after the prompt.
    EXPECT_TRUE(dyn::re::search(entries[i].text, entries[i].matching)) << "entry " << i + 1;
  }
  // Lines each pattern must leave alone: the caret is literal, entry 8 has no blank after "%".
  struct Case {
    std::size_t entry;  // 1-based, as the list is read
    std::string output;
    bool matches;
  };
  // Entry 7 has "% ?", an optional blank, so it accepts "% Insertion" here and "%Insertion" in the
  // table above. Entry 8 has no such allowance.
  const std::vector<Case> cases = {
      {2, "% Invalid input detected at 'x' marker.", false},
      {1, "% Invalid command at '^' marker!", true},  // "." is any character
      {7, "% Insertion failed because of x", true},
      {8, "% Failed to add ace to access-list", false},
  };
  for (const auto& c : cases) {
    std::string pattern = text(all[c.entry - 1]);
    EXPECT_EQ(static_cast<bool>(dyn::re::search(pattern, c.output)), c.matches)
        << c.entry << ": " << c.output;
  }
}

// --- identity, ordering, platform -------------------------------------------------------------

struct Comparisons {
  // The rows below are initialised by position in this order. All five are bool, so reordering the
  // fields would still compile and silently swap expectations.
  bool eq, lt, le, gt, ge;
};

// The last three results are derived. As the rows show, le means less or equal, gt means neither
// less nor equal, and ge means not less, so two unequal devices with the same name are each
// greater than the other.
Comparisons compare(const Value& a, const Value& b) {
  return {a == b, dyn::less(a, b), dyn::derived_less_equal(a, b), dyn::derived_greater(a, b),
          dyn::derived_greater_equal(a, b)};
}

// Failures are non-fatal, so one wrong operator does not hide the others; the caller's
// SCOPED_TRACE tells which pair it was.
void expect_comparisons(const Value& a, const Value& b, Comparisons want) {
  Comparisons got = compare(a, b);
  EXPECT_EQ(got.eq, want.eq);
  EXPECT_EQ(got.lt, want.lt);
  EXPECT_EQ(got.le, want.le);
  EXPECT_EQ(got.gt, want.gt);
  EXPECT_EQ(got.ge, want.ge);
  // The members the language calls agree with the C++ forms.
  EXPECT_EQ(dyn::call_method(a, "__le__", {b}).as_bool(), want.le);
  EXPECT_EQ(dyn::call_method(a, "__gt__", {b}).as_bool(), want.gt);
  EXPECT_EQ(dyn::call_method(a, "__ge__", {b}).as_bool(), want.ge);
}

// Equality takes both name and testbed, while less-than looks at the name alone. The steps run on
// the same objects, so each block depends on the testbeds joined before it.
TEST_F(DeviceTest, ComparisonsByNameAndTestbed) {
  Value tb1 = testbed("tb1"), tb2 = testbed("tb2");
  Value a1 = device("R1"), b1 = device("R1"), r2 = device("R2");
  {
    SCOPED_TRACE("same name, no testbed");
    expect_comparisons(a1, b1, {true, false, true, false, true});
    EXPECT_EQ(dyn::hash(a1), dyn::hash(b1));
  }
  dyn::call_method(tb1, "add_device", {a1});
  {
    SCOPED_TRACE("one of them in a testbed");
    // Same name but only a1 has a testbed: not equal and not less, which makes gt and ge true.
    expect_comparisons(a1, b1, {false, false, false, true, true});
    // The hash stays the same although the devices now differ. Equal devices must hash alike;
    // unequal ones may.
    EXPECT_EQ(dyn::hash(a1), dyn::hash(b1));
  }
  dyn::call_method(tb2, "add_device", {b1});
  {
    SCOPED_TRACE("two testbeds: each greater than the other");
    expect_comparisons(a1, b1, {false, false, false, true, true});
    expect_comparisons(b1, a1, {false, false, false, true, true});
  }
  dyn::call_method(tb1, "add_device", {r2});
  {
    SCOPED_TRACE("R1 and R2 of one testbed");
    // The testbed is shared now, so the names decide: "R1" is less than "R2".
    expect_comparisons(a1, r2, {false, true, true, false, false});
    expect_comparisons(r2, a1, {false, false, false, true, true});
  }
  {
    SCOPED_TRACE("a subclass object of the same name and testbed");
    Value sub = dyn::call(Value(dyn::Class::make("Sub", {Device::class_object()})->self()), {Value("R2")});
    // Sets the attribute directly, without add_device, which is enough for the comparison because
    // it reads the device's testbed.
    dyn::setattr(sub, "testbed", tb1);
    expect_comparisons(r2, sub, {true, false, true, false, true});
    EXPECT_TRUE(sub == r2);
  }
}

// Equality with another kind is false from both sides, even for the string "R1" that equals the
// device's name; ordering raises TypeError instead of giving an answer.
TEST_F(DeviceTest, ComparedWithOtherKinds) {
  Value r1 = device("R1");
  for (Value other : {Value("R1"), Value(1), Value(), dyn::list({})}) {
    SCOPED_TRACE(dyn::repr(other));
    EXPECT_FALSE(r1 == other);
    EXPECT_FALSE(other == r1);
    EXPECT_THROW(dyn::less(r1, other), dyn::TypeError);
    for (const char* op : {"__le__", "__gt__", "__ge__"})
      EXPECT_THROW(dyn::call_method(r1, op, {other}), dyn::TypeError) << op;
  }
}

TEST_F(DeviceTest, SetsKeepSameNamedDevicesOfTwoTestbeds) {
  auto all = dyn::Set::make();
  std::vector<Value> made;
  for (const char* tb_name : {"tb1", "tb2"}) {
    Value tb = testbed(tb_name);
    for (const char* name : {"R1", "R2"}) {
      Value d = device(name);
      dyn::call_method(tb, "add_device", {d});
      made.push_back(d);
      all->add(d);
    }
    made.push_back(tb);  // keeps the testbed alive: the devices hold it weakly
  }
  // Two names in two testbeds. The two R1 devices are unequal, so neither replaces the other.
  EXPECT_EQ(all->size(), 4u);
  // An equal device (same name, same testbed) is found in the set.
  Value again = device("R1");
  // `made` holds R1, R2, tb1, R1, R2, tb2, so index 2 is the first testbed. Without it `again`
  // would equal neither stored R1.
  dyn::setattr(again, "testbed", made[2]);
  EXPECT_TRUE(all->contains(again));
}

// The two R1 devices sit at indexes 1 (tb2) and 3 (tb1). Neither is less than the other, so they
// keep that order and the result is 1, 3, 2, 0.
TEST_F(DeviceTest, StableSortByName) {
  Value tb1 = testbed("tb1"), tb2 = testbed("tb2");
  std::vector<std::pair<Value, Value>> cases = {
      {device("R3"), tb1}, {device("R1"), tb2}, {device("R2"), tb1}, {device("R1"), tb1}};
  std::vector<Value> devices;
  for (auto& [d, tb] : cases) {
    dyn::call_method(tb, "add_device", {d});
    devices.push_back(d);
  }
  std::vector<Value> sorted = devices;
  // Sorts with less only. The derived greater-than is true both ways for same-named devices of
  // different testbeds, which breaks the strict ordering that the algorithm requires.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Value& a, const Value& b) { return dyn::less(a, b); });
  EXPECT_TRUE(sorted[0].is(devices[1]));
  EXPECT_TRUE(sorted[1].is(devices[3]));
  EXPECT_TRUE(sorted[2].is(devices[2]));
  EXPECT_TRUE(sorted[3].is(devices[0]));
}

// Only None makes platform fall back to the type: an empty string and the number 3 are returned as
// set.
TEST_F(DeviceTest, PlatformFallsBackToTheType) {
  Value d = device("R1", {{"type", Value("router")}});
  struct Step {
    Value set;
    Value expected;
  };
  for (Step s : {Step{Value("x-series"), Value("x-series")}, Step{None, Value("router")},
                 Step{Value(""), Value("")}, Step{Value(3), Value(3)}}) {
    dyn::setattr(d, "platform", s.set);
    EXPECT_TRUE(dyn::getattr(d, "platform") == s.expected) << dyn::repr(s.set);
    // The stored value stays None during a fallback; the type is looked up on reading and not
    // written back.
    EXPECT_TRUE(dyn::getattr(d, "_platform") == s.set);
  }
  Value untyped = device("R2");
  // The guard lets the test work whether or not a device made without a type has that attribute,
  // since deleting a missing one would raise.
  if (dyn::hasattr(untyped, "type")) dyn::delattr(untyped, "type");
  EXPECT_TRUE(dyn::getattr(untyped, "platform").is_none());
  // Only a missing type falls back to None: another failure while reading it reaches the caller.
  dyn::Class* fragile = dyn::Class::make(
      "Fragile", {Device::class_object()}, "__main__",
      {{"type",
        Value(dyn::Property::make([](const Value&) -> Value { throw dyn::ValueError("no type today"); }))}});
  Value odd = dyn::call(Value(fragile->self()), {Value("R3")});
  EXPECT_THROW(dyn::getattr(odd, "platform"), dyn::ValueError);
}

// Calls the hooks directly first, then through the testbeds, which is how they are normally
// reached.
TEST_F(DeviceTest, TestbedHooks) {
  Value tb1 = testbed("tb1"), tb2 = testbed("tb2");
  Value d = device("R1");
  dyn::call_method(d, "_on_added_from_testbed", {tb1});
  EXPECT_TRUE(dyn::getattr(d, "testbed").is(tb1));
  // The removal hook takes no testbed, unlike the adding one. The rejected call must leave the
  // current testbed in place.
  EXPECT_THROW(dyn::call_method(d, "_on_removed_from_testbed", {tb1}), dyn::TypeError);
  EXPECT_TRUE(dyn::getattr(d, "testbed").is(tb1));
  EXPECT_THROW(dyn::call_method(d, "_on_added_from_testbed"), dyn::TypeError);
  EXPECT_TRUE(dyn::call_method(d, "_on_removed_from_testbed").is_none());
  EXPECT_TRUE(dyn::getattr(d, "testbed").is_none());
  // Through the testbeds: the last one to add the device is its testbed; removal clears it.
  dyn::call_method(tb1, "add_device", {d});
  dyn::call_method(tb2, "add_device", {d});
  EXPECT_TRUE(dyn::getattr(d, "testbed").is(tb2));
  dyn::call_method(tb2, "remove_device", {d});
  // Removal from tb2 leaves the device with no testbed; it does not go back to tb1, although it
  // was not removed from that one.
  EXPECT_TRUE(dyn::getattr(d, "testbed").is_none());
}

}  // namespace
