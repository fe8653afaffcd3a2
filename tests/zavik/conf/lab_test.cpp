// The FRR lab: real routers in network namespaces, reached through the testbed file the lab
// writes. Needs root and FRR; the test says when it skips.
#include <gtest/gtest.h>
#include <unistd.h>

#include "dyn/containers.hpp"
#include "dyn/text.hpp"
#include "dyn/warnings.hpp"
#include "zavik/conf/main.hpp"
#include "zavik/extractor/util/exceptions.hpp"
#include "zavik/frr_lab.hpp"
#include "zavik/modules.hpp"
#include "zavik/utils/diff.hpp"

namespace {

using dyn::Value;

std::string run(const Value& device, const char* command) {
  return dyn::str(dyn::call(dyn::getattr(device, "execute"), {Value(command)}));
}

Value parse(const Value& device, const char* command) {
  return dyn::call_method(device, "parse", {Value(command)});
}

Value at(Value v, std::initializer_list<const char*> path) {
  for (const char* key : path) v = dyn::getitem(v, Value(key));
  return v;
}

// The router's own outputs parse: its neighbours, the route its BGP peer gives, its configuration,
// and every command at once.
void expect_parsed_router(const Value& r1) {
  Value ospf = at(parse(r1, "show ip ospf neighbor"), {"interfaces", "eth0", "neighbors"});
  EXPECT_NE(dyn::str(at(ospf, {"198.51.100.2", "state"})).find("Full"), std::string::npos);
  Value bgp = at(parse(r1, "show ip bgp summary"), {"vrf", "default", "address_family", "ipv4_unicast"});
  EXPECT_EQ(at(bgp, {"neighbors", "192.0.2.2", "state"}), Value("Established"));
  Value routes = at(parse(r1, "show ip route"), {"vrf", "default", "address_family", "ipv4", "routes"});
  EXPECT_TRUE(dyn::contains(routes, Value("198.51.100.2/32"))) << dyn::repr(routes);
  EXPECT_TRUE(dyn::contains(parse(r1, "show running-config"), Value("router ospf")));
  Value all = parse(r1, "all");
  for (const Value& command : dyn::iterate(all))
    EXPECT_FALSE(dyn::contains(dyn::getitem(all, command), Value("errored"))) << dyn::str(command);
}

// Two snapshots of r1's OSPF neighbours, before and after r1's link to r2 goes down: their diff
// shows the neighbour removed. The link is brought up again from r1's host shell.
void expect_neighbour_loss_in_diff(const Value& devices) {
  Value r1 = dyn::getitem(devices, Value("r1"));
  Value shell = dyn::getitem(devices, Value("r1-host"));
  dyn::call_method(r1, "connect", {}, {{"log_stdout", Value(false)}});
  dyn::call_method(shell, "connect", {}, {{"log_stdout", Value(false)}});
  Value before = parse(r1, "show ip ospf neighbor");
  run(shell, "ip link set eth0 down");
  Value after;
  for (int i = 0; i < 50; ++i) {  // the neighbour goes with the interface; give it five seconds
    try {
      after = parse(r1, "show ip ospf neighbor");
    } catch (const zavik::extractor::util::SchemaEmptyParserError&) {
      after = Value(dyn::Dict::make());
    }
    if (dyn::str(after).find("198.51.100.2") == std::string::npos) break;
    ::usleep(100000);
  }
  run(shell, "ip link set eth0 up");
  auto diff = zavik::utils::Diff::make(before, after);
  diff->findDiff();
  std::string text = dyn::str(Value(diff));
  EXPECT_NE(text.find("-"), std::string::npos) << text;
  EXPECT_NE(text.find("198.51.100.2"), std::string::npos) << text;
  EXPECT_EQ(text.find("+"), std::string::npos) << text;
  dyn::call_method(shell, "disconnect");
  dyn::call_method(r1, "disconnect");
}

TEST(FrrLabTest, RoutersAndHostsAnswerThroughTheirTestbed) {
  if (std::string why = FrrLab::unavailable(); !why.empty()) GTEST_SKIP() << why;
  zavik::register_modules();
  dyn::warnings::simplefilter(dyn::warnings::Action::Ignore);
  FrrLab lab("zavik-lab-test");
  ASSERT_TRUE(lab.up()) << "scripts/lab up failed";

  Value devices = dyn::getattr(zavik::conf::Zavik::init(Value(lab.testbed())), "devices");
  Value r1 = dyn::getitem(devices, Value("r1"));
  dyn::call_method(r1, "connect", {}, {{"log_stdout", Value(false)}});
  EXPECT_NE(run(r1, "show ip ospf neighbor").find("Full"), std::string::npos);
  EXPECT_NE(run(r1, "show ip bgp summary").find("192.0.2.2"), std::string::npos);
  dyn::call_method(r1, "learn_management", {Value("192.0.2.1")});
  EXPECT_EQ(dyn::getattr(r1, "management_interface"), Value("eth0"));
  expect_parsed_router(r1);
  dyn::call_method(r1, "disconnect");

  Value host = dyn::getitem(devices, Value("r2-host"));
  dyn::call_method(host, "connect", {}, {{"log_stdout", Value(false)}});
  dyn::call_method(host, "learn_management", {Value("192.0.2.2")});
  EXPECT_EQ(dyn::getattr(host, "management_interface"), Value("eth0"));
  EXPECT_TRUE(dyn::contains(at(parse(host, "ip -o addr"), {"interface"}), Value("eth0")));
  dyn::call_method(host, "disconnect");

  expect_neighbour_loss_in_diff(devices);
}

}  // namespace
