/*
 * Pairs each dotted module name of the engine with a function that fills the module, and hands the
 * pairs to the module system. Modules with little in them are filled by a lambda that binds
 * classes, the others by the init function of their own source. The package borrows its contents
 * from these modules through `import_module`.
 */
#include "tolvar/kadret/modules.hpp"

#include "dyn/module.hpp"
#include "tolvar/kadret/base.hpp"
#include "tolvar/kadret/commons.hpp"
#include "tolvar/kadret/discovery.hpp"
#include "tolvar/kadret/loop.hpp"
#include "tolvar/kadret/processors.hpp"
#include "tolvar/kadret/script.hpp"
#include "tolvar/kadret/sections.hpp"
#include "tolvar/kadret/steps.hpp"
#include "tolvar/kadret/testcase.hpp"
#include "tolvar/kadret/utils.hpp"

namespace tolvar::kadret {

namespace {

// Each class is bound under the name it was built with, so changing that name also changes what
// scripts import.
void bind(dyn::Module& m, std::initializer_list<dyn::Class*> classes) {
  for (dyn::Class* c : classes) m.set(c->name(), c->self());
}

void add(const char* name, std::function<void(dyn::Module&)> init) {
  dyn::register_module({name, false, std::move(init)});
}

}  // namespace

void register_modules() {
  // Registered ahead of the modules it imports. This relies on the initialiser running at import,
  // once all the registrations below are in place.
  dyn::register_module({"tolvar.kadret", true, [](dyn::Module& m) {
                          for (const char* name : {"base", "loop", "processors", "sections", "steps"})
                            m.set(name, dyn::Value(dyn::import_module(std::string("tolvar.kadret.") + name)));
                          bind(m, {CommonSetup::class_object(), CommonCleanup::class_object(),
                                   Testcase::class_object(), TestScript::class_object()});
                          // Taken from the sections module instead of being made again, so `test`
                          // from the package and `test` from `sections` are one and the same
                          // object.
                          dyn::Ref<dyn::Module> sections = dyn::import_module("tolvar.kadret.sections");
                          for (const char* name : {"setup", "test", "cleanup", "subsection"})
                            m.set(name, sections->get(name));
                        }});
  add("tolvar.kadret.base", init_base_module);
  add("tolvar.kadret.parameters", [](dyn::Module& m) { bind(m, {ParameterDict::class_object()}); });
  add("tolvar.kadret.sections", init_sections_module);
  add("tolvar.kadret.commons", [](dyn::Module& m) {
    bind(m, {CommonSetup::class_object(), CommonCleanup::class_object()});
  });
  add("tolvar.kadret.testcase", [](dyn::Module& m) { bind(m, {Testcase::class_object()}); });
  add("tolvar.kadret.script", [](dyn::Module& m) { bind(m, {TestScript::class_object()}); });
  add("tolvar.kadret.steps", init_steps_module);
  add("tolvar.kadret.processors", processors::init_processors_module);
  add("tolvar.kadret.loop", loop::init_loop_module);
  add("tolvar.kadret.discovery", init_discovery_module);
  add("tolvar.kadret.utils", init_utils_module);
}

}  // namespace tolvar::kadret
