#include "zavik/libs/sdk/zavik_yamls.hpp"

#include "dyn/module.hpp"

#ifndef ZAVIK_YAMLS_DIR
#error "ZAVIK_YAMLS_DIR must name the directory of the default datafiles"
#endif

namespace zavik::libs::sdk {

std::string pts_datafile() {
  return ZAVIK_YAMLS_DIR "/pts_datafile.yaml";
}

void register_zavik_yamls_module() {
  dyn::register_module({"zavik.libs.sdk.zavik_yamls", false,
                        [](dyn::Module& m) { m.set("pts_datafile", dyn::Value(pts_datafile())); }});
}

}  // namespace zavik::libs::sdk
