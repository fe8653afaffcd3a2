// The `zavik` program's command tool (module `zavik.cli.core`): the host's command tool over the
// plug-in group "zavik.cli.commands", under the program name "zavik". The program is deprecated in
// favour of `tolvar`.
//
// Contract
// - Loading the module (through the catalog; constructing a `CLI` loads it) first makes the
//   deprecation warnings of the package's modules visible (`enable_deprecation_warnings` with
//   "zavik\..*|__main__"), then issues the DeprecationWarning `kDeprecation`. A module loads once
//   per process, so the warning is issued once, whether or not the program runs, and it is shown
//   even where deprecation warnings are hidden by default.
// - USAGE and EPILOG are their templates with "{prog}" replaced by PROG.
#pragma once

#include "tolvar/cli/core.hpp"

namespace dyn {
class Module;
}

namespace zavik::cli::core {

inline constexpr const char* kDeprecation =
    "Starting v20.1, 'zavik' command is deprecated. All of zavik's subcommands has been moved to tolvar. "
    "Please use 'tolvar' command instead.";

struct CLI : tolvar::cli::CLI {
  CLI();
};

// Fills the module `zavik.cli.core`: the two load-time steps above.
void init_core_module(dyn::Module& m);

}  // namespace zavik::cli::core
