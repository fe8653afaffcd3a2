// Features learned from the FRR lab's real routers. Needs root and FRR, and the lab's namespaces
// free; the test says when it skips.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "dyn/containers.hpp"
#include "dyn/text.hpp"
#include "dyn/warnings.hpp"
#include "zavik/conf/main.hpp"
#include "zavik/modules.hpp"

namespace {

using dyn::Value;

const std::string kLab = std::string(ZAVIK_TEST_DATA) + "/../../scripts/lab";

// A lab of two routers, brought down again at the end.
class Lab {
 public:
  Lab() : dir_(std::filesystem::temp_directory_path() / ("zavik-lab-learn-" + std::to_string(::getpid()))) {
    up_ = std::system((kLab + " up --dir " + dir_.string() + " >/dev/null").c_str()) == 0;
  }
  ~Lab() { (void)std::system((kLab + " down --dir " + dir_.string() + " >/dev/null 2>&1").c_str()); }
  Lab(const Lab&) = delete;
  Lab& operator=(const Lab&) = delete;

  bool up() const { return up_; }
  std::string testbed() const { return (dir_ / "testbed.yaml").string(); }

 private:
  std::filesystem::path dir_;
  bool up_ = false;
};

Value at(Value v, std::initializer_list<Value> path) {
  for (const Value& key : path) v = dyn::getitem(v, key);
  return v;
}

// The protocols' entries of a route, one per entry.
std::vector<std::string> protocols_of(const Value& route) {
  std::vector<std::string> found;
  Value entries = at(route, {"entries"});
  for (const Value& n : dyn::iterate(entries))
    found.push_back(dyn::str(at(dyn::getitem(entries, n), {"source_protocol"})));
  return found;
}

bool has(const std::vector<std::string>& items, const char* item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

TEST(FrrLabLearn, NeighboursAndRoutesOfTheLab) {
  if (::geteuid() != 0) GTEST_SKIP() << "the FRR lab needs root";
  if (!std::filesystem::exists("/usr/lib/frr/zebra")) GTEST_SKIP() << "FRR is not installed";
  // Another suite's lab holds the routers' namespaces (ctest runs suites side by side).
  if (std::filesystem::exists("/run/netns/r1")) GTEST_SKIP() << "the lab's namespaces are in use";
  zavik::register_modules();
  dyn::warnings::catch_warnings filters_restored;
  dyn::warnings::simplefilter(dyn::warnings::Action::Ignore);
  Lab lab;
  ASSERT_TRUE(lab.up()) << "scripts/lab up failed";
  Value r1 =
      dyn::getitem(dyn::getattr(zavik::conf::Zavik::init(Value(lab.testbed())), "devices"), Value("r1"));
  dyn::call_method(r1, "connect", {}, {{"log_stdout", Value(false)}});

  Value ospf = dyn::getattr(dyn::call_method(r1, "learn", {Value("ospf")}), "info");
  Value neighbour = at(ospf, {"interfaces", "eth0", "neighbors", "198.51.100.2"});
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
  EXPECT_EQ(at(bgp_route, {"entries", Value(1), "next_hop", Value(1), "next_hop"}), Value("192.0.2.2"));
  dyn::call_method(r1, "disconnect");
}

}  // namespace
