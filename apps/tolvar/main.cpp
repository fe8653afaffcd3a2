// The `tolvar` command tool: the host's own command tool, whose `run` command runs jobs
// (`tolvar run job JOB`) and the system's harness (`tolvar run zavik`), beside the system's
// commands, and the example jobs (`tolvar run job examples.jobs.basic`, `examples.jobs.standalone`).
#include "dyn/children.hpp"
#include "jobs/basic.hpp"
#include "jobs/standalone.hpp"
#include "tolvar/cli/commands/run.hpp"
#include "tolvar/cli/core.hpp"
#include "zavik/modules.hpp"
#include "zavik/plugins.hpp"

int main(int argc, char** argv) {
  // As the `zavik` tool does: what the programs behind the devices leave is collected here, and an
  // interrupt outside a job's run (which handles its own) ends what the program started.
  dyn::children::adopt_orphans();
  dyn::children::InterruptGuard interrupts;
  zavik::register_modules();
  examples::register_modules();
  examples::register_standalone_modules();
  if (!zavik::load_plugins_from_environment("tolvar")) return 2;
  tolvar::cli::CLI cli{
      .COMMANDS_ENTRYPOINT = tolvar::cli::commands::kCommandsGroup,
      .PROG = "tolvar",
      .USAGE = "tolvar <command> [options]",
      .EPILOG = "\n        Run 'tolvar <command> --help' for more information on a command.\n    ",
  };
  int status = cli.main(argc, argv);
  dyn::children::end_all();
  return status;
}
