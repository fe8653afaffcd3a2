// Module zavik.libs.parser.frr.show_bgp: "show ip bgp summary".
//
// Output shape:
//   {"vrf": {vrf: {"address_family": {"ipv4_unicast": {
//       "router_id": "198.51.100.1", "local_as": 65001, "vrf_id": 0, "table_version": 2,
//       "rib_entries": 3, "rib_memory": "576 bytes", "peers": 1, "peers_memory": "724 KiB",
//       "total_neighbors": 1,
//       "neighbors": {neighbor: {"version": 4, "remote_as": 65002, "msg_rcvd": 17, "msg_sent": 18,
//                                "table_version": 0, "in_queue": 0, "out_queue": 0,
//                                "up_down": "00:00:12", "state": "Established",
//                                "prefixes_received": 1, "prefixes_sent": 2, "description": "N/A"}}}}}}}
// A session that is up shows its received prefix count where others show their state; its state
// is then "Established". AS numbers written as dotted pairs stay texts.
#include <span>
#include <string_view>

#include "dyn/re.hpp"
#include "dyn/unicode.hpp"
#include "zavik/extractor/util/schemaengine.hpp"
#include "zavik/libs/parser/frr/frr.hpp"
#include "zavik/libs/parser/frr/scan.hpp"

namespace zavik::libs::parser::frr {
namespace {

using dyn::Dict;
using dyn::Ref;
using dyn::Value;
using std::string_view;

// Groups 1 and 2 are the two words of the address family. Group 3, the VRF, may be absent, and the
// reader then takes "default".
const dyn::re::Pattern& summary_pattern() {
  // "IPv4 Unicast Summary (VRF default):"
  static const auto p = dyn::re::compile(R"(^(\S+) (\S+) Summary(?: \(VRF (\S+)\))?:$)");
  return *p;
}

// The end is left open, so text after the AS number does not prevent a match. The AS number is
// taken as any word, which lets dotted pairs through.
const dyn::re::Pattern& router_pattern() {
  // "BGP router identifier 198.51.100.1, local AS number 65001 vrf-id 0"
  static const auto p =
      dyn::re::compile(R"(^BGP router identifier (\S+), local AS number (\S+)(?: vrf-id (\d+))?)");
  return *p;
}

const dyn::re::Pattern& memory_pattern() {
  // "RIB entries 3, using 576 bytes of memory", "Peers 1, using 724 KiB of memory"
  static const auto p = dyn::re::compile(R"(^(RIB entries|Peers) (\d+), using (.+) of memory$)");
  return *p;
}

// Changes ASCII capitals only, whatever the locale: "IPv4" and "Unicast" give "ipv4_unicast".
std::string lower_snake(string_view a, string_view b) {
  std::string s = std::string(a) + "_" + std::string(b);
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

// Joins the words from `from` up to, but not including, `to`. Each gap becomes one blank, however
// wide it was in the output. The range must lie within `w`.
std::string joined(const std::vector<string_view>& w, std::size_t from, std::size_t to) {
  return dyn::unicode::join(std::span(w).subspan(from, to - from), " ");
}

// The columns from "State/PfxRcd" on: a received prefix count or a state of one or more words,
// then the sent prefix count and the description.
void read_state(const std::vector<string_view>& w, Dict& n) {
  // Index of the sent count, which directly follows a numeric w[9]. Otherwise the search below
  // moves it past the state's words: for "Idle (Admin) 0 N/A" starting at w[9], it stops at 11, so
  // the state is "Idle (Admin)", the sent count 0 and the description "N/A".
  std::size_t sent = 10;
  if (auto received = to_int(w[9])) {
    n.set(Value("state"), Value("Established"));
    n.set(Value("prefixes_received"), Value(*received));
  } else {
    while (sent < w.size() && !to_int(w[sent])) ++sent;
    // When no number follows, `sent` has reached the end: all remaining words form the state, and
    // the two optional fields below are left out.
    n.set(Value("state"), Value(joined(w, 9, sent)));
  }
  if (sent < w.size()) n.set(Value("prefixes_sent"), int_or_text(w[sent]));
  if (sent + 1 < w.size()) n.set(Value("description"), Value(joined(w, sent + 1, w.size())));
}

// Needs at least 11 words, which read_row checks; read_state relies on the same minimum when it
// reads w[9].
void read_neighbor(const std::vector<string_view>& w, Dict& family) {
  Ref<Dict> n = Dict::make();
  n->set(Value("version"), int_or_text(w[1]));
  n->set(Value("remote_as"), int_or_text(w[2]));
  n->set(Value("msg_rcvd"), int_or_text(w[3]));
  n->set(Value("msg_sent"), int_or_text(w[4]));
  n->set(Value("table_version"), int_or_text(w[5]));
  n->set(Value("in_queue"), int_or_text(w[6]));
  n->set(Value("out_queue"), int_or_text(w[7]));
  n->set(Value("up_down"), Value(w[8]));
  read_state(w, *n);
  // The "neighbors" dict is made with the first row, so a summary without rows has no such key.
  child(family, Value("neighbors"))->set(Value(w[0]), Value(n));
}

// Reads the summary one line at a time and carries the context between lines: the family dict
// being filled, whether the neighbor table is open, and a neighbor still waiting for its row.
// Known lines are tested first; whatever is left counts as a row only while the table is open.
class SummaryReader {
 public:
  void read(string_view line) {
    dyn::re::MatchView m;
    if (summary_pattern().match(line, m)) {
      // Each level is looked up or made, so a second heading for the same VRF and family goes on
      // filling the same dict.
      family_ = child(*child(*child(*child(*result_, Value("vrf")), Value(m.has(3) ? m[3] : "default")),
                             Value("address_family")),
                      Value(lower_snake(m[1], m[2])));
      // A new summary closes the previous table until its own column header is read.
      in_table_ = false;
    } else if (starts_with(line, "Neighbor ") && line.find(" AS ") != string_view::npos) {
      in_table_ = true;
    } else if (router_pattern().match(line, m)) {
      family().set(Value("router_id"), Value(m[1]));
      family().set(Value("local_as"), int_or_text(m[2]));
      if (m.has(3)) family().set(Value("vrf_id"), int_or_text(m[3]));
    } else if (memory_pattern().match(line, m)) {
      // Group 1 selects both keys: "Peers 1, using 724 KiB of memory" sets "peers" to 1 and
      // "peers_memory" to "724 KiB".
      bool rib = m[1] == "RIB entries";
      family().set(Value(rib ? "rib_entries" : "peers"), int_or_text(m[2]));
      family().set(Value(rib ? "rib_memory" : "peers_memory"), Value(m[3]));
    } else if (starts_with(line, "BGP table version ")) {
      // 18 is the length of the label with its last blank, as 26 is for the label below.
      family().set(Value("table_version"), int_or_text(trim(line.substr(18))));
    } else if (starts_with(line, "Total number of neighbors ")) {
      family().set(Value("total_neighbors"), int_or_text(trim(line.substr(26))));
      // The total follows the rows, so later lines must not be read as neighbors.
      in_table_ = false;
    } else if (in_table_) {
      read_row(line);
    }
  }

  Value result() const { return Value(result_); }

 private:
  // A neighbor too long for its column stands alone on a line; its row continues on the next.
  void read_row(string_view line) {
    std::vector<string_view> w = words(line);
    // A single word means the line is not empty, so front() is valid here. An indented single word
    // is not taken as a neighbor.
    if (w.size() == 1 && !is_blank(line.front())) {
      pending_ = std::string(w[0]);
      return;
    }
    // Puts the waiting neighbor back at w[0], so that the columns have the same indexes as in a
    // row on one line. The inserted view points into pending_.
    if (!pending_.empty() && !line.empty() && is_blank(line.front())) w.insert(w.begin(), pending_);
    // Eleven words are the neighbor, the eight columns up to the up/down time, the state or
    // received count, and at least one more.
    if (w.size() >= 11) read_neighbor(w, family());
    // Only now may the name go, since `w` could still refer to it until the row was read. It is
    // dropped even if the row was too short, so it cannot attach to a later one.
    pending_.clear();
  }

  // Gives values that come before any summary heading a place: the IPv4 unicast family of the
  // default VRF.
  Dict& family() {
    if (!family_) {
      family_ =
          child(*child(*child(*child(*result_, Value("vrf")), Value("default")), Value("address_family")),
                Value("ipv4_unicast"));
    }
    return *family_;
  }

  Ref<Dict> result_ = Dict::make();
  // Refers to a dict already placed inside result_, so values set through it need no filing later.
  Ref<Dict> family_;
  bool in_table_ = false;
  std::string pending_;
};

// Rows are filed as they are read, so there is no closing step; a neighbor still waiting for its
// row at the end is left out.
Value parse_summary(string_view output, const dyn::Kwargs&) {
  SummaryReader reader;
  LineReader lines(output);
  for (string_view line; lines.next(line);) reader.read(line);
  return reader.result();
}

Value summary_schema() {
  using namespace zavik::extractor::util;
  // Numbers in plain form are ints, while dotted pairs such as "1.10" fail to_int and stay texts.
  Value as_number = Or({type_int(), type_str()});
  Value neighbor = schema_dict({{"version", type_int()},
                                {"remote_as", as_number},
                                {"msg_rcvd", type_int()},
                                {"msg_sent", type_int()},
                                {"table_version", type_int()},
                                {"in_queue", type_int()},
                                {"out_queue", type_int()},
                                {"up_down", type_str()},
                                {"state", type_str()},
                                {Optional("prefixes_received"), type_int()},
                                {Optional("prefixes_sent"), type_int()},
                                {Optional("description"), type_str()}});
  // Every field is optional because the heading alone already makes the family dict, before any
  // value is read.
  Value family = schema_dict({{Optional("router_id"), type_str()},
                              {Optional("local_as"), as_number},
                              {Optional("vrf_id"), type_int()},
                              {Optional("table_version"), type_int()},
                              {Optional("rib_entries"), type_int()},
                              {Optional("rib_memory"), type_str()},
                              {Optional("peers"), type_int()},
                              {Optional("peers_memory"), type_str()},
                              {Optional("total_neighbors"), type_int()},
                              {Optional("neighbors"), schema_dict({{Any(), neighbor}})}});
  return schema_dict(
      {{"vrf", schema_dict({{Any(), schema_dict({{"address_family", schema_dict({{Any(), family}})}})}})}});
}

}  // namespace

std::vector<ParserDef> show_bgp_parsers() {
  return {ParserDef{"frr",
                    "zavik.libs.parser.frr.show_bgp",
                    "ShowIpBgpSummary",
                    {"show ip bgp summary"},
                    summary_schema,
                    parse_summary,
                    {"msg_rcvd", "msg_sent", "table_version", "in_queue", "out_queue", "up_down",
                     "rib_memory", "peers_memory"}}};
}

}  // namespace zavik::libs::parser::frr
