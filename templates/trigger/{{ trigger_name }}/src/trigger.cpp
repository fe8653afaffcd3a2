// The trigger {{ trigger_name }}: "{{ action }}" on a device, then "{{ undo_action }}" to put it back.
//
// The plug-in registers its module in zavik's module catalog through the one function it exports,
// zavik_register_plugin(), which zavik calls once after loading the library.
#include <string>
#include <vector>

#include "dyn/logging.hpp"
#include "dyn/module.hpp"
#include "dyn/object.hpp"
#include "dyn/text.hpp"

namespace {

constexpr const char* kModule = "triggers.{{ trigger_name | identifier }}";

dyn::logging::Logger& log() {
  static dyn::Ref<dyn::logging::Logger> logger = dyn::logging::getLogger(kModule);
  return *logger;
}

// One step of the trigger on `device` (the object-model device the harness hands over).
dyn::Value step(const std::string& what, const dyn::Value& device) {
  log().info(what + " on " + dyn::str(dyn::getattr(device, "name", device)));
  return dyn::None;
}

void fill_module(dyn::Module& m) {
  dyn::Class* trigger = dyn::Class::make("{{ trigger_name | identifier }}", {dyn::Object::class_object()}, kModule);
  trigger->set_doc("{{ action }} on a device, then {{ undo_action }} to put it back.");
  std::vector<dyn::Param> params = {dyn::Param{"self"}, dyn::Param{"device"}};
  trigger->def("{{ action | identifier }}", params, [](dyn::Args& a) { return step("{{ action }}", a[1]); });
  trigger->def("{{ undo_action | identifier }}", params, [](dyn::Args& a) { return step("{{ undo_action }}", a[1]); });
  m.set("{{ trigger_name | identifier }}", trigger->self());
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void zavik_register_plugin() {
  if (!dyn::is_registered("triggers")) dyn::register_module({"triggers", true, nullptr});
  dyn::register_module({kModule, false, fill_module});
}
