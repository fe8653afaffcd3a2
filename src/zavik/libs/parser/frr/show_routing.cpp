// Module zavik.libs.parser.frr.show_routing: "show ip route" and "show ip route vrf {vrf}" (one
// parser; the routes go under the VRF the output names, else under `vrf=`, else "default").
//
// Output shape:
//   {"vrf": {vrf: {"address_family": {"ipv4": {"routes": {prefix: {"entries": {n: entry}}}}}}}}
// A prefix can hold several entries (one per route the router knows for it, e.g. an OSPF route
// beside the connected one, or two kernel routes of different metrics); they are numbered from 1
// in the order shown. An entry:
//   {"protocol": "ospf", "instance"?: n, "selected", "fib", "queued", "rejected", "trapped",
//    "offload_failure": bools, "distance"?, "metric"?: ints, "next_hops": {n: next_hop}}
// A next hop (numbered from 1; ECMP next hops continue on the lines below the route's line):
//   {"fib": bool, "via"?: address, "directly_connected"?: True, "unreachable"?: "blackhole" |
//    "ICMP unreachable" | ..., "interface"?, "weight"?: int, "age"?: text, "recursive"?: True,
//    "active"?: False, "onlink"?: True, "backup"?: True, "labels"?: text, "next_hop_vrf"?: text}
//
// The table is read with a hand-written scanner (no regular expressions): a large routing table is
// parsed in one pass over views of the text, with the constant keys made once.
#include <array>
#include <string_view>

#include "dyn/containers.hpp"
#include "dyn/text_cache.hpp"
#include "zavik/extractor/util/schemaengine.hpp"
#include "zavik/libs/parser/frr/frr.hpp"
#include "zavik/libs/parser/frr/scan.hpp"

namespace zavik::libs::parser::frr {
namespace {

using dyn::Dict;
using dyn::Ref;
using dyn::Value;
using std::string_view;

struct Keys {
  Value vrf{"vrf"}, address_family{"address_family"}, ipv4{"ipv4"}, routes{"routes"}, entries{"entries"},
      protocol{"protocol"}, instance{"instance"}, selected{"selected"}, fib{"fib"}, queued{"queued"},
      rejected{"rejected"}, trapped{"trapped"}, offload_failure{"offload_failure"}, distance{"distance"},
      metric{"metric"}, next_hops{"next_hops"}, via{"via"}, directly_connected{"directly_connected"},
      unreachable{"unreachable"}, ifname{"interface"}, weight{"weight"}, age{"age"}, recursive{"recursive"},
      active{"active"}, onlink{"onlink"}, backup{"backup"}, labels{"labels"}, next_hop_vrf{"next_hop_vrf"};
  // The protocol name of each route code letter; letters without a name keep the letter.
  std::array<Value, 128> protocols;

