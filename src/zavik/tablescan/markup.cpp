// The markup compiler: sample output with marked fields turned into per-tag regular expressions,
// show commands and the tags' order (the language is described in core.hpp).
#include <algorithm>
#include <string>
#include <vector>

#include "dyn/re.hpp"
#include "dyn/text.hpp"
#include "zavik/tablescan/core.hpp"
#include "zavik/tablescan/detail.hpp"

namespace zavik::tablescan::core {

using dyn::Value;

namespace {

constexpr std::string_view kOsDirective = "#os:";
constexpr std::string_view kCommandDirective = "#cmd:";
// The pattern of a field written without a colon, as in `{{n}}`.
constexpr std::string_view kAnyValue = R"(\S+)";

struct Field {
  std::string tag;  // empty for a field that names no value
  std::string pattern;
};

// A sample line cut into literal text and fields, in order.
struct SampleLine {
  std::vector<std::string> literals;  // literals[i] stands before fields[i]; one more at the end
  std::vector<Field> fields;
};

[[noreturn]] void malformed(std::size_t line, const std::string& why) {
  throw dyn::ValueError("markup line " + std::to_string(line) + ": " + why);
}

// Where the field opened at `open` (just after its "{{") closes: the "}}" met outside any braces of
// its pattern.
std::size_t field_end(std::string_view line, std::size_t open, std::size_t number) {
  // Counts the braces open inside the pattern, so that a repeat count does not end the field. In
  // `n:\d{2}}}` the "{" raises depth to 1, the next "}" lowers it to 0, and the "}}" after it
  // closes, which leaves `n:\d{2}`.
  int depth = 0;
  for (std::size_t i = open; i < line.size(); ++i) {
    char c = line[i];
    // A backslash takes the next character with it, so `\{` and `\}` neither count nor close.
    if (c == '\\') {
      ++i;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (depth == 0 && i + 1 < line.size() && line[i + 1] == '}') return i;
      if (depth > 0) --depth;
    }
  }
  malformed(number, "'{{' without its closing '}}'");
}

Field field_of(std::string_view content, std::size_t number) {
  // Splits at the first colon, so the pattern may hold more: `t:(?:a|b)` gives the tag "t" and the
  // pattern `(?:a|b)`. Content that starts with a colon gives an empty tag.
  std::size_t colon = content.find(':');
  Field f{std::string(content.substr(0, colon)),
          colon == std::string_view::npos ? std::string(kAnyValue) : std::string(content.substr(colon + 1))};
  if (f.tag.find_first_of(" \t") != std::string::npos)
    malformed(number, "the tag '" + f.tag + "' holds a blank");
  if (f.pattern.empty()) malformed(number, "the field '" + f.tag + "' has an empty pattern");
  return f;
}

// "Up {{n}} of {{m}}" gives two fields and the literals "Up ", " of " and "". The last literal is
// added even when empty, because expression() reads one more literal than there are fields.
SampleLine cut(std::string_view line, std::size_t number) {
  SampleLine out;
  std::string literal;
  std::size_t i = 0;
  while (i < line.size()) {
    std::size_t open = line.find("{{", i);
    if (open == std::string_view::npos) break;
    std::size_t close = field_end(line, open + 2, number);
    out.literals.emplace_back(line.substr(i, open - i));
    out.fields.push_back(field_of(line.substr(open + 2, close - open - 2), number));
    i = close + 2;
  }
  out.literals.emplace_back(line.substr(std::min(i, line.size())));
  return out;
}

// A literal piece of a sample line as a pattern: blanks at the line's start may be any blanks,
// blanks inside are one or more, blanks at its end are dropped.
void append_literal(std::string& rx, std::string_view piece, bool at_end) {
  std::size_t i = 0;
  while (i < piece.size()) {
    if (detail::is_blank(piece[i])) {
      std::size_t j = i;
      while (j < piece.size() && detail::is_blank(piece[j])) ++j;
      // " up  since " as the last piece becomes `\s+up\s+since`; before a field its final blank
      // would add another `\s+`.
      if (!(at_end && j == piece.size())) rx += R"(\s+)";
      i = j;
      continue;
    }
    std::size_t j = i;
    while (j < piece.size() && !detail::is_blank(piece[j])) ++j;
    rx += dyn::re::escape(piece.substr(i, j - i));
    i = j;
  }
}

// The expression of the line for its field number `own`.
std::string expression(const SampleLine& s, std::size_t own) {
  // For "Id {{n}} is {{s:\w+}}" and field 0 the result is
  // `^\s*Id\s+(?P<value>\S+)\s+is\s+(?:\w+)`. The other fields must match but are not captured,
  // and with no end anchor the line may go on.
  std::string rx = R"(^\s*)";
  for (std::size_t k = 0; k <= s.fields.size(); ++k) {
    std::string_view literal = s.literals[k];
    // `^\s*` already covers leading blanks; left in, they would add a `\s+` that demands at least
    // one. For an all-blank literal the search gives npos, which min turns into the literal's
    // length.
    if (k == 0) literal.remove_prefix(std::min(literal.find_first_not_of(" \t"), literal.size()));
    append_literal(rx, literal, k == s.fields.size());
    if (k == s.fields.size()) break;
    rx += k == own ? "(?P<value>" : "(?:";
    rx += s.fields[k].pattern;
    rx += ')';
  }
  return rx;
}

// What a piece of markup registers, per OS.
class Compiled {
 public:
  void add_os_line(std::string_view rest, std::size_t number) {
    // Each directive replaces the OSes of the one before and holds for the lines that follow. "*"
    // takes the supported list as it stands at this moment.
    oses_.clear();
    for (std::string_view token : detail::words_of(rest)) {
      if (token == "*") {
        for (const Value& os : supported_oses()->items) oses_.push_back(os);
      } else {
        oses_.emplace_back(token);
      }
    }
    if (oses_.empty()) malformed(number, "'#os:' names no OS");
  }

