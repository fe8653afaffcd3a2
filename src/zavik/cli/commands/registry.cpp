/*
 * Fills two tables at start-up. The module catalog pairs a dotted module name with the function
 * that fills that module, and the entry points tie a command word in a group to a "module:Class"
 * text. The texts join the two tables: the module half of an entry must match a name given to the
 * catalog, and the class half a name that the module's init function sets. Both halves are plain
 * strings, so the compiler does not notice when one side is renamed.
 */
#include "zavik/cli/commands/registry.hpp"

#include "dyn/module.hpp"
#include "tolvar/cmdline/entrypoints.hpp"
#include "zavik/cli/commands/create.hpp"
#include "zavik/cli/commands/job.hpp"
#include "zavik/cli/commands/labsheet.hpp"
#include "zavik/cli/commands/learn.hpp"
#include "zavik/cli/commands/parser.hpp"
#include "zavik/cli/commands/run.hpp"
#include "zavik/cli/commands/scaffoldcase.hpp"
#include "zavik/cli/commands/scaffoldscan.hpp"
#include "zavik/cli/commands/shell.hpp"
#include "zavik/cli/commands/vexlo.hpp"
#include "zavik/cli/core.hpp"

namespace zavik::cli::commands {

namespace {

// The `create` group and its members: a trigger project, a parser project, a testbed file.
void register_create_commands() {
  dyn::register_module({"zavik.cli.commands.create", false, init_create_command_module});
  dyn::register_module({"zavik.cli.commands.scaffoldcase", false, init_scaffoldcase_module});
  dyn::register_module({"zavik.cli.commands.scaffoldscan", false, init_scaffoldscan_module});
  dyn::register_module({"zavik.cli.commands.labsheet", false, init_labsheet_module});
  // `create` goes in the program's own group, while its three members go in kCreateGroup, so
  // `trigger` is a word after `create` and not a command by itself.
  tolvar::cli::register_entry_point(kCommandsGroup, "create", "zavik.cli.commands.create:CreateCommand");
  tolvar::cli::register_entry_point(kCreateGroup, "trigger", "zavik.cli.commands.scaffoldcase:ScaffoldCase");
  tolvar::cli::register_entry_point(kCreateGroup, "parser", "zavik.cli.commands.scaffoldscan:ScaffoldScan");
  tolvar::cli::register_entry_point(kCreateGroup, "testbed", "zavik.cli.commands.labsheet:LabSheet");
}

}  // namespace

void register_commands() {
  // The two packages are registered with the flag true and a null init function: they have no
  // contents of their own to fill.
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
  register_create_commands();
  dyn::register_module({"zavik.cli.commands.shell", false, init_shell_module});
  // This module has no command word. It backs the line `from zavik.testbed import load` that the
  // shell's banner shows.
  dyn::register_module({"zavik.testbed", false, init_testbed_module});
  tolvar::cli::register_entry_point(kCommandsGroup, "shell", "zavik.cli.commands.shell:ShellCommand");

  // The run command and its job; the same class is the host run command's member `zavik`. The
  // host's `tolvar` program offers the system's commands too.
  dyn::register_module({"zavik.cli.core", false, core::init_core_module});
  // No entry names the job module, yet it must be in the catalog: the run module's init function
  // and RunCommand::main both import it by this name.
  dyn::register_module({"zavik.cli.commands.job", false, init_job_command_module});
  dyn::register_module({"zavik.cli.commands.run", false, init_run_command_module});
  tolvar::cli::register_entry_point(kCommandsGroup, "run", "zavik.cli.commands.run:RunCommand");
  // The two words match what _get_cmd can return: "run" for a program path ending in "/zavik",
  // "zavik" otherwise.
  tolvar::cli::register_entry_point("tolvar.cli.commands.run", "zavik", "zavik.cli.commands.run:RunCommand");
  tolvar::cli::register_entry_point("tolvar.cli.commands", "parse",
                                    "zavik.cli.commands.parser:ParserCommand");
  tolvar::cli::register_entry_point("tolvar.cli.commands", "learn", "zavik.cli.commands.learn:LearnCommand");
  tolvar::cli::register_entry_point("tolvar.cli.commands", "vexlo", "zavik.cli.commands.vexlo:VexloCommand");
}

}  // namespace zavik::cli::commands
