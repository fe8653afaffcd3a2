// The `shell` command of the command tool (module zavik.cli.commands.shell): an interactive console
// whose global variables `testbed` (the testbed loaded from --testbed-file) and `pickle_data` (the
// value read from --pickle-file by the data-only codec) are set in advance. With a terminal it edits
// lines and keeps a history, unless --no-ipython asks for the plain console.
#pragma once

#include <string>
#include <vector>

#include "tolvar/cli/base.hpp"

namespace dyn {
class Module;
}

namespace zavik::cli::commands {

class ShellCommand : public tolvar::cli::Command {
  DYN_CLASS_DECL
 public:
  ShellCommand();

  // Declares the general options, parses in known-arguments mode (loading the testbed while
  // parsing) and leaves the process argument vector holding the program name and the words not
  // recognised.
  dyn::Ref<tolvar::cli::Namespace> parse_args(const std::vector<std::string>& argv) override;
  // Reads the data file, then runs the console until the user ends it; returns what it returns.
  dyn::Value run(const dyn::Ref<tolvar::cli::Namespace>& args) override;
};

namespace shell {

// The console's opening text for a testbed loaded from `tb_file` (None when there is none) and a
// data file at `pickle_file` (empty when there is none).
std::string banner(const dyn::Value& tb_file, const std::string& pickle_file);

// The implementation's name and version, as the banner shows them.
std::string language_and_version();

}  // namespace shell

// Fills the module `zavik.cli.commands.shell`.
void init_shell_module(dyn::Module& m);

// Fills the module `zavik.testbed`, whose `load(testbed)` is Zavik.init: what the shell's banner
// shows for loading a testbed by hand.
void init_testbed_module(dyn::Module& m);

}  // namespace zavik::cli::commands
