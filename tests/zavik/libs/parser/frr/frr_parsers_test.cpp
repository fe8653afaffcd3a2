// The frr parsers on outputs captured from real routers: each output's parse, checked by the
// parser's schema, against its reviewed golden JSON; empty and error replies.
#include <gtest/gtest.h>

#include "dyn/containers.hpp"
#include "dyn/module.hpp"
#include "dyn/object.hpp"
#include "dyn/text.hpp"
#include "zavik/libs/parser/frr/fixtures.hpp"
#include "zavik/modules.hpp"

namespace {

using dyn::Value;
using frr_test::capture;
using frr_test::parse;

// One capture and what it must parse to. The capture and golden names are files in the frr
// parsers' data directory; a null `vrf` means that the parser is called without that keyword.
struct GoldenCase {
  const char* parser;
  const char* capture;
  const char* golden;
  const char* vrf;  // the `vrf=` keyword, when given
};

TEST(FrrParsers, CapturesParseToTheirReviewedGolden) {
  // ShowIpRoute appears three times with different captures. Only the last passes a VRF, matching
  // the command its output was taken from.
  for (const GoldenCase& c : {
           GoldenCase{"ShowVersion", "frr_show_version.txt", "show_version.json", nullptr},
           GoldenCase{"ShowInterfaceBrief", "frr_show_interface_brief.txt", "show_interface_brief.json",
                      nullptr},
           GoldenCase{"ShowInterface", "frr_show_interface.txt", "show_interface.json", nullptr},
           GoldenCase{"ShowIpRoute", "frr_show_ip_route.txt", "show_ip_route.json", nullptr},
           GoldenCase{"ShowIpRoute", "frr_show_ip_route_after.txt", "show_ip_route_after.json", nullptr},
           GoldenCase{"ShowIpRoute", "frr_show_ip_route_vrf_red.txt", "show_ip_route_vrf_red.json", "red"},
           GoldenCase{"ShowIpOspfNeighbor", "frr_show_ip_ospf_neighbor.txt", "show_ip_ospf_neighbor.json",
                      nullptr},
           GoldenCase{"ShowIpBgpSummary", "frr_show_ip_bgp_summary.txt", "show_ip_bgp_summary.json", nullptr},
           GoldenCase{"ShowRunningConfig", "frr_show_running_config.txt", "show_running_config.json",
                      nullptr},
       }) {
    SCOPED_TRACE(c.capture);
    dyn::Kwargs args;
    // Set only when given, so that the other cases call the parser with no keywords at all rather
    // than with an empty VRF.
    if (c.vrf) args.set("vrf", Value(c.vrf));
    Value parsed = parse(c.parser, capture(c.capture), args);
    // The schema check runs inside checked_json, before the golden file is read or written, so the
    // golden text is always of output that has been through the schema.
    frr_test::expect_golden(frr_test::checked_json(c.parser, parsed), c.golden);
  }
}

// Replies that hold nothing: what the routers answer when there is nothing to show, no such
// thing, or no such command, and outputs cut before their first row.
TEST(FrrParsers, EmptyAndErrorRepliesGiveAnEmptyDict) {
  // The output is held as a string of its own, because captures are read into temporaries that
  // would not outlive the building of the list.
  struct Case {
    std::string parser;
    std::string output;
  };
  // The cut ShowIpRoute case keeps everything up to the first blank line: find gives the place of
  // the first of two newlines, and adding 2 keeps both. With the pair at 300, the first 302
  // characters stay, which is the legend without a route.
  std::vector<Case> cases = {
      {"ShowIpOspfNeighbor", capture("frr_show_ip_ospf_neighbor_empty.txt")},
      {"ShowIpBgpSummary", capture("frr_show_ip_bgp_summary_empty.txt")},
      {"ShowIpRoute", capture("frr_show_ip_route_vrf_nosuch.txt")},
      {"ShowInterface", capture("frr_show_interface_nosuch.txt")},
      {"ShowInterfaceBrief", capture("frr_show_interface_nosuch.txt")},
      {"ShowIpRoute",
       capture("frr_show_ip_route.txt").substr(0, capture("frr_show_ip_route.txt").find("\n\n") + 2)},
      {"ShowInterfaceBrief",
       "Interface       Status  VRF             Addresses\n"
       "---------       ------  ---             ---------\n"},
      {"ShowIpBgpSummary",
       "\nNeighbor        V         AS   MsgRcvd   MsgSent   TblVer  InQ OutQ  Up/Down "
       "State/PfxRcd   PfxSnt Desc\n"},
  };
  // Pairs each parser the library lists with each of five replies, so a parser added to that list
  // is tested here without a new row.
  for (const auto& def : zavik::libs::parser::frr::frr_parsers()) {
    for (const char* reply : {"", "\n\n", "% Unknown command: show bogus\n",
                              "% Command incomplete: show ip\n", "% VRF nosuch not found\n"}) {
      cases.push_back({def.name, reply});
    }
  }
  for (const Case& c : cases) {
    Value parsed = parse(c.parser, c.output);
    // Asserted first and fatally, so that a parser that gives something other than a dictionary
    // fails by name instead of going on to the comparison of texts.
    ASSERT_NE(parsed.as<dyn::Dict>(), nullptr) << c.parser;
    EXPECT_EQ(dyn::repr(parsed), "{}") << c.parser << " on " << dyn::repr(Value(c.output));
  }
}

// The rows of tables that change shape: a BGP session that is not up shows its state where an
// established one shows its prefix count; an interface's further addresses continue below it.
TEST(FrrParsers, TableRowsOfOtherShapes) {
  // The path leads to the part of the parse that a row is about, and `expected` is that part as
  // JSON on one line, so a text keeps its double quotes and a number has none.
  struct Case {
    const char* parser;
    std::string output;
    std::vector<Value> path;
    const char* expected;
  };
  // A summary's heading supplies the VRF name, the router id, the local AS and the vrf-id; the
  // rows are appended to it. The VRF blue here must turn up as a key of the result, and the vrf-id
  // 5 is checked by a row of its own.
  const std::string bgp_head =
      "IPv4 Unicast Summary (VRF blue):\n"
      "BGP router identifier 198.51.100.1, local AS number 65001 vrf-id 5\n"
      "Neighbor        V         AS   MsgRcvd   MsgSent   TblVer  InQ OutQ  Up/Down State/PfxRcd   PfxSnt "
      "Desc\n";
  const std::vector<Value> blue = {"vrf", "blue", "address_family", "ipv4_unicast"};
  auto in_blue = [&](std::vector<Value> rest) {
    std::vector<Value> p = blue;
    p.insert(p.end(), rest.begin(), rest.end());
    return p;
  };
  for (
      const Case& c : {
          // The state Idle (Admin) holds a space, so the row cannot simply be split at blanks. The
          // 0 after it is the count of prefixes sent, and there is no prefixes_received key, as
          // the state has taken that column. The description to core keeps its space too.
          Case{"ShowIpBgpSummary",
               bgp_head + "192.0.2.6       4      65006         0         0        0    0    0 never    "
                          "Idle (Admin)        0 to core\n",
               in_blue({"neighbors", "192.0.2.6"}),
               R"({"version": 4, "remote_as": 65006, "msg_rcvd": 0, "msg_sent": 0, "table_version": 0, )"
               R"j("in_queue": 0, "out_queue": 0, "up_down": "never", "state": "Idle (Admin)", )j"
               R"("prefixes_sent": 0, "description": "to core"})"},
          Case{"ShowIpBgpSummary",
               bgp_head + "192.0.2.7       4 4200000001         3         2        0    0    0 "
                          "00:00:09       Active        0 N/A\n",
               in_blue({"neighbors", "192.0.2.7", "state"}), R"("Active")"},
          Case{"ShowIpBgpSummary",
               bgp_head + "192.0.2.7       4 4200000001         3         2        0    0    0 "
                          "00:00:09       Active        0 N/A\n",
               in_blue({"vrf_id"}), "5"},
          Case{"ShowIpBgpSummary",
               bgp_head + "peer-with-a-long-name\n"
                          "                4      65008        10        11        0    0    0 "
                          "00:01:09            4        5 N/A\n",
               in_blue({"neighbors", "peer-with-a-long-name", "prefixes_received"}), "4"},
          Case{"ShowInterfaceBrief",
               "Interface       Status  VRF             Addresses\n"
               "---------       ------  ---             ---------\n"
               "eth1            down    default         198.51.100.1/24\n"
               "                                        203.0.113.6/24\n",
               {"vrf", "default", "interfaces", "eth1"},
               R"({"status": "down", "addresses": ["198.51.100.1/24", "203.0.113.6/24"]})"},
          Case{
              "ShowIpOspfNeighbor",
              "\nNeighbor ID     Pri State           Up Time         Dead Time Address         Interface"
              "                        RXmtL RqstL DBsmL\n"
              "198.51.100.7    100 2-Way/DROther   1m02s             33.1s 192.0.2.7       eth2:192.0.2.1"
              "                       0     1     2\n",
              {"interfaces", "eth2", "neighbors", "198.51.100.7"},
              R"({"priority": 100, "state": "2-Way", "role": "DROther", "up_time": "1m02s", "dead_time": "33.1s", )"
              R"("address": "192.0.2.7", "retransmit_count": 0, "request_count": 1, "db_summary_count": 2})"},
      }) {
    Value v = parse(c.parser, c.output);
    // Called for the schema check alone; its text is not used. It has to come before the loop
    // below, which narrows `v` to one part, while the schema describes the whole output.
    frr_test::checked_json(c.parser, v);
    for (const Value& key : c.path) v = dyn::getitem(v, key);
    // Without an indent the JSON is a single line, and the comparison covers the order of the keys
    // as well as their values.
    EXPECT_EQ(dyn::json::dumps(v), c.expected) << c.output;
  }
}

// Every parser is a class of its topic's module, filed for its commands.
TEST(FrrParsers, ClassesInTheirModules) {
  // The modules must be registered before import_module can find them by name.
  zavik::register_modules();
  for (const auto& def : zavik::libs::parser::frr::frr_parsers()) {
    SCOPED_TRACE(def.name);
    Value cls = dyn::getattr(Value(dyn::import_module(def.module)), def.name);
    Value commands = dyn::getattr(cls, "cli_command");
    // Fatal, because the loop below indexes the class's commands up to the definition's count and
    // needs both lists to be equally long.
    ASSERT_EQ(dyn::len(commands), def.commands.size());
    for (std::size_t i = 0; i < def.commands.size(); ++i)
      EXPECT_EQ(dyn::str(dyn::getitem(commands, Value(static_cast<std::int64_t>(i)))), def.commands[i]);
    // Only the number of excluded keys is compared, whereas the commands above are compared one by
    // one and in order.
    EXPECT_EQ(dyn::len(dyn::getattr(cls, "exclude")), def.exclude.size());
  }
}

}  // namespace
