/*
 * Pins how IP addresses, networks, interfaces and MAC values are read from text or numbers and
 * written back as text. The tests mostly go through the dynamic layer: a parsed object is wrapped
 * in a Value, then str, repr, getattr, setattr or call_method is applied to it, so attribute names
 * and error kinds are held along with the parsing. Tables drive the address and network tests,
 * with refused input beside accepted input. The tests share no state, so their order does not
 * matter.
 */
#include "dyn/ipaddr.hpp"

#include <gtest/gtest.h>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/text.hpp"

using namespace dyn;
using namespace dyn::ipaddr;

TEST(IpAddr, AddressTextsReadAndWritten) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: refused
  };
  const Case cases[] = {
      {"10.234.23.45", "10.234.23.45"},
      {"0.0.0.0", "0.0.0.0"},
      {"255.255.255.255", "255.255.255.255"},
      {"256.1.1.1", nullptr},
      {"1.1.1", nullptr},
      {"1.1.1.1.1", nullptr},
      {"01.1.1.1", nullptr},  // a leading zero could be read as octal: refused
      {"1..1.1", nullptr},
      {" 1.1.1.1", nullptr},
      {"2001:db8::1", "2001:db8::1"},
      {"2001:0DB8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
      {"::", "::"},
      {"::1", "::1"},
      {"1::", "1::"},
      {"2001:db8:0:40::", "2001:db8:0:40::"},
      {"1:0:0:1:0:0:0:0", "1:0:0:1::"},        // the longer run wins
      {"1:0:0:2:0:0:3:4", "1::2:0:0:3:4"},     // the first run on a tie
      {"1:2:3:4:5:6:0:8", "1:2:3:4:5:6:0:8"},  // a single zero group stays
      {"::ffff:192.0.2.1", "::ffff:c000:201"},
      {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
      {"1:2:3:4:5:6:7:8:9", nullptr},
      {"1::2::3", nullptr},
      {"12345::", nullptr},
      {"g::", nullptr},
      {":1:2:3:4:5:6:7", nullptr},
      {"", nullptr},
  };
  // A null `out` must be tested first, since the comparison below would otherwise read text
  // through a null pointer.
  for (const auto& c : cases) {
    if (!c.out) {
      EXPECT_THROW(ip_address(Value(c.in)), ValueError) << c.in;
      continue;
    }
    EXPECT_EQ(str(Value(ip_address(Value(c.in)))), c.out) << c.in;
  }
  // The exploded form pads each group to four digits and writes out the zero groups that "::"
  // stands for.
  EXPECT_EQ(v6_exploded(*parse_v6("2001:db8::40")), "2001:0db8:0000:0000:0000:0000:0000:0040");
}

TEST(IpAddr, AddressesFromNumbersAndTheirRepresentations) {
  EXPECT_EQ(repr(Value(ip_address(Value(3232235777)))), "IPv4Address('192.168.1.1')");
  // 4294967296 is 2^32, one past the last IPv4 number, so it becomes IPv6: the 1 lands in the
  // third group from the right. 4294967295 below still fits IPv4.
  EXPECT_EQ(repr(Value(ip_address(Value(4294967296)))), "IPv6Address('::1:0:0')");
  EXPECT_EQ(str(Value(ip_address(Value(4294967295)))), "255.255.255.255");
  EXPECT_THROW(ip_address(Value(-1)), ValueError);
  EXPECT_THROW(ip_address(Value(1.5)), ValueError);
  try {
    ip_address(Value("x"));
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_EQ(e.text(), "'x' does not appear to be an IPv4 or IPv6 address");
  }
  EXPECT_TRUE(ip_address(Value("224.0.0.1"))->is_multicast());
  EXPECT_FALSE(ip_address(Value("223.255.255.255"))->is_multicast());
  EXPECT_TRUE(ip_address(Value("ff02::1"))->is_multicast());
  EXPECT_FALSE(ip_address(Value("fe80::1"))->is_multicast());
  // 167772161 is 10 * 2^24 + 1, so text and number must give equal values.
  EXPECT_EQ(Value(ip_address(Value("10.0.0.1"))), Value(ip_address(Value(167772161))));
}

// By default a network with bits set to the right of its prefix is refused, not rounded down. In
// 2001:db8::/16 the group db8 lies past bit 16, while in 2001:db8:0:40::/58 the 40 sits on bit 58
// and still belongs to the prefix.
TEST(IpAddr, NetworksAreReadStrictly) {
  struct Case {
    const char* in;
    const char* out;  // its text, or the error's
    bool ok;
  };
  const Case cases[] = {
      {"10.1.1.0/24", "10.1.1.0/24", true},
      {"10.1.1.0/255.255.255.0", "10.1.1.0/24", true},
      {"10.1.1.0/255.255.255.252", "10.1.1.0/30", true},
      {"10.1.1.1/32", "10.1.1.1/32", true},
      {"10.1.1.1", "10.1.1.1/32", true},
      {"0.0.0.0/0", "0.0.0.0/0", true},
      {"2001:db8:0:40::/58", "2001:db8:0:40::/58", true},
      {"2001:db8::/128", "2001:db8::/128", true},
      {"10.1.1.1/24", "10.1.1.1/24 has host bits set", false},
      {"2001:db8::/16", "2001:db8::/16 has host bits set", false},
      {"10.1.1.0/33", "'33' is not a valid netmask", false},
      {"10.1.1.0/255.0.255.0", "'255.0.255.0' is not a valid netmask", false},
      {"2001:db8::/255.255.0.0", "'255.255.0.0' is not a valid netmask", false},
      {"10.1.1.0/-1", "'-1' is not a valid netmask", false},
      {"10.1.1.0/", "'' is not a valid netmask", false},
      {"nonsense/24", "'nonsense/24' does not appear to be an IPv4 or IPv6 network", false},
  };
  for (const auto& c : cases) {
    // One column serves both outcomes: `out` is compared with the network's text on success and
    // with the error's text on a throw, and `ok` says which of the two had to happen.
    try {
      EXPECT_EQ(str(Value(ip_network(c.in))), c.out) << c.in;
      EXPECT_TRUE(c.ok) << c.in;
    } catch (const ValueError& e) {
      EXPECT_FALSE(c.ok) << c.in;
      EXPECT_EQ(e.text(), c.out);
    }
  }
  EXPECT_EQ(str(Value(ip_network("10.1.1.1/24", false))), "10.1.1.0/24");
}

TEST(IpAddr, NetworkAttributesAndHosts) {
  Value net(ip_network("10.1.1.4/30"));
  EXPECT_EQ(str(getattr(net, "netmask")), "255.255.255.252");
  EXPECT_EQ(str(getattr(net, "network_address")), "10.1.1.4");
  EXPECT_EQ(getattr(net, "prefixlen"), Value(30));
  EXPECT_EQ(repr(net), "IPv4Network('10.1.1.4/30')");
  auto hosts = [](const char* text) {
    std::vector<std::string> out;
    for (const Value& h : iterate(call_method(Value(ip_network(text)), "hosts"))) out.push_back(str(h));
    return out;
  };
  // An IPv4 /30 leaves out its first and last address, while a /31 or /32 has none to spare and
  // lists what it has. The IPv6 /126 below drops just its first address and keeps the last.
  EXPECT_EQ(hosts("10.1.1.4/30"), (std::vector<std::string>{"10.1.1.5", "10.1.1.6"}));
  EXPECT_EQ(hosts("10.1.1.4/31"), (std::vector<std::string>{"10.1.1.4", "10.1.1.5"}));
  EXPECT_EQ(hosts("10.1.1.4/32"), (std::vector<std::string>{"10.1.1.4"}));
  EXPECT_EQ(hosts("2001:db8::/126"), (std::vector<std::string>{"2001:db8::1", "2001:db8::2", "2001:db8::3"}));
  EXPECT_EQ(hosts("2001:db8::5/128"), (std::vector<std::string>{"2001:db8::5"}));
  // 58 bits are three full groups and 10 bits of the fourth, which gives ffc0.
  EXPECT_EQ(str(getattr(Value(ip_network("2001:db8::/58")), "netmask")), "ffff:ffff:ffff:ffc0::");
}

TEST(IpAddr, InterfacesKeepTheirHostBits) {
  Value itf(ip_interface(Version::V4, "10.1.1.1/24"));
  EXPECT_EQ(str(itf), "10.1.1.1/24");
  EXPECT_EQ(repr(itf), "IPv4Interface('10.1.1.1/24')");
  EXPECT_EQ(str(getattr(itf, "network")), "10.1.1.0/24");
  EXPECT_EQ(str(getattr(itf, "ip")), "10.1.1.1");
  EXPECT_EQ(str(Value(ip_interface(Version::V6, "2001:db8::1/64"))), "2001:db8::1/64");
  // The version is fixed by the caller, so a well-formed text of the other family is an error
  // here, unlike with ip_address.
  EXPECT_THROW(ip_interface(Version::V4, "2001:db8::1/64"), ValueError);
  EXPECT_THROW(ip_interface(Version::V6, "10.1.1.1/24"), ValueError);
}

TEST(IpAddr, MacValuesInBothDialects) {
  auto mac = Eui48::make(0x01005E6A172D);
  EXPECT_EQ(str(Value(mac)), "01-00-5E-6A-17-2D");
  // Each Value(mac) refers to the same object, so a dialect set through one shows in the texts
  // made afterwards.
  setattr(Value(mac), "dialect", mac_norvik());
  EXPECT_EQ(str(Value(mac)), "0100.5e6a.172d");
  EXPECT_EQ(repr(Value(mac)), "EUI('0100.5e6a.172d')");
  EXPECT_EQ(str(Value(Eui48::make(0, mac_norvik()))), "0000.0000.0000");
  // 2^48 is the first number that no longer fits in six bytes.
  EXPECT_THROW(Eui48::make(std::uint64_t(1) << 48), ValueError);
  EXPECT_THROW(setattr(Value(mac), "dialect", Value("dotted")), TypeError);
  // The refused assignment above must leave the earlier dialect in place.
  EXPECT_EQ(getattr(Value(mac), "dialect"), mac_norvik());
  EXPECT_EQ(getattr(Value(mac), "value"), Value(Int(0x01005E6A172D)));
  EXPECT_THROW(setattr(Value(mac), "value", Value(Int(1))), AttributeError);
}
