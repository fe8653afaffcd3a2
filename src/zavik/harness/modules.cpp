/*
 * Enters the harness package and its modules in the module catalog, pairing each dotted name with
 * the function that fills the module. Modules that need others filled first get a wrapper that
 * imports those before calling their own initializer. The datafile and utility modules are
 * registered by functions of their own, called at the end.
 */
#include "zavik/harness/modules.hpp"

#include "zavik/harness/base.hpp"
#include "zavik/harness/commons.hpp"
#include "zavik/harness/datafile/modules.hpp"
#include "zavik/harness/discovery.hpp"
#include "zavik/harness/fileutils.hpp"
#include "zavik/harness/main.hpp"
#include "zavik/harness/script.hpp"
#include "zavik/harness/setupsteps.hpp"
#include "zavik/harness/standalone.hpp"
#include "zavik/harness/utils.hpp"
#include "zavik/registration.hpp"

namespace zavik::harness {

namespace {

// The ready-made steps of the harness's common sections, and the services they use.
void register_setupsteps() {
  add_module("zavik.harness.fileutils", [](dyn::Module& m) {
    // The dialog module is imported before the members of this module are set.
    dyn::import_module("trasko.dialog");
    init_fileutils_module(m);
  });
  add_module("zavik.harness.setupsteps", [](dyn::Module& m) {
    // These imports come before `init_setupsteps_module` runs. The list includes
    // `zavik.harness.fileutils`, which is registered just above.
    for (const char* used : {"tolvar", "zavik.utils.summary", "zavik.utils.diff", "zavik.utils.config",
                             "zavik.conf.base.device", "zavik.harness.fileutils", "zavik.abstract"})
      dyn::import_module(used);
    init_setupsteps_module(m);
  });
}

}  // namespace

// The package is entered first, then the modules under its name.
void register_modules() {
  add_package("zavik.harness");
  add_module("zavik.harness.main", init_main_module);
  add_module("zavik.harness.script", init_script_module);
  register_setupsteps();
  // The discovery and the modules it calls.
  add_module("zavik.harness.base", base::init_base_module);
  add_module("zavik.harness.commons", commons::init_commons_module);
  add_module("zavik.harness.standalone", standalone::init_standalone_module);
  add_module("zavik.harness.discovery", discovery::init_discovery_module);
  datafile::register_modules();
  register_utils_modules();
}

}  // namespace zavik::harness
