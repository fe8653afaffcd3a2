// Features learned from the FRR lab's real routers. Needs root and FRR, and the lab's namespaces
// free; the test says when it skips.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <tuple>

#include "dyn/containers.hpp"
#include "dyn/files.hpp"
#include "dyn/json.hpp"
#include "dyn/logging.hpp"
#include "dyn/text.hpp"
#include "dyn/warnings.hpp"
#include "tolvar/cmdline/argv.hpp"
#include "zavik/cli/commands/learn.hpp"
#include "zavik/conf/main.hpp"
#include "zavik/frr_lab.hpp"
#include "zavik/modules.hpp"

namespace {

using dyn::Value;

// Takes one step down per key, so an empty path gives back the value it was given.
Value at(Value v, std::initializer_list<Value> path) {
  for (const Value& key : path) v = dyn::getitem(v, key);
  return v;
}

// The protocols' entries of a route, one per entry.
std::vector<std::string> protocols_of(const Value& route) {
  std::vector<std::string> found;
  Value entries = at(route, {"entries"});
  // Iterating a dictionary gives its keys, the entry numbers, so each entry is fetched by its
  // number. A protocol that has two entries is listed twice.
  for (const Value& n : dyn::iterate(entries))
    found.push_back(dyn::str(at(dyn::getitem(entries, n), {"source_protocol"})));
  return found;
}

// Compares whole items, so "bgp" is not found in a longer name that contains it.
bool has(const std::vector<std::string>& items, const char* item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

// A lab brought up for each test, when it can be.
class FrrLabLearn : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp at once and the test body is not run, so nothing below is
    // touched on a machine that cannot hold the lab.
    if (std::string why = FrrLab::unavailable(); !why.empty()) GTEST_SKIP() << why;
    zavik::register_modules();
    // This changes the filters for the whole process. The member filters_restored_ was built
    // before SetUp ran, so it holds the earlier filters and puts them back when the fixture is
    // destroyed.
    dyn::warnings::simplefilter(dyn::warnings::Action::Ignore);
    // The lab is made only here, past the skip, which is why the member is optional: a skipped
    // test has no lab to destroy.
    lab_.emplace("zavik-lab-learn");
    // A failed assertion in SetUp also keeps the test body from running, so the tests can count on
    // a lab that came up.
    ASSERT_TRUE(lab_->up()) << "scripts/lab up failed";
  }
  // Reads the optional without a check, so it may be called only once SetUp has made the lab.
  std::string testbed() const { return lab_->testbed(); }

  dyn::warnings::catch_warnings filters_restored_;
  std::optional<FrrLab> lab_;
};

TEST_F(FrrLabLearn, NeighboursAndRoutesOfTheLab) {
  Value r1 = dyn::getitem(dyn::getattr(zavik::conf::Zavik::init(Value(testbed())), "devices"), Value("r1"));
  dyn::call_method(r1, "connect", {}, {{"log_stdout", Value(false)}});

  Value ospf = dyn::getattr(dyn::call_method(r1, "learn", {Value("ospf")}), "info");
  Value neighbour = at(ospf, {"interfaces", "eth0", "neighbors", "198.51.100.2"});
  // Searches for Full within the state, so a longer text that contains it passes too. The BGP
  // state below must match exactly.
  EXPECT_NE(dyn::str(at(neighbour, {"state"})).find("Full"), std::string::npos) << dyn::repr(neighbour);
  EXPECT_EQ(at(neighbour, {"address"}), Value("192.0.2.2"));

  Value bgp = at(dyn::getattr(dyn::call_method(r1, "learn", {Value("bgp")}), "info"),
                 {"vrf", "default", "address_family", "ipv4_unicast"});
  EXPECT_EQ(at(bgp, {"local_as"}), Value(65001));
  EXPECT_EQ(at(bgp, {"neighbors", "192.0.2.2", "remote_as"}), Value(65002));
  EXPECT_EQ(at(bgp, {"neighbors", "192.0.2.2", "state"}), Value("Established"));

  Value routes = at(dyn::getattr(dyn::call_method(r1, "learn", {Value("routing")}), "info"),
                    {"vrf", "default", "address_family", "ipv4", "routes"});
  // r2's loopback by OSPF, r2's network by BGP over the link.
  EXPECT_TRUE(has(protocols_of(at(routes, {"198.51.100.2/32"})), "ospf")) << dyn::repr(routes);
  Value bgp_route = at(routes, {"203.0.113.64/26"});
  EXPECT_TRUE(has(protocols_of(bgp_route), "bgp")) << dyn::repr(bgp_route);
  // Entries and next hops are numbered from 1, so this looks at the first next hop of the first
  // entry, which must be r2's address on the link.
  EXPECT_EQ(at(bgp_route, {"entries", Value(1), "next_hop", Value(1), "next_hop"}), Value("192.0.2.2"));
  dyn::call_method(r1, "disconnect");
}

