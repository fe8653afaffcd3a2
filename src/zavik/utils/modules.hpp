// Registration of the package `zavik.utils` in the module catalog.
#pragma once

namespace zavik::utils {

// Registers the utility modules: summary, timeout, pathfetch, config, diff, nestfind and texttable.
void register_modules();

}  // namespace zavik::utils
