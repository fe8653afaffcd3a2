#include "zavik/libs/parser/parser.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/json.hpp"
#include "dyn/text.hpp"
#include "zavik/extractor/_extractor.hpp"
#include "zavik/libs/parser/registry.hpp"

namespace zavik::libs::parser {

using dyn::Value;

namespace {

using Kind = dyn::Param::Kind;

// A keyword that fills a field: given, and not None.
const Value* given(const dyn::Kwargs& kwargs, const std::string& field) {
  const Value* v = kwargs.find(field);
  return v && !v->is_none() ? v : nullptr;
}

std::size_t missing_fields(const CommandTemplate& t, const dyn::Kwargs& kwargs) {
  std::size_t n = 0;
  for (const auto& f : t.fields) n += f && !given(kwargs, *f);
  return n;
}

std::size_t field_count(const CommandTemplate& t) {
  return std::count_if(t.fields.begin(), t.fields.end(), [](const auto& f) { return f.has_value(); });
}

// The template whose fields the keywords all fill and which has the most fields (the first of
// equals), so that `vrf=` selects "... vrf {vrf}" over the plain command. When none is complete, the
// TypeError names the first missing field of the nearest one.
const CommandTemplate& choose(const std::vector<CommandTemplate>& commands, const dyn::Kwargs& kwargs,
                              const std::string& owner) {
  const CommandTemplate* best = nullptr;
  const CommandTemplate* nearest = &commands.front();
  for (const auto& t : commands) {
    std::size_t missing = missing_fields(t, kwargs);
    if (missing < missing_fields(*nearest, kwargs)) nearest = &t;
    if (missing == 0 && (!best || field_count(t) > field_count(*best))) best = &t;
  }
  if (best) return *best;
  for (const auto& f : nearest->fields)
    if (f && !given(kwargs, *f))
      throw dyn::TypeError(owner + ".cli() missing required keyword argument: '" + *f + "'");
  return *nearest;  // not reached: the nearest template misses a field
}

bool safe_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) ||
         std::string_view("._:/@+,=%-").find(c) != std::string_view::npos;
}

// The text of a field's value. It fills exactly one word and carries nothing that a device's shell
// would read as syntax, so that a value can never change which command runs.
std::string field_text(const Value& value, const std::string& field, const std::string& owner) {
  std::string text = dyn::str(value);
  if (text.empty() || !std::all_of(text.begin(), text.end(), safe_char))
    throw dyn::ValueError(owner + ".cli(): " + dyn::repr(Value(text)) + " is no valid value for the field '" +
                          field + "'");
  return text;
}

// The command to run, its fields filled with the text of the keywords' values.
std::string command_to_run(const std::vector<CommandTemplate>& commands, const dyn::Kwargs& kwargs,
                           const std::string& owner) {
  const CommandTemplate& t = choose(commands, kwargs, owner);
  std::string command;
  for (std::size_t i = 0; i < t.words.size(); ++i) {
    if (i) command += ' ';
    command += t.fields[i] ? field_text(*given(kwargs, *t.fields[i]), *t.fields[i], owner) : t.words[i];
  }
  return command;
}

Value text_list(const std::vector<std::string>& texts) {
  auto l = dyn::List::make();
  for (const auto& t : texts) l->append(Value(t));
  return Value(l);
}

}  // namespace

namespace {

void define_cli(dyn::Class* cls, const ParserDef& def, std::vector<CommandTemplate> commands) {
  cls->def("cli", {{"self"}, {"output", Value()}, {"kwargs", std::nullopt, Kind::VarKeyword}},
           [commands = std::move(commands), parse = def.parse, owner = def.name](dyn::Args& a) {
             dyn::Kwargs kwargs = dyn::Kwargs::from_dict(a[2]);
             if (!a[1].is_none()) return parse(a[1].as_str(), kwargs);
             Value command(command_to_run(commands, kwargs, owner));
             Value output = dyn::call_method(dyn::getattr(a[0], "device"), "execute", {command});
             // A text output is parsed where it is (a large table is not copied first).
             return output.is_str() ? parse(output.as_str(), kwargs) : parse(dyn::str(output), kwargs);
           });
}

// The parser's device is the REST connection it was built with.
void define_rest(dyn::Class* cls, const ParserDef& def, const CommandTemplate& path) {
  if (def.commands.size() != 1 || path.has_fields() || path.words.size() != 1)
    throw dyn::ValueError("parser " + def.name + " of a REST path names exactly one path, without fields");
  cls->def("rest", {{"self"}, {"output", Value()}, {"kwargs", std::nullopt, Kind::VarKeyword}},
           [path = path.text, rest = def.rest](dyn::Args& a) {
             dyn::Kwargs kwargs = dyn::Kwargs::from_dict(a[2]);
             Value body = a[1];
             if (body.is_none())
               body = dyn::call_method(dyn::call_method(dyn::getattr(a[0], "device"), "get", {Value(path)}),
                                       "json");
             else if (body.is_str())
               body = dyn::json::loads(body.as_str());
             return rest(body, kwargs);
           });
}

}  // namespace

dyn::Class* define_parser(const ParserDef& def) {
  if (def.commands.empty()) throw dyn::ValueError("parser " + def.name + " names no command");
  if (bool(def.parse) == bool(def.rest))
    throw dyn::ValueError("parser " + def.name + " parses either command output or a REST body");
  std::vector<CommandTemplate> commands;
  for (const auto& c : def.commands) commands.push_back(CommandTemplate::from(c));

  auto* cls = dyn::Class::make(def.name, {extractor::Extractor::class_object()}, def.module);
  cls->set_member("schema", def.schema());
  cls->set_member("cli_command", text_list(def.commands));
  cls->set_member("exclude", text_list(def.exclude));
  if (def.rest)
    define_rest(cls, def, commands.front());
  else
    define_cli(cls, def, std::move(commands));
  register_parser(def.token, def.module, cls, def.commands, def.rest ? "rest" : "cli", def.where);
  return cls;
}

}  // namespace zavik::libs::parser
