// The base classes of the host's commands: `Command` (one command: its own argument parser, the
// host's general options, parse then run), `Subcommand` (a member of a command group) and
// `CommandWithSubcommands` (a group that hands its words to the member named by the first one).
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "dyn/logging.hpp"
#include "tolvar/cmdline/argparse.hpp"
#include "tolvar/cmdline/entrypoints.hpp"

namespace tolvar::cli {

// What the host shows of a command. In `usage`, "{prog}" stands for the words that start the
// command ("zavik parse"). A command with `standard_logging` false sets up its own logging.
struct CommandInfo {
  std::string name = {}, help = {}, description = {}, usage = {};
  bool standard_logging = true;
};

class Command : public dyn::Object {
  DYN_CLASS_DECL
 public:
  // Makes the command's parser (its prog is set later by the tool, see set_prog); a derived
  // command then declares its options on `parser`.
  explicit Command(CommandInfo info);

  const CommandInfo& info() const { return info_; }
  // The words that start the command, shown in its usage and errors.
  void set_prog(std::string prog) { parser->prog = std::move(prog); }

  dyn::Ref<ArgumentParser> parser;
  // The numeric log level of the invocation, set by `main` from the general options.
  int loglevel = dyn::logging::INFO;

  // The host's general options: -v/--verbose (count; each lowers the log level one step below
  // INFO) and -q/--quiet (count; each raises it one step above INFO).
  static void add_general_opts(ArgumentParser& parser);
  // The log level that the general options in `args` ask for (INFO when they are absent), kept
  // within DEBUG..CRITICAL.
  static int loglevel_from(Namespace& args);

  // Declares the general options on `parser`, then parses all of `argv` (leftovers are an error).
  virtual dyn::Ref<Namespace> parse_args(const std::vector<std::string>& argv);
  virtual dyn::Value run(const dyn::Ref<Namespace>& args) = 0;
  // parse_args, `loglevel` from the general options, the console log set up (when the command
  // uses the standard logging), then run. Returns what run returns; errors pass out unchanged.
  virtual dyn::Value main(const std::vector<std::string>& argv);

 private:
  CommandInfo info_;
};

// A member of a command group; the same contract as Command.
class Subcommand : public Command {
  DYN_CLASS_DECL
 public:
  using Command::Command;
};

// Builds one command.
using CommandFactory = std::function<dyn::Ref<Command>()>;

// Makes a command from a plug-in entry: the entry's class called with no arguments must give a
// Command (TypeError otherwise).
dyn::Ref<Command> load_command(const EntryPoint& entry);

// The aligned "  name    help" lines of a command listing, in the given order.
std::string format_command_list(const std::vector<std::pair<std::string, std::string>>& commands);

// A command group: the first word names the member, which gets the rest. Members are the commands
// that SUBCOMMANDS makes, then the entries of the plug-in group SUBCMDS_ENTRYPOINT.
class CommandWithSubcommands : public Command {
  DYN_CLASS_DECL
 public:
  CommandWithSubcommands(CommandInfo info, std::vector<CommandFactory> subcommands = {},
                         std::string subcmds_entrypoint = {});

  std::vector<CommandFactory> SUBCOMMANDS;
  std::string SUBCMDS_ENTRYPOINT;

  // Every member, built afresh, with its prog set to the group's prog and its name.
  std::vector<dyn::Ref<Command>> subcommands();
  // The group's usage, description and list of members.
  std::string format_help();

  // No word, or -h/--help: the help on standard output, then SystemExit(1) or SystemExit(0). An
  // unknown word: usage and error on standard error, SystemExit(2). Otherwise the member's main.
  dyn::Value main(const std::vector<std::string>& argv) override;
  // A group does nothing by itself: prints its help.
  dyn::Value run(const dyn::Ref<Namespace>& args) override;
};

}  // namespace tolvar::cli