  Keys() {
    for (std::size_t c = 0; c < protocols.size(); ++c)
      protocols[c] = Value(std::string(1, static_cast<char>(c)));
    const std::pair<char, const char*> names[] = {
        {'K', "kernel"}, {'C', "connected"},  {'S', "static"}, {'R', "rip"},   {'O', "ospf"},
        {'I', "isis"},   {'B', "bgp"},        {'E', "eigrp"},  {'N', "nhrp"},  {'T', "table"},
        {'v', "vnc"},    {'V', "vnc_direct"}, {'A', "babel"},  {'F', "pbr"},   {'f', "openfabric"},
        {'D', "sharp"},  {'L', "local"},      {'P', "pim"},    {'Z', "zebra"}, {'t', "table_direct"}};
    for (auto [code, name] : names) protocols[static_cast<unsigned char>(code)] = Value(name);
  }
};

const Keys& keys() {
  static const Keys k;
  return k;
}

bool is_status_char(char c) {
  return c == '>' || c == '*' || c == 'q' || c == 'r' || c == 't' || c == 'o' || c == 'b';
}

// Whether the text is one of the forms a next hop takes on a route's line.
bool is_next_hop_text(string_view s) {
  return starts_with(s, "via ") || starts_with(s, "is directly connected") || starts_with(s, "unreachable") ||
         starts_with(s, "directly connected");
}

// The texts that repeat across a table (next hops, interfaces, ages).
using Texts = dyn::TextCache;

// A next hop's fields in the order read, gathered before its dict is made so that the dict is made
// at its final size (a large table holds one per route).
using Fields = std::vector<std::pair<const Value*, Value>>;

// The flags a next hop's words may carry ("via 192.0.2.2 (recursive)", "eth1 inactive").
void note_word_flags(string_view part, Fields& hop, Texts& texts) {
  const Keys& k = keys();
  string_view rest = part;
  for (string_view w = next_word(rest); !w.empty(); w = next_word(rest)) {
    if (w == "(recursive)") {
      hop.emplace_back(&k.recursive, true);
    } else if (w == "inactive") {
      hop.emplace_back(&k.active, false);
    } else if (w == "onlink") {
      hop.emplace_back(&k.onlink, true);
    } else if (w == "(vrf" && !rest.empty()) {
      string_view name = next_word(rest);
      if (!name.empty() && name.back() == ')') name.remove_suffix(1);
      hop.emplace_back(&k.next_hop_vrf, texts(name));
    }
  }
}

// The first part of a next hop: where it leads.
void read_target(string_view part, Fields& hop, Texts& texts) {
  const Keys& k = keys();
  if (starts_with(part, "via ")) {
    string_view rest = part.substr(4);
    hop.emplace_back(&k.via, texts(next_word(rest)));
    note_word_flags(rest, hop, texts);
  } else if (starts_with(part, "unreachable")) {
    string_view reason = trim(part.substr(11));
    if (reason.size() >= 2 && reason.front() == '(' && reason.back() == ')')
      reason = reason.substr(1, reason.size() - 2);
    hop.emplace_back(&k.unreachable, texts(reason));
  } else {
    hop.emplace_back(&k.directly_connected, true);
  }
}

// A next hop's text: "via 192.0.2.2, eth0, weight 1, 00:00:05" and its other forms.
void read_next_hop(string_view text, Fields& hop, Texts& texts) {
  const Keys& k = keys();
  bool first = true, have_interface = false;
  while (!text.empty()) {
    std::size_t comma = text.find(", ");
    string_view part = text.substr(0, comma);
    text = comma == string_view::npos ? string_view() : text.substr(comma + 2);
    if (first) {
      read_target(part, hop, texts);
      first = false;
    } else if (starts_with(part, "weight ")) {
      hop.emplace_back(&k.weight, int_or_text(part.substr(7)));
    } else if (starts_with(part, "label ")) {
      hop.emplace_back(&k.labels, texts(part.substr(6)));
    } else if (part == "onlink") {
      hop.emplace_back(&k.onlink, true);
    } else if (text.empty() && !part.empty() && part.front() >= '0' && part.front() <= '9') {
      hop.emplace_back(&k.age, texts(part));
    } else if (!have_interface) {
      string_view rest = part;
      hop.emplace_back(&k.ifname, texts(next_word(rest)));
      note_word_flags(rest, hop, texts);
      have_interface = true;
    }
  }
}

// The status letters after a route's code (">*", "q", ...); false when a letter is no status.
struct Status {
  bool selected = false, fib = false, queued = false, rejected = false, trapped = false,
       offload_failure = false, backup = false;
  bool read(string_view letters) {
    for (char c : letters) {
      if (!is_status_char(c)) return false;
      selected |= c == '>';
      fib |= c == '*';
      queued |= c == 'q';
      rejected |= c == 'r';
      trapped |= c == 't';
      offload_failure |= c == 'o';
      backup |= c == 'b';
    }
    return true;
  }
};

class RouteTable {
 public:
  explicit RouteTable(string_view vrf) : vrf_(vrf) {}

  void read_line(string_view line) {
    if (trim(line).empty()) {
      hops_.reset();
    } else if (starts_with(line, "VRF ") && line.back() == ':') {
      vrf_ = trim(line.substr(4, line.size() - 5));
      routes_.reset();
      hops_.reset();
    } else if (is_blank(line.front())) {
      if (!read_continuation(line)) hops_.reset();
    } else if (!read_route(line)) {
      hops_.reset();
    }
  }

  Value result() const { return Value(result_); }

