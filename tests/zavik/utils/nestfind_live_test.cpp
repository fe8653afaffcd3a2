// Queries over features learned from a simulated router whose outputs were captured from FRR: the
// routing table (nine routes, two with two next hops) and the interfaces of two vrfs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/logging.hpp"
#include "dyn/text.hpp"
#include "zavik/libs/ops/simulated_devices.hpp"
#include "zavik/ops/utils.hpp"
#include "zavik/utils/nestfind.hpp"

namespace {

using dyn::Value;
using zavik::utils::Nestfind;

// Runs textual query chains against two learned dictionaries and compares the representation of
// what comes back. SetUp learns the routing and interface features anew for a test, and the
// queries then go through Nestfind::str_to_nestfind_query with one of the two results. Because
// whole representations are compared, the order of entries and the types of values count as much
// as the contents. The last test covers chains that must fail, by their messages, log records and
// error types.
class NestfindLearned : public SimulatedDevices {
 protected:
  void SetUp() override {
    SimulatedDevices::SetUp();
    Value router = simulated("frr");
    routing_ = learned("routing", router);
    interface_ = learned("interface", router);
  }

  // Finds the operation for the feature and device, creates it with the device, and runs learn
  // before reading info, since info is the result of that run.
  static Value learned(const char* feature, const Value& device) {
    Value object = dyn::call(zavik::ops::get_ops(Value(feature), device), {device});
    dyn::call_method(object, "learn");
    return dyn::getattr(object, "info");
  }

