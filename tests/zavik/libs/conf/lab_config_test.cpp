// Configuration built from objects, applied to the FRR lab's routers and hosts, checked through
// the parsers, then undone. Needs root and FRR, and the lab's namespaces free; the test says when
// it skips.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include "dyn/containers.hpp"
#include "dyn/text.hpp"
#include "dyn/warnings.hpp"
#include "zavik/conf/base/interface.hpp"
#include "zavik/conf/main.hpp"
#include "zavik/frr_lab.hpp"
#include "zavik/libs/conf/library.hpp"
#include "zavik/modules.hpp"

namespace {

using dyn::Value;
namespace lib = zavik::libs::conf;

// Follows a path of keys, one lookup per level. It serves both the parsers' nested output and the
// per-key mappings of a feature.
Value at(Value v, std::initializer_list<Value> path) {
  for (const Value& key : path) v = dyn::getitem(v, key);
  return v;
}

Value parse(const Value& device, const char* command) {
  return dyn::call_method(device, "parse", {Value(command)});
}

// Checks `holds` every tenth of a second for up to `seconds`; whether it came to hold.
bool eventually(const std::function<bool()>& holds, int seconds) {
  // Ten checks a second, so 10 seconds means 100 tries. The time that `holds` itself takes is not
  // counted, so with a slow command the wait lasts longer than `seconds`.
  for (int i = 0; i < seconds * 10; ++i) {
    if (holds()) return true;
    ::usleep(100000);
  }
  // One last check after the final sleep, so that a change during that sleep still counts.
  return holds();
}

// The metric of the OSPF route that `router` has to `prefix`.
Value ospf_metric(const Value& router, const char* prefix) {
  Value entries = at(parse(router, "show ip route"),
                     {"vrf", "default", "address_family", "ipv4", "routes", prefix, "entries"});
  // Iterating gives the keys of the entries, so each entry is looked up again by its key. A prefix
  // may have entries from several protocols, and the first one from OSPF decides.
  for (const Value& n : dyn::iterate(entries))
    if (at(entries, {n, "protocol"}) == Value("ospf")) return at(entries, {n, "metric"});
  // The prefix has a route but none from OSPF. Callers test for this before they compare metrics.
  return dyn::None;
}

Value bgp_state(const Value& router, const char* neighbor) {
  return at(parse(router, "show ip bgp summary"),
            {"vrf", "default", "address_family", "ipv4_unicast", "neighbors", neighbor, "state"});
}

// Brings up a fresh lab for each test and connects to the three devices the tests use. Whatever a
// test changes is applied to running routers, so each test takes its own snapshot and undoes its
// changes.
class FrrLabConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    // The check comes before anything is created, so a skipped test leaves `lab_` empty.
    if (std::string why = FrrLab::unavailable(); !why.empty()) GTEST_SKIP() << why;
    zavik::register_modules();
    dyn::warnings::simplefilter(dyn::warnings::Action::Ignore);
    lab_.emplace("zavik-lab-conf");
    ASSERT_TRUE(lab_->up()) << "scripts/lab up failed";
    // The testbed comes from the running lab, so this has to follow up(). The connections after it
    // are needed before a test can parse or apply anything.
    devices_ = dyn::getattr(zavik::conf::Zavik::init(Value(lab_->testbed())), "devices");
    for (const char* name : {"r1", "r2", "r1-host"})
      dyn::call_method(device(name), "connect", {}, {{"log_stdout", Value(false)}});
  }
  void TearDown() override {
    // gtest runs TearDown after a skipped SetUp too, and then there are no devices to disconnect.
    if (!lab_) return;
    for (const char* name : {"r1", "r2", "r1-host"}) dyn::call_method(device(name), "disconnect");
  }

  Value device(const char* name) const { return dyn::getitem(devices_, Value(name)); }

  // Declared first and so destroyed last: the Ignore filter set in SetUp stays in force until the
  // lab and the devices are gone.
  dyn::warnings::catch_warnings filters_restored_;
  std::optional<FrrLab> lab_;
  Value devices_;
};

