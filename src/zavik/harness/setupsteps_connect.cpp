// The connection steps: connect (with each device's management interface), disconnect, and the
// helper that makes a connection reject device error output.
#include <arpa/inet.h>

#include <cstdio>

#include "dyn/containers.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "tolvar/banner.hpp"
#include "trasko/manager.hpp"
#include "zavik/conf/base/device.hpp"
#include "zavik/harness/setupsteps_internal.hpp"
#include "zavik/utils/summary.hpp"

namespace zavik::harness::setupsteps {

using dyn::Value;
using utils::Summary;

namespace {

constexpr const char* kDevicesInfo =
    "\nInformation about devices and connections can be found in the Testbed file and Mapping datafile";

void not_supported(const Value& device) {
  log().info("This subsection is not supported for TGN device '" + dyn::str(dyn::getattr(device, "name")) +
             "'");
}

// The exploded text of an address: IPv4 dotted, IPv6 as eight groups of four hexadecimal digits.
// None for a text that is no address (a host name), which gives no management interface.
Value exploded(const Value& ip) {
  std::string text = dyn::str(ip);
  in_addr v4;
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    char out[INET_ADDRSTRLEN];
    return Value(std::string(inet_ntop(AF_INET, &v4, out, sizeof out)));
  }
  in6_addr v6;
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return Value();
  std::string out;
  for (int group = 0; group < 8; ++group) {
    char part[6];
    std::snprintf(part, sizeof part, "%02x%02x", v6.s6_addr[2 * group], v6.s6_addr[2 * group + 1]);
    if (group) out += ':';
    out += part;
  }
  return Value(out);
}

// The connection names a mapping entry gives for one context: a text or a list of texts.
std::vector<Value> names_of(const Value& given) {
  if (given.is_none()) return {Value()};
  if (given.is_str()) return {given};
  return dyn::iterate(given);
}

// Opens the connections that the device's mapping-datafile entry names per context (`mapping`:
// context -> connection name, or a list for cli), under aliases equal to the connection names; with
// no mapping, the device's default connection under its default alias as "cli". Fills the device's
// `mapping` (context -> alias of its first connection) and `record["connected"]` with one (alias,
// via, pool size) entry per connection. Raises the first connection's error.
void connect_device(const Value& device, const Value& pool_size, const Value& entry, dyn::Dict& record) {
  if (!pool_size.is_none())
    throw dyn::NotImplementedError("'pool_size' " + dyn::str(pool_size) +
                                   ": connection pools are not supported by the harness's connector");
  Value mapping = entry.is_none() ? Value() : entry_of(entry, "mapping");
  auto contexts = dyn::Dict::make();
  if (dyn::truthy(mapping))
    for (const Value& context : dyn::iterate(mapping)) contexts->set(context, dyn::getitem(mapping, context));
  else
    contexts->set(Value("cli"), Value());
  auto connected = dyn::List::make();
  record.set(Value("connected"), Value(connected));
  Value device_mapping = dyn::getattr(device, "mapping");
  for (auto [context, given] : contexts->items()) {
    for (const Value& name : names_of(given)) {
      Value alias = name.is_none() ? Value(trasko::default_alias(device)) : name;
      dyn::call_method(device, "connect", {}, {{"via", name}, {"alias", alias}});
      Value connection = dyn::getattr(device, dyn::str(alias), Value());
      Value via = connection.is_none() ? name : dyn::getattr(connection, "via", name);
      connected->append(Value(dyn::Tuple::make({alias, via, Value()})));
      if (!dyn::contains(device_mapping, context)) dyn::setitem(device_mapping, context, alias);
    }
  }
}

void find_management_interface(const Value& device) {
  std::string name = dyn::str(dyn::getattr(device, "name"));
  log().info("");
  log().info(tolvar::banner("Identifying device '" + name + "' management interface"));
  Value connections = dyn::getattr(device, "connections");
  for (const Value& via : dyn::iterate(connections)) {
    Value block = dyn::getitem(connections, via);
    if (!is_mapping(block) || !dyn::contains(block, Value("ip"))) continue;
    Value address = exploded(dyn::getitem(block, Value("ip")));
    if (address.is_none()) continue;
    dyn::call_method(device, "learn_management", {address});
    Value found = dyn::getattr(device, "management_interface", Value());
    if (dyn::truthy(found)) {
      log().info("");
      log().info("Device '" + name + "' management interface is '" + dyn::str(found) + "'");
      return;
    }
  }
  log().info("");
  log().info("Device '" + name + "' does not have a management interface configured which could be found");
}

// One connect run: the connection records and the errors, by mapping key in the order of failure.
struct ConnectRun {
  Value self, testbed;
  dyn::Ref<dyn::Dict> records = dyn::Dict::make();
  dyn::Ref<dyn::Dict> errors = dyn::Dict::make();

