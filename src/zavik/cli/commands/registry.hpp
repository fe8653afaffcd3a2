// The commands of the `zavik` program: the packages that hold them and the entries of the
// plug-in group "zavik.cli.commands".
#pragma once

namespace zavik::cli::commands {

// The plug-in group of the program's commands.
inline constexpr const char* kCommandsGroup = "zavik.cli.commands";

// Registers the packages `zavik.cli` and `zavik.cli.commands` in the module catalog and every
// command of the program in its plug-in group. Call once at start-up, after the modules of the
// commands are registered (zavik::register_modules()).
void register_commands();

}  // namespace zavik::cli::commands
