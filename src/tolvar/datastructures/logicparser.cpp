/*
 * Turns selection text into a tree of callable conditions and reports what it rejects with a
 * character position. parse_logic makes a Parser for one text; selection checks the encoding, then
 * expression and test call each other for nested tests while condition reads the quoted texts.
 * They share one cursor, at_, which only moves forward, so each method starts where the one before
 * it stopped. A quoted text becomes a SearchCondition, compiled while parsing, so a bad regular
 * expression fails here and not when the selection is used.
 */
#include "tolvar/datastructures/logicparser.hpp"

#include <functional>

#include "dyn/containers.hpp"
#include "dyn/text.hpp"
#include "dyn/unicode.hpp"
#include "tolvar/datastructures/logic.hpp"

namespace tolvar::datastructures {

using dyn::Value;

namespace {
constexpr const char* kModule = "tolvar.datastructures.logic";
}  // namespace

DYN_DEFINE_ERROR(LogicParseError, kModule, dyn::ValueError)

// --- SearchCondition ---------------------------------------------------------------------------

SearchCondition::SearchCondition(std::string_view pattern) : pattern_(dyn::re::compile(pattern)) {}

dyn::Ref<SearchCondition> SearchCondition::make(std::string_view pattern) {
  return std::make_shared<SearchCondition>(pattern);
}

dyn::Class* SearchCondition::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("SearchCondition", kModule, {dyn::Object::class_object()});
    k->def("__call__", {{"self"}, {"value"}},
           [](dyn::Args& a) { return Value(dyn::self_as<SearchCondition>(a[0])->test(a[1])); });
    return k;
  }();
  return c;
}

// Only texts directly inside a list or tuple are searched: a nested list is passed over, and an
// empty list gives false.
bool SearchCondition::test(const Value& value) const {
  if (value.is_str()) return static_cast<bool>(pattern_->search(value.as_str()));
  const std::vector<Value>* items = nullptr;
  if (auto* l = value.as<dyn::List>()) items = &l->items;
  if (auto* t = value.as<dyn::Tuple>()) items = &t->items();
  if (!items) return false;
  for (const Value& item : *items)
    if (item.is_str() && pattern_->search(item.as_str())) return true;
  return false;
}

void SearchCondition::repr_into(std::string& out) {
  dyn::repr_text_into(out, pattern());
}

bool SearchCondition::equals(const Value& other) {
  auto* o = other.as<SearchCondition>();
  return o && o->pattern() == pattern();
}

// Built on the same pattern text that equals compares, so equal conditions hash alike.
std::size_t SearchCondition::hash_value() {
  return std::hash<std::string>{}(pattern());
}

// --- The parser --------------------------------------------------------------------------------

namespace {

// Deep enough for any selection a person writes, shallow enough for the stack.
constexpr int kDeepest = 32;

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // The encoding is checked before parsing so that the later steps can work byte by byte and fail
  // can still count characters. Anything but blanks left after the first expression is an error,
  // as in 'a' 'b'.
  Value selection() {
    check_utf8();
    Value result = expression(0);
    skip_blanks();
    if (at_ < text_.size()) fail("text after the end of the selection", at_);
    return result;
  }

 private:
  [[noreturn]] void fail(const std::string& reason, std::size_t byte) const {
    // The cursor counts bytes, the message counts characters. In 'é' x the x is at byte 5, since é
    // takes two bytes; four characters come before it, so the position is 5.
    std::size_t position = dyn::unicode::length(text_.substr(0, byte)) + 1;
    LogicParseError e("invalid selection " + dyn::repr_text(text_) + ": " + reason + " at position " +
                      std::to_string(position));
    e.setattr("position", Value(position));
    throw e;
  }

  void check_utf8() const {
    for (std::size_t pos = 0; pos < text_.size();) {
      std::size_t start = pos;
      // The decoder gives U+FFFD for malformed bytes, but a text may also hold that character
      // itself; comparing the consumed bytes tells the two apart.
      if (dyn::unicode::decode_next(text_, pos) == U'\uFFFD' && text_.substr(start, pos - start) != "\uFFFD")
        fail("a byte that is not UTF-8", start);
    }
  }

