#include "zavik/harness/commons.hpp"

#include "dyn/module.hpp"
#include "dyn/object.hpp"
#include "tolvar/kadret/sections.hpp"

namespace zavik::harness::commons {

using dyn::Value;

namespace {

constexpr const char* kStepModule = "zavik.harness.setupsteps";

// A copy of the step module's feature-profile step, marked as a subsection, in a holder class of
// this module. The copy shares the step's body; marking it leaves the original untouched.
Value marked_profile_holder(const Value& steps, const std::string& module) {
  Value original = dyn::getattr(dyn::getattr(steps, "ProfileSystem"), "ProfileSystem");
  auto copy = std::make_shared<dyn::Function>(*original.as<dyn::Function>());
  Value step = tolvar::kadret::mark_section(Value(copy), tolvar::kadret::Subsection::class_object());
  dyn::Class* holder = dyn::Class::make("ProfileSystem", {dyn::Object::class_object()}, module);
  holder->set_member("ProfileSystem", Value(std::make_shared<dyn::StaticMethod>(step)));
  return holder->self();
}

}  // namespace

void init_commons_module(dyn::Module& m) {
  Value steps(dyn::import_module(kStepModule));
  for (const char* name : kExposedSteps) m.set(name, dyn::getattr(steps, name));
  m.set("ProfileSystem", marked_profile_holder(steps, m.name()));
}

}  // namespace zavik::harness::commons
