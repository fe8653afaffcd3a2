// The FRR configuration built from objects, pinned line by line, and its application through the
// device's `configure` service.
#include "zavik/libs/conf/conf_fixture.hpp"
#include "zavik/libs/conf/library.hpp"

namespace {

using namespace conflib;
namespace lib = zavik::libs::conf;

// Gives each test two FRR routers, with an interface on r1 alone. The helpers ospf() and bgp() do
// more than return a feature: they also add it to the routers, so they change what a later build
// of the device or testbed contains. Each call makes a new feature, which is why a test calls a
// helper once and keeps the result.
class FrrConfig : public ConfLibrary {
 protected:
  void SetUp() override {
    ConfLibrary::SetUp();
    r1_ = device("r1", Value("frr"));
    r2_ = device("r2", Value("frr"));
    // All three values are set, so one object covers each kind of line and its removal. The
    // shutdown flag is True because that is the setting whose undo writes a line.
    eth0_ = interface(
        r1_, "eth0",
        {{"ipv4", Value("192.0.2.1/26")}, {"description", Value("to r2")}, {"shutdown", Value(true)}});
  }

  // Calls the feature's class directly. The result belongs to no device until a test passes it to
  // add_feature.
  static Value make(dyn::Class* feature, dyn::Kwargs kwargs = {}) {
    return dyn::call(Value(feature->self()), {}, std::move(kwargs));
  }
  // Returns the live entry, not a snapshot, so setting an attribute on the result changes what the
  // owner builds. A key that was not set before yields an entry as well, which lets the helpers
  // below fill areas and neighbors without creating them first.
  static Value at(const Value& mapping_owner, const char* attr, const Value& key) {
    return dyn::getitem(dyn::getattr(mapping_owner, attr), key);
  }

  // OSPF on both routers: r1 with an area's networks and an interface cost, r2 with its own id.
  Value ospf() {
    // A router id on the feature itself serves as the default for each device. r1 builds with this
    // one, while r2's own value, set further down, takes precedence.
    Value o = make(lib::ospf_class(), {{"router_id", Value("198.51.100.1")}});
    for (const Value& d : {r1_, r2_}) dyn::call_method(d, "add_feature", {o});
    Value r1 = at(o, "device_attr", Value("r1"));
    dyn::setattr(at(r1, "area_attr", Value(0)), "networks", dyn::list({"198.51.100.1/32", "192.0.2.0/24"}));
    dyn::setattr(at(r1, "area_attr", Value("0.0.0.1")), "networks", dyn::list({"203.0.113.0/26"}));
    dyn::setattr(at(r1, "interface_attr", Value("eth0")), "cost", Value(50));
    dyn::setattr(at(o, "device_attr", Value("r2")), "router_id", Value("198.51.100.2"));
    return o;
  }

  // BGP on r1 with one neighbor and networks of both families.
  Value bgp() {
    // The list mixes the families, IPv6 first. The build has to sort them into their
    // address-family blocks, where IPv4 comes first.
    Value b = make(lib::bgp_class(), {{"asn", Value(65001)},
                                      {"router_id", Value("198.51.100.1")},
                                      {"networks", dyn::list({"2001:db8:1::/48", "203.0.113.0/26"})}});
    dyn::call_method(r1_, "add_feature", {b});
    Value neighbor = at(at(b, "device_attr", Value("r1")), "neighbor_attr", Value("192.0.2.2"));
    dyn::setattr(neighbor, "remote_as", Value(65002));
    dyn::setattr(neighbor, "description", Value("r2 uplink"));
    dyn::setattr(neighbor, "shutdown", Value(true));
    return b;
  }

