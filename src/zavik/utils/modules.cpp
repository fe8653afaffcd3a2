/*
 * Adds the utility modules to the catalog in one call, config by handing its initialiser to
 * `add_module` and the others through their own registration functions, without creating any
 * objects itself.
 */
#include "zavik/utils/modules.hpp"

#include "zavik/registration.hpp"
#include "zavik/utils/config.hpp"
#include "zavik/utils/diff.hpp"
#include "zavik/utils/nestfind.hpp"
#include "zavik/utils/pathfetch.hpp"
#include "zavik/utils/summary.hpp"
#include "zavik/utils/texttable.hpp"
#include "zavik/utils/timeout.hpp"

namespace zavik::utils {

void register_modules() {
  register_summary_module();
  register_timeout_module();
  register_pathfetch_module();
  add_module("zavik.utils.config", init_config_module);
  register_diff_module();
  register_nestfind_module();
  register_texttable_module();
}

}  // namespace zavik::utils
