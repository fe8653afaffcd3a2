#include "zavik/libs/parser/registry.hpp"

#include <algorithm>
#include <mutex>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/object.hpp"

namespace zavik::libs::parser {

using dyn::Value;

namespace {

struct Registry {
  std::mutex lock;
  std::vector<RegisteredParser> parsers;
};

Registry& registry() {
  static Registry r;
  return r;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The field a word names ("{vrf}" -> "vrf"), if the word is one whole field.
std::optional<std::string> field_of(const std::string& word) {
  if (word.size() > 2 && word.front() == '{' && word.back() == '}' &&
      word.find_first_of("{}", 1) == word.size() - 1)
    return word.substr(1, word.size() - 2);
  if (word.find_first_of("{}") != std::string::npos)
    throw dyn::ValueError("a field must fill a whole word of the command: '" + word + "'");
  return std::nullopt;
}

}  // namespace

std::vector<std::string> command_words(std::string_view command) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < command.size()) {
    while (i < command.size() && is_blank(command[i])) ++i;
    std::size_t start = i;
    while (i < command.size() && !is_blank(command[i])) ++i;
    if (i > start) words.emplace_back(command.substr(start, i - start));
  }
  return words;
}

CommandTemplate CommandTemplate::from(std::string_view command) {
  CommandTemplate t;
  t.words = command_words(command);
  for (const auto& w : t.words) {
    if (!t.text.empty()) t.text += ' ';
    t.text += w;
    t.fields.push_back(field_of(w));
  }
  return t;
}

bool CommandTemplate::has_fields() const {
  return std::any_of(fields.begin(), fields.end(), [](const auto& f) { return f.has_value(); });
}

void register_parser(const std::string& token, const std::string& module, dyn::Class* cls,
                     const std::vector<std::string>& commands, const std::string& context) {
  std::vector<CommandTemplate> templates;
  for (const auto& c : commands) templates.push_back(CommandTemplate::from(c));
  auto& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  for (auto& t : templates) {
    auto same = [&](const RegisteredParser& p) { return p.token == token && p.command.text == t.text; };
    auto it = std::find_if(r.parsers.begin(), r.parsers.end(), same);
    if (it != r.parsers.end())
      *it = {token, module, cls, std::move(t), context};
    else
      r.parsers.push_back({token, module, cls, std::move(t), context});
  }
}

std::vector<RegisteredParser> registered_parsers() {
  auto& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  return r.parsers;
}

std::vector<std::string> registered_tokens() {
  std::vector<std::string> tokens;
  for (const auto& p : registered_parsers())
    if (std::find(tokens.begin(), tokens.end(), p.token) == tokens.end()) tokens.push_back(p.token);
  return tokens;
}

void forget_parsers(std::string_view token) {
  auto& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  std::erase_if(r.parsers, [&](const RegisteredParser& p) { return p.token == token; });
}

Value parser_index() {
  auto index = dyn::Dict::make();
  for (const auto& p : registered_parsers()) {
    Value key(p.command.text);
    if (!index->contains(key)) index->set(key, dyn::Dict::make());
    auto dot = p.module.rfind('.');
    index->getitem(key).as<dyn::Dict>()->set(Value(p.token),
                                             dyn::dict({{"class", Value(p.cls->name())},
                                                        {"module_name", Value(p.module.substr(dot + 1))},
                                                        {"package", Value(p.module.substr(0, dot))}}));
  }
  auto tokens = dyn::List::make();
  for (const auto& t : registered_tokens()) tokens->append(Value(t));
  index->set(Value("tokens"), Value(tokens));
  return Value(index);
}

}  // namespace zavik::libs::parser
