/*
 * Provides check functions that read a device's parsed command output and throw AssertionError
 * when routes or OSPF neighbours are not as expected. A per-token module exposes one function,
 * created when its initialiser runs. Parsing goes through parse_or_empty, which the triggers
 * share, and item() then walks the nested result so that absent data ends up as an empty table.
 * Routes are checked once, whereas the OSPF check can poll through wait_until.
 */
#include "zavik/libs/sdk/verifications/verifications.hpp"

#include <functional>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "zavik/abstract/lookup.hpp"
#include "zavik/extractor/util/exceptions.hpp"
#include "zavik/libs/sdk/modules.hpp"
#include "zavik/libs/sdk/polling.hpp"

namespace zavik::libs::sdk::verifications {

using dyn::Value;

namespace {

constexpr const char* kPackage = "zavik.libs.sdk.verifications";

void add(std::string name, bool package, std::function<void(dyn::Module&)> init = nullptr) {
  register_sdk_module(std::move(name), package, std::move(init));
}

// A missing key yields an empty dict, so nested calls can run through absent levels: if "vrf" is
// missing, the four lookups after it also yield empty dicts.
Value item(const Value& mapping, const char* key) {
  return dyn::contains(mapping, Value(key)) ? dyn::getitem(mapping, Value(key)) : Value(dyn::Dict::make());
}

// The routes of a parsed routing table, by prefix.
using RoutesOf = Value (*)(const Value& device);

Value frr_routes(const Value& device) {
  Value parsed = parse_or_empty(device, "show ip route");
  // Covers the IPv4 routes of the default VRF; routes in another VRF or address family are neither
  // found nor counted.
  return item(item(item(item(item(parsed, "vrf"), "default"), "address_family"), "ipv4"), "routes");
}

Value linux_routes(const Value& device) {
  return item(parse_or_empty(device, "ip route"), "routes");
}

Value verify_routes(const Value& device, const Value& prefixes, const Value& min_routes, RoutesOf routes_of) {
  Value routes = routes_of(device);
  std::string missing;
  // None skips the prefix check. Otherwise the missing prefixes are gathered first, so that one
  // error names them all, and a prefix has to match the parser's key exactly.
  if (!prefixes.is_none())
    for (const Value& prefix : dyn::iterate(prefixes))
      if (!dyn::contains(routes, prefix)) missing += (missing.empty() ? "" : ", ") + dyn::str(prefix);
  if (!missing.empty()) throw dyn::AssertionError("routes missing from the routing table: " + missing);
  auto count = static_cast<std::int64_t>(dyn::len(routes));
  // Reached once no prefix is missing. With the default `min_routes` of 1, an empty table fails
  // even when no prefixes are given.
  if (count < min_routes.as_int())
    throw dyn::AssertionError("the routing table holds " + std::to_string(count) +
                              " routes, expected at least " + dyn::str(min_routes));
  return Value();
}

// What keeps the OSPF neighbours from being as expected; empty when they are.
std::string ospf_problem(const Value& device, std::int64_t min_full) {
  Value interfaces = item(parse_or_empty(device, "show ip ospf neighbor"), "interfaces");
  std::int64_t full = 0;
  std::string not_full;
  for (const Value& name : dyn::iterate(interfaces)) {
    Value neighbors = item(dyn::getitem(interfaces, name), "neighbors");
    for (const Value& id : dyn::iterate(neighbors)) {
      std::string state = dyn::str(dyn::getitem(dyn::getitem(neighbors, id), Value("state")));
      if (state == "Full")
        ++full;
      else
        not_full += (not_full.empty() ? "" : ", ") + dyn::str(id) + " on " + dyn::str(name) + " is " + state;
    }
  }
  // One neighbour in another state is a problem even if enough are Full: 2 Full and 1 in Init with
  // `min_full` 1 reports the one in Init. Without neighbours the count below decides, so 0 against
  // 1 fails and 0 against 0 passes.
  if (!not_full.empty()) return "OSPF neighbours not Full: " + not_full;
  if (full < min_full)
    return std::to_string(full) + " OSPF neighbours are Full, expected at least " + std::to_string(min_full);
  return {};
}

double seconds(const Value& v) {
  return v.is_int() ? static_cast<double>(v.as_int()) : v.as_float();
}

Value verify_ospf_neighbors(const Value& device, const Value& min_full, const Value& max_time,
                            const Value& interval) {
  // Overwritten on each ask, so the error describes the last state seen. The default `max_time` of
  // 0 makes it a single ask.
  std::string problem;
  auto as_expected = [&] {
    problem = ospf_problem(device, static_cast<std::int64_t>(min_full.as_int()));
    return problem.empty();
  };
  if (!wait_until(seconds(max_time), seconds(interval), as_expected)) throw dyn::AssertionError(problem);
  return Value();
}

void add_function(const std::string& module, Value (*make)()) {
  add(module, false, [module, make](dyn::Module& m) {
    Value f = make();
    // `make` must return a Function value, as the cast result is used unchecked. The function's
    // own name becomes its name in the module.
    f.as<dyn::Function>()->set_module(module);
    m.set(dyn::str(dyn::getattr(f, "__name__")), f);
  });
}

// Taking the reader as a template argument leaves the lambda without captures and gives
// routes_function<frr_routes> the plain pointer type that add_function expects.
template <RoutesOf routes_of>
Value routes_function() {
  return Value(dyn::Function::make("verify_routes",
                                   {{"device"}, {"prefixes", Value()}, {"min_routes", Value(1)}},
                                   [](dyn::Args& a) { return verify_routes(a[0], a[1], a[2], routes_of); }));
}

Value ospf_function() {
  return Value(dyn::Function::make(
      "verify_ospf_neighbors",
      {{"device"}, {"min_full", Value(1)}, {"max_time", Value(0)}, {"check_interval", Value(5)}},
      [](dyn::Args& a) { return verify_ospf_neighbors(a[0], a[1], a[2], a[3]); }));
}

void add_token(const std::string& name) {
  add(name, true, [](dyn::Module& m) { abstract::declare_token(m); });
}

}  // namespace

Value parse_or_empty(const Value& device, const char* command) {
  // SchemaEmptyParserError alone is turned into an empty dict; other errors from parsing reach the
  // caller, so a failed command is not mistaken for an empty table.
  try {
    return dyn::call_method(device, "parse", {Value(command)});
  } catch (const extractor::util::SchemaEmptyParserError&) {
    return Value(dyn::Dict::make());
  }
}

void register_verification_modules() {
  std::string routing = std::string(kPackage) + ".routing", ospf = std::string(kPackage) + ".ospf";
  add(kPackage, true);
  add(routing, true);
  add_token(routing + ".frr");
  // The token package sits between the feature and its module, and both routing modules expose the
  // same function name, so callers need not know the operating system.
  add_function(routing + ".frr.routing", routes_function<frr_routes>);
  add_token(routing + ".linux");
  add_function(routing + ".linux.routing", routes_function<linux_routes>);
  add(ospf, true);
  add_token(ospf + ".frr");
  add_function(ospf + ".frr.ospf", ospf_function);
}

}  // namespace zavik::libs::sdk::verifications
