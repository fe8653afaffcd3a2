// The command-line argument parser of the host's commands, with the behaviour of the language's
// argparse for what the commands use: positionals and options with nargs None, N, '?', '*' and
// '+'; the actions store, store_const, store_true, store_false, append, count, help and version;
// value types; required options; known-argument parsing that hands back the words it does not know,
// in their order; the usage and help layout, with titled groups of options; errors as usage plus "{prog}:
// error: {message}" on standard error and SystemExit(2).
//
// The parser never ends the process: help, version and errors raise `dyn::SystemExit`, which the
// command tool turns into the exit status.
//
// Part of the command-line base (namespace `tolvar::cli`), kept below the commands so that the job
// runner and the testbed loaders can use it.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dyn/errors.hpp"

namespace tolvar::cli {

// An error about one argument: its text is "argument {names}: {message}", or the message alone when
// no argument is named. The parser reports it through `ArgumentParser::error`.
class ArgumentError : public dyn::Exception {
  DYN_CLASS_DECL
 public:
  ArgumentError() = default;
  ArgumentError(std::string argument_name, std::string message);
  std::string text() const override;
  dyn::Ref<dyn::BaseException> clone() const override { return std::make_shared<ArgumentError>(*this); }
  [[noreturn]] void raise() const override { throw *this; }

 private:
  std::string argument_name_, message_;
};

// Raised by a type function to reject a word with its own message (instead of "invalid {type}
// value: 'x'").
DYN_ERROR(ArgumentTypeError, dyn::Exception)

// The parsed options: one attribute per destination.
class Namespace : public dyn::Object {
  DYN_CLASS_DECL
 public:
  static dyn::Ref<Namespace> make() { return std::make_shared<Namespace>(); }

  bool has(std::string_view dest);
  // AttributeError "'Namespace' object has no attribute 'x'" when absent.
  dyn::Value get(std::string_view dest);
  void set(std::string_view dest, dyn::Value value);

  // "Namespace(a=1, b=None)", in the order the attributes were first set.
  void repr_into(std::string& out) override;
  bool equals(const dyn::Value& other) override;
};

// The language's int() as an argument type; its name in error texts is "int".
dyn::Value int_type();

// One argument's declaration, for C++ callers:
//   parser.add_argument({"--timeout"}, {.type = int_type(), .help = "Devices execution timeout"});
// Fields left unset take the language's defaults for the action.
struct ArgSpec {
  std::string action = "store";
  dyn::Value nargs = dyn::None;  // None, an int, "?", "*" or "+"
  std::optional<dyn::Value> const_value = std::nullopt;
  std::optional<dyn::Value> default_value = std::nullopt;
  dyn::Value type = dyn::None;  // a callable applied to each word; None keeps the text
  std::vector<dyn::Value> choices = {};
  std::optional<bool> required = std::nullopt;
  std::string help = {};
  std::optional<std::string> metavar = std::nullopt;  // "" shows no value name
  std::string dest = {};
  std::string version = {};
  // The title of the help section that lists the argument; empty for the standard sections.
  std::string group = {};
};

// A declared argument, as the parser keeps it.
struct Action {
  std::vector<std::string> option_strings;  // empty for a positional
  std::string dest;
  std::string kind;  // the action's name ("store", "count", ...)
  dyn::Value nargs;  // None, an int (0 for actions that take no word), "?", "*" or "+"
  dyn::Value const_value;
  dyn::Value default_value;
  dyn::Value type;
  std::vector<dyn::Value> choices;
  bool required = false;
  std::string help;
  std::optional<std::string> metavar;
  std::string version;
  std::string group;

  bool positional() const { return option_strings.empty(); }
  // "--a/-b" for an option, the value name or destination for a positional.
  std::string display_name() const;
};

class ArgumentParser : public dyn::Object {
  DYN_CLASS_DECL
 public:
  ArgumentParser() : ArgumentParser(std::string{}) {}
  // An empty `prog` is the base name of the process's program (the first word of `argv()`).
  explicit ArgumentParser(std::string prog, std::string usage = {}, std::string description = {},
                          std::string epilog = {}, bool add_help = true);
  static dyn::Ref<ArgumentParser> make(std::string prog, std::string usage = {}, std::string description = {},
                                       std::string epilog = {}, bool add_help = true) {
    return std::make_shared<ArgumentParser>(std::move(prog), std::move(usage), std::move(description),
                                            std::move(epilog), add_help);
  }

  // The texts of the help output. In `usage`, "{prog}" and "%(prog)s" stand for `prog`.
  std::string prog, usage, description, epilog;
  // Whether a long option may be given by an unambiguous prefix of its name ("--verb" for
  // "--verbose"); when false only whole names are recognised ("--verbose", "--verbose=x").
  bool allow_abbrev = true;

  // Declares an argument: one positional name, or option strings starting with '-'. The keywords
  // are those of ArgSpec with the language's names (`type`, `nargs`, `default`, `const`, `action`,
  // `dest`, `metavar`, `required`, `help`, `choices`, `version`); another keyword raises TypeError.
  // An option string declared twice raises ArgumentError "conflicting option string: -x".
  void add_argument(std::vector<std::string> names, dyn::Kwargs kw);
  void add_argument(std::vector<std::string> names, ArgSpec decl = {});
  const std::vector<Action>& actions() const { return actions_; }

  // Parses `argv`: the options and positionals it declares fill the namespace (a new one unless
  // given); every other word is handed back, in its order in `argv`. "--x=1" of an unknown option
  // stays one word; "--" ends the options. Errors go through `error`.
  std::pair<dyn::Ref<Namespace>, std::vector<std::string>> parse_known_args(
      const std::vector<std::string>& argv, dyn::Ref<Namespace> ns = nullptr);
  // As parse_known_args; words left over are the error "unrecognized arguments: a b".
  dyn::Ref<Namespace> parse_args(const std::vector<std::string>& argv, dyn::Ref<Namespace> ns = nullptr);

  // Groups whose options the usage shows as one part, "[{group}]", so that many options of one
  // kind keep it short; the help still lists each of them in the group's section.
  std::vector<std::string> compact_groups;

  // "usage: ...\n", and the whole help text.
  std::string format_usage() const;
  std::string format_help() const;
  void print_usage(std::FILE* out = stdout) const;
  void print_help(std::FILE* out = stdout) const;

  // Writes the usage and "{prog}: error: {message}" to standard error and raises SystemExit(2).
  [[noreturn]] void error(std::string_view message) const;
  // Writes `message` (if any) to standard error and raises SystemExit(status).
  [[noreturn]] void exit(int status = 0, std::string_view message = {}) const;

 private:
  class Run;
  Action* find_option(std::string_view option_string);
  std::string usage_text() const;

  std::vector<Action> actions_;
};

}  // namespace tolvar::cli
