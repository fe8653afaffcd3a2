/*
 * Registers the built-in modules of the dynamic world by dotted name, so that the language can
 * import what is written in C++. Each registration gives a name, a flag and a function that fills
 * the module, or null where there is nothing to fill. `register_modules` is the single way in: it
 * registers some names itself and hands the rest to the helpers here and to the registration
 * functions of other components. The fill functions capture nothing, so they stay valid after the
 * registering function has returned.
 */
#include "tolvar/modules.hpp"

#include "dyn/module.hpp"
#include "tolvar/cli/base.hpp"
#include "tolvar/cli/commands/run.hpp"
#include "tolvar/cmdline/argparse.hpp"
#include "tolvar/cmdline/entrypoints.hpp"
#include "tolvar/connections/pool.hpp"
#include "tolvar/datastructures/attrdict.hpp"
#include "tolvar/datastructures/listdict.hpp"
#include "tolvar/datastructures/logic.hpp"
#include "tolvar/datastructures/modules.hpp"
#include "tolvar/datastructures/topologydict.hpp"
#include "tolvar/datastructures/weaklist.hpp"
#include "tolvar/kadret/modules.hpp"
#include "tolvar/log/warnings.hpp"
#include "tolvar/lonsa/modules.hpp"
#include "tolvar/pcall.hpp"
#include "tolvar/tcl.hpp"
#include "tolvar/topology/connectionmgr.hpp"
#include "tolvar/topology/credentials.hpp"
#include "tolvar/topology/device.hpp"
#include "tolvar/topology/exceptions.hpp"
#include "tolvar/topology/interface.hpp"
#include "tolvar/topology/inventory.hpp"
#include "tolvar/topology/link.hpp"
#include "tolvar/topology/loader.hpp"
#include "tolvar/topology/testbed.hpp"
#include "tolvar/utils/schemaengine.hpp"

namespace tolvar {

namespace {

void bind(dyn::Module& m, dyn::Class* c) {
  // The attribute takes the class's own name, so renaming a class also renames what scripts
  // import, and two classes of one name cannot share a module.
  m.set(c->name(), c->self());
}

void bind_all(dyn::Module& m, std::initializer_list<dyn::Class*> classes) {
  for (dyn::Class* c : classes) bind(m, c);
}

void register_topology() {
  using namespace topology;
  // The null stands for no fill function: this name is only the parent of the dotted names below
  // it.
  dyn::register_module({"tolvar.topology", true, nullptr});
  dyn::register_module(
      {"tolvar.topology.exceptions", false, [](dyn::Module& m) {
         // The class objects are asked for inside the fill function, so registering the module
         // does not by itself create them.
         bind_all(m, {TopologyError::class_object(), DuplicateDeviceError::class_object(),
                      MissingDeviceError::class_object(), DuplicateInterfaceError::class_object(),
                      MissingInterfaceError::class_object(),
                      DuplicateInterfaceConnectionError::class_object(), LinkError::class_object()});
       }});
  dyn::register_module({"tolvar.topology.connectionmgr", false,
                        [](dyn::Module& m) { bind(m, ConnectionManager::class_object()); }});
  dyn::register_module({"tolvar.topology.device", false, [](dyn::Module& m) {
                          // Filling the device module first imports the connection manager's, so
                          // whoever imports the device finds both loaded. The text must match the
                          // name registered above.
                          dyn::import_module("tolvar.topology.connectionmgr");
                          bind(m, Device::class_object());
                        }});
  dyn::register_module(
      {"tolvar.topology.interface", false, [](dyn::Module& m) { bind(m, Interface::class_object()); }});
  dyn::register_module(
      {"tolvar.topology.link", false, [](dyn::Module& m) { bind(m, Link::class_object()); }});
  dyn::register_module(
      {"tolvar.topology.testbed", false, [](dyn::Module& m) { bind(m, Testbed::class_object()); }});
  dyn::register_module({"tolvar.topology.loader", false, init_loader_module});
}

// The command-line base and the command tool. The tool itself is a C++ settings struct
// (`cli::CLI`), so `tolvar.cli.core` holds no attribute.
void register_cli() {
  using namespace cli;
  dyn::register_module({"tolvar.cli", true, nullptr});
  dyn::register_module({"tolvar.cli.base", false, [](dyn::Module& m) {
                          bind_all(m, {Command::class_object(), Subcommand::class_object(),
                                       CommandWithSubcommands::class_object(), ArgumentParser::class_object(),
                                       Namespace::class_object()});
                        }});
  // Importing the core module still has an effect: it brings in `tolvar.cli.base`.
  dyn::register_module(
      {"tolvar.cli.core", false, [](dyn::Module&) { dyn::import_module("tolvar.cli.base"); }});
  // The `tolvar` program's own commands.
  dyn::register_module({"tolvar.cli.commands", true, nullptr});
  dyn::register_module({"tolvar.cli.commands.run", false, commands::init_run_module});
  // The command is named by text, "module:attribute", so the compiler does not notice a renamed
  // module or class. The part before the colon must stay the name registered just above.
  register_entry_point(commands::kCommandsGroup, "run", "tolvar.cli.commands.run:RunCommand");
  dyn::register_module({"tolvar.log", true, nullptr});
  dyn::register_module({"tolvar.log.warnings", false, log::init_warnings_module});
}

}  // namespace

void register_modules() {
  dyn::register_module({"tolvar", true, nullptr});
  dyn::register_module({"tolvar.datastructures", true, [](dyn::Module& m) {
                          using namespace datastructures;
                          bind_all(m, {AttrDict::class_object(), TopologyDict::class_object(),
                                       WeakList::class_object(), ListDict::class_object(),
                                       IndexMarker::class_object(), And::class_object(), Or::class_object(),
                                       Not::class_object()});
                        }});
  register_datastructures_modules();
  // This name is registered here and not in `register_topology`, and so before its parent
  // `tolvar.topology`, which the next call adds.
  dyn::register_module({"tolvar.topology.credentials", false, topology::init_credentials_module});
  register_topology();
  dyn::register_module({"tolvar.tcl", false, tcl::init_tcl_module});
  // The parallel call, as the language reaches it.
  dyn::register_module({"tolvar.async", false, [](dyn::Module& m) { m.set("pcall", pcall_function()); }});
  register_cli();
  dyn::register_module({"tolvar.connections", true, nullptr});
  dyn::register_module({"tolvar.connections.pool", false, connections::init_pool_module});
  kadret::register_modules();
  // The job runner adds its own names, as the engine does in the call above, so a new module of
  // either belongs in its own function.
  lonsa::register_modules();
  utils::register_schemaengine_module();
  topology::register_loaders();
}

}  // namespace tolvar
