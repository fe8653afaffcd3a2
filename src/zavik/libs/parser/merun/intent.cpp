// Module zavik.libs.parser.merun.intent: the controller's intent API for one managed device, read
// over the device's REST connection. Every path answers {"response": [record, ...]}; the records
// become one entry per interface.
//
// "/trevo/intent/api/v1/interface" (record: portName, adminStatus, status, mtu, speed,
// macAddress, description, ipv4Address, ipv4Mask):
//   {"interface": {name: {"enabled": bool, "oper_status": "up", "mtu"?: int, "bandwidth"?: int,
//    "mac_address"?: text, "description"?: text,
//    "ipv4"?: {"192.0.2.1/24": {"ip": "192.0.2.1", "prefix_length": 24}}}}}
// "/trevo/intent/api/v1/interface/ospf" (record: ifName, area, cost, networkType, helloInterval,
// deadInterval, state, neighbors [{neighborId, address, state, priority}]):
//   {"interfaces": {name: {"area": text, "cost": int, "network_type": "broadcast",
//    "hello_interval": int, "dead_interval": int, "state": "dr",
//    "neighbors"?: {router id: {"address": text, "state": "full", "priority": int}}}}}
// "/trevo/intent/api/v1/interface/isis" (record: ifName, circuitType, metric, adjacencies
// [{systemId, hostname, level, state}]):
//   {"interfaces": {name: {"circuit_type": "level-2", "metric": int,
//    "adjacencies"?: {system id: {"hostname"?: text, "level": text, "state": "up"}}}}}
// Enumerated values are lower-cased. A record without one of its required fields fails the parse
// with the KeyError naming the field.
#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdint>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/numtext.hpp"
#include "dyn/text.hpp"
#include "dyn/unicode.hpp"
#include "zavik/extractor/util/schemaengine.hpp"
#include "zavik/libs/parser/merun/merun.hpp"