  // Connects one device; every error of the task, not only the connector's, is kept for the report.
  void task(const Value& key) {
    try {
      Value device = device_of(testbed, key);
      Value entry = dyn::getitem(dyn::getitem(harness_value(self, "mapping_data"), Value("devices")), key);
      Value pool_size = is_mapping(entry) ? entry_of(entry, "pool_size") : Value();
      auto record = dyn::Dict::make();
      records->set(key, Value(record));
      connect_device(device, pool_size, is_mapping(entry) ? entry : Value(), *record);
      find_management_interface(device);
    } catch (const dyn::Exception& e) {
      log().error("Connecting '" + dyn::str(key) + "' failed: " + e.text());
      if (!errors->contains(key)) errors->set(key, Value(e.clone()));
    }
  }

  void report_failure(Summary& summary, const std::vector<Value>& keys) {
    Value first = errors->keys().front();
    summary.summarize_section("Failed to establish connection, " + error_text(first), Value(first), "error");
    // Every device was tried: each of the others is shown with what really became of it.
    for (const Value& key : keys)
      if (!(key == first)) report_device(summary, key);
    summary.print();
    log().info(kDevicesInfo);
    end_section(
        self, "errored",
        "Failed to establish connection to " + dyn::str(first) + ". Please check summary table for details",
        {{"goto", Value(dyn::List::make({Value("common_cleanup")}))}});
  }

  std::string error_text(const Value& key) { return dyn::str(errors->get(key)); }

