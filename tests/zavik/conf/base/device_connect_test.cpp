// Connecting a device readies its services; the management interface is found from the device's
// own address listing.
#include <gtest/gtest.h>

#include "dyn/logging.hpp"
#include "topology_fixture.hpp"
#include "zavik/conf/base/device.hpp"
#include "zavik/libs/sdk/management_interface.hpp"

namespace {

using namespace topo;
using dyn::Value;

// A device whose services are its own attributes, so that a test can give it fakes.
Value plain_device(dyn::Kwargs kwargs = {}) {
  // The class is made once and shared by later calls. Its three service names start as None, so a
  // service that a test does not assign reads as None instead of being looked up on Device.
  static dyn::Class* cls =
      dyn::Class::make("ServiceDevice", {Device::class_object()}, "tests",
                       {{"execute", Value()}, {"configure", Value()}, {"traceroute", Value()}});
  return dyn::call(cls->self(), {Value("R1")}, std::move(kwargs));
}

// A service of a connection: a list of error patterns and a time limit.
Value service() {
  // The class is shared, but each service gets its own pattern list, so patterns added to one
  // service do not show up in the count of another.
  static dyn::Class* cls = dyn::Class::make("Service", {dyn::Object::class_object()}, "tests");
  Value s = dyn::call(cls->self());
  dyn::setattr(s, "error_pattern", dyn::list({}));
  dyn::setattr(s, "timeout", Value(30));
  return s;
}

// A connection manager whose connect records its arguments, and services on the device.
struct Connectable {
  Value dev;
  // The same list is also set on the manager, so what the manager records can be read here.
  Value calls = dyn::list({});

