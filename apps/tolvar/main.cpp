// The `tolvar` command tool: the host's own command tool, whose `run` command runs jobs
// (`tolvar run job JOB`) and the system's harness (`tolvar run zavik`), beside the system's
// commands, and the example jobs (`tolvar run job examples.jobs.basic`).
#include "jobs/basic.hpp"
#include "tolvar/cli/commands/run.hpp"
#include "tolvar/cli/core.hpp"
#include "zavik/modules.hpp"

int main(int argc, char** argv) {
  zavik::register_modules();
  examples::register_modules();
  tolvar::cli::CLI cli{
      .COMMANDS_ENTRYPOINT = tolvar::cli::commands::kCommandsGroup,
      .PROG = "tolvar",
      .USAGE = "tolvar <command> [options]",
      .EPILOG = "\n        Run 'tolvar <command> --help' for more information on a command.\n    ",
  };
  return cli.main(argc, argv);
}
