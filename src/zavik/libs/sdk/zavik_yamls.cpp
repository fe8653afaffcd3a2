/*
 * Publishes the path of the default profiling datafile, built below the data directory when the
 * module's initialiser runs and not at the time of registration.
 */
#include "zavik/libs/sdk/zavik_yamls.hpp"

#include "dyn/module.hpp"
#include "zavik/library_package.hpp"
#include "zavik/libs/sdk/modules.hpp"

namespace zavik::libs::sdk {

std::string pts_datafile() {
  return data_dir() + "/libs/sdk/zavik_yamls/pts_datafile.yaml";
}

void register_zavik_yamls_module() {
  register_sdk_module("zavik.libs.sdk.zavik_yamls", false,
                      [](dyn::Module& m) { m.set("pts_datafile", dyn::Value(pts_datafile())); });
}

}  // namespace zavik::libs::sdk
