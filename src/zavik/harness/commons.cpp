/*
 * Implements three common steps: profiling a feature on chosen devices, connecting devices and
 * disconnecting them. Profiling writes its snapshots to the script parameter `pts`, and that
 * shared dict is how the run in the common cleanup finds what the common setup saw. Profiling and
 * connecting both collect the names of the devices concerned while they loop, then fail the step
 * once with the whole list.
 */
#include "zavik/harness/commons.hpp"

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/logging.hpp"
#include "dyn/module.hpp"
#include "dyn/re.hpp"
#include "dyn/text.hpp"
#include "tolvar/kadret/base.hpp"
#include "tolvar/kadret/builder.hpp"
#include "tolvar/kadret/commons.hpp"
#include "tolvar/kadret/sections.hpp"
#include "zavik/harness/base.hpp"
#include "zavik/harness/utils.hpp"

namespace zavik::harness::commons {

using dyn::Value;

namespace {

constexpr const char* kModule = "zavik.harness.commons";

dyn::logging::Logger& log() {
  static dyn::Ref<dyn::logging::Logger> logger = dyn::logging::getLogger(kModule);
  return *logger;
}

// The testbed device named `name`, or the one aliased so.
Value find_device(const Value& testbed, const Value& name) {
  Value device = utils::find_device(testbed, name);
  // utils::find_device answers an unknown name with None; raising here spares the callers a test.
  if (device.is_none()) throw dyn::KeyError(name);
  return device;
}

// A feature is exactly one word that does not start with "show": "ospf" is learnt, while "show
// version" and "ping r1" are executed as commands.
bool is_show_command(const std::string& feature) {
  static const auto word = dyn::re::compile(R"(\S+)");
  return feature.starts_with("show") || word->findall(feature).size() != 1;
}

Value snapshot(const Value& device, const std::string& feature) {
  if (is_show_command(feature)) return dyn::call_method(device, "execute", {Value(feature)});
  Value learnt = dyn::call_method(device, "learn", {Value(feature)});
  Value form = dyn::call_method(learnt, "to_dict");
  // The excluded keys must go before the form is kept, otherwise values that vary by themselves
  // would make the comparison in the cleanup report a change.
  base::drop_excluded(form, dyn::getattr(learnt, "exclude", Value(dyn::List::make())));
  return form;
}

void profile(tolvar::kadret::Call& c) {
  tolvar::kadret::Testable& self = c.self();
  std::string feature = dyn::str(c["feature"]);
  Value testscript = c["testscript"];
  Value pts_data = dyn::getattr(self.parent()->self(), "pts_data");
  Value entry = dyn::getitem(pts_data, Value(feature));
  Value devices =
      dyn::contains(entry, Value("devices")) ? dyn::getitem(entry, Value("devices")) : dyn::list({"uut"});
  auto taken = dyn::Dict::make();
  for (const Value& name : dyn::iterate(devices)) {
    Value device = find_device(c["testbed"], name);
    // Keyed by the device's own name, so a name and an alias of one device share an entry, and
    // setup and cleanup match whichever was used.
    taken->set(dyn::getattr(device, "name"), snapshot(device, feature));
  }
  Value params = dyn::getattr(testscript, "parameters");
  Value pts = dyn::contains(params, Value("pts")) ? dyn::getitem(params, Value("pts")) : Value();
  if (!pts.as<dyn::Dict>()) {
    pts = Value(dyn::Dict::make());
    dyn::setitem(params, Value("pts"), pts);
  }
  // The earlier snapshots must be fetched before the next line overwrites them with the new ones.
  Value before = pts.as<dyn::Dict>()->get(Value(feature));
  pts.as<dyn::Dict>()->set(Value(feature), Value(taken));
  if (!dyn::isinstance(self.self(), tolvar::kadret::CommonCleanup::class_object()) || before.is_none())
    return;
  std::vector<std::string> changed;
  for (auto [device, now] : taken->items()) {
    // A device with no earlier snapshot is compared with None, so any other value counts as
    // changed; a device that only the earlier run covered is not looked at.
    Value then = dyn::contains(before, device) ? dyn::getitem(before, device) : Value();
    bool same = now == then;
    log().info("%s PTS Summary: %s %s", {Value(feature), device, Value(same ? "unchanged" : "changed")});
    if (!same) changed.push_back(dyn::str(device));
  }
  if (!changed.empty()) {
    std::string names;
    for (const auto& n : changed) names += (names.empty() ? "" : ", ") + n;
    self.failed(Value(feature + " changed on " + names + " since the common setup"));
  }
}

// Every device of the testbed, or those named in `devices` (names or aliases).
std::vector<Value> devices_of(const Value& testbed, const Value& devices) {
  std::vector<Value> out;
  if (devices.is_none()) {
    Value all = dyn::getattr(testbed, "devices");
    for (const Value& name : dyn::iterate(all)) out.push_back(dyn::getitem(all, name));
  } else {
    for (const Value& name : dyn::iterate(devices)) out.push_back(find_device(testbed, name));
  }
  return out;
}

void connect(tolvar::kadret::Call& c) {
  std::string failed;
  // All names are resolved before the first connect, so an unknown one raises KeyError with no
  // device connected yet by this step.
  for (const Value& device : devices_of(c["testbed"], c["devices"])) {
    try {
      dyn::call_method(device, "connect");
    } catch (const dyn::Exception& e) {
      log().error("%s: %s", {dyn::getattr(device, "name"), Value(e.kind_and_text())});
      failed += (failed.empty() ? "" : ", ") + dyn::str(dyn::getattr(device, "name"));
    }
  }
  if (!failed.empty()) c.self().failed(Value("could not connect to " + failed));
}

// Devices that report no connection are skipped, so the step can follow a connect that failed for
// some of them.
void disconnect(tolvar::kadret::Call& c) {
  for (const Value& device : devices_of(c["testbed"], c["devices"]))
    if (dyn::truthy(dyn::call_method(device, "is_connected"))) dyn::call_method(device, "disconnect");
}

Value subsection(const char* name, std::initializer_list<tolvar::kadret::Arg> args,
                 tolvar::kadret::StepBody body) {
  Value step = tolvar::kadret::step_function(name, args, std::move(body));
  dyn::self_as<dyn::Function>(step)->set_module(kModule);
  return tolvar::kadret::mark_section(step, tolvar::kadret::Subsection::class_object());
}

}  // namespace

void init_commons_module(dyn::Module& m) {
  dyn::Class* holder = dyn::Class::make("ProfileSystem", {dyn::Object::class_object()}, kModule);
  Value step = tolvar::kadret::step_function(
      "ProfileSystem", {"feature", "container", "testscript", "testbed", "steps"}, profile);
  tolvar::kadret::mark_section(step, tolvar::kadret::Subsection::class_object());
  holder->set_member("ProfileSystem", step);
  m.set("ProfileSystem", holder->self());
  m.set("connect", subsection("connect", {"testbed", {"devices", Value()}}, connect));
  m.set("disconnect", subsection("disconnect", {"testbed", {"devices", Value()}}, disconnect));
}

}  // namespace zavik::harness::commons
