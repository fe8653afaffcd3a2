/*
 * Runs one command from its words to its result, or passes the words down to a member of a group.
 * A plain command parses its words, derives its log level, sets up the console log if it wants the
 * standard one, and then runs. A group skips its own parser: it builds its members, compares the
 * first word with their names and calls the match's main with the rest. Help, usage errors and
 * unknown words end in a thrown SystemExit, which the caller must turn into an exit status.
 */
#include "tolvar/cli/base.hpp"

#include <algorithm>

#include "dyn/containers.hpp"
#include "dyn/text.hpp"
#include "dyn/unicode.hpp"

namespace tolvar::cli {

using dyn::Value;

namespace {

constexpr const char* kModule = "tolvar.cli.base";

// Replaces the root logger's handlers by one console handler on standard output.
void configure_console_logging(int level) {
  auto handler = dyn::logging::StreamHandler::make(stdout);
  handler->setFormatter(dyn::logging::Formatter::make("%(message)s"));
  dyn::logging::Logger& root = dyn::logging::root();
  // Setting the list, instead of adding to it, keeps a second command run in the same process from
  // printing a record twice.
  root.setHandlers(dyn::List::of({Value(handler)}));
  root.setLevel(level);
}

// A count option that was not given holds None, its default, so None and an absent name both count
// as 0.
int count_of(Namespace& args, std::string_view dest) {
  if (!args.has(dest)) return 0;
  Value v = args.get(dest);
  return v.is_none() ? 0 : static_cast<int>(v.as_int());
}

void write(std::FILE* out, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

}  // namespace

dyn::Class* Command::class_object() {
  static dyn::Class* c = dyn::Class::builtin("Command", kModule, {dyn::Object::class_object()});
  return c;
}
dyn::Class* Subcommand::class_object() {
  static dyn::Class* c = dyn::Class::builtin("Subcommand", kModule, {Command::class_object()});
  return c;
}
dyn::Class* CommandWithSubcommands::class_object() {
  static dyn::Class* c = dyn::Class::builtin("CommandWithSubcommands", kModule, {Command::class_object()});
  return c;
}

Command::Command(CommandInfo info)
    : parser(ArgumentParser::make(info.name, info.usage, info.description)), info_(std::move(info)) {}

void Command::add_general_opts(ArgumentParser& parser) {
  parser.add_argument({"-v", "--verbose"},
                      {.action = "count", .help = "show more output: each -v lowers the log level one step"});
  parser.add_argument({"-q", "--quiet"},
                      {.action = "count", .help = "show less output: each -q raises the log level one step"});
}

int Command::loglevel_from(Namespace& args) {
  using namespace dyn::logging;
  // One -q and three -v make a difference of -2, so the level is 20 below INFO before the clamp
  // pulls it back into range.
  int level = INFO + 10 * (count_of(args, "quiet") - count_of(args, "verbose"));
  return std::clamp(level, DEBUG, CRITICAL);
}

// The general options are declared at parse time, after the command's own. A second call on the
// same command would declare -v again and raise ArgumentError for the conflict, so build a new
// command for another parse.
dyn::Ref<Namespace> Command::parse_args(const std::vector<std::string>& argv) {
  add_general_opts(*parser);
  return parser->parse_args(argv);
}

Value Command::main(const std::vector<std::string>& argv) {
  dyn::Ref<Namespace> args = parse_args(argv);
  // Set before run, so that a caller that catches an error from run can still read the level from
  // the command.
  loglevel = loglevel_from(*args);
  if (info_.standard_logging) configure_console_logging(loglevel);
  return run(args);
}

// --- Command groups ----------------------------------------------------------------------------

dyn::Ref<Command> load_command(const EntryPoint& entry) {
  Value made = dyn::call(entry.load());
  auto command = made.ref<Command>();
  if (!command)
    throw dyn::TypeError("entry point '" + entry.name + "' of '" + entry.group + "' gives a '" +
                         dyn::type_name(made) + "', not a command");
  return command;
}

std::string format_command_list(const std::vector<std::pair<std::string, std::string>>& commands) {
  std::size_t width = 0;
  for (const auto& c : commands) width = std::max(width, c.first.size());
  // The cap keeps one long name from pushing the help column far to the right. A name over 20
  // bytes stands on its own line, with its help on the next line in the usual column.
  width = std::min<std::size_t>(width, 20);
  std::string out;
  for (const auto& [name, help] : commands) {
    out += "    " + name;
    if (name.size() > width)
      out += "\n    " + std::string(width, ' ');
    else
      out += std::string(width - name.size(), ' ');
    out += "    " + help + "\n";
  }
  return out;
}

CommandWithSubcommands::CommandWithSubcommands(CommandInfo info, std::vector<CommandFactory> subcommands,
                                               std::string subcmds_entrypoint)
    : Command(std::move(info)),
      SUBCOMMANDS(std::move(subcommands)),
      SUBCMDS_ENTRYPOINT(std::move(subcmds_entrypoint)) {}

std::vector<dyn::Ref<Command>> CommandWithSubcommands::subcommands() {
  std::vector<dyn::Ref<Command>> members;
  for (const CommandFactory& make : SUBCOMMANDS) members.push_back(make());
  if (!SUBCMDS_ENTRYPOINT.empty())
    for (const EntryPoint& e : entry_points(SUBCMDS_ENTRYPOINT)) members.push_back(load_command(e));
  // The prefix is read from this group's parser now, so the group's own set_prog must come before
  // this call.
  for (const auto& m : members) m->set_prog(parser->prog + " " + m->info().name);
  return members;
}

std::string CommandWithSubcommands::format_help() {
  std::vector<std::pair<std::string, std::string>> listing;
  for (const auto& m : subcommands()) listing.emplace_back(m->info().name, m->info().help);
  std::string usage = parser->prog + " <subcommand> [options]";
  std::string out = "usage: " + usage + "\n\n";
  if (!info().description.empty()) out += dyn::unicode::strip(info().description) + "\n\n";
  out += "Subcommands:\n" + format_command_list(listing) + "\n";
  out += "Run '" + parser->prog + " <subcommand> --help' for more information on a subcommand.\n";
  return out;
}

Value CommandWithSubcommands::run(const dyn::Ref<Namespace>&) {
  write(stdout, format_help());
  return dyn::None;
}

// The first word is compared as it stands, so a general option placed before the member's name is
// an invalid choice. Options after the name belong to the member.
Value CommandWithSubcommands::main(const std::vector<std::string>& argv) {
  if (argv.empty() || argv.front() == "-h" || argv.front() == "--help") {
    write(stdout, format_help());
    throw dyn::SystemExit(dyn::Args{Value(argv.empty() ? 1 : 0)});
  }
  std::vector<std::string> names;
  for (const auto& member : subcommands()) {
    if (member->info().name == argv.front())
      return member->main(std::vector<std::string>(argv.begin() + 1, argv.end()));
    // Names are gathered during the search, so the list is complete exactly when no member
    // matched.
    names.push_back(dyn::repr_text(member->info().name));
  }
  std::string choices;
  for (const std::string& n : names) choices += (choices.empty() ? "" : ", ") + n;
  write(stderr, "usage: " + parser->prog + " <subcommand> [options]\n");
  // exit throws SystemExit, which is why no return follows.
  parser->exit(2, parser->prog + ": error: invalid choice: " + dyn::repr_text(argv.front()) +
                      " (choose from " + choices + ")\n");
}

}  // namespace tolvar::cli
