/*
 * Checks the generators that supply test topologies with free interface names, MAC addresses
 * derived from IP addresses, and successive networks and hosts. Most operations are tried from
 * tables of inputs and expected texts, some through the C++ classes and some through the
 * registered module as a script would call them. An address supply carries state: next_network
 * moves to another network and starts its hosts afresh, next_ip takes the next host of the current
 * network, and reset returns to the root. Running out is signalled by StopIteration, which the
 * tests use to count a walk. The last tests read the log that traced operations write on entry and
 * exit.
 */
#include "zavik/conf/base/sprinkler.hpp"

#include <gtest/gtest.h>

#include "dyn/logging.hpp"
#include "tolvar/banner.hpp"
#include "topology_fixture.hpp"

using namespace dyn;
using zavik::conf::base::InterfaceName;
using zavik::conf::base::Ip;
using zavik::conf::base::IpUtils;
using zavik::conf::base::Ipv6;

namespace {

class Sprinkler : public ::testing::Test {
 protected:
  // Registration has to come before any import_module call, since cls() looks the module up by
  // name.
  void SetUp() override { zavik::register_modules(); }

  // The module's class `name`, as a test script reaches it.
  static Value cls(const char* name) {
    return getattr(Value(import_module("zavik.conf.base.sprinkler")), name);
  }
};

// A device that holds interfaces of the given names, without the rest of the object model.
Value device_holding(const std::vector<std::string>& names, const char* device_name = "my_device") {
  // Plain texts stand in for interface objects, which suffices because name generation just asks
  // whether a name is already held. The device's own name is needed for the error message.
  auto held = Set::make();
  for (const auto& n : names) held->add(Value(n));
  auto dev = std::make_shared<Object>();
  dev->own_attrs()->set(Value("interfaces"), Value(held));
  dev->own_attrs()->set(Value("name"), Value(device_name));
  return Value(dev);
}

// Both ends are included, so 0 to 1023 gives 1024 names.
std::vector<std::string> numbered(const std::string& prefix, int from, int to) {
  std::vector<std::string> names;
  for (int i = from; i <= to; ++i) names.push_back(prefix + std::to_string(i));
  return names;
}

// Counts the networks a supply hands out until StopIteration, and gives the last.
template <class Supply>
std::pair<int, std::string> walk_to_end(Supply& supply) {
  // Counts successful steps, so a supply standing on its last network gives 0. Exceptions other
  // than StopIteration pass through to the test.
  int count = 0;
  for (;;) {
    try {
      supply.next_network();
    } catch (const StopIteration&) {
      return {count, str(Value(supply.network()))};
    }
    ++count;
  }
}

}  // namespace

TEST_F(Sprinkler, FreeInterfaceNames) {
  struct Case {
    const char* op;
    const char* prefix;
    std::vector<std::string> held;
    Value candidates;      // None: the operation's default
    const char* expected;  // the name, or the value error's text
  };
  // Candidates are tried in the order given: with loopback5 held, {5, 3} yields loopback3. The
  // default numbers for loopback end at 1023 and for vlan at 4094, so holding all of them leaves
  // no name, whereas port-channel goes on to 4096. Names are compared by case, so a held Vlan1
  // does not block vlan1.
  const Case cases[] = {
      {"loopback", "loopback", {}, None, "loopback0"},
      {"vlan", "vlan", {}, None, "vlan0"},
      {"port_channel", "port-channel", {}, None, "port-channel0"},
      {"loopback", "loopback", {"loopback0", "loopback1"}, None, "loopback2"},
      {"loopback", "loopback", {"loopback5"}, list({5, 3}), "loopback3"},
      {"loopback", "loopback", {"loopback1"}, list({1}), "No name available for loopback on my_device"},
      {"loopback", "loopback", {}, list({}), "No name available for loopback on my_device"},
      {"loopback", "loopback", numbered("loopback", 0, 1023), None,
       "No name available for loopback on my_device"},
      {"vlan", "vlan", numbered("vlan", 0, 4094), None, "No name available for vlan on my_device"},
      {"port_channel", "port-channel", numbered("port-channel", 0, 4095), None, "port-channel4096"},
      {"vlan", "vlan", {"Vlan1"}, list({1}), "vlan1"},
      {"loopback", "loopback", {"loopback1"}, list({10}), "loopback10"},
  };
  for (const auto& c : cases) {
    Value dev = device_holding(c.held);
    Kwargs kwargs{{"device", dev}, {"name", c.prefix}};
    // The argument is left out when the default is wanted, as an explicit None would be a
    // different call.
    if (!c.candidates.is_none()) kwargs.add("iterable", c.candidates);
    try {
      // A name and an error text share one expected field. A call that returns where it should
      // throw still fails, because the name differs from the error text.
      EXPECT_EQ(str(call_method(cls("InterfaceName"), c.op, {}, kwargs)), c.expected) << c.op;
    } catch (const ValueError& e) {
      EXPECT_EQ(e.text(), c.expected) << c.op;
    }
  }
}

