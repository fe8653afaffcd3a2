// The `zavik` command tool: the host's command tool over the plug-in group of the system's
// commands. Making its settings loads the module zavik.cli.core, which warns that the program is
// deprecated.
#include "dyn/children.hpp"
#include "zavik/cli/core.hpp"
#include "zavik/modules.hpp"

int main(int argc, char** argv) {
  // What the programs behind the devices leave when they are ended comes here, to be collected.
  dyn::children::adopt_orphans();
  // An interrupt ends what the program started, also after a command has returned and while the
  // programs behind its devices are ended.
  dyn::children::InterruptGuard interrupts;
  zavik::register_modules();
  int status = zavik::cli::core::CLI().main(argc, argv);
  // The commands leave their devices connected; the programs behind them end with the tool, each
  // waited for, so that none is left for init to collect.
  dyn::children::end_all();
  return status;
}
