// The trigger "{{ trigger_name | cpp_string }}": "{{ action | cpp_string }}" on the device under test, then
// "{{ undo_action | cpp_string }}" to put it back.
//
// A plug-in of zavik: zavik loads the library when the environment variable ZAVIK_PLUGINS names it
// and calls the one function the library exports, zavik_register_plugin(). That registers the
// module triggers.{{ trigger_name | identifier }}, whose class {{ trigger_name | identifier }} is a harness trigger. A trigger
// datafile names it by its dotted name:
//
//   {{ trigger_name | identifier }}:
//     source: {class: triggers.{{ trigger_name | identifier }}.{{ trigger_name | identifier }}}
//
// The harness runs the trigger's test sections in order, {{ action | identifier }} then {{ undo_action | identifier }}, on
// the device under test: the parameter `uut`, a testbed device (connected by the common setup's
// `connect` step, when the job has one).
// A section passes unless it ends otherwise: `c.self().failed(dyn::Value("why"))` ends it failed,
// an error it raises ends it errored. Every other key of the datafile entry is a parameter that a
// section can declare beside `uut` and read (`{"uut", "interface"}`, then `c["interface"]`).
#include <string>

#include "dyn/logging.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "tolvar/kadret/base.hpp"
#include "tolvar/kadret/builder.hpp"
#include "zavik/harness/base.hpp"

namespace {

using dyn::Value;
using tolvar::kadret::Call;

constexpr const char* kModule = "triggers.{{ trigger_name | identifier }}";

dyn::logging::Logger& log() {
  static dyn::Ref<dyn::logging::Logger> logger = dyn::logging::getLogger(kModule);
  return *logger;
}

std::string name_of(const Value& device) {
  return dyn::str(dyn::getattr(device, "name"));
}

// Each section acts on the device under test, for example:
//   dyn::call_method(c["uut"], "configure", {Value("interface eth0\n shutdown")});
//   std::string shown = dyn::str(dyn::call_method(c["uut"], "execute", {Value("show interface eth0")}));
void fill_module(dyn::Module& m) {
  tolvar::kadret::ScriptBuilder script(m);
  script.testcase("{{ trigger_name | identifier }}", zavik::harness::base::trigger_class())
      .doc("{{ action | cpp_string }} on a device, then {{ undo_action | cpp_string }} to put it back")
      .test("{{ action | identifier }}", {"uut"}, [](Call& c) { log().info("{{ action | cpp_string }} on " + name_of(c["uut"])); })
      .test("{{ undo_action | identifier }}", {"uut"}, [](Call& c) { log().info("{{ undo_action | cpp_string }} on " + name_of(c["uut"])); });
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void zavik_register_plugin() {
  dyn::register_module({kModule, false, fill_module});
}