  explicit Connectable(std::initializer_list<const char*> services, dyn::Kwargs kwargs = {}) {
    dev = plain_device(std::move(kwargs));
    // One manager class serves every Connectable. Its connect must therefore find the log through
    // the manager object in a[0]; a captured list would tie all tests to the first one.
    static dyn::Class* manager = [] {
      auto* k = dyn::Class::make("Manager", {dyn::Object::class_object()}, "tests");
      k->set_member("connect", Value(dyn::Function::raw("connect", [](dyn::Args& a, dyn::Kwargs& kw) {
                      auto* log = dyn::getattr(a[0], "calls").as<dyn::List>();
                      dyn::Dict named;
                      for (const auto& [k2, v] : kw) named.set(Value(k2), v);
                      // Records one (positional, named) pair per call. The first argument is the
                      // manager itself and is skipped, so connect("cli", alias="x") is stored as
                      // (('cli',), {'alias': 'x'}).
                      log->append(dyn::tuple(
                          {Value(dyn::Tuple::make({a.begin() + 1, a.end()})), named.copy_shallow()}));
                      return Value();
                    })));
      return k;
    }();
    Value mgr = dyn::call(manager->self());
    dyn::setattr(mgr, "calls", calls);
    dyn::setattr(dev, "connectionmgr", mgr);
    for (const char* name : services) dyn::setattr(dev, name, service());
  }
  // Reads the service afresh from the device each time, so it shows the state after the latest
  // connect.
  std::size_t patterns(const char* svc) {
    return dyn::len(dyn::getattr(dyn::getattr(dev, svc), "error_pattern"));
  }
  Value timeout(const char* svc) { return dyn::getattr(dyn::getattr(dev, svc), "timeout"); }
};

class DeviceConnect : public Topology {};

TEST_F(DeviceConnect, HandsItsArgumentsToTheManagerThenReadiesTheServices) {
  // The custom dictionary names time limits for execute and traceroute but not for configure.
  // Execute goes from 30 to 5 and traceroute from 30 to 9, while configure keeps its 30. The error
  // patterns go to configure and execute only.
  Connectable c({"configure", "execute", "traceroute"},
                {{"custom", dyn::dict({{Value("execute_timeout"), Value(5)},
                                       {Value("traceroute_timeout"), Value(9)}})}});
  dyn::call_method(c.dev, "connect", {Value("cli")}, {{"alias", Value("x")}, {"log_stdout", Value(false)}});
  ASSERT_EQ(dyn::len(c.calls), 1u);
  EXPECT_EQ(dyn::repr(c.calls), "[(('cli',), {'alias': 'x', 'log_stdout': False})]");
  EXPECT_EQ(c.patterns("configure"), TRASKO_ERROR_PATTERNS.size());
  EXPECT_EQ(c.patterns("execute"), TRASKO_ERROR_PATTERNS.size());
  EXPECT_EQ(c.patterns("traceroute"), 0u);
  EXPECT_EQ(c.timeout("execute"), Value(5));
  EXPECT_EQ(c.timeout("configure"), Value(30));
  EXPECT_EQ(c.timeout("traceroute"), Value(9));
  // Connecting again appends the whole list again.
  dyn::call_method(c.dev, "connect");
  EXPECT_EQ(c.patterns("execute"), 2 * TRASKO_ERROR_PATTERNS.size());
}

TEST_F(DeviceConnect, AServiceThatIsMissingLeavesTheOthersReadyAndIsReported) {
  // Captures from WARNING up, because a missing service is reported in the log and does not make
  // connect fail.
  dyn::logging::CaptureLogs logs("zavik.conf.base.device", dyn::logging::WARNING);
  // Only execute exists; configure and traceroute are None. Both still have a time limit in
  // custom, so the limits that cannot be applied must be reported as well as the patterns.
  Connectable c({"execute"}, {{"custom", dyn::dict({{Value("configure_timeout"), Value(7)},
                                                    {Value("execute_timeout"), Value(3)},
                                                    {Value("traceroute_timeout"), Value(9)}})}});
  dyn::call_method(c.dev, "connect");
  EXPECT_EQ(c.patterns("execute"), TRASKO_ERROR_PATTERNS.size());
  EXPECT_EQ(c.timeout("execute"), Value(3));
  std::string shown;
  // The messages are joined so that the checks below do not depend on their number or order.
  for (const auto& line : logs.messages()) shown += line + "\n";
  EXPECT_NE(shown.find("R1: the device error patterns could not be added to the 'configure' service"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("configure_timeout"), std::string::npos) << shown;
  EXPECT_NE(shown.find("traceroute_timeout"), std::string::npos) << shown;
}

TEST_F(DeviceConnect, AFailingConnectReadiesNothing) {
  Connectable c({"configure", "execute"});
  // With None as manager, the lookup of its connect fails with an AttributeError. The pattern
  // count of zero then shows that the services are touched only after the manager has connected.
  dyn::setattr(c.dev, "connectionmgr", Value());
  EXPECT_THROW(dyn::call_method(c.dev, "connect"), dyn::AttributeError);
  EXPECT_EQ(c.patterns("execute"), 0u);
}

// A device whose `execute` answers from a table of outputs, counting the calls.
Value listing_device(const std::string& os, std::string listing, int* calls) {
  // The operating system name decides which service learn_management asks.
  Value dev = plain_device({{"os", Value(os)}});
  // The function sits on the instance and not on the class, so it is called without the device and
  // takes only the command. It gives the same listing whatever the command is, and calls must
  // point to a counter that outlives the device.
  dyn::setattr(dev, "execute",
               Value(dyn::Function::make("execute", {{"command"}}, [listing, calls](dyn::Args&) {
                 ++*calls;
                 return Value(listing);
               })));
  return dev;
}

const char* kFrrBrief =
    "Interface       Status  VRF             Addresses\n"
    "---------       ------  ---             ---------\n"
    "eth0            up      default         192.0.2.1/24\n"
    "                                        + 2001:db8::1/64\n"
    "eth1            up      default         198.51.100.1/24\n"
    "                                        203.0.113.5/24\n"
    "lo              up      default         \n";

// One line per address, with the interface name in the second column. The part from @ on is not
// part of the name the search returns: eth0@if7 is found as eth0.
const char* kLinuxAddr =
    "1: lo    inet 127.0.0.1/8 scope host lo\\       valid_lft forever preferred_lft forever\n"
    "2: eth0@if7    inet 203.0.113.10/24 scope global eth0\\       valid_lft forever preferred_lft forever\n"
    "2: eth0@if7    inet6 2001:db8::10/64 scope global \\       valid_lft forever preferred_lft forever\n";

TEST(ManagementListings, FindTheInterfaceThatCarriesTheAddress) {
  using zavik::libs::sdk::frr_interface_of;
  using zavik::libs::sdk::linux_interface_of;
  EXPECT_EQ(frr_interface_of(kFrrBrief, "192.0.2.1"), "eth0");
  EXPECT_EQ(frr_interface_of(kFrrBrief, "203.0.113.5/24"), "eth1");
  EXPECT_EQ(frr_interface_of(kFrrBrief, "192.0.2.10"), std::nullopt);
  EXPECT_EQ(linux_interface_of(kLinuxAddr, "203.0.113.10"), "eth0");
  EXPECT_EQ(linux_interface_of(kLinuxAddr, "2001:db8::10"), "eth0");
  EXPECT_EQ(linux_interface_of(kLinuxAddr, "127.0.0.1/8"), "lo");
  EXPECT_EQ(linux_interface_of(kLinuxAddr, "203.0.113.1"), std::nullopt);
}

class LearnManagement : public Topology {};

TEST_F(LearnManagement, AsksTheServiceOfTheDevicesOperatingSystem) {
  struct Case {
    const char* os;
    const char* listing;
    Value addresses;
    Value expected;
    int queries;
  } cases[] = {
      {"linux", kLinuxAddr, Value("203.0.113.10"), Value("eth0"), 1},
      {"frr", kFrrBrief, dyn::list({Value("10.0.0.1"), Value("198.51.100.1")}), Value("eth1"), 2},
      {"frr", kFrrBrief, dyn::list({Value("10.0.0.1"), Value("10.0.0.2")}), Value(), 2},
      {"frr", kFrrBrief, dyn::tuple({Value("192.0.2.1"), Value("x")}), Value(), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(dyn::repr(c.addresses));
    int calls = 0;
    // A new device and counter for each case, so no result or count carries over.
    Value dev = listing_device(c.os, c.listing, &calls);
    dyn::call_method(dev, "learn_management", {c.addresses});
    EXPECT_EQ(dyn::getattr(dev, "management_interface"), c.expected);
    EXPECT_EQ(calls, c.queries);
  }
}

TEST_F(LearnManagement, AnEmptyListAsksNothingAndAMissingServiceIsALookupError) {
  int calls = 0;
  Value dev = listing_device("frr", kFrrBrief, &calls);
  dyn::call_method(dev, "learn_management", {dyn::list({})});
  // With nothing to look for, the attribute is not set at all. This differs from a search that
  // finds nothing, which sets it to None.
  EXPECT_FALSE(dyn::hasattr(dev, "management_interface"));
  EXPECT_EQ(calls, 0);
  Value other = device("R2", {{"os", Value("nosuchos")}});
  EXPECT_THROW(dyn::call_method(other, "learn_management", {Value("192.0.2.1")}), dyn::LookupError);
}

TEST_F(LearnManagement, AnAttributeErrorOfTheServiceLeavesNoManagementInterface) {
  Value dev = plain_device({{"os", Value("linux")}});
  dyn::setattr(dev, "execute", Value(dyn::Function::make("execute", {{"command"}}, [](dyn::Args&) -> Value {
                 throw dyn::AttributeError("'Device' object has no attribute 'cli'");
               })));
  // An old value is put there first, so the check proves that the failed search overwrites it with
  // None and does not merely leave it alone.
  dyn::setattr(dev, "management_interface", Value("stale"));
  dyn::call_method(dev, "learn_management", {Value("192.0.2.1")});
  EXPECT_TRUE(dyn::getattr(dev, "management_interface").is_none());
}

}  // namespace