TEST_F(Sprinkler, InterfaceNamesOnARealDevice) {
  Value dev = topo::device("r1");
  topo::physical("loopback0", dev);
  Value first = call_method(cls("InterfaceName"), "loopback", {dev, Value("loopback")});
  EXPECT_EQ(str(first), "loopback1");
  // Nothing is reserved: asking again gives the same name.
  EXPECT_EQ(call_method(cls("InterfaceName"), "loopback", {dev, Value("loopback")}), first);
}

TEST_F(Sprinkler, CandidatesArePulledOnlyUpToTheFreeName) {
  int pulled = 0;
  // This iterator has no end, so an implementation that collected all candidates first would not
  // return. The lambda counts through a reference, which requires `pulled` to outlive the
  // iterator.
  Value numbers(Iterator::from([&pulled]() -> std::optional<Value> { return Value(pulled++); }));
  EXPECT_EQ(InterfaceName::generate(device_holding({"lo0", "lo1"}), Value("lo"), numbers), "lo2");
  // The numbers 0 and 1 are taken by lo0 and lo1, and 2 is free, which makes three pulls.
  EXPECT_EQ(pulled, 3);
}

TEST_F(Sprinkler, ADerivedClassChangesAllThreeOperations) {
  // Replaces the shared step as a class method, so index 0 is the class, 1 the device and 2 the
  // name.
  auto always = Function::make("_generate", {{"cls"}, {"device"}, {"name"}, {"iterable"}},
                               [](Args& a) { return Value("fixed-" + str(a[2])); });
  Class* derived = Class::make("Fixed", {InterfaceName::class_object()}, "tests",
                               {{"_generate", Value(std::make_shared<ClassMethod>(Value(always)))}});
  // The three operations must call _generate through the class they were invoked on. A call bound
  // to the base class would miss the replacement.
  for (const char* op : {"loopback", "vlan", "port_channel"})
    EXPECT_EQ(str(call_method(derived->self(), op, {device_holding({}), Value("x")})), "fixed-x") << op;
}

TEST_F(Sprinkler, MacAddressesFromIpAddresses) {
  struct Case {
    Value host;
    const char* mac;
  };
  const Case cases[] = {
      {"224.234.23.45", "0100.5e6a.172d"},
      {"10.234.23.45", "0000.0aea.172d"},
      {"239.255.255.250", "0100.5e7f.fffa"},
      {"224.0.0.1", "0100.5e00.0001"},
      {"224.128.0.1", "0100.5e00.0001"},
      {"255.255.255.255", "0000.ffff.ffff"},
      {"0.0.0.0", "0000.0000.0000"},
      {"ff02::1", "3333.0000.0001"},
      {"ff02::1:ff00:1234", "3333.ff00.1234"},
      {"2001:db8::1", "0000.0000.0001"},
      {"2001:db8::a1b2:c3d4:e5f6:789", "b2c3.d4f6.0789"},
      {"fe80::211:22ff:fe33:4455", "1122.ff33.4455"},
      {3232235777, "0000.c0a8.0101"},
      {4294967295, "0000.ffff.ffff"},
      {4294967296, "0000.0100.0000"},
  };
  for (const auto& c : cases) {
    Value mac = call_method(cls("IpUtils"), "ip_to_mac", {}, {{"host_addr", c.host}});
    EXPECT_EQ(str(mac), c.mac) << repr(c.host);
  }
  // An address object that is already parsed is accepted like its text.
  EXPECT_EQ(str(Value(IpUtils::ip_to_mac(Value(ipaddr::ip_address(Value("224.0.0.1")))))), "0100.5e00.0001");
  for (Value bad : {Value("10.1.1"), Value(-1), Value("host")})
    EXPECT_THROW(IpUtils::ip_to_mac(bad), ValueError) << repr(bad);
}

