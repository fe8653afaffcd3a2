#include "zavik/libs/parser/utils.hpp"

#include <algorithm>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/object.hpp"
#include "dyn/text.hpp"
#include "zavik/libs/parser/registry.hpp"

namespace zavik::libs::parser {

using dyn::Value;

namespace {

// The device's tokens, most important first: the attributes named by the device's
// custom["abstraction"]["order"] (default: just `os`) that are set.
std::vector<std::string> device_tokens(const Value& device) {
  Value order = dyn::list({Value("os")});
  Value custom = dyn::getattr(device, "custom", Value());
  if (auto* c = custom.as<dyn::Dict>(); c && c->contains(Value("abstraction"))) {
    Value abstraction = c->getitem(Value("abstraction"));
    if (auto* a = abstraction.as<dyn::Dict>(); a && a->contains(Value("order")))
      order = a->getitem(Value("order"));
  }
  std::vector<std::string> tokens;
  for (const Value& name : dyn::iterate(order)) {
    Value token = dyn::getattr(device, dyn::str(name), Value());
    if (!token.is_none()) tokens.push_back(dyn::str(token));
  }
  return tokens;
}

[[noreturn]] void not_found(std::string_view command, const Value& device,
                            const std::vector<std::string>& tokens) {
  auto list = dyn::List::make();
  for (const auto& t : tokens) list->append(Value(t));
  throw dyn::Exception("Could not find parser for '" + std::string(command) + "' on device '" +
                       dyn::str(dyn::getattr(device, "name", Value())) + "' with tokens " +
                       dyn::repr(Value(list)));
}

// The argument dict that fills the template's fields from the command's words, if the command fits
// the template: as many words, and each literal word equal to the command's word (with `prefix`,
// only starting with it).
std::optional<Value> fit(const CommandTemplate& t, const std::vector<std::string>& words, bool prefix) {
  if (t.words.size() != words.size()) return std::nullopt;
  auto args = dyn::Dict::make();
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (t.fields[i])
      args->set(Value(*t.fields[i]), Value(words[i]));
    else if (prefix ? !t.words[i].starts_with(words[i]) : t.words[i] != words[i])
      return std::nullopt;
  }
  return Value(args);
}

// The parser's arguments: the command's fields, and the context to run when it is not "cli" (a
// REST path's parser runs "rest").
Value arguments(const RegisteredParser& p, Value fields) {
  if (p.context != "cli") dyn::setitem(fields, Value("context"), Value(p.context));
  return fields;
}

// The pair (class, args) for the command: the first token in the device's order that has a parser
// for it; within a token a command without fields first, then those with fields in library order.
std::optional<Value> exact(const std::vector<RegisteredParser>& parsers,
                           const std::vector<std::string>& tokens, const std::vector<std::string>& words) {
  for (const auto& token : tokens) {
    for (bool fields : {false, true}) {
      for (const auto& p : parsers) {
        if (p.token != token || p.command.has_fields() != fields) continue;
        if (auto args = fit(p.command, words, false)) return dyn::tuple({p.cls->self(), arguments(p, *args)});
      }
    }
  }
  return std::nullopt;
}

// One entry per command of the device's tokens, in library order, with the class of the first
// token (in the device's order) that parses it.
std::vector<const RegisteredParser*> device_view(const std::vector<RegisteredParser>& parsers,
                                                 const std::vector<std::string>& tokens) {
  std::vector<const RegisteredParser*> view;
  for (const auto& p : parsers) {
    auto rank = std::find(tokens.begin(), tokens.end(), p.token);
    if (rank == tokens.end()) continue;
    auto same =
        std::find_if(view.begin(), view.end(), [&](auto* q) { return q->command.text == p.command.text; });
    if (same == view.end())
      view.push_back(&p);
    else if (rank < std::find(tokens.begin(), tokens.end(), (*same)->token))
      *same = &p;
  }
  return view;
}

Value fuzzy(const std::vector<RegisteredParser>& parsers, const std::vector<std::string>& tokens,
            const std::vector<std::string>& words) {
  auto found = dyn::List::make();
  for (const auto* p : device_view(parsers, tokens))
    if (auto args = fit(p->command, words, true))
      found->append(dyn::tuple({Value(p->command.text), p->cls->self(), arguments(*p, *args)}));
  return Value(found);
}

}  // namespace

Value get_parser(const Value& command, const Value& device, bool fuzzy_match) {
  const std::string& text = command.as_str();
  auto tokens = device_tokens(device);
  auto parsers = registered_parsers();
  auto words = command_words(text);
  if (fuzzy_match) {
    Value found = fuzzy(parsers, tokens, words);
    if (dyn::len(found) == 0) not_found(text, device, tokens);
    return found;
  }
  if (auto pair = exact(parsers, tokens, words)) return *pair;
  not_found(text, device, tokens);
}

Value get_parser_commands(const Value& device) {
  auto parsers = registered_parsers();
  auto commands = dyn::List::make();
  for (const auto* p : device_view(parsers, device_tokens(device)))
    if (!p->command.has_fields()) commands->append(Value(p->command.text));
  return Value(commands);
}

Value get_parser_exclude(const Value& command, const Value& device) {
  Value cls = dyn::getitem(get_parser(command, device), Value(0));
  return dyn::List::make(dyn::iterate(dyn::getattr(cls, "exclude")));
}

}  // namespace zavik::libs::parser
