// The parser library's lookups (module zavik.libs.parser.utils, also zavik.libs.parser.utils.common).
#pragma once

#include "dyn/value.hpp"

namespace zavik::libs::parser {

// Without fuzzy matching: the pair (parser class, argument dict) of the one parser for the command
// on the device's tokens. With it: a list of triples (command with its fields in braces, parser
// class, argument dict), one per matching command. No parser: an error naming the command.
dyn::Value get_parser(const dyn::Value& command, const dyn::Value& device, bool fuzzy = false);
// Every command that has a parser for the device's tokens (list of texts).
dyn::Value get_parser_commands(const dyn::Value& device);
// The keys of the command's parsed output that change between runs (list of texts).
dyn::Value get_parser_exclude(const dyn::Value& command, const dyn::Value& device);

}  // namespace zavik::libs::parser
