// The `zavik` command tool: the host's command tool over the plug-in group of the system's
// commands. Making its settings loads the module zavik.cli.core, which warns that the program is
// deprecated.
#include "zavik/cli/core.hpp"
#include "zavik/modules.hpp"

int main(int argc, char** argv) {
  zavik::register_modules();
  return zavik::cli::core::CLI().main(argc, argv);
}