  // r2_ starts without interfaces, so its build holds nothing but what a test gives it.
  Value r1_, r2_, eth0_;
};

// A block without lines is left out entirely, header and exit included, so undoing a setting that
// needs no undo gives an empty text.
TEST_F(FrrConfig, InterfaceLines) {
  Value lo = interface(r1_, "lo",
                       {{"ipv4", dyn::list({"198.51.100.1/32", "198.51.100.11/32"})},
                        {"ipv6", Value("2001:db8::1/128")},
                        {"shutdown", Value(false)}});
  // A selection is either one attribute name or a list inside a list for several at once.
  // Selecting "ipv4" and "name" yields the address line alone, because the name appears in the
  // block's header and adds no line. With shutdown True the undo writes "no shutdown"; with False
  // there is nothing to write.
  expect_builds({
      {"eth0", eth0_, "build_config", dyn::None,
       "interface eth0\n description to r2\n ip address 192.0.2.1/26\n shutdown\n exit"},
      {"eth0 removed", eth0_, "build_unconfig", dyn::None,
       "interface eth0\n no description\n no ip address 192.0.2.1/26\n no shutdown\n exit"},
      {"eth0 brought up", eth0_, "build_unconfig", Value("shutdown"), "interface eth0\n no shutdown\n exit"},
      {"eth0 address only", eth0_, "build_config", dyn::list({dyn::list({"ipv4", "name"})}),
       "interface eth0\n ip address 192.0.2.1/26\n exit"},
      {"lo", lo, "build_config", dyn::None,
       "interface lo\n ip address 198.51.100.1/32\n ip address 198.51.100.11/32\n ipv6 address "
       "2001:db8::1/128\n"
       " no shutdown\n exit"},
      // "no shutdown" is the default: nothing undoes it.
      {"lo removed", lo, "build_unconfig", dyn::None,
       "interface lo\n no ip address 198.51.100.1/32\n no ip address 198.51.100.11/32\n"
       " no ipv6 address 2001:db8::1/128\n exit"},
      {"lo nothing selected", lo, "build_unconfig", Value("shutdown"), ""},
  });
}

// In a selection path the parts are joined by double underscores, and `*` stands for every key at
// that level.
TEST_F(FrrConfig, OspfLines) {
  Value o = ospf();
  struct Case {
    const char* name;
    const char* device;
    const char* op;
    Value attributes;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"r1", "r1", "build_config", dyn::None,
       "router ospf\n ospf router-id 198.51.100.1\n network 192.0.2.0/24 area 0\n network 198.51.100.1/32 "
       "area 0\n"
       " network 203.0.113.0/26 area 0.0.0.1\n exit\ninterface eth0\n ip ospf cost 50\n exit"},
      {"r2 overrides the router id", "r2", "build_config", dyn::None,
       "router ospf\n ospf router-id 198.51.100.2\n exit"},
      {"r1 removed", "r1", "build_unconfig", dyn::None,
       "no router ospf\ninterface eth0\n no ip ospf cost 50\n exit"},
      {"r1 cost removed", "r1", "build_unconfig", Value("device_attr__*__interface_attr__*__cost"),
       "interface eth0\n no ip ospf cost 50\n exit"},
      {"r2 has no cost", "r2", "build_unconfig", Value("device_attr__*__interface_attr__*__cost"), ""},
      {"r1 router id only", "r1", "build_config", Value("device_attr__r1__router_id"),
       "router ospf\n ospf router-id 198.51.100.1\n exit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(built_for(o, c.device, c.op, c.attributes), c.text);
  }
}

TEST_F(FrrConfig, BgpLines) {
  Value b = bgp();
  // This feature has an AS number and a neighbor's shutdown flag, nothing more, so its text shows
  // that unset values such as remote-as leave no line behind.
  Value shutdown_only = make(lib::bgp_class(), {{"asn", Value(65001)}});
  dyn::call_method(r2_, "add_feature", {shutdown_only});
  dyn::setattr(at(at(shutdown_only, "device_attr", Value("r2")), "neighbor_attr", Value("192.0.2.1")),
               "shutdown", Value(true));
  const char* just_shutdown = "device_attr__*__neighbor_attr__*__shutdown";
  struct Case {
    const char* name;
    Value feature;
    const char* device;
    const char* op;
    Value attributes;
    const char* text;
  };
  // Without a selection the undo drops the whole process in one line. With one, the process stays
  // and each neighbor setting gets its own "no" line: remote-as repeats its number, while the
  // description is removed without its text.
  const std::vector<Case> cases = {
      {"r1", b, "r1", "build_config", dyn::None,
       "router bgp 65001\n bgp router-id 198.51.100.1\n neighbor 192.0.2.2 remote-as 65002\n"
       " neighbor 192.0.2.2 description r2 uplink\n neighbor 192.0.2.2 shutdown\n address-family ipv4 "
       "unicast\n"
       "  network 203.0.113.0/26\n  exit-address-family\n address-family ipv6 unicast\n"
       "  network 2001:db8:1::/48\n  exit-address-family\n exit"},
      {"r1 removed", b, "r1", "build_unconfig", dyn::None, "no router bgp 65001"},
      {"r1 neighbor removed", b, "r1", "build_unconfig", Value("device_attr__*__neighbor_attr"),
       "router bgp 65001\n no neighbor 192.0.2.2 remote-as 65002\n no neighbor 192.0.2.2 description\n"
       " no neighbor 192.0.2.2 shutdown\n exit"},
      {"r2 shut", shutdown_only, "r2", "build_config", dyn::None,
       "router bgp 65001\n neighbor 192.0.2.1 shutdown\n exit"},
      {"r2 brought up", shutdown_only, "r2", "build_unconfig", Value(just_shutdown),
       "router bgp 65001\n no neighbor 192.0.2.1 shutdown\n exit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(built_for(c.feature, c.device, c.op, c.attributes), c.text);
  }
}

// The same text is reached three ways: from the interface and feature themselves, from the device
// that gathers them, and from the testbed that gathers the devices.
TEST_F(FrrConfig, DeviceAndTestbedGatherTheirParts) {
  Value o = ospf();
  interface(r2_, "eth0", {{"ipv4", Value("192.0.2.2/26")}});
  // Interfaces come before features. That is why eth0 appears twice, first with its own settings
  // and then with the cost that OSPF adds to it.
  const std::string r1 =
      "interface eth0\n description to r2\n ip address 192.0.2.1/26\n shutdown\n exit\n"
      "router ospf\n ospf router-id 198.51.100.1\n network 192.0.2.0/24 area 0\n network 198.51.100.1/32 "
      "area 0\n"
      " network 203.0.113.0/26 area 0.0.0.1\n exit\ninterface eth0\n ip ospf cost 50\n exit";
  EXPECT_EQ(built(r1_), r1);
  EXPECT_EQ(built_for(testbed_, "r1"), r1);
  EXPECT_EQ(
      built_for(testbed_, "r2"),
      "interface eth0\n ip address 192.0.2.2/26\n exit\nrouter ospf\n ospf router-id 198.51.100.2\n exit");
  // A selection reaches through the device into its features.
  Value only_cost =
      dyn::dict({{"features", dyn::dict({{o, Value("device_attr__*__interface_attr__*__cost")}})}});
  // The key of the inner mapping is the feature object itself, not its name. Naming only features
  // also keeps r1's interfaces out of the result.
  EXPECT_EQ(built(r1_, "build_unconfig", only_cost), "interface eth0\n no ip ospf cost 50\n exit");
  Value configs = dyn::call_method(testbed_, "build_config", {},
                                   {{"devices", dyn::list({r2_})}, {"apply", Value(false)}});
  // The `devices` argument limits the build, so the mapping has an entry for r2 and none for r1.
  EXPECT_EQ(dyn::len(configs), 1u);
}

// Values are refused at one of two moments. Router id, cost and networks fail when set, and a bad
// area or neighbor key fails when read. The interface values and the missing AS number are
// accepted at first and fail when the text is built.
TEST_F(FrrConfig, ValuesThatWouldChangeTheTextAreRefused) {
  struct Case {
    const char* name;
    std::function<void()> act;
    const char* error;
  };
  // The returned action runs later, in the loop, after these parameters have gone out of scope, so
  // it captures them by copy.
  auto set = [](const Value& obj, const char* attr, Value value) {
    return [=] { dyn::setattr(obj, attr, value); };
  };
  auto build = [](const Value& obj) { return [=] { built(obj); }; };
  Value o = ospf();
  Value r1 = at(o, "device_attr", Value("r1"));
  Value b = make(lib::bgp_class());
  dyn::call_method(r1_, "add_feature", {b});
  // Creating these three interfaces must not throw, since it happens outside the try block.
  // Written out as it is, the description would end its own line and put "router bgp 1" on the
  // next one as a separate command.
  Value smuggler = interface(r1_, "eth1", {{"description", Value("x\nrouter bgp 1")}});
  Value no_prefix = interface(r1_, "eth2", {{"ipv4", Value("192.0.2.9")}});
  Value bad_flag = interface(r1_, "eth3", {{"shutdown", Value("yes")}});
  // The area and neighbor errors come from reading a key, and their text is the message in quoted
  // form: double quotes outside, because the message contains single ones.
  const std::vector<Case> cases = {
      {"line break", build(smuggler),
       "a configuration line must be a text of one line, not 'description x\\nrouter bgp 1'"},
      {"no prefix length", build(no_prefix),
       "the ipv4 address of eth2 must be an IP prefix such as '192.0.2.1/24', not '192.0.2.9'"},
      {"flag", build(bad_flag), "shutdown must be True or False, not 'yes'"},
      {"no AS", [&] { built_for(b, "r1"); }, "the BGP configuration of device 'r1' needs an AS number (asn)"},
      {"router id", set(o, "router_id", Value("r1")),
       "an IPv4 address such as '192.0.2.1' is expected, not 'r1'"},
      {"cost", set(at(r1, "interface_attr", Value("eth0")), "cost", Value(0)),
       "an OSPF cost must be an integer from 1 to 65535, not 0"},
      {"network", set(at(r1, "area_attr", Value(0)), "networks", dyn::list({"192.0.2.0"})),
       "a network must be an IP prefix such as '192.0.2.1/24', not '192.0.2.0'"},
      {"area", [&] { at(r1, "area_attr", Value("backbone")); },
       "\"an OSPF area is a number or an address such as '0.0.0.0', not 'backbone'\""},
      {"neighbor",
       [&] { at(at(b, "device_attr", Value("r1")), "neighbor_attr", Value("192.0.2.2 remote-as 1")); },
       "\"a BGP neighbor is an address or a name without blanks, not '192.0.2.2 remote-as 1'\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.act();
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const dyn::Exception& e) {
      EXPECT_EQ(e.text(), c.error);
    }
  }
}

// A stand-in for a connection service: every call's first argument, as text.
Value recorder(std::vector<std::string>& calls) {
  // The callable keeps a reference to `calls`, so the vector must live until the last call through
  // the connection. In the tests below it is a local of the test body, which makes every such
  // call.
  return Value(dyn::Function::raw("configure", [&calls](dyn::Args& args, dyn::Kwargs&) {
    calls.push_back(dyn::str(args.at(0)));
    return dyn::None;
  }));
}

TEST_F(FrrConfig, ApplySendsEachDevicesTextThroughConfigure) {
  std::vector<std::string> r1_calls, r2_calls;
  stand_in_connection(r1_, {{"configure", recorder(r1_calls)}});
  stand_in_connection(r2_, {{"configure", recorder(r2_calls)}});
  Value o = ospf();
  // With `apply` left at its default the text goes to the devices and the call returns None; the
  // other tests pass apply=False to get the text back.
  EXPECT_TRUE(dyn::call_method(o, "build_config").is_none());
  // One call with the complete text is expected, not one call for each line.
  EXPECT_EQ(r1_calls, std::vector<std::string>{built_for(o, "r1")});
  EXPECT_EQ(r2_calls, std::vector<std::string>{"router ospf\n ospf router-id 198.51.100.2\n exit"});
  // Nothing to remove on r2: its device is not called.
  dyn::call_method(o, "build_unconfig", {},
                   {{"attributes", Value("device_attr__*__interface_attr__*__cost")}});
  EXPECT_EQ(r1_calls.back(), "interface eth0\n no ip ospf cost 50\n exit");
  // The count is still one from the build above, because r2 has no cost and an empty text is not
  // sent.
  EXPECT_EQ(r2_calls.size(), 1u);
  // An interface and a device apply to their device too.
  dyn::call_method(eth0_, "build_unconfig", {}, {{"attributes", Value("shutdown")}});
  EXPECT_EQ(r1_calls.back(), "interface eth0\n no shutdown\n exit");
  // r2_ has no interfaces, so its own build is just the OSPF text that the feature sent before.
  dyn::call_method(r2_, "build_config");
  EXPECT_EQ(r2_calls.back(), "router ospf\n ospf router-id 198.51.100.2\n exit");
}

// r1's failure must neither stop the delivery to r2 nor be swallowed: the remaining device gets
// its text, and the caller still sees the error.
TEST_F(FrrConfig, ADeviceThatRefusesItsTextKeepsNoOtherFromItsOwn) {
  std::vector<std::string> r2_calls;
  stand_in_connection(
      r1_, {{"configure", Value(dyn::Function::raw("configure", [](dyn::Args&, dyn::Kwargs&) -> Value {
               throw dyn::ValueError("% Unknown command: ip ospf cost 50");
             }))}});
  stand_in_connection(r2_, {{"configure", recorder(r2_calls)}});
  EXPECT_THROW(dyn::call_method(ospf(), "build_config"), dyn::ValueError);
  EXPECT_EQ(r2_calls.size(), 1u);
}

}  // namespace