  void report_device(Summary& summary, const Value& key) {
    Value device = device_of(testbed, key);
    Value name = dyn::getattr(device, "name");
    if (errors->contains(key)) {
      summary.summarize_section("Failed to establish connection, " + error_text(key), Value(key), "error");
      return;
    }
    const Value* record = records->find(key);
    if (!record) {
      summary.summarize_section("Connection to this device has not been established - This is expected",
                                name);
      return;
    }
    Value connected = entry_of(*record, "connected");
    if (connected.is_none()) throw dyn::Exception("Connection to '" + dyn::str(key) + "' is not successfull");
    for (const Value& c : dyn::iterate(connected)) {
      std::vector<Value> parts = dyn::iterate(c);
      std::string message = "Connected with alias '" + dyn::str(parts.at(0)) + "' using connection '" +
                            dyn::str(parts.at(1)) + "'";
      if (!parts.at(2).is_none()) message += " with '" + dyn::str(parts.at(2)) + "' connection pool";
      summary.summarize_section(message, name);
    }
  }
};

// connect(self, testbed, steps, parallel=True)
Value connect(dyn::Args& a) {
  ConnectRun run{a[0], a[1]};
  std::vector<Value> keys = mapping_keys(run.self);
  std::vector<Value> selected, names;
  for (const Value& key : keys) {
    Value device = device_of(run.testbed, key);
    if (excluded(device)) {
      not_supported(device);
      continue;
    }
    selected.push_back(key);
    names.push_back(dyn::getattr(device, "name"));
  }
  log().info("Connect to all the devices described in the 'Mapping Datafile' and 'Testbed file': " +
             dyn::join_str(names, ", "));
  log().info("For more information visit Zavik connection section documentation: " +
             dyn::str(harness_value(run.self, "url")) + "/harness/user/gettingstarted.html#set-up\n");
  // In parallel, the devices' programs start together and their log-ins overlap their start-ups;
  // the log-ins themselves run one after another, so no thread is left for a later fork to copy.
  if (dyn::truthy(a[3])) {
    std::vector<std::pair<Value, Value>> targets;
    for (const Value& key : selected) targets.emplace_back(device_of(run.testbed, key), Value());
    trasko::prestart(targets);
  }
  for (const Value& key : selected) run.task(key);
  if (dyn::truthy(a[3])) trasko::end_prestarted();
  log().info("\n");
  auto summary = std::make_shared<Summary>("Connection Summary", kSummaryWidth);
  if (run.errors->size()) run.report_failure(*summary, keys);
  for (const Value& key :
       sorted_keys(dyn::getitem(harness_value(run.self, "mapping_data"), Value("devices"))))
    run.report_device(*summary, key);
  summary->print();
  log().info(kDevicesInfo);
  return Value();
}

// disconnect(self, testbed, steps)
Value disconnect(dyn::Args& a) {
  static const std::vector<std::string> allowed{"cli", "yang",     "rest",    "xml",
                                                "web", "restconf", "netconf", "gnmi"};
  Value self = a[0], testbed = a[1];
  Value devices = dyn::getitem(harness_value(self, "mapping_data"), Value("devices"));
  std::vector<Value> keys = sorted_keys(devices);
  std::vector<std::pair<Value, std::vector<std::string>>> closed;
  for (const Value& key : keys) {
    Value device = device_of(testbed, key);
    closed.emplace_back(device, std::vector<std::string>{});
    if (excluded(device)) {
      not_supported(device);
      continue;
    }
    Value mapping = dyn::getattr(device, "mapping");
    for (const std::string& context : allowed) {
      if (!dyn::contains(mapping, Value(context))) continue;
      try {
        dyn::call_method(device, "disconnect", {}, {{"alias", dyn::getitem(mapping, Value(context))}});
      } catch (const dyn::ValueError& e) {
        dyn::raise_from(
            dyn::ValueError("'" + context +
                            "' was provided in the mapping_datafile but does not exists in the testbed file"),
            e);
      }
      closed.back().second.push_back(context);
    }
  }
  auto summary = std::make_shared<Summary>("Disconnection Summary", kSummaryWidth);
  for (const auto& [device, contexts] : closed) {
    Value name = dyn::getattr(device, "name");
    if (contexts.empty())
      summary->summarize_section("Disconnection to this device has not been executed - This is expected",
                                 name);
    for (const std::string& context : contexts)
      summary->summarize_section("Disconnected with alias '" + context + "'", name);
  }
  summary->print();
  log().info(kDevicesInfo);
  return Value();
}

// _error_patterns(device, worker=None)
Value error_patterns(dyn::Args& a) {
  Value device = a[0];
  Value target = dyn::truthy(a[1]) ? a[1] : device;
  for (auto pattern : conf::base::TRASKO_ERROR_PATTERNS)
    for (const char* service : {"configure", "execute"})
      dyn::call_method(dyn::getattr(dyn::getattr(target, service), "error_pattern"), "append",
                       {Value(pattern)});
  Value custom = dyn::getattr(device, "custom");
  for (auto [key, service] :
       {std::pair{"execute_timeout", "execute"}, std::pair{"configure_timeout", "configure"}})
    if (dyn::contains(custom, Value(key)))
      dyn::setattr(dyn::getattr(target, service), "timeout", dyn::getitem(custom, Value(key)));
  return Value();
}

}  // namespace

void add_connection_steps(dyn::Module& m) {
  add_function(m, "connect", {{"self"}, {"testbed"}, {"steps"}, {"parallel", Value(true)}}, connect,
               "Connect to all the devices defined in mapping file", true);
  add_function(m, "disconnect", {{"self"}, {"testbed"}, {"steps"}}, disconnect,
               "Disconnect to all the devices defined in mapping file", true);
  add_function(m, "_error_patterns", {{"device"}, {"worker", Value()}}, error_patterns, "", false);
}

}  // namespace zavik::harness::setupsteps
