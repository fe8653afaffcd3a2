// Every feature of the library learned from simulated devices through the real parsers.
#include <gtest/gtest.h>

#include "dyn/containers.hpp"
#include "dyn/object.hpp"
#include "dyn/text.hpp"
#include "zavik/libs/ops/simulated_devices.hpp"
#include "zavik/ops/utils.hpp"

namespace {

using dyn::Value;

class FeaturesLive : public SimulatedDevices {
 protected:
  // Looks up the class that serves this feature on this device, makes an object of it for the
  // device, and learns before returning, so callers can read the attributes straight away.
  static Value learned(const char* feature, const Value& device) {
    Value object = dyn::call(zavik::ops::get_ops(Value(feature), device), {device});
    dyn::call_method(object, "learn");
    return object;
  }
};

// The path of a default-vrf IPv4 route's key `rest`.
std::vector<Value> route(const char* prefix, std::initializer_list<Value> rest) {
  std::vector<Value> path = {"vrf", "default", "address_family", "ipv4", "routes", prefix};
  path.insert(path.end(), rest);
  return path;
}

// One value to look up: the path is followed key by key from the attribute `attr`, and an empty
// path means the attribute itself. Comparing representations tells types apart, as a text shows
// its quotes and a number does not: 24 would not match '24'.
struct Expected {
  const char* os;
  const char* feature;
  const char* attr;
  std::vector<Value> path;
  const char* value;  // representation
};

TEST_F(FeaturesLive, EachFeatureLearnsWhatTheDeviceShows) {
  // Entries and next hops are keyed by numbers, hence Value(1) rather than a text "1". The frr and
  // linux rows have different shapes: a linux route holds its next_hop directly, while an frr one
  // nests it under numbered entries.
  const std::vector<Expected> cases = {
      {"frr", "interface", "info", {"vrf", "default", "interfaces", "eth0", "status"}, "'up'"},
      {"frr", "interface", "info", {"vrf", "default", "interfaces", "eth1", "ipv4"}, "['203.0.113.129/30']"},
      {"frr", "interface", "info", {"vrf", "red", "interfaces", "red0", "oper_status"}, "'up'"},
      {"frr", "routing", "info",
       route("198.51.100.2/32", {"entries", Value(1), "next_hop", Value(2), "next_hop"}), "'203.0.113.130'"},
      {"frr", "routing", "info", route("192.0.2.0/24", {"entries", Value(2), "source_protocol"}),
       "'connected'"},
      {"frr", "routing", "info",
       route("203.0.113.0/26", {"entries", Value(1), "next_hop", Value(1), "unreachable"}), "'blackhole'"},
      {"frr", "ospf", "info", {"interfaces", "eth1", "neighbors", "198.51.100.2", "state"}, "'Full'"},
      {"frr", "ospf", "info", {"interfaces", "eth0", "neighbors", "198.51.100.2", "address"}, "'192.0.2.2'"},
      {"frr", "bgp", "info", {"vrf", "default", "address_family", "ipv4_unicast", "local_as"}, "65001"},
      {"frr",
       "bgp",
       "info",
       {"vrf", "default", "address_family", "ipv4_unicast", "neighbors", "192.0.2.2", "remote_as"},
       "65002"},
      {"frr",
       "bgp",
       "info",
       {"vrf", "default", "address_family", "ipv4_unicast", "neighbors", "192.0.2.2", "state"},
       "'Established'"},
      {"frr", "platform", "os", {}, "'FRRouting'"},
      {"frr", "platform", "version", {}, "'8.4.4'"},
      {"frr", "platform", "hostname", {}, "'r1'"},
      {"linux", "interface", "info", {"eth0", "ipv4", "203.0.113.10/24", "prefix_length"}, "24"},
      {"linux", "interface", "info", {"lo", "index"}, "1"},
      {"linux",
       "routing",
       "info",
       {"vrf", "default", "address_family", "ipv4", "routes", "default", "next_hop"},
       "'203.0.113.1'"},
      {"linux",
       "routing",
       "info",
       {"vrf", "default", "address_family", "ipv4", "routes", "203.0.113.0/24", "source"},
       "'203.0.113.10'"},
      {"linux", "platform", "os", {}, "'GNU/Linux'"},
      {"linux", "platform", "hostname", {}, "'h1'"},
  };
  // Both devices are connected once here and shared by the rows; each row still learns its feature
  // anew. The fixture disconnects them afterwards.
  Value frr = simulated("frr"), host = simulated("linux");
  for (const auto& c : cases) {
    // All rows share one expectation line, so the trace is what says which row failed.
    SCOPED_TRACE(std::string(c.os) + " " + c.feature + " " + c.attr);
    Value object = learned(c.feature, std::string(c.os) == "frr" ? frr : host);
    EXPECT_EQ(dyn::repr(at(object, c.attr, c.path)), c.value);
  }
}

TEST_F(FeaturesLive, DictionaryFormHoldsTheLearnedValuesAndTheDeviceName) {
  Value object = learned("platform", simulated("frr"));
  // The representation also pins the order of the keys, with the device name ahead of the learned
  // attributes.
  EXPECT_EQ(dyn::repr(dyn::call_method(object, "to_dict")),
            "{'device': 'R1', 'os': 'FRRouting', 'version': '8.4.4', 'hostname': 'r1'}");
  // Learning again starts afresh instead of colliding with what the first learning set.
  dyn::call_method(object, "learn");
  EXPECT_EQ(dyn::getattr(object, "hostname"), Value("r1"));
}

// A device that records every command it runs, then runs it on the simulated router.
Value counting(const Value& real, std::vector<std::string>& ran) {
  auto* cls = dyn::Class::make("CountingRouter", {dyn::Object::class_object()}, "tests.ops");
  // The real device is captured by value but the list by reference, so `ran` must outlive the
  // device returned. The first argument is the object itself, which makes the command a[1].
  cls->def("execute", {{"self"}, {"command"}}, [real, &ran](dyn::Args& a) {
    ran.push_back(dyn::str(a[1]));
    return dyn::call_method(real, "execute", {a[1]});
  });
  Value dev = dyn::call(cls->self());
  // The class derives from the plain object class and has only `execute`, so the attributes that
  // tell its family and name must be set by hand.
  dyn::setattr(dev, "os", Value("frr"));
  dyn::setattr(dev, "name", Value("R1"));
  return dev;
}

TEST_F(FeaturesLive, EachDistinctCommandRunsOncePerLearning) {
  std::vector<std::string> ran;
  Value dev = counting(simulated("frr"), ran);
  Value routing = learned("routing", dev);  // seven rules over one command
  EXPECT_EQ(ran, std::vector<std::string>{"show ip route"});
  // Emptied between learnings, so that each expectation lists the commands of one learning only.
  ran.clear();
  learned("interface", dev);
  // The comparison is on the whole list, so the order of the two commands counts as well as their
  // number.
  EXPECT_EQ(ran, (std::vector<std::string>{"show interface brief", "show interface"}));
  ran.clear();
  // The same object learns a second time and the command must run again: its output is shared
  // between the rules of one learning but not kept for the next, which would give stale values.
  dyn::call_method(routing, "learn");
  EXPECT_EQ(ran, std::vector<std::string>{"show ip route"});
}

}  // namespace
