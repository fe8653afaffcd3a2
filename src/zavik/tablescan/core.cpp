/*
 * Keeps the engine's shared dictionaries, fills them with expressions, show commands and tag
 * orders, and answers lookups from them. extend() works in two passes: checked() tests the input
 * and gathers it in a Registration, and only then are the dictionaries written, so input that
 * fails the check changes nothing. get_show_command() goes from a tag or a literal text through
 * registered_command() to formatted_command(), which fills in the fields. The functions share one
 * State, so what one caller registers the others see.
 */
#include "zavik/tablescan/core.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "dyn/re.hpp"
#include "dyn/text.hpp"
#include "zavik/tablescan/detail.hpp"

namespace zavik::tablescan::core {

using dyn::Value;

namespace {

// Made once and never freed: the engine's dictionaries outlive every module bound to them.
struct State {
  dyn::Ref<dyn::Dict> ext_dictio = dyn::Dict::make(), text_to_parse = dyn::Dict::make(),
                      regex = dyn::Dict::make(), commands = dyn::Dict::make(), tags = dyn::Dict::make();
  dyn::Ref<dyn::List> oses = dyn::List::make();
};

State& state() {
  // Made on the first call, so it can be used whatever the order in which static objects are set
  // up.
  static State& s = *new State;
  return s;
}

// The dict under `key` in `outer`, made when missing.
dyn::Dict& inner_dict(dyn::Dict& outer, const Value& key) {
  Value* found = outer.find(key);
  if (!found) found = outer.insert(key, Value(dyn::Dict::make())).first;
  return *found->as<dyn::Dict>();
}

const dyn::Dict& mapping(const Value& v, const char* what) {
  auto* d = v.as<dyn::Dict>();
  if (!d) throw dyn::TypeError(std::string(what) + " must be a dict, not " + dyn::type_name(v));
  return *d;
}

const std::string& text(const Value& v, const char* what) {
  if (!v.is_str()) throw dyn::TypeError(std::string(what) + " must be str, not " + dyn::type_name(v));
  return v.as_str();
}

// One expression, or a list of alternatives, checked to compile; stored as a text or a new list.
Value checked_expression(const Value& rx) {
  if (rx.is_str()) {
    // The result is thrown away: the call is here to raise on a bad expression before extend()
    // writes anything.
    dyn::re::compile(rx.as_str());
    return rx;
  }
  const std::vector<Value>* alternatives = detail::sequence_items(rx);
  if (!alternatives)
    throw dyn::TypeError("a regular expression must be str or a list of str, not " + dyn::type_name(rx));
  for (const Value& one : *alternatives) dyn::re::compile(text(one, "a regular expression"));
  // The new list keeps later changes to the caller's list out of the registry. An empty list
  // passes the check, and oper_check::parse() then treats the tag as having no expression.
  return Value(dyn::List::make(*alternatives));
}

struct Registration {
  std::vector<std::pair<Value, std::vector<std::pair<Value, Value>>>> regexes, commands;
  std::vector<std::pair<Value, std::vector<Value>>> tags;
};

// Everything checked before anything is registered.
Registration checked(const Value& regex_ext, const Value& show_cmds, const Value& regex_tags) {
  Registration r;
  if (!regex_ext.is_none())
    for (auto [os, per_os] : mapping(regex_ext, "regex_ext").items()) {
      auto& entries = r.regexes.emplace_back(os, std::vector<std::pair<Value, Value>>{}).second;
      for (auto [tag, rx] : mapping(per_os, "the regular expressions of an OS").items()) {
        text(tag, "a regex tag");
        entries.emplace_back(tag, checked_expression(rx));
      }
    }
  if (!show_cmds.is_none())
    for (auto [os, per_os] : mapping(show_cmds, "show_cmds").items()) {
      auto& entries = r.commands.emplace_back(os, std::vector<std::pair<Value, Value>>{}).second;
      for (auto [tag, command] : mapping(per_os, "the show commands of an OS").items()) {
        text(tag, "a command tag");
        text(command, "a show command");
        entries.emplace_back(tag, command);
      }
    }
  if (!regex_tags.is_none())
    for (auto [os, tags] : mapping(regex_tags, "regex_tags").items()) {
      const std::vector<Value>* items = detail::sequence_items(tags);
      if (!items) throw dyn::TypeError("the regex tags of an OS must be a list, not " + dyn::type_name(tags));
      for (const Value& tag : *items) text(tag, "a regex tag");
      r.tags.emplace_back(os, *items);
    }
  return r;
}

// --- Show commands ----------------------------------------------------------------------------------

struct CommandArguments {
  // Borrowed pointers into the caller's triple, which has to outlive this struct; null means that
  // kind of argument was not given.
  const std::vector<Value>* positional = nullptr;
  const dyn::Dict* keyword = nullptr;
};

// The value of field `number` named `name`, or nothing.
std::optional<Value> argument_for(const CommandArguments& given, std::size_t number, std::string_view name) {
  if (given.positional && number < given.positional->size() && !(*given.positional)[number].is_none())
    return (*given.positional)[number];
  if (given.keyword && !name.empty())
    if (const Value* v = given.keyword->find(Value(name)); v && !v->is_none()) return *v;
  return std::nullopt;
}

// Copies the text and replaces its fields from left to right. For "show interface {name}
// {mode=brief}" and the positional arguments ["eth0"], field 0 gives eth0 and field 1 finds no
// argument and takes its default: "show interface eth0 brief".
std::string formatted_command(std::string_view command, const CommandArguments& given) {
  std::string out;
  std::size_t number = 0;
  for (std::size_t i = 0; i < command.size(); ++i) {
    char c = command[i];
    // Doubled braces are taken before fields are looked for, so "{{x}}" comes out as "{x}"; a lone
    // '}' is plain text.
    if ((c == '{' || c == '}') && i + 1 < command.size() && command[i + 1] == c) {
      out += c;
      ++i;
      continue;
    }
    if (c != '{') {
      out += c;
      continue;
    }
    // The field ends at the first '}', so a default cannot contain one.
    std::size_t close = command.find('}', i);
    if (close == std::string_view::npos)
      throw dyn::ValueError("show command '" + std::string(command) + "' has a '{' without its '}'");
    std::string_view field = command.substr(i + 1, close - i - 1);
    std::size_t equals = field.find('=');
    // Only the first '=' separates: "{q=a=b}" has the default "a=b". Without an '=', substr takes
    // the whole field as the name.
    std::string_view name = field.substr(0, equals);
    // Named fields are counted too, and a field that ends up with its default still uses up a
    // position.
    if (auto v = argument_for(given, number++, name))
      dyn::str_into(out, *v);
    else if (equals != std::string_view::npos)
      out += field.substr(equals + 1);
    else
      throw dyn::ValueError("show command '" + std::string(command) + "' has no value for its field '" +
                            std::string(field) + "'");
    i = close;
  }
  return out;
}

// The registered command text of `tag` under `os`, or null.
const Value* registered_command(const Value& os, const Value& tag) {
  const Value* per_os = state().commands->find(os);
  return per_os ? per_os->as<dyn::Dict>()->find(tag) : nullptr;
}

}  // namespace

dyn::Dict& ext_dictio() {
  return *state().ext_dictio;
}
dyn::Dict& text_to_parse() {
  return *state().text_to_parse;
}
dyn::Dict& glb_regex() {
  return *state().regex;
}
dyn::Dict& glb_show_commands() {
  return *state().commands;
}
dyn::Dict& glb_regex_tags() {
  return *state().tags;
}
const dyn::Ref<dyn::List>& supported_oses() {
  return state().oses;
}
// Whoever copied the old reference keeps the old list; a new call of supported_oses() gives the
// new one.
void set_supported_oses(dyn::Ref<dyn::List> oses) {
  state().oses = std::move(oses);
}

void extend(const Value& regex_ext, const Value& show_cmds, const Value& regex_tags) {
  Registration r = checked(regex_ext, show_cmds, regex_tags);
  for (auto& [os, entries] : r.regexes) {
    dyn::Dict& per_os = inner_dict(glb_regex(), os);
    for (auto& [tag, rx] : entries) per_os.set(tag, rx);
  }
  for (auto& [os, entries] : r.commands) {
    dyn::Dict& per_os = inner_dict(glb_show_commands(), os);
    for (auto& [tag, command] : entries) per_os.set(tag, command);
  }
  for (auto& [os, tags] : r.tags) {
    Value* found = glb_regex_tags().find(os);
    if (!found) found = glb_regex_tags().insert(os, Value(dyn::List::make())).first;
    auto& order = found->as<dyn::List>()->items;
    // Appends only tags not yet listed: [a, b] extended with [b, c] gives [a, b, c].
    // oper_check::process_attrvalpairs() relies on this, as a tag listed twice would put its pairs
    // into `ordered` twice.
    for (const Value& tag : tags)
      if (std::find(order.begin(), order.end(), tag) == order.end()) order.push_back(tag);
  }
}

std::string get_show_command(const Value& os, const Value& show_command) {
  if (show_command.is_str()) {
    const Value* registered = registered_command(os, show_command);
    // Unregistered text is returned without formatting, so braces in it survive; registered text
    // is formatted with no arguments and raises if a field has no default.
    return registered ? formatted_command(registered->as_str(), {}) : show_command.as_str();
  }
  auto* triple = show_command.as<dyn::Tuple>();
  if (!triple || triple->items().empty() || triple->items().size() > 3)
    throw dyn::TypeError(
        "a show command must be str or a (command, positional arguments, keyword arguments) tuple, not " +
        dyn::repr(show_command));
  const auto& parts = triple->items();
  const Value& named = parts[0];
  // Looked up before its type is tested: registered tags are checked to be str, so text() below
  // matters only for an unregistered one.
  const Value* registered = registered_command(os, named);
  CommandArguments given;
  if (parts.size() > 1 && !parts[1].is_none()) {
    given.positional = detail::sequence_items(parts[1]);
    if (!given.positional)
      throw dyn::TypeError("the positional arguments of a show command must be a list, not " +
                           dyn::type_name(parts[1]));
  }
  if (parts.size() > 2 && !parts[2].is_none())
    given.keyword = &mapping(parts[2], "the keyword arguments of a show command");
  return formatted_command(registered ? registered->as_str() : text(named, "a show command"), given);
}

// A missing OS and a missing tag both give None, which oper_check::parse() takes as a reason to
// stop before any output is read.
Value get_regex(const Value& os, const Value& tag) {
  const Value* per_os = glb_regex().find(os);
  if (!per_os) return Value();
  const Value* rx = per_os->as<dyn::Dict>()->find(tag);
  return rx ? *rx : Value();
}

}  // namespace zavik::tablescan::core
