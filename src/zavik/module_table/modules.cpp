// The module table of the programs: every package of the system, then every device library above
// it, registers its modules through one function, called here in a fixed order after the layers
// below. Only this file includes both the core and the libraries.
#include "zavik/modules.hpp"

#include "tolvar/modules.hpp"
#include "trasko/modules.hpp"
#include "zavik/abstract/modules.hpp"
#include "zavik/cli/commands/registry.hpp"
#include "zavik/conf/modules.hpp"
#include "zavik/decorator.hpp"
#include "zavik/extractor/modules.hpp"
#include "zavik/harness/modules.hpp"
#include "zavik/indexreader.hpp"
#include "zavik/info.hpp"
#include "zavik/json/indexforge.hpp"
#include "zavik/libs/conf/library.hpp"
#include "zavik/libs/ops/modules.hpp"
#include "zavik/libs/parser/modules.hpp"
#include "zavik/libs/sdk/management_interface.hpp"
#include "zavik/libs/sdk/triggers/triggers.hpp"
#include "zavik/libs/sdk/verifications/verifications.hpp"
#include "zavik/ops/modules.hpp"
#include "zavik/pivrana.hpp"
#include "zavik/profile/profile.hpp"
#include "zavik/registration.hpp"
#include "zavik/tablescan/_tablescan.hpp"
#include "zavik/truthkit/_truthkit.hpp"
#include "zavik/utils/modules.hpp"

namespace zavik {

namespace {

// The package zavik and the modules at its top.
void register_top_modules() {
  add_package("zavik");
  add_module("zavik.decorator", [](dyn::Module& m) { bind(m, managedattribute::class_object()); });
  add_module("zavik.info", info::init_info_module);
  add_module("zavik.pivrana", pivrana::init_module);
  indexreader::register_module();
}

}  // namespace

void register_modules() {
  tolvar::register_modules();
  trasko::register_modules();
  register_top_modules();
  abstract::register_modules();
  conf::register_modules();
  extractor::register_modules();
  utils::register_modules();
  ops::register_modules();
  harness::register_modules();
  truthkit::register_modules();
  tablescan::register_modules();
  cli::commands::register_commands();
  json::register_modules();
  utils::profile::register_profile_module();
  // The device libraries, above the core.
  libs::sdk::register_modules();
  libs::sdk::triggers::register_trigger_modules();
  libs::sdk::verifications::register_verification_modules();
  libs::parser::register_modules();
  libs::ops::register_modules();
  libs::conf::register_modules();
}

}  // namespace zavik