TEST_F(FrrLabConfig, OspfCostAndBgpShutdownAppliedThenUndone) {
  Value r1 = device("r1"), r2 = device("r2");
  // Both snapshots are taken before any change, since the end of the test compares the whole
  // running configuration with them.
  Value config_before_r1 = parse(r1, "show running-config"),
        config_before_r2 = parse(r2, "show running-config");
  Value metric_before = ospf_metric(r1, "198.51.100.2/32");
  // These are assertions that end the test: without an OSPF route and an established session, the
  // comparisons after the change would mean nothing.
  ASSERT_FALSE(metric_before.is_none());
  ASSERT_EQ(bgp_state(r1, "192.0.2.2"), Value("Established"));

  Value ospf = dyn::call(Value(lib::ospf_class()->self()));
  Value bgp = dyn::call(Value(lib::bgp_class()->self()), {}, {{"asn", Value(65001)}});
  for (const Value& router : {r1, r2}) {
    dyn::call_method(router, "add_feature", {ospf});
    // The entry is looked up with the device object here and with the name "r1" further down; the
    // mapping takes either.
    Value per_device = dyn::getitem(dyn::getattr(ospf, "device_attr"), router);
    dyn::setattr(dyn::getitem(dyn::getattr(per_device, "interface_attr"), Value("eth0")), "cost", Value(77));
  }
  dyn::call_method(r1, "add_feature", {bgp});
  Value neighbor = at(dyn::getattr(bgp, "device_attr"), {"r1"});
  dyn::setattr(at(dyn::getattr(neighbor, "neighbor_attr"), {"192.0.2.2"}), "shutdown", Value(true));
  dyn::call_method(ospf, "build_config");
  dyn::call_method(bgp, "build_config");

  for (const Value& router : {r1, r2})
    EXPECT_TRUE(
        dyn::contains(at(parse(router, "show running-config"), {"interface eth0"}), Value("ip ospf cost 77")))
        << dyn::str(dyn::getattr(router, "name"));
  EXPECT_EQ(bgp_state(r1, "192.0.2.2"), Value("Idle (Admin)"));
  Value metric_after;
  // OSPF has to spread the new cost and recompute its routes, so the metric is polled. The test
  // asks only that it grew, because the metric sums the costs along the path and not just the 77
  // set here.
  EXPECT_TRUE(eventually(
      [&] {
        metric_after = ospf_metric(r1, "198.51.100.2/32");
        return !metric_after.is_none() && dyn::less(metric_before, metric_after);
      },
      10))
      << dyn::repr(metric_before) << " -> " << dyn::repr(metric_after);

  // The selection matters: a plain build_unconfig would write "no router ospf" and take away the
  // process that the lab itself relies on.
  dyn::call_method(ospf, "build_unconfig", {},
                   {{"attributes", Value("device_attr__*__interface_attr__*__cost")}});
  dyn::call_method(bgp, "build_unconfig", {},
                   {{"attributes", Value("device_attr__*__neighbor_attr__*__shutdown")}});

  // The configuration must match at once, but the routing protocols need time to settle. The BGP
  // session gets the longest wait because it has to be set up anew.
  EXPECT_EQ(parse(r1, "show running-config"), config_before_r1);
  EXPECT_EQ(parse(r2, "show running-config"), config_before_r2);
  EXPECT_TRUE(eventually([&] { return ospf_metric(r1, "198.51.100.2/32") == metric_before; }, 10));
  EXPECT_TRUE(eventually([&] { return bgp_state(r1, "192.0.2.2") == Value("Established"); }, 30));
}

