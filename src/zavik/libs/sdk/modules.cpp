/*
 * Files every service library module under the "zavik.libs.sdk" package and the library's
 * directory in the data directory, together with the source file taken from `where`.
 */
#include "zavik/libs/sdk/modules.hpp"

#include <utility>

#include "dyn/module.hpp"
#include "zavik/library_package.hpp"

namespace zavik::libs::sdk {

void register_sdk_module(std::string name, bool package, std::function<void(dyn::Module&)> init,
                         std::source_location where) {
  register_library_module("zavik.libs.sdk", data_dir() + "/libs/sdk", std::move(name), package,
                          std::move(init), dyn::SourceRecord{recorded_source_file(where)});
}

}  // namespace zavik::libs::sdk
