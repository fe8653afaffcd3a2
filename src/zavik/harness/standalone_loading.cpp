// Standalone loading: datafile entries to testcases per device and repeat, their parameters, and
// their sections under new uids (standalone.hpp).
#include <algorithm>
#include <optional>
#include <vector>

#include "dyn/errors.hpp"
#include "dyn/text.hpp"
#include "zavik/harness/base.hpp"
#include "zavik/harness/discovery_internal.hpp"
#include "zavik/harness/standalone.hpp"
#include "zavik/harness/standalone_internal.hpp"
#include "zavik/harness/utils.hpp"

namespace zavik::harness::standalone {

using dyn::Value;

namespace {

bool listed(const std::vector<std::string>& keys, const Value& key) {
  return key.is_str() && std::find(keys.begin(), keys.end(), key.as_str()) != keys.end();
}

// Entry keys that never become parameters of the container's testcases ("devices" and "count"
// do: the loaders read them there).
const std::vector<std::string>& container_skipped() {
  static const std::vector<std::string> keys = {"source", "devices_attributes", "parameters", "processors"};
  return keys;
}

const std::vector<std::string>& mixin_skipped() {
  static const std::vector<std::string> keys = {"source", "devices",    "devices_attributes",
                                                "count",  "parameters", "processors"};
  return keys;
}

// The attribute `name` of `obj`, when it has one that can be read.
std::optional<Value> readable_attribute(const Value& obj, const std::string& name) {
  if (obj.is_none()) return std::nullopt;
  try {
    return dyn::getattr(obj, name);
  } catch (const dyn::Exception&) {
    return std::nullopt;
  }
}

dyn::Dict& entry_items(const Value& data) {
  auto* d = data.as<dyn::Dict>();
  if (!d) throw dyn::AttributeError("'" + dyn::type_name(data) + "' object has no attribute 'items'");
  return *d;
}

const std::string& key_text(const Value& key) {
  if (!key.is_str()) throw dyn::TypeError("attribute name must be string, not '" + dyn::type_name(key) + "'");
  return key.as_str();
}

// The entry's keys, but the `skipped` ones, into `parameters`: a readable attribute of `source`
// of the same name wins over the entry's value, and "groups" becomes the attribute of `self`.
void put_entry(const Value& self, const Value& source, const Value& data, const Value& parameters,
               const std::vector<std::string>& skipped) {
  for (auto [key, value] : entry_items(data).items()) {
    if (listed(skipped, key)) continue;
    const std::string& k = key_text(key);
    Value v = readable_attribute(source, k).value_or(value);
    if (k == "groups")
      dyn::setattr(self, "groups", v);
    else
      dyn::setitem(parameters, key, v);
  }
}

// The key under which a device's attributes are filed: datafiles name devices, so a device
// object is looked up by its name.
Value device_key(const Value& dev) {
  if (dev.is_str() || dev.is_none()) return dev;
  Value name = dyn::getattr(dev, "name", Value());
  return name.is_str() ? name : dev;
}

std::int64_t count_of(const Value& parameters) {
  Value count =
      dyn::contains(parameters, Value("count")) ? dyn::getitem(parameters, Value("count")) : Value(1);
  if (!count.is_int() || count.is_bool())
    throw dyn::TypeError("'" + dyn::type_name(count) + "' object cannot be interpreted as an integer");
  return static_cast<std::int64_t>(count.as_int());
}

// What one device's testcases of an entry are made with.
struct DeviceRun {
  Value device, data, parameters;
};

// The entry seen for `device` and the parameters of its testcases: a new mapping each time, so the
// testcases of one device never share theirs with another device's.
DeviceRun device_run(const Value& self, const Value& entry, const Value& device, const Value& name,
                     const Value& params) {
  DeviceRun run{device, update_parameters(entry, device), Value()};
  run.parameters = add_parameters(self, run.data, Value(dyn::Dict::of({{Value("uut"), device}})), name);
  if (dyn::truthy(params))
    run.parameters.as<dyn::Dict>()->update(
        discovery::mapping_of(params, "the parameters of " + dyn::repr(name)));
  return run;
}

// The names of the devices an entry runs on, from the parameters of its first device.
std::vector<Value> devices_to_run(const DeviceRun& first, const Value& name) {
  return discovery::list_items(dyn::getitem(first.parameters, Value("devices")),
                               "devices of " + dyn::str(name));
}

// "{name}.{device}", then ".{n}" for each repeat when there are several.
std::vector<std::string> repeat_uids(const std::string& name, const Value& dev, std::int64_t count) {
  std::string device_uid = name + "." + dyn::str(dev);
  std::vector<std::string> out;
  for (std::int64_t i = 1; i <= count; ++i)
    out.push_back(count > 1 ? device_uid + "." + std::to_string(i) : device_uid);
  return out;
}

Value script_of(const Value& self) {
  return dyn::getattr(self, "parent");
}

Value devices_of(const Value& script) {
  return dyn::getattr(dyn::getitem(dyn::getattr(script, "parameters"), Value("testbed")), "devices");
}

// Each device runs the management-address learning on the addresses of its connections.
void learn_management(const Value& device) {
  auto addresses = dyn::List::make();
  Value connections = dyn::getattr(device, "connections", Value());
  if (!connections.is_none())
    for (const Value& alias : dyn::iterate(connections)) {
      Value settings = dyn::getitem(connections, alias);
      if (dyn::contains(settings, Value("ip"))) addresses->append(dyn::getitem(settings, Value("ip")));
    }
  dyn::call_method(device, "learn_management", {Value(addresses)});
}

// A trigger class that maps values keeps the run's "static" and "num_values" in its entry.
void keep_mapping_values(const Value& trigger_class, const Value& parameters, const Value& entry) {
  if (!dyn::truthy(dyn::getattr(trigger_class, "mapping", Value(false)))) return;
  for (const char* key : {"static", "num_values"})
    if (dyn::contains(parameters, Value(key)))
      dyn::setitem(entry, Value(key), dyn::getitem(parameters, Value(key)));
}

}  // namespace

Value update_parameters(const Value& data, const Value& dev) {
  Value all = entry_items(data).get(Value("devices_attributes"), Value(dyn::Dict::make()));
  return Value(discovery::layered_view({discovery::device_attributes(all, device_key(dev)), data}));
}

Value add_parameters(const Value& self, const Value& data, const Value& parameters, const Value& name) {
  Value wrapped = dyn::getattr(self, "_cls", Value());
  put_entry(self, wrapped, data, parameters, container_skipped());
  if (!dyn::truthy(name)) return parameters;
  std::optional<Value> custom = readable_attribute(wrapped, "custom_arguments");
  if (!custom || !dyn::contains(*custom, name)) return parameters;
  Value arguments = dyn::getitem(*custom, name);
  for (const Value& key : dyn::iterate(arguments))
    if (!listed(container_skipped(), key)) dyn::setitem(parameters, key, dyn::getitem(arguments, key));
  return parameters;
}

Value load_trigger(const Value& self, const Value& name, const Value& params) {
  Value uut = dyn::getitem(dyn::getattr(self, "parameters"), Value("uut"));
  Value script = script_of(self);
  Value triggers = dyn::getattr(script, "triggers");
  if (!dyn::contains(triggers, name)) throw dyn::Exception("'" + dyn::str(name) + "' is not a valid trigger");
  auto result = dyn::List::make();
  Value entry = dyn::getitem(triggers, name);
  DeviceRun first = device_run(self, entry, uut, name, params);
  Value devices = devices_of(script);
  for (const Value& dev : devices_to_run(first, name)) {
    Value device = dyn::getitem(devices, dev);
    DeviceRun run = device_run(self, entry, device, name, params);
    std::int64_t count = count_of(run.parameters);
    learn_management(device);
    Value trigger_class = utils::load_class(run.data, device);
    keep_mapping_values(trigger_class, run.parameters, entry);
    for (const std::string& uid : repeat_uids(dyn::str(name), dev, count))
      result->append(dyn::call(trigger_class, {},
                               {{"parameters", run.parameters}, {"uid", Value(uid)}, {"parent", script}}));
  }
  return Value(result);
}

Value load_verification(const Value& self, const Value& name, const Value& params) {
  Value uut = dyn::getitem(dyn::getattr(self, "parameters"), Value("uut"));
  Value script = script_of(self);
  if (!dyn::contains(dyn::getattr(script, "verifications"), name))
    throw dyn::Exception("'" + dyn::str(name) + "' is not a valid verification");
  Value entry = dyn::getitem(dyn::getattr(script, "verifications"), name);
  if (!dyn::hasattr(script, "verf")) dyn::setattr(script, "verf", Value(dyn::Dict::make()));
  DeviceRun first = device_run(self, entry, uut, name, params);
  Value devices = devices_of(script);
  auto result = dyn::List::make();
  for (const Value& dev : devices_to_run(first, name)) {
    Value device = dyn::getitem(devices, dev);
    DeviceRun run = device_run(self, entry, device, name, params);
    for (const std::string& uid : repeat_uids(dyn::str(name), dev, count_of(run.parameters))) {
      Value testcase = dyn::call(base::verification_ops_class()->self(), {},
                                 {{"parameters", run.parameters}, {"uid", Value(uid)}, {"parent", script}});
      dyn::setattr(testcase, "child", base::template_class()->self());
      dyn::setattr(testcase, "verification", name);
      result->append(testcase);
    }
  }
  return Value(result);
}

Value name_expander(const Value& container) {
  auto result = dyn::List::make();
  for (const Value& testcase : dyn::iterate(container)) {
    std::string uid = dyn::str(dyn::getattr(testcase, "uid"));
    for (const Value& section : dyn::iterate(testcase)) {
      dyn::setattr(section, "uid", Value(uid + "_" + dyn::str(dyn::getattr(section, "uid"))));
      result->append(section);
    }
  }
  return Value(result);
}

// `_add_parameters(self, data, parameters)` of the mix-in: the object's own attributes override.
Value mixin_add_parameters(const Value& self, const Value& data, const Value& parameters) {
  put_entry(self, self, data, parameters, mixin_skipped());
  return parameters;
}

}  // namespace zavik::harness::standalone
