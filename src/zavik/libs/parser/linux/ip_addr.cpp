// Parser of "ip -o addr" (module zavik.libs.parser.linux.ip_addr): one line per address,
//   "{index}: {interface}    {inet|inet6} {address}/{length} [brd X] [peer Y] scope S [flags] [label]"
// then a backslash and "valid_lft V preferred_lft P" on the same line. Addresses are filed under
// the interface and the address family, keyed by the address with its length. IPv4 lines end with
// the address's label (the interface name, or an alias such as "eth0:1"); IPv6 lines have none.
#include <string>
#include <vector>

#include "dyn/containers.hpp"
#include "dyn/numtext.hpp"
#include "dyn/re.hpp"
#include "zavik/extractor/util/schemaengine.hpp"
#include "zavik/libs/parser/linux/linux.hpp"
#include "zavik/libs/parser/registry.hpp"

namespace zavik::libs::parser {

using dyn::Value;
namespace se = zavik::extractor::util;

namespace {

Value address_schema() {
  return se::schema_dict({{"ip", se::type_str()},
                          {"prefix_length", se::type_int()},
                          {se::Optional("broadcast"), se::type_str()},
                          {se::Optional("peer"), se::type_str()},
                          {"scope", se::type_str()},
                          {se::Optional("label"), se::type_str()},
                          {se::Optional("metric"), se::type_int()},
                          {se::Optional("proto"), se::type_str()},
                          {se::Optional("flags"), se::ListOf(se::type_str())},
                          {se::Optional("valid_lft"), se::type_str()},
                          {se::Optional("preferred_lft"), se::type_str()}});
}

Value ip_addr_schema() {
  return se::schema_dict(
      {{"interface",
        se::schema_dict(
            {{se::Any(), se::schema_dict({
                             {"index", se::type_int()},
                             {se::Optional("ipv4"), se::schema_dict({{se::Any(), address_schema()}})},
                             {se::Optional("ipv6"), se::schema_dict({{se::Any(), address_schema()}})},
                         })}})}});
}

Value child(dyn::Dict& parent, const char* key) {
  if (const Value* v = parent.find(Value(key))) return *v;
  Value d(dyn::Dict::make());
  parent.set(Value(key), d);
  return d;
}

// The words after the address: "key value" pairs, flags, and for IPv4 the label last.
void add_details(dyn::Dict& entry, const std::vector<std::string>& words, bool ipv4) {
  std::size_t end = words.size() - (ipv4 && !words.empty() ? 1 : 0);
  auto flags = dyn::List::make();
  for (std::size_t i = 0; i < end; ++i) {
    const std::string& w = words[i];
    bool pair = i + 1 < end && (w == "brd" || w == "peer" || w == "scope" || w == "metric" || w == "proto");
    if (!pair) {
      flags->append(Value(w));
      continue;
    }
    const char* key = w == "brd" ? "broadcast" : w.c_str();
    entry.set(Value(key), w == "metric" ? Value(dyn::parse_int(words[i + 1])) : Value(words[i + 1]));
    ++i;
  }
  if (ipv4 && !words.empty()) entry.set(Value("label"), Value(words.back()));
  if (!flags->items.empty()) entry.set(Value("flags"), Value(flags));
}

void add_lifetimes(dyn::Dict& entry, std::string_view tail) {
  static const auto lft = dyn::re::compile(R"(\b(valid_lft|preferred_lft)\s+(\S+))");
  for (const dyn::re::MatchView& m : lft->finditer(tail)) entry.set(Value(m.group(1)), Value(m.group(2)));
}

Value parse_ip_addr(std::string_view output, const dyn::Kwargs&) {
  static const auto line = dyn::re::compile(
      R"(^\s*(\d+):\s+([^\s@]+)(?:@\S*)?\s+(inet6?)\s+([^\s/]+)/(\d+)([^\\\n]*)(?:\\([^\n]*))?$)",
      dyn::re::MULTILINE);
  auto result = dyn::Dict::make();
  for (const dyn::re::MatchView& m : line->finditer(output)) {
    auto& interfaces = *child(*result, "interface").as<dyn::Dict>();
    Value name(m.group(2));
    if (!interfaces.contains(name)) interfaces.set(name, dyn::dict({{"index", dyn::parse_int(m.group(1))}}));
    bool ipv4 = m.group(3) == "inet";
    auto& family = *child(*interfaces.getitem(name).as<dyn::Dict>(), ipv4 ? "ipv4" : "ipv6").as<dyn::Dict>();
    auto entry = dyn::dict({{"ip", Value(m.group(4))}, {"prefix_length", dyn::parse_int(m.group(5))}});
    add_details(*entry.as<dyn::Dict>(), command_words(m.group(6)), ipv4);
    add_lifetimes(*entry.as<dyn::Dict>(), m.group(7));
    family.set(Value(std::string(m.group(4)) + "/" + std::string(m.group(5))), entry);
  }
  return Value(result);
}

}  // namespace

ParserDef ip_addr_parser() {
  return {.token = "linux",
          .module = "zavik.libs.parser.linux.ip_addr",
          .name = "IpOAddr",
          .commands = {"ip -o addr", "ip -o addr show dev {interface}"},
          .schema = ip_addr_schema,
          .parse = parse_ip_addr,
          .exclude = {"valid_lft", "preferred_lft"}};
}

}  // namespace zavik::libs::parser