  void skip_blanks() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }

  static bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

  Value expression(int depth) {
    skip_blanks();
    if (at_ < text_.size() && (text_[at_] == '\'' || text_[at_] == '"')) return condition();
    std::size_t start = at_;
    while (at_ < text_.size() && name_char(text_[at_])) ++at_;
    std::string_view name = text_.substr(start, at_ - start);
    if (name.empty()) fail("expected And, Or, Not or a quoted text", start);
    if (name != "And" && name != "Or" && name != "Not")
      fail("unknown name " + dyn::repr_text(name) + "; expected And, Or or Not", start);
    // The outermost test has depth 0, so 32 nested tests pass and the 33rd is refused. Quoted
    // texts returned above, so the innermost test may still hold them.
    if (depth == kDeepest) fail("tests nested deeper than " + std::to_string(kDeepest) + " levels", start);
    return test(name, depth);
  }

  Value test(std::string_view name, int depth) {
    skip_blanks();
    if (at_ == text_.size() || text_[at_] != '(') fail("expected '(' after " + std::string(name), at_);
    ++at_;
    std::vector<Value> conditions;
    for (;;) {
      skip_blanks();
      // Looked for before each condition, which admits both And() and the trailing comma of
      // Or('a',). And(,) still fails, because expression finds no name at the comma.
      if (at_ < text_.size() && text_[at_] == ')') break;
      conditions.push_back(expression(depth + 1));
      skip_blanks();
      if (at_ < text_.size() && text_[at_] == ',') {
        ++at_;
        continue;
      }
      if (at_ == text_.size() || text_[at_] != ')') fail("expected ',' or ')'", at_);
    }
    ++at_;
    if (name == "And") return And::make(std::move(conditions));
    if (name == "Or") return Or::make(std::move(conditions));
    return Not::make(std::move(conditions));
  }

  // The code point of `digits` hex digits at the current place; fails unless they are there.
  char32_t hex_escape(std::size_t digits, std::size_t escape_start) {
    char32_t cp = 0;
    for (std::size_t k = 0; k < digits; ++k, ++at_) {
      if (at_ == text_.size() || !std::isxdigit(static_cast<unsigned char>(text_[at_])))
        fail("truncated \\" + std::string(1, text_[escape_start + 1]) + " escape", escape_start);
      char c = text_[at_];
      // For \x4F the first digit gives 4 and the second 4 * 16 + 15 = 79, the letter O. The bit
      // 0x20 folds F to f, and eight digits fill the 32 bits without overflow.
      cp = cp * 16 + static_cast<char32_t>(
                         std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) fail("escape of no character", escape_start);
    return cp;
  }

  void escape(std::string& out) {
    std::size_t start = at_;
    ++at_;  // the backslash
    if (at_ == text_.size()) fail("unterminated text", start);
    char c = text_[at_++];
    switch (c) {
      case '\\':
      case '\'':
      case '"':
        out += c;
        return;
      case 'n':
        out += '\n';
        return;
      case 'r':
        out += '\r';
        return;
      case 't':
        out += '\t';
        return;
      case 'x':
        return dyn::unicode::append_utf8(out, hex_escape(2, start));
      case 'u':
        return dyn::unicode::append_utf8(out, hex_escape(4, start));
      case 'U':
        return dyn::unicode::append_utf8(out, hex_escape(8, start));
      default:
        // Both characters are kept, so \d reaches the regular expression whole. If c starts a
        // multi-byte character, condition copies its other bytes next.
        out += '\\';
        out += c;
    }
  }

  Value condition() {
    std::size_t start = at_;
    char quote = text_[at_++];
    std::string pattern;
    for (;;) {
      if (at_ == text_.size()) fail("unterminated text", start);
      char c = text_[at_];
      // The escape method consumes the character after a backslash, so an escaped quote is never
      // seen here as the closing one.
      if (c == quote) break;
      if (c == '\\')
        escape(pattern);
      else
        pattern += text_[at_++];
    }
    ++at_;
    try {
      return SearchCondition::make(pattern);
    } catch (const dyn::re::error& e) {
      fail("invalid regular expression " + dyn::repr_text(pattern) + " (" + e.text() + ")", start);
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

Value parse_logic(std::string_view text) {
  return Parser(text).selection();
}

}  // namespace tolvar::datastructures