TEST_F(Sprinkler, Ipv4NetworkWalks) {
  struct Case {
    const char* root;
    Value mask;
    int networks;
    const char* first;  // after one next_network; nullptr when there is none
    const char* last;
  };
  const Case cases[] = {
      {"10.1.1.0", 24, 253, "10.1.2.0/24", "10.1.254.0/24"},
      {"10.1.1.0", "26", 3, "10.1.1.64/26", "10.1.1.192/26"},
      {"10.1.1.192", "26", 0, nullptr, "10.1.1.192/26"},
      {"10.1.1.0", "25", 1, "10.1.1.128/25", "10.1.1.128/25"},
      {"10.0.0.0", "12", 15, "10.16.0.0/12", "10.240.0.0/12"},
      {"10.1.0.0", "16", 253, "10.2.0.0/16", "10.254.0.0/16"},
      {"10.0.0.0", "8", 244, "11.0.0.0/8", "254.0.0.0/8"},
      {"10.1.1.4", "30", 62, "10.1.1.8/30", "10.1.1.252/30"},
      {"10.1.1.0", "255.255.255.0", 253, "10.1.2.0/24", "10.1.254.0/24"},
      {"10.1.200.0", "24", 54, "10.1.201.0/24", "10.1.254.0/24"},
  };
  for (const auto& c : cases) {
    auto ip = Ip::make(Value(c.root), c.mask);
    // The first step is looked at separately and then undone with reset, so that the count below
    // starts from the root again.
    if (c.first) {
      ip->next_network();
      EXPECT_EQ(str(Value(ip->network())), c.first) << c.root << "/" << str(c.mask);
      ip->reset();
    }
    auto [count, last] = walk_to_end(*ip);
    EXPECT_EQ(count, c.networks) << c.root << "/" << str(c.mask);
    EXPECT_EQ(last, c.last) << c.root << "/" << str(c.mask);
    // Used up, it stays used up.
    EXPECT_THROW(ip->next_network(), StopIteration);
  }
}

TEST_F(Sprinkler, Ipv6NetworkWalks) {
  struct Case {
    const char* root;
    const char* mask;
    int networks;
    const char* first;
    const char* last;
  };
  // The same scheme applied to groups of 16 bits. A /58 steps by 0x40 up to 0xffc0, giving 1023
  // networks, and a /49 has the single step to 0x8000. On a group boundary the last value is fffe,
  // not ffff, hence 65534 networks for /64 and /48.
  const Case cases[] = {
      {"2001:db00::", "64", 65534, "2001:db00:0:1::/64", "2001:db00:0:fffe::/64"},
      {"2001:db8::", "58", 1023, "2001:db8:0:40::/58", "2001:db8:0:ffc0::/58"},
      {"2001:db8::", "63", 32767, "2001:db8:0:2::/63", "2001:db8:0:fffe::/63"},
      {"2001:db8::", "49", 1, "2001:db8:0:8000::/49", "2001:db8:0:8000::/49"},
      {"2001:db8::", "48", 65534, "2001:db8:1::/48", "2001:db8:fffe::/48"},
      {"2001:db8:0:fffe::", "64", 0, nullptr, "2001:db8:0:fffe::/64"},
  };
  for (const auto& c : cases) {
    auto ip = Ipv6::make(Value(c.root), Value(c.mask));
    if (c.first) {
      ip->next_network();
      EXPECT_EQ(str(Value(ip->network())), c.first) << c.root << "/" << c.mask;
      ip->reset();
    }
    auto [count, last] = walk_to_end(*ip);
    EXPECT_EQ(count, c.networks) << c.root << "/" << c.mask;
    EXPECT_EQ(last, c.last) << c.root << "/" << c.mask;
  }
}

