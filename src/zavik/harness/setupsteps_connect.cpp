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
#include "zavik/harness/connector.hpp"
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

void find_management_interface(const Value& device) {
  std::string name = dyn::str(dyn::getattr(device, "name"));
  log().info("");
  log().info(tolvar::banner("Identifying device '" + name + "' management interface"));
  Value connections = dyn::getattr(device, "connections");
  for (const Value& via : dyn::iterate(connections)) {
    Value block = dyn::getitem(connections, via);
    if (!block.is<dyn::Dict>() || !dyn::contains(block, Value("ip"))) continue;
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

  Value entry(const Value& key) {
    return dyn::getitem(dyn::getitem(harness_value(self, "mapping_data"), Value("devices")), key);
  }
  Value pool_size(const Value& key) {
    Value e = entry(key);
    return dyn::dict_get(e, Value("pool_size"));
  }
  // The device's connection map, from its mapping-datafile entry: context -> connection name(s).
  Value device_with_map(const Value& key) {
    Value device = device_of(testbed, key);
    Value e = entry(key);
    Value wanted = dyn::dict_get(e, Value("mapping"));
    set_connection_map(device, wanted);
    return device;
  }

  // Starts every selected device's sessions and logs them all in at once; each device's connect
  // then takes its sessions over. A device whose sessions cannot be planned is left for its task
  // to report.
  void log_in_ahead(const std::vector<Value>& keys) {
    std::vector<std::pair<Value, Value>> sessions;
    for (const Value& key : keys) {
      try {
        for (auto& s : planned_sessions(device_with_map(key), pool_size(key)))
          sessions.push_back(std::move(s));
      } catch (const dyn::Exception&) {
        // The device's own task meets the same error and reports it.
      }
    }
    trasko::prestart(sessions);
  }

  // Connects one device; every error of the task, not only the connector's, is kept for the report.
  void task(const Value& key) {
    try {
      Value device = device_with_map(key);
      Value size = pool_size(key);
      auto record = dyn::Dict::make();
      records->set(key, Value(record));
      connect_device(device, size, Value(record));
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
    section_of(self).errored(Value("Failed to establish connection to " + dyn::str(first) +
                                   ". Please check summary table for details"),
                             dyn::None, Value(dyn::List::make({Value("common_cleanup")})));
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
    Value connected = dyn::item_or(*record, Value("connected"));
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
  // In parallel, every device's programs start and log in at once, driven from this thread: the
  // step lasts about as long as its slowest login, and no thread is left for a later fork to copy.
  // The devices are then readied one after another on their logged-in sessions.
  {
    trasko::PrestartedScope ahead;
    if (dyn::truthy(a[3])) run.log_in_ahead(selected);
    for (const Value& key : selected) run.task(key);
  }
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