 private:
  // "O>* 198.51.100.2/32 [110/10] via 192.0.2.2, eth0, weight 1, 00:00:04"
  bool read_route(string_view line) {
    unsigned char code = static_cast<unsigned char>(line.front());
    if (code >= 128 || !((code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z'))) return false;
    string_view rest = line.substr(1);
    std::optional<std::int64_t> instance;
    if (!rest.empty() && rest.front() == '[') {
      std::size_t close = rest.find(']');
      if (close == string_view::npos || !(instance = to_int(rest.substr(1, close - 1)))) return false;
      rest.remove_prefix(close + 1);
    }
    std::size_t letters = 0;
    while (letters < rest.size() && !is_blank(rest[letters])) ++letters;
    Status status;
    if (!status.read(rest.substr(0, letters))) return false;
    rest.remove_prefix(letters);
    string_view prefix = next_word(rest);
    if (prefix.find('/') == string_view::npos) return false;
    rest = trim(rest);
    std::optional<std::int64_t> distance, metric;
    if (!rest.empty() && rest.front() == '[') {
      std::size_t slash = rest.find('/'), close = rest.find(']');
      if (slash > close || close == string_view::npos) return false;
      distance = to_int(rest.substr(1, slash - 1));
      metric = to_int(rest.substr(slash + 1, close - slash - 1));
      if (!distance || !metric) return false;
      rest = trim(rest.substr(close + 1));
    }
    if (!is_next_hop_text(rest)) return false;

    const Keys& k = keys();
    fields_.clear();
    fields_.emplace_back(&k.protocol, k.protocols[code]);
    if (instance) fields_.emplace_back(&k.instance, Value(*instance));
    fields_.emplace_back(&k.selected, status.selected);
    fields_.emplace_back(&k.fib, status.fib);
    fields_.emplace_back(&k.queued, status.queued);
    fields_.emplace_back(&k.rejected, status.rejected);
    fields_.emplace_back(&k.trapped, status.trapped);
    fields_.emplace_back(&k.offload_failure, status.offload_failure);
    if (distance) {
      fields_.emplace_back(&k.distance, Value(*distance));
      fields_.emplace_back(&k.metric, Value(*metric));
    }
    hops_ = Dict::make();
    fields_.emplace_back(&k.next_hops, Value(hops_));
    Ref<Dict> entry = Dict::make(fields_);
    add_hop(status, rest);
    add_entry(Value(prefix), Value(std::move(entry)));
    return true;
  }

  // Numbers the entry after those its prefix already has.
  void add_entry(const Value& prefix, Value entry) {
    Ref<Dict> entries = child(*child(routes(), prefix), keys().entries);
    entries->set(Value(static_cast<std::int64_t>(entries->size() + 1)), std::move(entry));
  }

  // "  *                          via 203.0.113.130, eth1, weight 1, 00:00:04"
  bool read_continuation(string_view line) {
    if (!hops_) return false;
    string_view rest = trim(line);
    Status status;
    if (!rest.empty() && is_status_char(rest.front())) {
      std::size_t letters = 0;
      while (letters < rest.size() && !is_blank(rest[letters])) ++letters;
      if (!status.read(rest.substr(0, letters))) return false;
      rest = trim(rest.substr(letters));
    }
    if (!is_next_hop_text(rest)) return false;
    add_hop(status, rest);
    return true;
  }

  void add_hop(const Status& status, string_view text) {
    const Keys& k = keys();
    fields_.clear();
    fields_.emplace_back(&k.fib, status.fib);
    if (status.backup) fields_.emplace_back(&k.backup, true);
    read_next_hop(text, fields_, texts_);
    Ref<Dict> hop = Dict::make(fields_);
    hops_->set(Value(static_cast<std::int64_t>(hops_->size() + 1)), Value(std::move(hop)));
  }

  Dict& routes() {
    if (!routes_) {
      const Keys& k = keys();
      Ref<Dict> vrf = child(*child(*result_, k.vrf), Value(vrf_));
      routes_ = child(*child(*child(*vrf, k.address_family), k.ipv4), k.routes);
    }
    return *routes_;
  }

  string_view vrf_;
  Ref<Dict> result_ = Dict::make();
  Ref<Dict> routes_;  // of the current VRF, made at its first route
  Ref<Dict> hops_;    // of the last route read, while its continuation lines may follow
  Texts texts_;
  Fields fields_;  // of the route or next hop being read
};

Value parse_routes(string_view output, const dyn::Kwargs& args) {
  const Value* vrf = args.find("vrf");
  std::string vrf_name = vrf && vrf->is_str() ? vrf->as_str() : "default";
  RouteTable table(vrf_name);
  LineReader lines(output);
  for (string_view line; lines.next(line);) table.read_line(line);
  return table.result();
}

Value route_schema() {
  using namespace zavik::extractor::util;
  Value next_hop = schema_dict({{"fib", type_bool()},
                                {Optional("via"), type_str()},
                                {Optional("directly_connected"), type_bool()},
                                {Optional("unreachable"), type_str()},
                                {Optional("interface"), type_str()},
                                {Optional("weight"), type_int()},
                                {Optional("age"), type_str()},
                                {Optional("recursive"), type_bool()},
                                {Optional("active"), type_bool()},
                                {Optional("onlink"), type_bool()},
                                {Optional("backup"), type_bool()},
                                {Optional("labels"), type_str()},
                                {Optional("next_hop_vrf"), type_str()}});
  Value entry = schema_dict({{"protocol", type_str()},
                             {Optional("instance"), type_int()},
                             {"selected", type_bool()},
                             {"fib", type_bool()},
                             {"queued", type_bool()},
                             {"rejected", type_bool()},
                             {"trapped", type_bool()},
                             {"offload_failure", type_bool()},
                             {Optional("distance"), type_int()},
                             {Optional("metric"), type_int()},
                             {"next_hops", schema_dict({{type_int(), next_hop}})}});
  Value routes = schema_dict({{Any(), schema_dict({{"entries", schema_dict({{type_int(), entry}})}})}});
  Value family = schema_dict({{Any(), schema_dict({{"routes", routes}})}});
  return schema_dict({{"vrf", schema_dict({{Any(), schema_dict({{"address_family", family}})}})}});
}

}  // namespace

std::vector<ParserDef> show_routing_parsers() {
  const std::string module = "zavik.libs.parser.frr.show_routing";
  return {ParserDef{"frr",
                    module,
                    "ShowIpRoute",
                    {"show ip route", "show ip route vrf {vrf}"},
                    route_schema,
                    parse_routes,
                    {"age"}}};
}

}  // namespace zavik::libs::parser::frr