TEST_F(Sprinkler, HostsOfTheCurrentNetwork) {
  auto ip = Ip::make();
  EXPECT_EQ(str(Value(ip->network())), "1.1.1.0/24");
  EXPECT_EQ(str(Value(ip->next_ip())), "1.1.1.1/24");
  // One host of the first network has been used. The new network must still begin with host 1, so
  // stepping replaces the host sequence.
  ip->next_network();
  EXPECT_EQ(str(Value(ip->network())), "1.1.2.0/24");
  EXPECT_EQ(repr(Value(ip->next_ip())), "IPv4Interface('1.1.2.1/24')");
  for (int i = 2; i <= 254; ++i) EXPECT_EQ(str(Value(ip->next_ip())), "1.1.2." + std::to_string(i) + "/24");
  EXPECT_THROW(ip->next_ip(), StopIteration);
  // Running out of hosts does not move the supply on; the caller has to ask for the next network.
  EXPECT_EQ(str(Value(ip->network())), "1.1.2.0/24");

  auto v6 = Ipv6::make();
  EXPECT_EQ(str(Value(v6->network())), "1::/64");
  EXPECT_EQ(str(Value(v6->next_ip())), "1::1/64");
  v6->next_network();
  EXPECT_EQ(str(Value(v6->network())), "1:0:0:1::/64");
  // A /126 has four addresses, and all but the first are handed out. Unlike IPv4, the highest
  // address counts as a host.
  auto small = Ipv6::make(Value("2001:db8::"), Value("126"));
  for (const char* host : {"2001:db8::1/126", "2001:db8::2/126", "2001:db8::3/126"})
    EXPECT_EQ(str(Value(small->next_ip())), host);
  EXPECT_THROW(small->next_ip(), StopIteration);
  auto root = Ipv6::make(Value("2001:db00::"), Value("64"));
  root->next_network();
  EXPECT_EQ(repr(Value(root->next_ip())), "IPv6Interface('2001:db00:0:1::1/64')");
}

TEST_F(Sprinkler, ResetHandsOutTheSameSequenceAgain) {
  auto ip = Ip::make(Value("10.1.1.0"), Value("24"));
  for (int i = 0; i < 3; ++i) ip->next_network();
  ip->next_ip();
  ip->next_ip();
  // Both positions have moved by now, three networks and two hosts, so the checks below cover the
  // rewinding of each.
  ip->reset();
  EXPECT_EQ(str(Value(ip->network())), "10.1.1.0/24");
  EXPECT_EQ(str(Value(ip->next_ip())), "10.1.1.1/24");
  ip->next_network();
  EXPECT_EQ(str(Value(ip->network())), "10.1.2.0/24");
}

TEST_F(Sprinkler, AFullLengthPrefixFailsOnceThenEnds) {
  struct Case {
    std::function<void()> make_and_step, step, reset;
    const char* error;
  };
  auto v4 = Ip::make(Value("10.1.1.0"), Value("32"));
  auto v6 = Ipv6::make(Value("2001:db8::"), Value("128"));
  // Steps both families through their common base. The pointers do not own the supplies; v4 and v6
  // above do, and they outlive the loop.
  for (auto& [supply, error] : std::vector<std::pair<zavik::conf::base::AddressSupply*, const char*>>{
           {v4.get(), "Subnet mask cannot be /32 for network"},
           {v6.get(), "Subnet mask cannot be /128 for ipv6 network"}}) {
    std::string before = str(Value(supply->network()));
    // The second round shows that reset also revives a supply that has ended: the ValueError comes
    // back before the StopIteration.
    for (int round = 0; round < 2; ++round) {
      try {
        supply->next_network();
        FAIL() << error;
      } catch (const ValueError& e) {
        EXPECT_EQ(e.text(), error);
      }
      // The failed step leaves the current network in place, though it does end the walk, as the
      // next call shows.
      EXPECT_EQ(str(Value(supply->network())), before);
      EXPECT_THROW(supply->next_network(), StopIteration);
      supply->reset();
    }
  }
}

