// Warning switches of the host framework (module `tolvar.log.warnings`).
#pragma once

#include <string_view>

namespace dyn {
class Module;
}

namespace tolvar::log {

// Makes deprecation warnings visible (shown once per place) for the modules whose dotted name
// matches the regular expression `pattern` from its start; other modules' stay as the filters
// say. The place of a warning issued in C++ is its source file as a dotted name
// ("zavik.cli.core").
void enable_deprecation_warnings(std::string_view pattern);

// Fills the module `tolvar.log.warnings`.
void init_warnings_module(dyn::Module& m);

}  // namespace tolvar::log
