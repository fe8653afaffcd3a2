// A configuration class over a two-device testbed, built for the forms of attribute
// selection, with the exact configuration and unconfiguration texts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "attributes_testing.hpp"
#include "dyn/containers.hpp"
#include "dyn/logging.hpp"
#include "dyn/secret.hpp"
#include "dyn/text.hpp"
#include "dyn/warnings.hpp"
#include "example_router.hpp"
#include "topology_standins.hpp"
#include "zavik/conf/main.hpp"
#include "zavik/modules.hpp"

using namespace dyn;
using example::Ospf;

namespace {

using attributes_testing::error_text;
using attributes_testing::without_addresses;

// A stand-in testbed of R1 and R2, each with eth0 and eth1.
Value standin_testbed() {
  Value tb = standins::make_testbed("lab");
  for (const char* device : {"R1", "R2"}) {
    Value d = standins::add_device(tb, device);
    for (const char* name : {"eth0", "eth1"}) standins::add_interface(d, name);
  }
  return tb;
}

// The same testbed of real topology objects, loaded from a testbed file.
Value real_testbed() {
  zavik::register_modules();
  warnings::catch_warnings quiet;  // the optional configuration library is missing, as everywhere here
  warnings::simplefilter(warnings::Action::Ignore);
  // The process id in the name keeps test processes running at the same time from overwriting each
  // other's file.
  auto path = std::filesystem::temp_directory_path() / ("zavik-lab-" + std::to_string(::getpid()) + ".yaml");
  // The stream is a temporary that is destroyed at the end of this statement, so the text is
  // flushed and the file closed before init() reads it.
  std::ofstream(path) << "devices:\n  R1: {os: frr}\n  R2: {os: frr}\ntopology:\n"
                      << "  R1: {interfaces: {eth0: {type: ethernet}, eth1: {type: ethernet}}}\n"
                      << "  R2: {interfaces: {eth0: {type: ethernet}, eth1: {type: ethernet}}}\n";
  Value tb = zavik::conf::Zavik::init(Value(path.string()));
  std::filesystem::remove(path);
  return tb;
}

// R1 and R2, two interfaces each, one OSPF process on all of them.
struct Lab {
  // This must stay the first member. Members are initialized in the order of their declaration,
  // and the initializers of the three below read it.
  Value tb;
  Value r1 = getitem(getattr(tb, "devices"), Value("R1"));
  Value r2 = getitem(getattr(tb, "devices"), Value("R2"));
  // The 1 is the process id that appears in "router ospf 1".
  Ref<Ospf> ospf = Ospf::make(tb, Value(1));

  // The default argument is evaluated for each call, so every Lab built without one gets a testbed
  // of its own, and changes made by one test do not reach another.
  explicit Lab(Value testbed = standin_testbed()) : tb(std::move(testbed)) {
    Value ospf_value(ospf);
    std::vector<Value> interfaces;
    for (const Value& device : {r1, r2})
      for (const char* name : {"eth0", "eth1"})
        interfaces.push_back(getitem(getattr(device, "interfaces"), Value(name)));
    setattr(ospf_value, "devices", list({r1, r2}));
    setattr(ospf_value, "interfaces", Value(List::make(interfaces)));
    // Set once on the process, this cost reaches every interface without its own value: three of
    // the four show 10, and only R2's eth1 differs.
    setattr(ospf_value, "cost", Value(10));

    // R1 is addressed by its device object and R2 further down by its name; both forms reach the
    // per-device attributes.
    Value d1 = ospf->device_attr().getitem(r1);
    setattr(d1, "router_id", Value("1.1.1.1"));
    setattr(d1, "networks", list({Value("198.51.100.0/24"), Value("192.0.2.0/24")}));
    setattr(interface_attr(d1, "eth1"), "auth_key", Value("s3cret"));

    Value d2 = ospf->device_attr().getitem(Value("R2"));
    setattr(d2, "router_id", Value("2.2.2.2"));
    setattr(d2, "networks", list({Value("203.0.113.0/24")}));
    Value r2_eth1 = interface_attr(d2, "eth1");
    // This overrides the inherited 10 for one interface, so the full text has "ip ospf cost 100"
    // there and nowhere else.
    setattr(r2_eth1, "cost", Value(100));
    setattr(r2_eth1, "passive", Value(true));
  }