  Value routing_, interface_;
};

// A result is compared with dyn::repr, so a text keeps its quotes ('connected') and a count has
// none (2).
struct Case {
  const char* query;
  const char* result;  // representation
};

TEST_F(NestfindLearned, RoutingQueries) {
  // A key such as '[5]' is a depth in the path, counted from 0: vrf, default, address_family,
  // ipv4, routes, then the prefix at 5. That is why it lists prefixes just as get_values('routes')
  // does. A comparison value may be a text, as '1' is here, because it is turned into an integer
  // first.
  const Case cases[] = {
      {"contains_key_value('source_protocol', 'connected').get_values('routes')",
       "['203.0.113.128/30', '198.51.100.1/32', '192.0.2.0/24']"},
      {"contains('eth1').get_values('routes')",
       "['203.0.113.128/30', '198.51.100.100/32', '198.51.100.2/32']"},
      {"contains_key_value('next_hop', '203.0.113.130').count( )", "2"},
      // The first next_hop on these paths names the table of hops, so what lies under it is a hop number.
      {"contains_key_value('next_hop', '203\\.0\\.113\\..*', value_regex=True);get_values('next_hop')",
       "[2, 2]"},
      {"value_operator('route_preference', '>', 100).get_values('routes')",
       "['203.0.113.128/30', '198.51.100.2/32', '198.51.100.1/32', '192.0.2.0/24']"},
      {"value_operator('route_preference', '<=', '1').get_values('[5]')",
       "['203.0.113.0/26', '198.51.100.250/32', '198.51.100.101/32', '198.51.100.100/32']"},
      {"get_values('[5]', '[-2:]')", "['198.51.100.1/32', '192.0.2.0/24']"},
      {"get_values('outgoing_interface', '[0:3]')", "['eth1', 'eth1', 'eth0']"},
      {"get_values('unreachable')", "['blackhole', 'ICMP unreachable']"},
      {"contains('blackhole')",
       "{'vrf': {'default': {'address_family': {'ipv4': {'routes': {'203.0.113.0/26': {'entries': {1: "
       "{'next_hop': {1: {'unreachable': 'blackhole'}}}}}}}}}}}"},
      {"raw('vrf[default][address_family][ipv4][routes][192.0.2.0/24][entries][2][source_protocol]')",
       "'connected'"},
      {"contains('198.51.100.2/32').raw('vrf[default][address_family][ipv4][routes][198.51.100.2/"
       "32][entries][1]"
       "[next_hop][2]')",
       "{'next_hop': '203.0.113.130', 'outgoing_interface': 'eth1'}"},
  };
  for (const Case& c : cases) {
    // The validator must accept what the runner can execute, so both are asked about the same
    // text.
    EXPECT_TRUE(Nestfind::query_validator(c.query)) << c.query;
    EXPECT_EQ(dyn::repr(Nestfind::str_to_nestfind_query(routing_, c.query)), c.result) << c.query;
  }
}

TEST_F(NestfindLearned, InterfaceQueries) {
  // Plain containment compares whole items, so 'red' finds the vrf key, and red1, red0 and lo come
  // along because they lie beneath it. Filters work leaf by leaf: not_contains('up') drops the
  // leaf holding 'up' but keeps the mac_address beside it. A name is listed once per place, so lo
  // appears twice, once for each vrf.
  const Case cases[] = {
      {"contains('red').get_values('interfaces')", "['red1', 'red0', 'lo']"},
      {"contains_key_value('type', 'Loopback').get_values('[1]')", "['red', 'default']"},
      {"contains_key_value('type', 'Loopback')",
       "{'vrf': {'red': {'interfaces': {'lo': {'type': 'Loopback'}}}, 'default': {'interfaces': {'lo': "
       "{'type': "
       "'Loopback'}}}}}"},
      {"get_values('ipv4')", "['203.0.113.193/28', '198.51.100.1/32', '203.0.113.129/30', '192.0.2.1/24']"},
      {"value_operator('mtu', '>', 1500).get_values('interfaces')", "['lo', 'lo']"},
      {"contains('eth.*', regex=True).count( )", "18"},
      {"contains('default').not_contains('up').not_contains('Ethernet').get_values('mac_address')",
       "['3e:f3:f2:2f:1c:9a', 'b2:89:4f:c2:95:6d']"},
      {"get_values('interfaces', '[::-1]')", "['eth0', 'eth1', 'lo', 'lo', 'red0', 'red1']"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dyn::repr(Nestfind::str_to_nestfind_query(interface_, c.query)), c.result) << c.query;

  auto all = Nestfind::make(interface_);
  // One entry per leaf of the learned dictionary. The two filters for 'red' below must add up to
  // this number, and rebuilding without a filter must give back the same keys in the same order.
  EXPECT_EQ(all->count(), 48u);
  EXPECT_TRUE(Value(all->not_contains("nothing")) == Value(all));
  EXPECT_EQ(all->contains("red")->count() + all->not_contains("red")->count(), all->count());
  EXPECT_EQ(dyn::repr(all->reconstruct()), dyn::repr(interface_));
}

TEST_F(NestfindLearned, FailuresOnALearnedFeature) {
  auto run = [&](const char* query) { Nestfind::str_to_nestfind_query(routing_, query); };
  try {
    // get_values returns a list, on which no further operation can run. The message names the call
    // that produced the unsuitable output, not the count that follows it.
    run("get_values('routes').count( )");
    ADD_FAILURE();
  } catch (const dyn::Exception& e) {
    EXPECT_EQ(
        e.text(),
        "The output of the previous function does not provide the appropriate input for the next function "
        "==> get_values('routes')");
  }
  {
    dyn::logging::CaptureLogs logs;
    try {
      // The comparison stops at the first value that does not convert, here the text 'connected'.
      // The logged wording and the raised wording differ, so both are checked.
      run("value_operator('source_protocol', '>', 1)");
      ADD_FAILURE();
    } catch (const dyn::Exception& e) {
      EXPECT_EQ(e.kind(), "Exception");
      EXPECT_EQ(e.text(), "connected must be of type int");
    }
    EXPECT_EQ(logs.messages(), std::vector<std::string>{"connected is not of type int"});
  }
  try {
    run("raw('vrf[default][address_family][ipv6]')");
    ADD_FAILURE();
  } catch (const dyn::KeyError& e) {
    // The single quote before ipv6 belongs to the message itself, which is why its representation
    // is enclosed in double quotes.
    EXPECT_EQ(dyn::repr(e.args().at(0)), "\"'ipv6 does not exists in the dictionary\"");
  }
  EXPECT_THROW(run("value_operator('metric', '=>', 0)"), dyn::Exception);
  // Reasons for refusal, in order: nothing between the parentheses, a blank after the point,
  // nested parentheses, a semicolon that splits even inside quotes, an empty chain, and a name
  // that is no operation.
  for (const char* refused : {"count()", "contains('eth1'). count( )", "contains('(eth1)')",
                              "contains('a;b')", "", "reconstruct( );__init__({})"}) {
    EXPECT_FALSE(Nestfind::query_validator(refused)) << refused;
    EXPECT_THROW(run(refused), dyn::Exception) << refused;
  }
}

}  // namespace