  void add_command_line(std::string_view rest, std::size_t number) {
    rest = detail::trimmed(rest);
    // `rest` is trimmed, so a blank found here has a command behind it: " st show state all" gives
    // the tag "st" and the command "show state all".
    std::size_t blank = rest.find_first_of(" \t");
    if (blank == std::string_view::npos) malformed(number, "'#cmd:' needs a tag and a command");
    Value tag(rest.substr(0, blank)), command(detail::trimmed(rest.substr(blank)));
    for (const Value& os : current_oses(number)) commands_for(os).set(tag, command);
  }

  void add_sample_line(std::string_view line, std::size_t number) {
    SampleLine s = cut(line, number);
    std::vector<std::string> seen;
    for (std::size_t k = 0; k < s.fields.size(); ++k) {
      const std::string& tag = s.fields[k].tag;
      if (tag.empty()) continue;
      if (std::find(seen.begin(), seen.end(), tag) != seen.end())
        malformed(number, "the tag '" + tag + "' is marked twice");
      seen.push_back(tag);
      std::string rx = expression(s, k);
      try {
        // The compiled pattern is dropped. This step finds a bad expression while the markup line
        // number is known; what gets registered is the text.
        dyn::re::compile(rx);
      } catch (const dyn::re::error& e) {
        dyn::raise_from(dyn::ValueError("markup line " + std::to_string(number) + ": the field '" + tag +
                                        "' makes an invalid expression: " + e.text()),
                        e);
      }
      for (const Value& os : current_oses(number)) add_expression(os, Value(tag), Value(rx));
    }
  }

  // Hands everything over in one extend() call. A tag with one expression is given as a plain
  // string, one with several as a list in markup order, the two forms that patterns_of accepts.
  void register_all() {
    Value regexes(dyn::Dict::make());
    for (auto [os, per_tag] : regexes_.items()) {
      auto out = dyn::Dict::make();
      for (auto [tag, list] : per_tag.as<dyn::Dict>()->items()) {
        const auto& alternatives = list.as<dyn::List>()->items;
        out->set(tag, alternatives.size() == 1 ? alternatives[0] : list);
      }
      dyn::setitem(regexes, os, Value(out));
    }
    extend(regexes, Value(commands_.copy()), Value(tags_.copy()));
  }

 private:
  const std::vector<Value>& current_oses(std::size_t number) const {
    if (oses_.empty()) malformed(number, "no '#os:' line comes before it");
    return oses_;
  }
  dyn::Dict& commands_for(const Value& os) {
    Value* found = commands_.find(os);
    if (!found) found = commands_.insert(os, Value(dyn::Dict::make())).first;
    return *found->as<dyn::Dict>();
  }
  void add_expression(const Value& os, const Value& tag, const Value& rx) {
    Value* per_tag = regexes_.find(os);
    if (!per_tag) per_tag = regexes_.insert(os, Value(dyn::Dict::make())).first;
    // insert returns the list already there or the new one, so a tag marked on two sample lines
    // gathers two alternatives.
    Value* list = per_tag->as<dyn::Dict>()->insert(tag, Value(dyn::List::make())).first;
    list->as<dyn::List>()->append(rx);
    Value* order = tags_.find(os);
    if (!order) order = tags_.insert(os, Value(dyn::List::make())).first;
    auto& tags = order->as<dyn::List>()->items;
    if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(tag);
  }

  std::vector<Value> oses_;
  // All three are keyed by OS: a tag's list of expressions, a tag's command, and the tags in order
  // of first appearance.
  dyn::Dict regexes_, commands_, tags_;
};

}  // namespace

// Registration waits until the whole input is read, so a malformed line throws before anything
// from this input is registered.
void extend_markup(const Value& marked_up_input) {
  if (!marked_up_input.is_str())
    throw dyn::TypeError("marked-up input must be str, not " + dyn::type_name(marked_up_input));
  Compiled compiled;
  std::size_t number = 0;
  for (std::string_view line : detail::lines_of(marked_up_input.as_str())) {
    ++number;
    // lines_of splits at "\n" alone; a "\r" left here would stick to the last OS name or to a
    // literal.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Directives count at the very start of a line and are tested first, so a command that holds
    // "{{" is not read as a sample. Lines that fit no case are ignored.
    if (line.starts_with(kOsDirective)) {
      compiled.add_os_line(line.substr(kOsDirective.size()), number);
    } else if (line.starts_with(kCommandDirective)) {
      compiled.add_command_line(line.substr(kCommandDirective.size()), number);
    } else if (line.find("{{") != std::string_view::npos) {
      compiled.add_sample_line(line, number);
    }
  }
  compiled.register_all();
}

}  // namespace zavik::tablescan::core
