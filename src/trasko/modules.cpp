/*
 * Registers the modules of the connection layer with the framework, handing over for most of them
 * a function that puts their classes on the module. The two parent modules have nothing to fill
 * and pass null instead.
 */
#include "trasko/modules.hpp"

#include "dyn/module.hpp"
#include "trasko/connection.hpp"
#include "trasko/dialog.hpp"
#include "trasko/errors.hpp"
#include "trasko/logs.hpp"
#include "trasko/manager.hpp"
#include "trasko/rest.hpp"
#include "trasko/services.hpp"

namespace trasko {

void register_modules() {
  dyn::register_module({"trasko", true, nullptr});
  dyn::register_module({"trasko.core", true, nullptr});
  // Each class is stored under the name it reports itself, so the module attribute and the class
  // name cannot drift apart.
  dyn::register_module({"trasko.core.errors", false, [](dyn::Module& m) {
                          for (dyn::Class* c :
                               {SubCommandFailure::class_object(), SubCommandTimeout::class_object(),
                                ConnectionError::class_object()})
                            m.set(c->name(), c->self());
                        }});
  dyn::register_module({"trasko.dialog", false, init_dialog_module});
  dyn::register_module({"trasko.logs", false, init_logs_module});
  dyn::register_module({"trasko.connection", false, init_connection_module});
  dyn::register_module({"trasko.rest", false, init_rest_module});
  dyn::register_module(
      {"trasko.services", false, [](dyn::Module& m) { m.set("Service", Service::class_object()->self()); }});
  install_manager_operations();
}

}  // namespace trasko