namespace zavik::libs::parser::merun {

namespace {

using dyn::Value;
namespace se = zavik::extractor::util;

// Shared by the three definitions below, so that their classes end up together in one module of
// the catalog.
constexpr const char* kModule = "zavik.libs.parser.merun.intent";

// For required fields: a missing key throws out of the whole parse, so no partly filled result is
// returned.
Value field(const Value& record, const char* key) {
  return dyn::getitem(record, Value(key));
}

// A field that may be missing or null: None then.
Value optional_field(const Value& record, const char* key) {
  // A record that is no dict gives None here as well, where field() would throw.
  auto* d = record.as<dyn::Dict>();
  return d ? d->get(Value(key)) : Value();
}

// The value is turned into text before it is lower-cased, so "UP" and "Up" both become "up".
Value lower_text(const Value& v) {
  return Value(dyn::unicode::ascii_lower(dyn::str(v)));
}

// A number the controller may send as a number or as its text.
Value integer(const Value& v) {
  // An integer passes through untouched; anything else is read from its text, so "1500" gives
  // 1500.
  return v.is_int() ? v : Value(dyn::parse_int(dyn::str(v)));
}

// The records of the body's "response" list.
std::vector<Value> records(const Value& body) {
  // A body without "response" fails here. An empty list is valid: the parsers then loop over
  // nothing and return an empty dict, without even the outer "interface" or "interfaces" key.
  Value response = field(body, "response");
  // Checked before iterating, so that a single object in place of the list is refused by type and
  // its items are not taken for records.
  if (!response.as<dyn::List>())
    throw dyn::TypeError("the controller's 'response' is a " + dyn::type_name(response) + ", not a list");
  return dyn::iterate(response);
}

// The dict stored in `parent` under `key`, made on first use. A repeated key gives the same dict
// again, which is how several records of one interface merge into one entry. The returned
// reference points into the result tree, so writing through it fills the result directly.
dyn::Dict& child(dyn::Dict& parent, const Value& key) {
  // The cast is dereferenced without a test: a key passed here must be absent or already hold a
  // dict, so never use a key that also gets a plain value through set().
  return *parent.setdefault(key, Value(dyn::Dict::make())).as<dyn::Dict>();
}

// None leaves the key out of the entry instead of storing None, in step with the Optional keys of
// the schemas. If an earlier record of the same interface set the key, that value stays. `convert`
// is a plain function pointer, such as `integer` or `same`.
void set_if_given(dyn::Dict& out, const char* key, const Value& v, Value (*convert)(const Value&)) {
  if (!v.is_none()) out.set(Value(key), convert(v));
}

// The conversion for set_if_given when a field is kept as sent; unlike lower_text it does not turn
// the value into text.
Value same(const Value& v) {
  return v;
}

// "255.255.255.0" -> 24; ValueError for a text that is no IPv4 netmask.
int prefix_length(const std::string& mask) {
  // Declared to return int although it always throws, so that it can stand in a return statement
  // and in the conditional expression at the end.
  auto refuse = [&]() -> int { throw dyn::ValueError("'" + mask + "' is no IPv4 netmask"); };
  std::uint32_t bits = 0;
  std::string_view rest = mask;
  for (int i = 0; i < 4; ++i) {
    // The last octet takes all the text that is left. A fifth part therefore leaves a dot inside
    // it, as in "0.0", and fails the digit test; a text with too few dots gives npos and is
    // refused too.
    std::size_t dot = i < 3 ? rest.find('.') : rest.size();
    std::string_view octet = rest.substr(0, dot);
    if (dot == std::string_view::npos || octet.empty() || octet.size() > 3 ||
        !std::all_of(octet.begin(), octet.end(), ::isdigit))
      return refuse();
    // At most three digits reach this point, so the number is at most 999 and only the upper bound
    // of 255 is left to test.
    dyn::Int n = dyn::parse_int(octet);
    if (n > 255) return refuse();
    bits = (bits << 8) | static_cast<std::uint32_t>(n);
    // After the last octet `dot` equals the remaining size, and dot + 1 would reach past the end,
    // which remove_prefix does not allow.
    rest.remove_prefix(std::min(dot + 1, rest.size()));
  }
  int ones = std::popcount(bits);
  std::uint32_t expected = ones == 0 ? 0 : ~std::uint32_t{0} << (32 - ones);
  return bits == expected ? ones : refuse();
}

// ---- interface ----

Value interface_schema() {
  // Any() stands where the keys are data: interface names and "address/length" texts. The Optional
  // keys are those parse_interface may leave out, so a change to one needs the same change in the
  // other.
  return se::schema_dict(
      {{"interface",
        se::schema_dict(
            {{se::Any(),
              se::schema_dict({{"enabled", se::type_bool()},
                               {"oper_status", se::type_str()},
                               {se::Optional("mtu"), se::type_int()},
                               {se::Optional("bandwidth"), se::type_int()},
                               {se::Optional("mac_address"), se::type_str()},
                               {se::Optional("description"), se::type_str()},
                               {se::Optional("ipv4"),
                                se::schema_dict({{se::Any(), se::schema_dict({{"ip", se::type_str()},
                                                                              {"prefix_length",
                                                                               se::type_int()}})}})}})}})}});
}

// Each record fills the entry of its portName. Records that repeat a name overwrite the plain
// fields, while their IPv4 addresses add up under "ipv4".
Value parse_interface(const Value& body, const dyn::Kwargs&) {
  auto result = dyn::Dict::make();
  for (const Value& r : records(body)) {
    dyn::Dict& port = child(child(*result, Value("interface")), Value(dyn::str(field(r, "portName"))));
    // Only "up", in any letter case, counts as enabled; every other text gives false.
    port.set(Value("enabled"), Value(dyn::unicode::ascii_lower(dyn::str(field(r, "adminStatus"))) == "up"));
    port.set(Value("oper_status"), lower_text(field(r, "status")));
    set_if_given(port, "mtu", optional_field(r, "mtu"), integer);
    set_if_given(port, "bandwidth", optional_field(r, "speed"), integer);
    set_if_given(port, "mac_address", optional_field(r, "macAddress"), same);
    set_if_given(port, "description", optional_field(r, "description"), same);
    Value address = optional_field(r, "ipv4Address");
    // Ends the work on this record, so fields that do not depend on the address must be handled
    // above this line.
    if (address.is_none()) continue;
    // The mask becomes a required field once there is an address, and a malformed one fails the
    // whole parse.
    int length = prefix_length(dyn::str(field(r, "ipv4Mask")));
    std::string ip = dyn::str(address);
    child(child(port, Value("ipv4")), Value(ip + "/" + std::to_string(length)))
        .update(*dyn::Dict::of({{Value("ip"), Value(ip)}, {Value("prefix_length"), Value(length)}}));
  }
  return Value(result);
}

// ---- ospf ----

Value ospf_schema() {
  // The entry of one neighbor, placed below under Any() because its key is the router id.
  Value neighbor = se::schema_dict(
      {{"address", se::type_str()}, {"state", se::type_str()}, {se::Optional("priority"), se::type_int()}});
  return se::schema_dict(
      {{"interfaces",
        se::schema_dict({{se::Any(), se::schema_dict({{"area", se::type_str()},
                                                      {"cost", se::type_int()},
                                                      {"network_type", se::type_str()},
                                                      {"hello_interval", se::type_int()},
                                                      {"dead_interval", se::type_int()},
                                                      {"state", se::type_str()},
                                                      {se::Optional("neighbors"),
                                                       se::schema_dict({{se::Any(), neighbor}})}})}})}});
}

// Fills one entry per ifName, with the neighbors nested by neighborId. A neighbor id repeated
// within an interface updates the same entry.
Value parse_ospf(const Value& body, const dyn::Kwargs&) {
  auto result = dyn::Dict::make();
  for (const Value& r : records(body)) {
    dyn::Dict& port = child(child(*result, Value("interfaces")), Value(dyn::str(field(r, "ifName"))));
    // Goes through dyn::str because the schema wants text: an area sent as the number 0 becomes
    // "0".
    port.set(Value("area"), Value(dyn::str(field(r, "area"))));
    port.set(Value("cost"), integer(field(r, "cost")));
    port.set(Value("network_type"), lower_text(field(r, "networkType")));
    port.set(Value("hello_interval"), integer(field(r, "helloInterval")));
    port.set(Value("dead_interval"), integer(field(r, "deadInterval")));
    port.set(Value("state"), lower_text(field(r, "state")));
    Value neighbors = optional_field(r, "neighbors");
    if (neighbors.is_none()) continue;
    for (const Value& n : dyn::iterate(neighbors)) {
      // The "neighbors" dict is made inside the loop, so an empty list leaves the key out just as
      // a missing or null one does.
      dyn::Dict& entry = child(child(port, Value("neighbors")), Value(dyn::str(field(n, "neighborId"))));
      entry.set(Value("address"), Value(dyn::str(field(n, "address"))));
      entry.set(Value("state"), lower_text(field(n, "state")));
      set_if_given(entry, "priority", optional_field(n, "priority"), integer);
    }
  }
  return Value(result);
}

// ---- isis ----

Value isis_schema() {
  // hostname is Optional here because parse_isis stores it only when the controller gives one.
  Value adjacency = se::schema_dict(
      {{se::Optional("hostname"), se::type_str()}, {"level", se::type_str()}, {"state", se::type_str()}});
  return se::schema_dict(
      {{"interfaces",
        se::schema_dict({{se::Any(), se::schema_dict({{"circuit_type", se::type_str()},
                                                      {"metric", se::type_int()},
                                                      {se::Optional("adjacencies"),
                                                       se::schema_dict({{se::Any(), adjacency}})}})}})}});
}

// Works like parse_ospf: one entry per ifName, its adjacencies nested by systemId, and no
// "adjacencies" key when there are none.
Value parse_isis(const Value& body, const dyn::Kwargs&) {
  auto result = dyn::Dict::make();
  for (const Value& r : records(body)) {
    dyn::Dict& port = child(child(*result, Value("interfaces")), Value(dyn::str(field(r, "ifName"))));
    port.set(Value("circuit_type"), lower_text(field(r, "circuitType")));
    port.set(Value("metric"), integer(field(r, "metric")));
    Value adjacencies = optional_field(r, "adjacencies");
    if (adjacencies.is_none()) continue;
    for (const Value& a : dyn::iterate(adjacencies)) {
      dyn::Dict& entry = child(child(port, Value("adjacencies")), Value(dyn::str(field(a, "systemId"))));
      set_if_given(entry, "hostname", optional_field(a, "hostname"), same);
      // Turned into text but not lower-cased, unlike the state, so a level sent as the number 2
      // becomes "2".
      entry.set(Value("level"), Value(dyn::str(field(a, "level"))));
      entry.set(Value("state"), lower_text(field(a, "state")));
    }
  }
  return Value(result);
}

}  // namespace

// Each definition sets `rest` and leaves `parse` empty, which makes define_parser build a `rest`
// method. That path accepts exactly one command, a single word without fields.
std::vector<ParserDef> intent_parsers() {
  return {
      {.token = "merun",
       .module = kModule,
       .name = "IntentInterface",
       .commands = {"/trevo/intent/api/v1/interface"},
       .schema = interface_schema,
       .rest = parse_interface},
      {.token = "merun",
       .module = kModule,
       .name = "IntentInterfaceOspf",
       .commands = {"/trevo/intent/api/v1/interface/ospf"},
       .schema = ospf_schema,
       .rest = parse_ospf},
      {.token = "merun",
       .module = kModule,
       .name = "IntentInterfaceIsis",
       .commands = {"/trevo/intent/api/v1/interface/isis"},
       .schema = isis_schema,
       .rest = parse_isis},
  };
}

// A definition added to intent_parsers() is registered by this loop without further change.
void register_merun_parsers() {
  for (const ParserDef& def : intent_parsers()) define_parser(def);
}

}  // namespace zavik::libs::parser::merun
