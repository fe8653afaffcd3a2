// A user's own content (a trigger or parser project made by `zavik create`) builds as a plug-in:
// a shared library, built against the installed package, that exports one function,
// `extern "C" void zavik_register_plugin()`, which registers its modules or parsers.
//
// The user names plug-ins explicitly, as paths in the environment variable ZAVIK_PLUGINS
// (separated by ':'); nothing else is ever loaded. A plug-in resolves the runtime's symbols from
// the program that loads it, so its registrations reach the program's own catalogs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zavik {

inline constexpr const char* kPluginsVariable = "ZAVIK_PLUGINS";

// The paths that the variable's value names, in order: empty entries dropped.
std::vector<std::string> plugin_paths(std::string_view value);

// Loads each plug-in and calls its registration function, in order; the parent packages of the
// modules it registered are registered too, when it did not. Each path must name a file
// (a bare name would be searched for along the loader's paths: refused). OSError
// "cannot load plug-in {path}: {reason}" for a plug-in that is missing, does not load, or exports
// no registration function (nor as a function: a data symbol of that name is refused uncalled).
void load_plugins(const std::vector<std::string>& paths);

// The plug-ins that ZAVIK_PLUGINS names, loaded (none when it is unset or empty). A plug-in that
// cannot be loaded is reported on standard error as "{program}: cannot load plug-in ..." and
// gives false: the program should not go on without content the user asked for.
bool load_plugins_from_environment(std::string_view program);

}  // namespace zavik
