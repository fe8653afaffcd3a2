/*
 * Holds the helpers shared by the harness's ready-made setup steps and fills the module that
 * publishes those steps. The helpers read devices and settings through the running step, whose
 * `parent` carries the harness attributes, and wrap C++ functions as module members.
 * `init_setupsteps_module` sets the shared names first and then lets each group of steps add its
 * own.
 */
#include "zavik/harness/setupsteps.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "tolvar/kadret/sections.hpp"
#include "zavik/harness/setupsteps_internal.hpp"
#include "zavik/harness/setupsteps_traffic.hpp"

namespace zavik::harness {

using dyn::Value;

namespace setupsteps {

dyn::logging::Logger& log() {
  static const dyn::Ref<dyn::logging::Logger> logger = dyn::logging::getLogger(kModule);
  return *logger;
}

bool excluded(const Value& device) {
  Value type = dyn::getattr(device, "type", Value());
  // A device with no type, or with one that is not text, is never excluded.
  if (!type.is_str()) return false;
  return std::find(EXCLUDED_DEVICE_TYPES.begin(), EXCLUDED_DEVICE_TYPES.end(), type.as_str()) !=
         EXCLUDED_DEVICE_TYPES.end();
}

// The value is read from the step's parent, so this works only for a step that has one with that
// attribute.
Value harness_value(const Value& self, std::string_view name) {
  return dyn::getattr(dyn::getattr(self, "parent"), name);
}

std::vector<Value> mapping_keys(const Value& self) {
  return dyn::iterate(dyn::getitem(harness_value(self, "mapping_data"), Value("devices")));
}

std::vector<Value> sorted_keys(const Value& mapping) {
  std::vector<Value> keys = dyn::iterate(mapping);
  std::stable_sort(keys.begin(), keys.end(), [](const Value& a, const Value& b) { return dyn::less(a, b); });
  return keys;
}

Value device_of(const Value& testbed, const Value& key) {
  return dyn::getitem(dyn::getattr(testbed, "devices"), key);
}

// The module may go by either name, and the second is tried only when importing the first fails.
Value bound_pcall() {
  dyn::Ref<dyn::Module> host;
  try {
    host = dyn::import_module("tolvar.async");
  } catch (const dyn::ImportError&) {
    host = dyn::import_module("tolvar.async_");
  }
  return host->get("pcall");
}

// `pcall` is looked up in the module at each call, so a replacement set there takes effect. It
// also means the module must have been filled before a step runs in parallel.
Value parallel_call(const Value& target, dyn::Kwargs kwargs) {
  return dyn::call(dyn::getattr(Value(dyn::import_module(kModule)), "pcall"), {target}, std::move(kwargs));
}

// The clone lets the error be kept after the handler that caught it has ended.
Value error_value(const dyn::BaseException& e) {
  return Value(e.clone());
}

Value make_function(const std::string& name, std::vector<dyn::Param> params,
                    std::function<Value(dyn::Args&)> body, const std::string& doc, bool step) {
  auto f = dyn::Function::make(name, std::move(params), std::move(body));
  f->set_qualname(name).set_module(kModule).set_doc(doc);
  Value fn(f);
  // The mark makes the function a subsection for the engine; helpers pass false and stay plain
  // functions.
  if (step) tolvar::kadret::mark_section(fn, tolvar::kadret::Subsection::class_object());
  return fn;
}

void add_function(dyn::Module& m, const std::string& name, std::vector<dyn::Param> params,
                  std::function<Value(dyn::Args&)> body, const std::string& doc, bool step) {
  m.set(name, make_function(name, std::move(params), std::move(body), doc, step));
}

}  // namespace setupsteps

// Returns a reference to the one shared function, so a caller can assign another and change how
// the waits are done.
std::function<void(double)>& setupsteps_sleeper() {
  static std::function<void(double)> sleeper = [](double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  };
  return sleeper;
}

void init_setupsteps_module(dyn::Module& m) {
  using namespace setupsteps;
  auto texts = [](const std::vector<std::string>& items) {
    auto l = dyn::List::make();
    for (const std::string& s : items) l->append(Value(s));
    return Value(l);
  };
  // `parallel_call` finds the function under this name.
  m.set("pcall", bound_pcall());
  m.set("EXCLUDED_DEVICE_TYPES", texts(EXCLUDED_DEVICE_TYPES));
  m.set("VALID_FILE_TRANSFER_PROTOCOL", texts(VALID_FILE_TRANSFER_PROTOCOL));
  m.set("log", Value(dyn::logging::getLogger(kModule)));
  add_connection_steps(m);
  add_configure_steps(m);
  add_config_check_steps(m);
  add_profile_step(m);
  traffic::add_traffic_steps(m);
}

}  // namespace zavik::harness