// Every kind of line the FRR classes write, added to r2 and taken away again: FRR accepts each
// form and each "no" form (a refused line fails the call), and the configuration ends as it was.
TEST_F(FrrLabConfig, EveryFormTheFrrClassesWriteIsAcceptedAndUndone) {
  Value r2 = device("r2");
  Value before = parse(r2, "show running-config");
  // Takes the interface that the testbed already gave r2, so that the device's own build reaches
  // it.
  Value eth0 = at(dyn::getattr(r2, "interfaces"), {"eth0"});
  dyn::setattr(eth0, "description", Value("towards r1"));
  Value ospf = dyn::call(Value(lib::ospf_class()->self()));
  // One network of each family, so that both address-family blocks are written.
  Value bgp =
      dyn::call(Value(lib::bgp_class()->self()), {},
                {{"asn", Value(65002)}, {"networks", dyn::list({"198.51.100.128/26", "2001:db8:2::/48"})}});
  for (const Value& feature : {ospf, bgp}) dyn::call_method(r2, "add_feature", {feature});
  Value area = at(dyn::getattr(at(dyn::getattr(ospf, "device_attr"), {"r2"}), "area_attr"), {"0.0.0.1"});
  dyn::setattr(area, "networks", dyn::list({"203.0.113.128/26"}));
  Value neighbor =
      at(dyn::getattr(at(dyn::getattr(bgp, "device_attr"), {"r2"}), "neighbor_attr"), {"192.0.2.1"});
  dyn::setattr(neighbor, "description", Value("r1 over eth0"));
  // Everything that was set, and not the routing processes themselves.
  Value bgp_parts =
      dyn::dict({{"device_attr", dyn::dict({{"*", dyn::list({dyn::list({"neighbor_attr", "networks"})})}})}});
  // The keys are the feature objects. OSPF needs one attribute, so a path text is enough, while
  // BGP needs two below the same device and uses a nested mapping.
  Value features = dyn::dict({{ospf, Value("device_attr__*__area_attr")}, {bgp, bgp_parts}});
  // The same selection serves the build and the undo, so what is removed is what was added.
  Value added =
      dyn::dict({{"interfaces", dyn::dict({{"eth0", Value("description")}})}, {"features", features}});

  dyn::call_method(r2, "build_config", {}, {{"attributes", added}});
  Value config = parse(r2, "show running-config");
  EXPECT_TRUE(dyn::contains(at(config, {"interface eth0"}), Value("description towards r1")));
  EXPECT_TRUE(dyn::contains(at(config, {"router ospf"}), Value("network 203.0.113.128/26 area 0.0.0.1")));
  // Address families are nested inside the BGP section of the parsed configuration, so their
  // networks are looked up one level deeper than the neighbor lines.
  Value router_bgp = at(config, {"router bgp 65002"});
  EXPECT_TRUE(dyn::contains(router_bgp, Value("neighbor 192.0.2.1 description r1 over eth0")));
  EXPECT_TRUE(
      dyn::contains(at(router_bgp, {"address-family ipv4 unicast"}), Value("network 198.51.100.128/26")));
  EXPECT_TRUE(
      dyn::contains(at(router_bgp, {"address-family ipv6 unicast"}), Value("network 2001:db8:2::/48")));

  dyn::call_method(r2, "build_unconfig", {}, {{"attributes", added}});
  EXPECT_EQ(parse(r2, "show running-config"), before);
}

TEST_F(FrrLabConfig, HostAddressAddedThenRemoved) {
  Value host = device("r1-host");
  Value lo = zavik::conf::base::BaseInterface::create(zavik::conf::base::BaseInterface::class_object(),
                                                      {Value("lo")}, {{"device", host}});
  // The interface class follows from the host's os. The test stops here if it is another one,
  // since the commands sent below depend on it.
  ASSERT_EQ(dyn::type_of(lo), lib::linux_host::interface_class());
  dyn::setattr(lo, "ipv4", Value("198.51.100.201/32"));
  // Runs the command anew on every call, so each check sees the host's current state.
  auto addresses = [&] { return at(parse(host, "ip -o addr"), {"interface", "lo", "ipv4"}); };
  // The address must be absent at the start, because adding one that is already there is refused.
  ASSERT_FALSE(dyn::contains(addresses(), Value("198.51.100.201/32")));

  dyn::call_method(lo, "build_config");
  EXPECT_TRUE(dyn::contains(addresses(), Value("198.51.100.201/32")));
  // The router, in the same network namespace, sees the address as well.
  EXPECT_TRUE(eventually(
      [&] {
        return dyn::contains(at(parse(device("r1"), "show interface brief"),
                                {"vrf", "default", "interfaces", "lo", "addresses"}),
                             Value("198.51.100.201/32"));
      },
      5));
  // Adding it again is refused by `ip`, and reported as a failure.
  EXPECT_THROW(dyn::call_method(lo, "build_config"), dyn::Exception);

  // The refused second build added nothing, so a single removal is enough to clear the address.
  dyn::call_method(lo, "build_unconfig");
  EXPECT_FALSE(dyn::contains(addresses(), Value("198.51.100.201/32")));
}

}  // namespace
