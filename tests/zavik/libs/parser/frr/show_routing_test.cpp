// "show ip route": several entries for one prefix, ECMP next hops on continuation lines, the
// route and next-hop kinds, and the VRF command through the parser class.
#include <gtest/gtest.h>

#include "dyn/containers.hpp"
#include "dyn/module.hpp"
#include "dyn/object.hpp"
#include "dyn/text.hpp"
#include "zavik/extractor/_extractor.hpp"
#include "zavik/libs/parser/frr/fixtures.hpp"
#include "zavik/modules.hpp"

namespace {

using dyn::Value;
using frr_test::capture;
using frr_test::parse;

// Walks down nested dicts one key at a time, reusing its own copy of the handle as the cursor. An
// empty path gives back the value it was passed. Keys must have the type the parser used: entries
// and next hops are numbered with integers, so a path holds 1 and not "1", although the JSON text
// of the expected values shows them as strings.
Value at(Value v, const std::vector<Value>& path) {
  for (const Value& key : path) v = dyn::getitem(v, key);
  return v;
}

std::vector<Value> route_path(const char* vrf, const char* prefix, std::vector<Value> rest = {}) {
  std::vector<Value> p = {"vrf", vrf, "address_family", "ipv4", "routes", prefix, "entries"};
  p.insert(p.end(), rest.begin(), rest.end());
  return p;
}

struct PathCase {
  std::vector<Value> path;
  // Compared as text, so the order of the keys, the ", " and ": " spacing and the absence of
  // further keys all count.
  const char* expected;  // JSON
};

TEST(FrrShowIpRoute, CapturedEcmpAndMultiProtocolPrefixes) {
  // Parsed once; the cases below look at different places of the same result, so entry numbers
  // follow the order of the lines in the capture.
  Value routes = parse("ShowIpRoute", capture("frr_show_ip_route.txt"));
  for (
      const PathCase& c : {
          // an OSPF route beside the connected one it loses to
          PathCase{
              route_path("default", "192.0.2.0/24", {1}),
              R"({"protocol": "ospf", "selected": false, "fib": false, "queued": false, "rejected": false, )"
              R"("trapped": false, "offload_failure": false, "distance": 110, "metric": 10, "next_hops": )"
              R"({"1": {"fib": false, "directly_connected": true, "interface": "eth0", "weight": 1, )"
              R"("age": "00:00:15"}}})"},
          PathCase{
              route_path("default", "192.0.2.0/24", {2}),
              R"({"protocol": "connected", "selected": true, "fib": true, "queued": false, "rejected": false, )"
              R"("trapped": false, "offload_failure": false, "next_hops": {"1": {"fib": true, )"
              R"("directly_connected": true, "interface": "eth0", "age": "00:00:15"}}})"},
          // equal-cost next hops of OSPF and of a static route
          PathCase{
              route_path("default", "198.51.100.2/32", {1, "next_hops"}),
              R"({"1": {"fib": true, "via": "192.0.2.2", "interface": "eth0", "weight": 1, "age": "00:00:04"}, )"
              R"("2": {"fib": true, "via": "203.0.113.130", "interface": "eth1", "weight": 1, )"
              R"("age": "00:00:04"}})"},
          PathCase{route_path("default", "198.51.100.100/32", {1, "next_hops", 2, "via"}),
                   R"("203.0.113.130")"},
          PathCase{route_path("default", "198.51.100.101/32", {1, "next_hops", 1, "unreachable"}),
                   R"("ICMP unreachable")"},
          PathCase{route_path("default", "203.0.113.0/26", {1, "next_hops", 1, "unreachable"}),
                   R"("blackhole")"},
          PathCase{
              route_path("default", "198.51.100.250/32", {1}),
              R"({"protocol": "kernel", "selected": true, "fib": true, "queued": false, "rejected": false, )"
              R"("trapped": false, "offload_failure": false, "distance": 0, "metric": 0, "next_hops": )"
              R"({"1": {"fib": true, "via": "192.0.2.2", "interface": "eth0", "age": "00:00:14"}}})"},
          PathCase{route_path("default", "203.0.113.64/26", {1, "protocol"}), R"("bgp")"},
      }) {
    // The last key of the path labels a failure, since the full path would be long and the
    // expected JSON is printed anyway.
    EXPECT_EQ(dyn::json::dumps(at(routes, c.path)), c.expected) << dyn::repr(c.path.back());
  }
  // Two equal-cost next hops must stay inside one entry; a continuation line that opened an entry
  // of its own would make this 2.
  EXPECT_EQ(dyn::len(at(routes, route_path("default", "198.51.100.2/32"))), 1u);
  EXPECT_EQ(dyn::len(at(routes, {"vrf", "default", "address_family", "ipv4", "routes"})), 9u);
}

// Route and next-hop forms the lab does not show, one snippet each.
TEST(FrrShowIpRoute, RouteAndNextHopForms) {
  // Each snippet is parsed by itself, so the numbering of entries and next hops starts at 1 again
  // in every case.
  struct Case {
    const char* lines;
    std::vector<Value> path;
    const char* expected;
  };
  // The flags are read per line. In the recursive case the route line has ">" but no "*", so next
  // hop 1 has fib false, while the "*" on the continuation line gives next hop 2 fib true. In the
  // OSPF case "[2]" becomes instance 2, and "inactive" sets active to false without touching fib,
  // which still follows the "*".
  for (
      const Case& c : {
          // a recursive next hop and the next hop that resolves it
          Case{
              "B>  10.0.0.0/24 [20/0] via 192.0.2.9 (recursive), weight 1, 00:01:00\n"
              "  *                       via 192.0.2.2, eth0, weight 1, 00:01:00\n",
              route_path("default", "10.0.0.0/24", {1, "next_hops"}),
              R"({"1": {"fib": false, "via": "192.0.2.9", "recursive": true, "weight": 1, "age": "00:01:00"}, )"
              R"("2": {"fib": true, "via": "192.0.2.2", "interface": "eth0", "weight": 1, "age": "00:01:00"}})"},
          Case{"B>  10.0.0.0/24 [20/0] via 192.0.2.9 (recursive), weight 1, 00:01:00\n",
               route_path("default", "10.0.0.0/24", {1, "selected"}), "true"},
          Case{
              "O[2]>* 10.0.1.0/24 [110/20] via 192.0.2.2, eth0 inactive, weight 1, 00:00:05\n",
              route_path("default", "10.0.1.0/24", {1}),
              R"({"protocol": "ospf", "instance": 2, "selected": true, "fib": true, "queued": false, )"
              R"("rejected": false, "trapped": false, "offload_failure": false, "distance": 110, "metric": 20, )"
              R"("next_hops": {"1": {"fib": true, "via": "192.0.2.2", "interface": "eth0", "active": false, )"
              R"("weight": 1, "age": "00:00:05"}}})"},
          Case{"Sq  10.0.2.0/24 [1/0] via 192.0.2.2, eth0, weight 1, 00:00:05\n",
               route_path("default", "10.0.2.0/24", {1, "queued"}), "true"},
          Case{"Kr  10.0.3.0/24 [0/0] via 192.0.2.2, eth0, 00:00:05\n",
               route_path("default", "10.0.3.0/24", {1, "rejected"}), "true"},
          Case{"B>t 10.0.3.0/24 [20/0] via 192.0.2.2, eth0, 00:00:05\n",
               route_path("default", "10.0.3.0/24", {1, "trapped"}), "true"},
          Case{"B>* 10.0.4.0/24 [20/0] via 192.0.2.2, eth0, label 16/17, weight 1, 00:00:05\n",
               route_path("default", "10.0.4.0/24", {1, "next_hops", 1, "labels"}), R"("16/17")"},
          Case{"B>* 10.0.5.0/24 [20/0] via 192.0.2.2 (vrf blue), eth0, weight 1, 00:00:05\n",
               route_path("default", "10.0.5.0/24", {1, "next_hops", 1, "next_hop_vrf"}), R"("blue")"},
          // two routes of one protocol for one prefix stay two entries
          Case{"K>* 0.0.0.0/0 [0/100] via 192.0.2.1, eth0, 1d02h03m\n"
               "K   0.0.0.0/0 [0/600] via 192.0.2.254, eth1, 1d02h03m\n",
               route_path("default", "0.0.0.0/0", {2, "metric"}), "600"},
          Case{"K>* 0.0.0.0/0 [0/100] via 192.0.2.1, eth0, 1d02h03m\n",
               route_path("default", "0.0.0.0/0", {1, "next_hops", 1, "age"}), R"("1d02h03m")"},
          // the VRF the output names
          Case{"VRF blue:\nC>* 10.0.6.0/24 is directly connected, blue0, 00:00:05\n",
               route_path("blue", "10.0.6.0/24", {1, "next_hops", 1, "interface"}), R"("blue0")"},
      }) {
    Value routes = parse("ShowIpRoute", c.lines);
    // Called for its check alone, so that each form is also held against the schema side of the
    // fixtures; the text it returns is not needed here.
    frr_test::checked_json("ShowIpRoute", routes);
    EXPECT_EQ(dyn::json::dumps(at(routes, c.path)), c.expected) << c.lines;
  }
}

// A continuation line belongs to the route just above it; after anything else it is no next hop.
TEST(FrrShowIpRoute, ContinuationOnlyAfterARoute) {
  // The first line has no route above it at all, and the last is cut off from the route by the
  // blank line. Both are well-formed continuation lines, so just their position can rule them out.
  Value routes = parse("ShowIpRoute",
                       "  *                       via 192.0.2.2, eth0, weight 1, 00:01:00\n"
                       "S>* 10.0.0.0/24 [1/0] via 192.0.2.2, eth0, weight 1, 00:01:00\n"
                       "\n"
                       "  *                       via 192.0.2.3, eth0, weight 1, 00:01:00\n");
  EXPECT_EQ(
      dyn::json::dumps(at(routes, route_path("default", "10.0.0.0/24", {1, "next_hops"}))),
      R"({"1": {"fib": true, "via": "192.0.2.2", "interface": "eth0", "weight": 1, "age": "00:01:00"}})");
  // The stray lines must not create a route of their own either.
  EXPECT_EQ(dyn::len(at(routes, {"vrf", "default", "address_family", "ipv4", "routes"})), 1u);
}

// The parser class runs with output= and vrf= as a test script calls it.
TEST(FrrShowIpRoute, VrfCommandThroughTheClass) {
  // Has to come before the import below, which finds the parser module by its dotted name.
  zavik::register_modules();
  Value cls = dyn::getattr(Value(dyn::import_module("zavik.libs.parser.frr.show_routing")), "ShowIpRoute");
  // The parser gets None as its device. That works because output= is given in each call, so no
  // command has to be run.
  Value parser = zavik::extractor::Extractor::create(cls.as<dyn::Class>(), Value());
  std::string output = capture("frr_show_ip_route_vrf_red.txt");
  // the capture names its VRF; without that line the keyword names it
  std::string unnamed = output;
  // The 9 is the length of "VRF red:" plus its newline. If the capture lost that line, find would
  // give npos and erase would throw std::out_of_range, so the second half of the test cannot
  // silently repeat the first.
  unnamed.erase(unnamed.find("VRF red:\n"), 9);
  // Both texts must give the same golden dict: in the first the VRF comes from the output, in the
  // second from the vrf keyword. Passing vrf= in both rounds also shows that naming the VRF twice
  // does no harm.
  for (const std::string& text : {output, unnamed}) {
    Value parsed = dyn::call_method(parser, "cli", {}, {{"output", Value(text)}, {"vrf", Value("red")}});
    frr_test::expect_golden(frr_test::checked_json("ShowIpRoute", parsed), "show_ip_route_vrf_red.json");
  }
}

}  // namespace
