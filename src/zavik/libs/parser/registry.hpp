// The parser library's registry: every parser class that define_parser made, filed under its
// operating-system token and each command it parses, in the order of registration. The lookups,
// the module registration and the index file all read it.
#pragma once

#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "dyn/value.hpp"

namespace dyn {
class Class;
}

namespace zavik::libs::parser {

// A command as the lookups compare it: its words, split at runs of blanks. A word that is a field
// in braces ("{vrf}") stands for any one word; fields always fill whole words.
struct CommandTemplate {
  std::string text;  // the words joined by single blanks
  std::vector<std::string> words;
  std::vector<std::optional<std::string>> fields;  // per word: the field's name, if it is one

  // Throws ValueError for a word that holds braces without being one whole field.
  static CommandTemplate from(std::string_view command);
  bool has_fields() const;
};

// The words of a command, split at runs of blanks (leading and trailing blanks dropped).
std::vector<std::string> command_words(std::string_view command);

struct RegisteredParser {
  std::string token;   // "linux"
  std::string module;  // "zavik.libs.parser.linux.uname"
  dyn::Class* cls = nullptr;
  CommandTemplate command;
  std::string context = "cli";  // the context operation the parser runs
  std::source_location where;   // the definition of the class
};

// Files `cls` under (token, command) for each of its commands. A (token, command) already filed
// is refiled to `cls` in its place.
void register_parser(const std::string& token, const std::string& module, dyn::Class* cls,
                     const std::vector<std::string>& commands, const std::string& context = "cli",
                     std::source_location where = std::source_location::current());
// A snapshot of the registry, in registration order.
std::vector<RegisteredParser> registered_parsers();
// Drops every parser of `token` (tests only).
void forget_parsers(std::string_view token);

}  // namespace zavik::libs::parser
