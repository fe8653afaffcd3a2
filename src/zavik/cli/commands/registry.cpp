#include "zavik/cli/commands/registry.hpp"

#include "dyn/module.hpp"
#include "tolvar/cli/entrypoints.hpp"
#include "zavik/cli/commands/learn.hpp"
#include "zavik/cli/commands/parser.hpp"
#include "zavik/cli/commands/vexlo.hpp"

namespace zavik::cli::commands {

void register_commands() {
  dyn::register_module({"zavik.cli", true, nullptr});
  dyn::register_module({"zavik.cli.commands", true, nullptr});
  dyn::register_module({"zavik.cli.commands.parser", false, init_parser_command_module});
  dyn::register_module({"zavik.cli.commands.learn", false, init_learn_command_module});
  dyn::register_module({"zavik.cli.commands.vexlo", false, init_vexlo_command_module});

  // The program's commands: one entry per command, "word" -> "module:Class". Each class, called
  // with no arguments, makes a tolvar::cli::Command.
  tolvar::cli::register_entry_point(kCommandsGroup, "parse", "zavik.cli.commands.parser:ParserCommand");
  tolvar::cli::register_entry_point(kCommandsGroup, "learn", "zavik.cli.commands.learn:LearnCommand");
  tolvar::cli::register_entry_point(kCommandsGroup, "vexlo", "zavik.cli.commands.vexlo:VexloCommand");
}

}  // namespace zavik::cli::commands
