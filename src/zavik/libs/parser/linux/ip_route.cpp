// Parser of "ip route" (module zavik.libs.parser.linux.ip_route): one route per line,
//   "[type] {destination} [key value]... [flags]"
// with the paths of a multipath route on the indented "nexthop" lines below it. Routes are keyed by
// destination ("default" as printed); a destination listed again (another metric) is keyed
// "{destination} metric {metric}".
#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "dyn/containers.hpp"
#include "dyn/numtext.hpp"
#include "dyn/text.hpp"
#include "zavik/extractor/util/schemaengine.hpp"
#include "zavik/libs/parser/linux/linux.hpp"
#include "zavik/libs/parser/registry.hpp"

namespace zavik::libs::parser {

using dyn::Value;
namespace se = zavik::extractor::util;

namespace {

constexpr std::array<std::string_view, 10> kTypes = {"unicast", "local",       "broadcast", "multicast",
                                                     "throw",   "unreachable", "prohibit",  "blackhole",
                                                     "nat",     "anycast"};
// Words followed by a value; the numeric ones are kept as numbers.
constexpr std::array<std::string_view, 13> kKeys = {"via",    "dev",   "proto", "scope",   "src",
                                                    "metric", "table", "pref",  "expires", "from",
                                                    "weight", "realm", "tos"};
constexpr std::array<std::string_view, 2> kNumeric = {"metric", "weight"};

template <std::size_t N>
bool is_one_of(const std::array<std::string_view, N>& set, std::string_view w) {
  return std::find(set.begin(), set.end(), w) != set.end();
}

Value optional_attributes(std::initializer_list<std::pair<Value, Value>> head) {
  Value s = se::schema_dict(head);
  auto& d = *s.as<dyn::Dict>();
  for (auto key : kKeys)
    d.set(se::Optional(Value(key)), is_one_of(kNumeric, key) ? se::type_int() : se::type_str());
  d.set(se::Optional("flags"), se::ListOf(se::type_str()));
  return s;
}

Value ip_route_schema() {
  Value route = optional_attributes({{"type", se::type_str()}});
  route.as<dyn::Dict>()->set(se::Optional("nexthops"), se::ListOf(optional_attributes({})));
  return se::schema_dict({{"routes", se::schema_dict({{se::Any(), route}})}});
}

// Fills `entry` from "key value" pairs and flags.
void add_attributes(dyn::Dict& entry, const std::vector<std::string>& words, std::size_t from) {
  auto flags = dyn::List::make();
  for (std::size_t i = from; i < words.size(); ++i) {
    if (is_one_of(kKeys, words[i]) && i + 1 < words.size()) {
      const std::string& v = words[i + 1];
      entry.set(Value(words[i]), is_one_of(kNumeric, words[i]) ? Value(dyn::parse_int(v)) : Value(v));
      ++i;
    } else {
      flags->append(Value(words[i]));
    }
  }
  if (!flags->items.empty()) entry.set(Value("flags"), Value(flags));
}

// Adds the route of one line; returns it, for the nexthop lines that may follow.
Value add_route(dyn::Dict& routes, const std::vector<std::string>& words) {
  std::size_t dest = is_one_of(kTypes, words[0]) && words.size() > 1 ? 1 : 0;
  auto entry = dyn::dict({{"type", Value(dest ? words[0] : "unicast")}});
  add_attributes(*entry.as<dyn::Dict>(), words, dest + 1);
  Value key(words[dest]);
  if (routes.contains(key))
    key = Value(words[dest] + " metric " + dyn::str(entry.as<dyn::Dict>()->get(Value("metric"), Value(0))));
  routes.set(key, entry);
  return entry;
}

void add_nexthop(const Value& route, const std::vector<std::string>& words) {
  auto& r = *route.as<dyn::Dict>();
  if (!r.contains(Value("nexthops"))) r.set(Value("nexthops"), Value(dyn::List::make()));
  auto hop = dyn::Dict::make();
  add_attributes(*hop, words, 1);
  r.getitem(Value("nexthops")).as<dyn::List>()->append(Value(hop));
}

Value parse_ip_route(std::string_view output, const dyn::Kwargs&) {
  auto routes = dyn::Dict::make();
  Value last;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = std::min(output.find('\n', start), output.size());
    std::string_view line = output.substr(start, end - start);
    start = end + 1;
    auto words = command_words(line);
    if (words.empty()) continue;
    bool indented = line.front() == ' ' || line.front() == '\t';
    if (indented && words[0] == "nexthop" && !last.is_none())
      add_nexthop(last, words);
    else
      last = add_route(*routes, words);
  }
  if (routes->empty()) return Value(routes);
  return dyn::dict({{"routes", Value(routes)}});
}

}  // namespace

ParserDef ip_route_parser() {
  return {.token = "linux",
          .module = "zavik.libs.parser.linux.ip_route",
          .name = "IpRoute",
          .commands = {"ip route", "ip route show table {table}"},
          .schema = ip_route_schema,
          .parse = parse_ip_route,
          .exclude = {"expires"}};
}

}  // namespace zavik::libs::parser