  static Value interface_attr(const Value& device_attributes, const char* name) {
    return getitem(getattr(device_attributes, "interface_attr"), Value(name));
  }
};

// Each device's text under a "== name" line.
std::string rendered(const Ref<Dict>& configs) {
  // The result stays empty when no device has any text, which is what the selection of "pid"
  // expects. The newline added after each config ends its last line.
  std::string out;
  for (auto [name, config] : configs->items()) out += "== " + str(name) + "\n" + str(config) + "\n";
  return out;
}

const char* const kFullConfig =
    "== R1\n"
    "router ospf 1\n"
    " router-id 1.1.1.1\n"
    " network 192.0.2.0/24 area 0\n"
    " network 198.51.100.0/24 area 0\n"
    " exit\n"
    "interface eth0\n"
    " ip ospf cost 10\n"
    " exit\n"
    "interface eth1\n"
    " ip ospf cost 10\n"
    " ip ospf message-digest-key 1 md5 s3cret\n"
    " exit\n"
    "== R2\n"
    "router ospf 1\n"
    " router-id 2.2.2.2\n"
    " network 203.0.113.0/24 area 0\n"
    " exit\n"
    "interface eth0\n"
    " ip ospf cost 10\n"
    " exit\n"
    "interface eth1\n"
    " ip ospf cost 100\n"
    " ip ospf passive\n"
    " exit\n";

// A single "no router ospf 1" removes the whole process, so router ids and networks get no lines
// of their own here. Interface settings lie outside that block and are negated one by one.
const char* const kFullUnconfig =
    "== R1\n"
    "no router ospf 1\n"
    "interface eth0\n"
    " no ip ospf cost 10\n"
    " exit\n"
    "interface eth1\n"
    " no ip ospf cost 10\n"
    " no ip ospf message-digest-key 1 md5 s3cret\n"
    " exit\n"
    "== R2\n"
    "no router ospf 1\n"
    "interface eth0\n"
    " no ip ospf cost 10\n"
    " exit\n"
    "interface eth1\n"
    " no ip ospf cost 100\n"
    " no ip ospf passive\n"
    " exit\n";

// One selection is used for both directions, and the name is printed when a comparison fails.
struct BuildCase {
  const char* name;
  Value fspec;
  std::string config;
  std::string unconfig;
};

void expect_every_form_built(Lab& lab) {
  // A selection narrower than the process changes how it is undone: choosing only router ids
  // negates that line inside the block instead of removing the process. When only interface
  // settings are chosen, the configuration still has an empty "router ospf 1" block, while the
  // unconfiguration leaves it out. In the mapping case the R2 entry wins over "*", so R2 gets the
  // cost of both interfaces and no router id, and R1 gets its router id.
  const BuildCase cases[] = {
      {"none", Value(), kFullConfig, kFullUnconfig},
      {"a name selecting everything below it", Value("device_attr"), kFullConfig, kFullUnconfig},
      {"a name selecting nothing that is built", Value("pid"), "", ""},
      {"router ids of every device", Value("device_attr__*__router_id"),
       "== R1\n"
       "router ospf 1\n"
       " router-id 1.1.1.1\n"
       " exit\n"
       "== R2\n"
       "router ospf 1\n"
       " router-id 2.2.2.2\n"
       " exit\n",
       "== R1\n"
       "router ospf 1\n"
       " no router-id 1.1.1.1\n"
       " exit\n"
       "== R2\n"
       "router ospf 1\n"
       " no router-id 2.2.2.2\n"
       " exit\n"},
      {"a list down to one interface",
       list({Value("device_attr"), Value("R2"), Value("interface_attr"), Value("eth1")}),
       "== R2\n"
       "router ospf 1\n"
       " exit\n"
       "interface eth1\n"
       " ip ospf cost 100\n"
       " ip ospf passive\n"
       " exit\n",
       "== R2\n"
       "interface eth1\n"
       " no ip ospf cost 100\n"
       " no ip ospf passive\n"
       " exit\n"},
      {"a mapping with a default for every other device",
       dict({{Value("device_attr"),
              dict({{Value("*"), Value("router_id")},
                    {Value("R2"), list({Value("interface_attr"), Value("*"), Value("cost")})}})}}),
       "== R1\n"
       "router ospf 1\n"
       " router-id 1.1.1.1\n"
       " exit\n"
       "== R2\n"
       "router ospf 1\n"
       " exit\n"
       "interface eth0\n"
       " ip ospf cost 10\n"
       " exit\n"
       "interface eth1\n"
       " ip ospf cost 100\n"
       " exit\n",
       "== R1\n"
       "router ospf 1\n"
       " no router-id 1.1.1.1\n"
       " exit\n"
       "== R2\n"
       "interface eth0\n"
       " no ip ospf cost 10\n"
       " exit\n"
       "interface eth1\n"
       " no ip ospf cost 100\n"
       " exit\n"},
  };
  for (const auto& c : cases) {
    // With false as the first argument the texts are returned and not sent to the devices, so one
    // Lab can serve every case in turn.
    EXPECT_EQ(rendered(lab.ospf->build_config(false, c.fspec)), c.config) << c.name;
    EXPECT_EQ(rendered(lab.ospf->build_unconfig(false, c.fspec)), c.unconfig) << c.name;
  }
}

TEST(ExampleRouter, BuildsForEachFormOfSelection) {
  // On stand-ins, and on the topology objects a testbed file gives.
  for (Value testbed : {standin_testbed(), real_testbed()}) {
    // The same cases run on two kinds of testbed; the trace adds the type to a failure message so
    // that the two can be told apart.
    SCOPED_TRACE(type_name(testbed));
    Lab lab(testbed);
    expect_every_form_built(lab);
  }
}

TEST(ExampleRouter, ValuesComeDownFromTheProcess) {
  Lab lab;
  Value r1_eth0 = Lab::interface_attr(lab.ospf->device_attr().getitem(Value("R1")), "eth0");
  EXPECT_EQ(getattr(r1_eth0, "cost"), Value(10));
  // The cost reads as 10 on the interface, but it was only set on the process, and this call tells
  // the two situations apart.
  EXPECT_TRUE(truthy(call_method(r1_eth0, "isinherited", {Value("cost")})));
  // Lab never sets an area, so the 0 is a default. It is also the number in the "area 0" of the
  // network lines.
  EXPECT_EQ(getattr(r1_eth0, "area"), Value(0));
  EXPECT_EQ(getattr(getattr(r1_eth0, "interface"), "name"), Value("eth0"));
  // The rules of the process's declaration apply below it.
  EXPECT_THROW(setattr(r1_eth0, "cost", Value("high")), TypeError);
  // The key was assigned as plain text but reads back as a Secret, whose representation hides the
  // content.
  Value key = getattr(Lab::interface_attr(lab.ospf->device_attr().getitem(Value("R1")), "eth1"), "auth_key");
  EXPECT_TRUE(key.as<Secret>());
  EXPECT_EQ(repr(key), "******");
}

TEST(ExampleRouter, ApplySendsEachDeviceItsText) {
  Lab lab;
  // With true the texts go to the devices and the returned dictionary is empty.
  EXPECT_EQ(lab.ospf->build_config(true, Value("device_attr__*__router_id"))->size(), 0u);
  // Each device records what it was sent as one string. The line breaks appear as escapes because
  // the list is shown through repr().
  EXPECT_EQ(repr(getattr(lab.r1, "configured")), "['router ospf 1\\n router-id 1.1.1.1\\n exit']");
  EXPECT_EQ(repr(getattr(lab.r2, "configured")), "['router ospf 1\\n router-id 2.2.2.2\\n exit']");
}

std::vector<std::string> debug_lines(const std::function<void()>& build) {
  // The capture has to exist before the build runs, since messages logged earlier would not be in
  // it.
  logging::CaptureLogs logs("zavik.conf.base.attributes");
  build();
  std::vector<std::string> lines;
  // Object addresses change from run to run, so they are replaced by "0x?" to let whole lines be
  // compared.
  for (const auto& m : logs.messages()) lines.push_back(attributes_testing::without_addresses(m));
  return lines;
}

TEST(ExampleRouter, DebugLinesOfABuild) {
  Lab lab;
  auto lines = debug_lines([&] { lab.ospf->build_config(false, Value("device_attr__*__router_id")); });
  const std::string ospf = "<example.Ospf object at 0x?>";
  const std::string r1 = "<OspfDeviceAttributes object at 0x? for device 'R1' w/ parent " + ospf + ">";
  const std::string r2 = "<OspfDeviceAttributes object at 0x? for device 'R2' w/ parent " + ospf + ">";
  // The long run of spaces is part of the logged message and must match exactly.
  const std::string marker = "default=<object object at 0x?>,                   inherited=None)";
  // These lines are the same for both devices except for the router id, which '{}' stands for. The
  // process id is yielded although it was not selected, because it is read with force=True. The
  // networks and interface attributes are visited too, but yield nothing under this selection.
  const std::vector<std::string> device_lines = {
      "value_generator(name='pid', force=True, " + marker,
      "  yield: 1",
      "value_generator(name='router_id', force=False, " + marker,
      "  yield: '{}'",
      "sequence_values(name='networks', values=None, force=False,                   inherited=None, "
      "sort=True)",
      "namespace_generator(name='networks', force=False, inherited=None)",
      "value_generator(name='networks', force=False, " + marker,
      "mapping_items(name='interface_attr', keys=None, force=False,                   inherited=None, "
      "sort=True)",
      "namespace_generator(name='interface_attr', force=False, inherited=None)",
      "value_generator(name='interface_attr', force=False, " + marker,
  };
  std::vector<std::string> expected = {
      "mapping_items(name='device_attr', keys=None, force=False,                   inherited=None, "
      "sort=True)",
      "namespace_generator(name='device_attr', force=False, inherited=None)",
      "value_generator(name='device_attr', force=False, " + marker,
      "  yield: {'R1': " + r1 + ", 'R2': " + r2 + "}",
      "  yield: {'R1': " + r1 + ", 'R2': " + r2 + "}, AttributesHelper(obj={'R1': " + r1 + ", 'R2': " + r2 +
          "}, attributes={})",
      "  keys = {'R1', 'R2'}",
      "  allowed_sub_attributes = {}",
  };
  // The devices are taken in the order R1, R2, matching the sorted walk announced in the first
  // expected line.
  for (const auto& [device, router_id] : {std::pair{r1, "1.1.1.1"}, std::pair{r2, "2.2.2.2"}}) {
    expected.push_back("  yield: '" + std::string(device == r1 ? "R1" : "R2") + "', " + device +
                       ", AttributesHelper(obj=" + device + ", attributes={'router_id': None})");
    // Each line is taken by copy, so filling in the first device's router id leaves the '{}' in
    // place for the second.
    for (std::string line : device_lines) {
      if (line == "  yield: '{}'") line = "  yield: '" + std::string(router_id) + "'";
      expected.push_back(line);
    }
  }
  // Comparing whole vectors checks the order and the absence of extra lines as well as the
  // wording.
  EXPECT_EQ(lines, expected);
}

TEST(ExampleRouter, SecretsReachTheDeviceButNotTheLog) {
  Lab lab;
  std::string text;
  // No selection is given, so the build reaches the key on R1's eth1; a narrower one might never
  // read it.
  auto lines = debug_lines([&] { text = rendered(lab.ospf->build_config(false)); });
  EXPECT_NE(text.find("md5 s3cret"), std::string::npos);
  // The loop's first check would also pass if the key had never been logged at all. This flag
  // makes sure that a masked line did appear.
  bool masked = false;
  for (const auto& line : lines) {
    EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    masked = masked || line == "  yield: ******";
  }
  EXPECT_TRUE(masked);
}

}  // namespace