TEST_F(Sprinkler, BadRootsAndPrefixLengthZero) {
  EXPECT_THROW(Ip::make(Value("10.1.1.1"), Value("24")), ValueError);
  EXPECT_THROW(Ipv6::make(Value("2001:db8::"), Value("16")), ValueError);
  EXPECT_THROW(Ip::make(Value("10.1.1.0"), Value("33")), ValueError);
  // A root of the other family is accepted, then fails at use and ends.
  auto v4 = Ip::make(Value("2001:db8::"), Value("64"));
  EXPECT_THROW(v4->next_ip(), ValueError);
  // The failure itself ends the walk: the first call reports the reason and the second just says
  // that there is nothing more.
  EXPECT_THROW(v4->next_network(), ValueError);
  EXPECT_THROW(v4->next_network(), StopIteration);
  auto v6 = Ipv6::make(Value("10.1.1.0"), Value("24"));
  EXPECT_THROW(v6->next_ip(), ValueError);
  EXPECT_THROW(v6->next_network(), ValueError);
  EXPECT_THROW(v6->next_network(), StopIteration);
  // Prefix length 0 has nothing to advance: no network is produced.
  auto all = Ip::make(Value("0.0.0.0"), Value("0"));
  EXPECT_THROW(all->next_network(), ValueError);
  EXPECT_EQ(str(Value(all->network())), "0.0.0.0/0");
  auto all6 = Ipv6::make(Value("::"), Value("0"));
  EXPECT_THROW(all6->next_network(), ValueError);
}

TEST_F(Sprinkler, HexadecimalSumsAndDifferences) {
  struct Case {
    bool add;
    Value a, b;
    const char* expected;
  };
  // The 0x prefix and the case of the digits are optional on input, while results are lower case
  // with the prefix and no leading zeros. Sums are not cut to 16 bits, so 0xffff plus 1 is
  // 0x10000, and a negative difference carries its sign before the prefix.
  const Case cases[] = {
      {true, "0db8", "0x1", "0xdb9"}, {true, "ff", "FF", "0x1fe"},  {false, "0xffff", "0xffc0", "0x3f"},
      {false, "0x1", "0x2", "-0x1"},  {false, "0x0", "0x0", "0x0"}, {true, "0xffff", "1", "0x10000"},
      {true, "-0x2", "0X1", "-0x1"},
  };
  for (const auto& c : cases) {
    Value got = call_method(cls("Ipv6"), c.add ? "add_hex" : "diff_hex", {}, {{"hex1", c.a}, {"hex2", c.b}});
    EXPECT_EQ(got, Value(c.expected)) << str(c.a) << " " << str(c.b);
  }
  // A text that is no hexadecimal number is a ValueError, whereas an argument that is not a text
  // at all is a TypeError.
  EXPECT_THROW(Ipv6::add_hex(Value("0xg"), Value("1")), ValueError);
  EXPECT_THROW(Ipv6::diff_hex(Value(5), Value("1")), TypeError);
}

