// The run command (module `zavik.cli.commands.run`): runs the harness as a job of the job runner,
// as `zavik run` under the deprecated `zavik` program and as `tolvar run zavik` under the host's.
//
// Contract
// - `_get_cmd()` gives the command word from the process's argument vector: "run" when the program
//   path ends with "/zavik" (with the DeprecationWarning `kRunDeprecation` when the second word is
//   exactly "run"), else "zavik". The module computes it once, when it is loaded: the class
//   attributes `run_cmd_name` and `name` hold it, and the warning is issued at most once per
//   process.
// - `RunCommand.main(argv)` replaces the runner's help printer by a hook that declares the
//   harness's options on the runner's parser (`Zavik(parser=runtime.parser)`) and then prints the
//   runner's own help; then it hands `argv`, unchanged, to
//   `runtime.main(argv, {"components": {"job": {"class": "zavik.cli.commands.job.ZavikJob"}}})`
//   and returns what that returns. It parses nothing and catches nothing; the hook stays for the
//   rest of the process.
#pragma once

#include <string>
#include <vector>

#include "tolvar/cli/base.hpp"

namespace dyn {
class Module;
}

namespace zavik::cli::commands {

inline constexpr const char* kRunDeprecation =
    "Starting v20.1, 'zavik run' command is deprecated. Please use 'tolvar run zavik' command instead.";
inline constexpr const char* kRunHelp = "Run Zavik triggers & verifications in Tolvar runtime environment";
inline constexpr const char* kRunUsage =
    "{prog} [options]\n"
    "\n"
    "Example\n"
    "-------\n"
    "  {prog} --trigger-uids \"Or('Sleep')\" --testbed-file /path/to/testbed.yaml\n"
    "  {prog} --trigger-uids \"Or('Sleep')\" --verification-uids \"Or('Ospf')\" --testbed-file "
    "/path/to/testbed.yaml --html-logs .\n";
inline constexpr const char* kRunDescription =
    "\n    Run Zavik harness in a generated job file, generated report and result\n    ";

std::string _get_cmd();

class RunCommand : public tolvar::cli::Command {
  DYN_CLASS_DECL
 public:
  RunCommand();
  dyn::Value main(const std::vector<std::string>& argv) override;
  // The command has no run of its own: main hands everything to the runner.
  dyn::Value run(const dyn::Ref<tolvar::cli::Namespace>& args) override;
};

// Fills the module `zavik.cli.commands.run`.
void init_run_command_module(dyn::Module& m);

}  // namespace zavik::cli::commands
