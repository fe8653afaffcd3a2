// The `zavik` command tool: the host's command tool over the plug-in group of the system's
// commands.
#include "tolvar/cli/core.hpp"
#include "zavik/cli/commands/registry.hpp"
#include "zavik/modules.hpp"

int main(int argc, char** argv) {
  zavik::register_modules();
  tolvar::cli::CLI cli{
      .COMMANDS_ENTRYPOINT = zavik::cli::commands::kCommandsGroup,
      .PROG = "zavik",
      .USAGE = "zavik <command> [options]",
      .EPILOG = "\n        Run 'zavik <command> --help' for more information on a command.\n    ",
  };
  return cli.main(argc, argv);
}
