/*
 * The version constant is published as the module's __version__ attribute.
 */
#include "zavik/info.hpp"

#include "dyn/module.hpp"

namespace zavik::info {

void init_info_module(dyn::Module& m) {
  m.set("__version__", dyn::Value(kVersion));
}

}  // namespace zavik::info
