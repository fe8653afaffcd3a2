// The host's command tool: picks the command named by the first word from a plug-in group, runs it
// with the other words, and turns how it ended into the process's exit status.
#pragma once

#include <string>
#include <vector>

namespace dyn {
class SystemExit;
}

namespace tolvar::cli {

// The exit status a SystemExit asks for, as the language gives it: None 0, an integer itself,
// anything else its text on standard error and 1.
int exit_status(const dyn::SystemExit& e);

// A tool is its settings: the plug-in group of its commands, the program name, the usage line and
// the closing text of its help. "{prog}" in USAGE and EPILOG stands for PROG.
//   CLI{.COMMANDS_ENTRYPOINT = "zavik.cli.commands", .PROG = "zavik", ...}.main(argc, argv)
struct CLI {
  std::string COMMANDS_ENTRYPOINT = {};
  std::string PROG = {};
  std::string USAGE = "{prog} <command> [options]";
  std::string EPILOG = {};

  // Sets the process argument vector, then runs `main(words after the program path)`.
  int main(int argc, char** argv);
  // Exit status: no word prints the help and gives 1; -h/--help prints it and gives 0; an unknown
  // command gives 2 after an error on standard error. A command's SystemExit gives its code, an
  // interrupt 130, any other error its text on standard error ("Error: {kind}: {text}", or the
  // whole traceback when the command runs with -v) and 1. What the command's main returns becomes
  // the status when it is an integer, 0 otherwise.
  int main(const std::vector<std::string>& words);

  // The tool's help: usage, the commands with their help lines (sorted by name), the epilog.
  std::string format_help() const;
};

}  // namespace tolvar::cli