TEST_F(FrrLabLearn, LearnCommandOnBothRouters) {
  // The process id in the name keeps two runs at the same time from writing into one directory.
  std::filesystem::path out =
      std::filesystem::temp_directory_path() / ("zavik-lab-learn-out-" + std::to_string(::getpid()));
  // The command is run inside the test program, so the argument list is replaced by a bare program
  // name and does not hold the test runner's own options.
  tolvar::cli::argv() = {"zavik"};
  zavik::cli::commands::LearnCommand command;
  // The features come first as plain words, and --devices takes both names that follow it, up to
  // the next option.
  command.run(command.parse_args({"ospf", "bgp", "config", "--testbed-file", testbed(), "--devices", "r1",
                                  "r2", "--output", out.string()}));

  // Each router sees the other as its OSPF neighbour and BGP peer, learned in its own worker.
  for (const auto& [router, peer, neighbour] :
       {std::tuple{"r1", "198.51.100.2", "192.0.2.2"}, std::tuple{"r2", "198.51.100.1", "192.0.2.1"}}) {
    std::string prefix = out.string() + "/";
    // File names are made of feature, family and device, so r1 gives ospf_frr_r1_ops.txt. In the
    // loop's tuples `peer` is the other router's OSPF id and `neighbour` its address on the link,
    // because OSPF neighbours are keyed by the first and BGP ones by the second.
    Value ospf = dyn::json::loads(dyn::read_file(prefix + "ospf_frr_" + router + "_ops.txt"));
    EXPECT_NE(dyn::str(at(ospf, {"info", "interfaces", "eth0", "neighbors", peer, "state"})).find("Full"),
              std::string::npos)
        << dyn::repr(ospf);
    Value bgp = dyn::json::loads(dyn::read_file(prefix + "bgp_frr_" + router + "_ops.txt"));
    EXPECT_EQ(at(bgp, {"info", "vrf", "default", "address_family", "ipv4_unicast", "neighbors", neighbour,
                       "state"}),
              Value("Established"));
    Value config = dyn::json::loads(dyn::read_file(prefix + "config_frr_" + router + "_ops.txt"));
    // The configuration has no `info` level: its lines are themselves the keys at the top, so the
    // key sought for r1 is "hostname r1".
    EXPECT_TRUE(dyn::contains(config, Value(std::string("hostname ") + router))) << dyn::repr(config);
    EXPECT_FALSE(std::filesystem::exists(prefix + "ospf_frr_" + router + "_exception.txt"));
  }
  // The command loaded the testbed itself and gave the test no handle on it, so the devices are
  // reached through the `testbed` attribute of the Zavik class.
  Value devices =
      dyn::getattr(dyn::getattr(Value(zavik::conf::Zavik::class_object()->self()), "testbed"), "devices");
  // The test closes the sessions to both routers itself, before the fixture's lab is destroyed.
  for (const char* name : {"r1", "r2"}) dyn::call_method(dyn::getitem(devices, Value(name)), "disconnect");
  std::filesystem::remove_all(out);
}

}  // namespace