TEST_F(Sprinkler, TracedOperationsLogEntryAndExit) {
  // Capturing starts before the object is made because construction calls reset, and that call
  // supplies the first two expected lines.
  logging::CaptureLogs capture("zavik.conf.base.decorator", logging::DEBUG);
  Value ip = call(cls("Ip"), {}, {{"network", "10.1.1.0"}, {"mask", "32"}});
  call_method(ip, "next_ip");
  // The first call fails on the /32 mask and the second finds the walk ended. Both exceptions are
  // swallowed, since the test looks at what was logged about them.
  for (int i = 0; i < 2; ++i) {
    try {
      call_method(ip, "next_network");
    } catch (const Exception&) {
    }
  }
  std::vector<std::string> lines;
  for (const auto& message : capture.messages()) {
    // The framed text of each record, with the object's address (which changes from run to run)
    // left out.
    std::string line = message.substr(message.find("| ") + 2);
    // Cuts the text at the right edge of the frame; the next two lines strip the padding on either
    // side.
    line = line.substr(0, line.find(" |\n"));
    line = line.substr(line.find_first_not_of(' '));
    line = line.substr(0, line.find_last_not_of(' ') + 1);
    // The offset 11 is the length of " object at ", so the replacement starts at the address
    // itself and runs up to the closing bracket.
    if (auto at = line.find(" object at 0x"); at != std::string::npos)
      line.replace(at + 11, line.find('>', at) - at - 11, "0x…");
    lines.push_back(line);
  }
  const std::string self = "(<zavik.conf.base.sprinkler.Ip object at 0x…>,) {}";
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Entering reset with argument: " + self,
                       "Exiting reset with return value None",
                       "Entering next_ip with argument: " + self,
                       "Exiting next_ip with return value 10.1.1.0/32",
                       "Entering next_network with argument: " + self,
                       "Exiting next_network with exception Subnet mask cannot be /32 for network",
                       "Entering next_network with argument: " + self,
                       "Exiting next_network with exception",
                   }));
  // The trimming above removed trailing blanks, so the last record is compared once more in full,
  // with the space that precedes the exception's text.
  EXPECT_EQ(capture.messages().back(), tolvar::banner("Exiting next_network with exception "));
}

TEST_F(Sprinkler, TheIpv6WalkLogsItsHexadecimalSteps) {
  // Made before the capture begins, so that the reset done by construction does not enter the
  // message count.
  auto ip = Ipv6::make(Value("2001:db8::"), Value("58"));
  logging::CaptureLogs capture("zavik.conf.base.decorator", logging::DEBUG);
  ip->next_network();
  auto messages = capture.messages();
  // Frames the line in the same banner before comparing, so a match covers a whole record and not
  // a part of it.
  auto has = [&](const std::string& line) {
    return std::find(messages.begin(), messages.end(), tolvar::banner(line)) != messages.end();
  };
  // Follows one step for /58: 0xffff minus the mask group 0xffc0 is 0x3f, added to the current
  // group 0000 it gives the end of the block, and one more gives 0x40, the group of the next
  // network.
  EXPECT_TRUE(has("Entering diff_hex with argument: ('0xffff', '0xffc0') {}"));
  EXPECT_TRUE(has("Exiting diff_hex with return value 0x3f"));
  EXPECT_TRUE(has("Entering add_hex with argument: ('0000', '0x3f') {}"));
  EXPECT_TRUE(has("Entering add_hex with argument: ('0x3f', '0x1') {}"));
  EXPECT_TRUE(has("Exiting add_hex with return value 0x40"));
  EXPECT_EQ(messages.size(), 8u);  // next_network, diff_hex and two add_hex calls, each in and out
}

TEST_F(Sprinkler, TheModuleBindsItsLibraries) {
  Value m(import_module("zavik.conf.base.sprinkler"));
  for (const char* name : {"InterfaceName", "IpUtils", "Ip", "Ipv6", "EUI", "mac_norvik", "ip_address",
                           "ip_network", "IPv4Address", "IPv4Interface", "IPv6Interface", "log_it"})
    EXPECT_TRUE(hasattr(m, name)) << name;
  Value ip = call(getattr(m, "Ip"));
  EXPECT_EQ(str(getattr(ip, "network")), "1.1.1.0/24");
  // The mask is kept as text even when it comes from the default.
  EXPECT_EQ(getattr(ip, "_root_mask"), Value("24"));
  // Takes a host straight from the supply's own sequence. As next_ip draws on that same sequence,
  // it continues with host 2.
  EXPECT_EQ(str(call_method(getattr(ip, "hosts"), "__next__")), "1.1.1.1");
  EXPECT_EQ(str(call_method(ip, "next_ip")), "1.1.1.2/24");
}
