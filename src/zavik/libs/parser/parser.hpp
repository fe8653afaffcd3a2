// How the parser library defines its parsers. Each parser is a class deriving from the parser base
// `Extractor`, made once at start-up from a ParserDef: its schema, the commands it parses, and a
// C++ function that turns the command's output into a nested dict.
#pragma once

#include <functional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "dyn/object.hpp"
#include "zavik/libs/leading_text.hpp"

namespace zavik::libs::parser {

struct ParserDef {
  LeadingText token;   // the operating-system token the parser serves ("frr", "linux")
  std::string module;  // the module that holds the class ("zavik.libs.parser.frr.show_routing")
  std::string name;    // the class name ("ShowIpRoute")
  // The commands it parses; a command that takes arguments writes each as a field in braces
  // ("show ip route vrf {vrf}").
  std::vector<std::string> commands;
  std::function<dyn::Value()> schema;
  // The output as a nested dict (an empty dict when the output holds nothing of interest). `args`
  // are the keyword arguments of the `cli` call (the command's fields among them).
  std::function<dyn::Value(std::string_view output, const dyn::Kwargs& args)> parse = {};
  // Keys of the output whose values change from one run to the next.
  std::vector<std::string> exclude = {};
  // For the parser of a REST path (the one command, without fields) instead of `parse`: the
  // output as a nested dict, from the decoded JSON body that a GET of the path answers.
  std::function<dyn::Value(const dyn::Value& body, const dyn::Kwargs& args)> rest = {};
  // Where the definition begins in the library's sources (the library index links to it).
  std::source_location where = token.at;
};

// Makes the parser class: `schema`, `cli_command` (the commands), `exclude`, and its context
// operation. With `parse`, `cli(self, output=None, **kwargs)` runs the command (its fields filled
// from `kwargs`) on the parser's device when no output is given, then parses the output. With
// `rest`, `rest(self, output=None, **kwargs)` GETs the path through the parser's connection when
// no output is given (`output` may be the body's text or its decoded value), and the parser
// library's lookup hands the context "rest" among the parser's arguments.
dyn::Class* define_parser(const ParserDef& def);

}  // namespace zavik::libs::parser
