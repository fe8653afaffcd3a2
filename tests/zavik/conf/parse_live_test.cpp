// Show commands parsed on live connections: the simulator spawned directly, and behind a test sshd.
// The parsers run their commands on the device, or parse output given to them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "dyn/containers.hpp"
#include "dyn/text.hpp"
#include "dyn/warnings.hpp"
#include "peers/sshd.hpp"
#include "zavik/conf/main.hpp"
#include "zavik/extractor/util/exceptions.hpp"
#include "zavik/modules.hpp"

namespace {

using dyn::Value;
using zavik::extractor::util::InvalidCommandError;
using zavik::extractor::util::SchemaEmptyParserError;

// The value at a path of keys.
Value at(Value v, std::initializer_list<const char*> path) {
  // Each step replaces v with the value found, so a missing key raises at the first place where
  // the path leaves the tree.
  for (const char* key : path) v = dyn::getitem(v, Value(key));
  return v;
}

// Gives each test a directory for testbed files and keeps track of the devices it connects.
// TearDown disconnects these first and removes the directory afterwards, also when an assertion
// ended the test early.
class ParseLive : public ::testing::Test {
 protected:
  void SetUp() override {
    zavik::register_modules();
    dyn::warnings::simplefilter(dyn::warnings::Action::Ignore);
    // The process id keeps test programs that run at the same time apart. Tests in one process use
    // the same name one after the other, which works because TearDown removes the directory.
    dir_ = std::filesystem::temp_directory_path() / ("zavik-parse-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    for (const Value& d : devices_) dyn::call_method(d, "disconnect");
    std::filesystem::remove_all(dir_);
  }

  // A device of the family `os` served by the simulator's `profile`, spawned on connect.
  Value simulated(const std::string& os, const std::string& profile) {
    // The file is named after the family, so a second call with the same os in one test would
    // overwrite the first testbed file.
    std::string path = (dir_ / (os + ".yaml")).string();
    // The connection has a command instead of an address: the simulator program followed by the
    // profile it is to play. The temporary stream closes the file before it is loaded.
    std::ofstream(path) << "devices:\n  R1:\n    os: " << os << "\n    connections:\n      cli: {command: ["
                        << DEVSIM_PROGRAM << ", " << DEVSIM_PROFILES << "/" << profile << "]}\n";
    return connected(path);
  }

  // The testbed has to define a device named R1. It is recorded only after connect has returned,
  // so TearDown does not try to disconnect one whose connect threw.
  Value connected(const std::string& testbed) {
    Value tb = zavik::conf::Zavik::init(Value(testbed));
    Value dev = dyn::getitem(dyn::getattr(tb, "devices"), Value("R1"));
    dyn::call_method(dev, "connect", {}, {{"log_stdout", Value(false)}});
    devices_.push_back(dev);
    return dev;
  }

  // Further keywords go on to the parser call, such as output for text to parse in place of
  // running the command, or fuzzy for abbreviated words.
  static Value parse(const Value& dev, const char* command, dyn::Kwargs kw = {}) {
    return dyn::call_method(dev, "parse", {Value(command)}, std::move(kw));
  }

  std::filesystem::path dir_;
  std::vector<Value> devices_;
};

TEST_F(ParseLive, RouterCommandsParseOnTheirConnection) {
  Value r1 = simulated("frr", "frr.yaml");
  EXPECT_EQ(dyn::type_name(parse(r1, "show version")), "QDict");
  EXPECT_EQ(at(parse(r1, "show version"), {"product"}), Value("FRRouting"));
  Value routes = at(parse(r1, "show ip route"), {"vrf", "default", "address_family", "ipv4", "routes"});
  EXPECT_GE(dyn::len(routes), 5u);
  Value red = parse(r1, "show ip route vrf red");
  EXPECT_TRUE(dyn::contains(at(red, {"vrf"}), Value("red")));
  Value bgp = parse(r1, "show ip bgp summary");
  EXPECT_EQ(at(bgp, {"vrf", "default", "address_family", "ipv4_unicast", "local_as"}), Value(65001));
  // Configuration commands answer with the running configuration's tree.
  Value config = parse(r1, "show running-config");
  EXPECT_TRUE(dyn::contains(config, Value("hostname r1")));
  // Abbreviated words find their command.
  Value fuzzy = parse(r1, "sh ip ro", {{"fuzzy", Value(true)}});
  // A fuzzy result is keyed by the full command that matched, so "sh ip ro" is found under "show
  // ip route".
  EXPECT_TRUE(dyn::contains(fuzzy, Value("show ip route")));
}

TEST_F(ParseLive, RejectedCommandsAndEmptyOutputsAreErrors) {
  Value r1 = simulated("frr", "frr.yaml");
  // The router refuses the VRF: the command is invalid.
  EXPECT_THROW(parse(r1, "show ip route vrf nosuch"), InvalidCommandError);
  // Output given to a connected device goes through the same checks.
  EXPECT_THROW(parse(r1, "show ip ospf neighbor", {{"output", Value("")}}), SchemaEmptyParserError);
  // Only the general exception class is asked for, which leaves open which error an unknown
  // command gives.
  EXPECT_THROW(parse(r1, "show nonsense"), dyn::Exception);
}

TEST_F(ParseLive, AllCommandsOfTheRouter) {
  Value r1 = simulated("frr", "frr.yaml");
  Value all = parse(r1, "all");
  // Without this lower bound an empty result would pass, because the loop below would have nothing
  // to check.
  ASSERT_GE(dyn::len(all), 6u);
  for (const Value& command : dyn::iterate(all)) {
    Value result = dyn::getitem(all, command);
    // One failing command does not make the whole call throw. It is marked in its own entry, so
    // each entry has to be looked at.
    EXPECT_FALSE(dyn::contains(result, Value("errored"))) << dyn::str(command) << ": " << dyn::repr(result);
  }
}

TEST_F(ParseLive, HostCommandsParse) {
  Value h1 = simulated("linux", "linux.yaml");
  EXPECT_TRUE(dyn::truthy(parse(h1, "uname -a")));
  EXPECT_TRUE(dyn::truthy(parse(h1, "ip -o addr")));
  EXPECT_TRUE(dyn::truthy(parse(h1, "ip route")));
  EXPECT_TRUE(dyn::truthy(parse(h1, "df -P")));
}

TEST_F(ParseLive, OverSsh) {
  if (std::string why = peers::Sshd::unavailable(); !why.empty()) GTEST_SKIP() << why;
  peers::Sshd sshd({DEVSIM_PROGRAM, std::string(DEVSIM_PROFILES) + "/frr.yaml"});
  Value r1 = connected(sshd.write_testbed({"R1", "frr", "cli", "", ""}));
  Value neighbors = at(parse(r1, "show ip ospf neighbor"), {"interfaces", "eth0", "neighbors"});
  EXPECT_EQ(dyn::str(at(neighbors, {"198.51.100.2", "state"})), "Full");
}

TEST_F(ParseLive, OfflineDevicesParseGivenOutput) {
  std::string path = (dir_ / "offline.yaml").string();
  std::ofstream(path)
      << "devices:\n  R1:\n    os: frr\n    connections:\n      cli: {protocol: ssh, ip: 192.0.2.9}\n";
  // Loaded directly and not through connected(), so the device stays offline and TearDown has
  // nothing to disconnect.
  Value tb = zavik::conf::Zavik::init(Value(path));
  Value r1 = dyn::getitem(dyn::getattr(tb, "devices"), Value("R1"));
  Value out = parse(r1, "show interface brief",
                    {{"output", Value("Interface       Status  VRF             Addresses\n"
                                      "---------       ------  ---             ---------\n"
                                      "eth0            up      default         192.0.2.1/24\n")}});
  EXPECT_EQ(at(out, {"vrf", "default", "interfaces", "eth0", "status"}), Value("up"));
  // Offline, an empty parse is an empty result rather than an error.
  EXPECT_EQ(dyn::len(parse(r1, "show interface brief", {{"output", Value("")}})), 0u);
}

}  // namespace
