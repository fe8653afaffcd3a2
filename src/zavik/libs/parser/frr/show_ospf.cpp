// Module zavik.libs.parser.frr.show_ospf: "show ip ospf neighbor".
//
// One neighbour can be adjacent over several interfaces, so neighbours are filed under the
// interface they are seen on:
//   {"interfaces": {name: {"local_address": "192.0.2.1",
//                          "neighbors": {router_id: {"priority": 1, "state": "Full", "role": "DR",
//                                                    "up_time": "12.397s", "dead_time": "3.256s",
//                                                    "address": "192.0.2.2", "retransmit_count": 0,
//                                                    "request_count": 0, "db_summary_count": 0}}}}}
// "role" is what follows the slash of the state column ("-" where the network elects no DR).
#include <string_view>

#include "zavik/extractor/util/schemaengine.hpp"
#include "zavik/libs/parser/frr/frr.hpp"
#include "zavik/libs/parser/frr/scan.hpp"

namespace zavik::libs::parser::frr {
namespace {

using dyn::Dict;
using dyn::Ref;
using dyn::Value;
using std::string_view;

// "198.51.100.2      1 Full/-          12.397s            3.256s 192.0.2.2       eth0:192.0.2.1   0     0 0"
void read_neighbor(const std::vector<string_view>& w, Dict& result) {
  // The words are indexed up to w[9] with no check here, so the caller must pass at least ten;
  // parse_neighbors admits rows of exactly ten.
  Ref<Dict> n = Dict::make();
  n->set(Value("priority"), int_or_text(w[1]));
  // "Full/-" has its slash at 4, giving state "Full" and role "-". With no slash, substr(0, npos)
  // keeps the whole word as the state and no role is set.
  std::size_t slash = w[2].find('/');
  n->set(Value("state"), Value(w[2].substr(0, slash)));
  if (slash != string_view::npos) n->set(Value("role"), Value(w[2].substr(slash + 1)));
  n->set(Value("up_time"), Value(w[3]));
  n->set(Value("dead_time"), Value(w[4]));
  n->set(Value("address"), Value(w[5]));
  n->set(Value("retransmit_count"), int_or_text(w[7]));
  n->set(Value("request_count"), int_or_text(w[8]));
  n->set(Value("db_summary_count"), int_or_text(w[9]));
  std::size_t colon = w[6].find(':');
  Ref<Dict> interface = child(*child(result, Value("interfaces")), Value(w[6].substr(0, colon)));
  if (colon != string_view::npos) interface->set(Value("local_address"), Value(w[6].substr(colon + 1)));
  // A router ID repeated on the same interface replaces the earlier entry, while the same ID on
  // another interface is kept apart.
  child(*interface, Value("neighbors"))->set(Value(w[0]), Value(n));
}

Value parse_neighbors(string_view output, const dyn::Kwargs&) {
  Ref<Dict> result = Dict::make();
  // Stays true once the header is met, so ten-word text ahead of the table is not taken for a
  // neighbour.
  bool in_table = false;
  LineReader lines(output);
  for (string_view line; lines.next(line);) {
    if (starts_with(line, "Neighbor ID ")) {
      in_table = true;
      continue;
    }
    std::vector<string_view> w = words(line);
    // The exact count also passes over blank lines and rows with a missing or extra word, without
    // an error.
    if (in_table && w.size() == 10) read_neighbor(w, *result);
  }
  // Only read_neighbor fills the dict, so output with no neighbour rows gives an empty one,
  // without "interfaces".
  return Value(result);
}

Value neighbor_schema() {
  using namespace zavik::extractor::util;
  Value neighbor = schema_dict({{"priority", type_int()},
                                {"state", type_str()},
                                {Optional("role"), type_str()},
                                {"up_time", type_str()},
                                {"dead_time", type_str()},
                                {"address", type_str()},
                                {"retransmit_count", type_int()},
                                {"request_count", type_int()},
                                {"db_summary_count", type_int()}});
  // Interface names and router IDs come from the device, hence Any() as the key at both levels.
  Value interface =
      schema_dict({{Optional("local_address"), type_str()}, {"neighbors", schema_dict({{Any(), neighbor}})}});
  return schema_dict({{"interfaces", schema_dict({{Any(), interface}})}});
}

}  // namespace

std::vector<ParserDef> show_ospf_parsers() {
  // The names in the last list must match the keys read_neighbor sets; these timers and counters
  // can change while the adjacency stays up.
  return {ParserDef{"frr",
                    "zavik.libs.parser.frr.show_ospf",
                    "ShowIpOspfNeighbor",
                    {"show ip ospf neighbor"},
                    neighbor_schema,
                    parse_neighbors,
                    {"up_time", "dead_time", "retransmit_count", "request_count", "db_summary_count"}}};
}

}  // namespace zavik::libs::parser::frr
