// The host's `run` command group of the `tolvar` program: `tolvar run job JOB [options]` runs a job
// module through the job runner (lonsa/runtime.hpp), and the plug-in group
// "tolvar.cli.commands.run" adds further members (the system's `tolvar run zavik`).
#pragma once

#include "tolvar/cli/base.hpp"

namespace dyn {
class Module;
}

namespace tolvar::cli::commands {

// The plug-in group of the program's commands and that of the members of `run`.
inline constexpr const char* kCommandsGroup = "tolvar.cli.commands";
inline constexpr const char* kRunGroup = "tolvar.cli.commands.run";

class RunCommand : public CommandWithSubcommands {
  DYN_CLASS_DECL
 public:
  RunCommand();
};

// `tolvar run job`: hands its words to the runner with the runner's own job class, unparsed.
class JobCommand : public Subcommand {
  DYN_CLASS_DECL
 public:
  JobCommand();
  dyn::Value main(const std::vector<std::string>& argv) override;
  dyn::Value run(const dyn::Ref<Namespace>& args) override;
};

// Fills the module `tolvar.cli.commands.run`.
void init_run_module(dyn::Module& m);

}  // namespace tolvar::cli::commands
