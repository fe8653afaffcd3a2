/*
 * Holds the process-wide list of parsers, with one entry for each pair of token and command.
 * register_parser splits commands into words and fields through CommandTemplate::from, then adds
 * or replaces entries. Every access to the list takes the registry's one mutex, and readers get a
 * copy.
 */
#include "zavik/libs/parser/registry.hpp"

#include <algorithm>
#include <mutex>

#include "dyn/errors.hpp"
#include "dyn/object.hpp"

namespace zavik::libs::parser {

namespace {

struct Registry {
  std::mutex lock;
  std::vector<RegisteredParser> parsers;
};

// Built on first use, so it is ready no matter how early a parser registers.
Registry& registry() {
  static Registry r;
  return r;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The field a word names ("{vrf}" -> "vrf"), if the word is one whole field.
std::optional<std::string> field_of(const std::string& word) {
  // The first brace after the opening one must be the last character. "{vrf}" passes; "{a}{b}" has
  // a brace at index 2 of 5 and falls through to the error, as does the empty "{}".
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
    // Blanks at the end leave i equal to start, so no empty word is added.
    if (i > start) words.emplace_back(command.substr(start, i - start));
  }
  return words;
}

// `text` joins the words with one blank, so commands that differ only in spacing compare equal.
// `fields` runs parallel to `words`, with nullopt for a literal word.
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
                     const std::vector<std::string>& commands, const std::string& context,
                     std::source_location where) {
  // Built before the lock is taken and the list touched, so a malformed command throws without
  // registering any of them.
  std::vector<CommandTemplate> templates;
  for (const auto& c : commands) templates.push_back(CommandTemplate::from(c));
  auto& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  for (auto& t : templates) {
    auto same = [&](const RegisteredParser& p) { return p.token == token && p.command.text == t.text; };
    auto it = std::find_if(r.parsers.begin(), r.parsers.end(), same);
    // A repeated token and command replaces the old entry in place, which keeps its position in
    // the list.
    if (it != r.parsers.end())
      *it = {token, module, cls, std::move(t), context, where};
    else
      r.parsers.push_back({token, module, cls, std::move(t), context, where});
  }
}

// Returns a copy, so callers can loop over it without holding the lock; later changes do not show
// in it.
std::vector<RegisteredParser> registered_parsers() {
  auto& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  return r.parsers;
}

void forget_parsers(std::string_view token) {
  auto& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  std::erase_if(r.parsers, [&](const RegisteredParser& p) { return p.token == token; });
}

}  // namespace zavik::libs::parser
