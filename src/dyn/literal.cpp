/*
 * Turns text into plain values with a recursive-descent reader that walks one byte position
 * forward. The three functions at the end each build a fresh Reader, so no state outlives a call,
 * and an exception may leave its counters as they are. expression() counts nesting and hands over
 * to atom(), which picks a branch by the next character; the bracketed forms call expression()
 * again for their parts. Text literals are decoded into UTF-8 while they are scanned, and numbers
 * are cut out as tokens and handed to parse_int or parse_float.
 */
#include "dyn/literal.hpp"

#include <cctype>
#include <optional>
#include <string>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/numtext.hpp"
#include "dyn/text.hpp"
#include "dyn/unicode.hpp"

namespace dyn {

namespace {

// As deep as the language's own parser lets parentheses nest.
constexpr int kMaxDepth = 200;

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_hex_digit(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Expects a character that is_hex_digit accepts. Setting bit 0x20 folds upper case to lower: 'B'
// (0x42) becomes 'b' (0x62), which gives 11.
int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// A recursive-descent reader over one text; positions are byte offsets.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  Value whole_literal() {
    Value v = expression();
    expect_end();
    return v;
  }

  TextLiteral text_at(std::size_t start) {
    pos_ = start;
    if (!text_starts_here()) unexpected();
    std::string value = joined_texts();
    return {std::move(value), pos_};
  }

  // Each round first tries name=, which steps back when no name= stands there, then reads a plain
  // value. After a trailing comma the blanks are skipped, so the loop test sees the end: '1, x=2,
  // ' gives one positional and one named argument.
  CallArguments call_arguments() {
    CallArguments out;
    skip_blanks();
    while (!at_end()) {
      if (auto name = keyword_name()) {
        if (out.named.contains(*name)) fail(name_at_, "keyword argument repeated: '" + *name + "'");
        out.named.add(std::move(*name), expression());
      } else {
        std::size_t at = pos_;
        Value v = expression();
        if (!out.named.empty()) fail(at, "positional argument follows keyword argument");
        out.positional.push_back(std::move(v));
      }
      if (!take(',')) break;
      skip_blanks();
    }
    expect_end();
    return out;
  }

 private:
  [[noreturn]] void fail(std::size_t at, const std::string& what) const {
    throw ValueError(what + " at position " + std::to_string(unicode::length(text_.substr(0, at))));
  }

  bool at_end() const { return pos_ >= text_.size(); }
  // Past the end this gives '\0', so lookahead needs no bounds test. A zero byte in the text looks
  // the same, which is why the end is decided by at_end().
  char peek(std::size_t ahead = 0) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }

  void skip_blanks() {
    while (!at_end()) {
      char c = text_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
        ++pos_;
      } else if (c == '\\' && (peek(1) == '\n' || (peek(1) == '\r'))) {
        pos_ += peek(1) == '\r' && peek(2) == '\n' ? 3 : 2;
      } else if (c == '#') {
        while (!at_end() && text_[pos_] != '\n' && text_[pos_] != '\r') ++pos_;
      } else {
        return;
      }
    }
  }

  // Skips blanks, then takes `c` when it stands next.
  bool take(char c) {
    // The blanks stay skipped when `c` is not there, so after a failed take pos_ stands on the
    // next significant byte.
    skip_blanks();
    if (peek() != c) return false;
    ++pos_;
    return true;
  }

  void expect(char c) {
    if (!take(c)) unexpected();
  }

  void expect_end() {
    skip_blanks();
    if (!at_end()) unexpected();
  }

  [[noreturn]] void unexpected() const {
    if (at_end()) fail(pos_, "unexpected end of text");
    std::size_t next = pos_;
    unicode::decode_next(text_, next);
    fail(pos_, "unexpected " + repr_text(text_.substr(pos_, next - pos_)));
  }

  // A name, when one starts here: letters, digits and underscores, not starting with a digit.
  std::string_view name_here() const {
    std::size_t end = pos_;
    while (end < text_.size()) {
      std::size_t next = end;
      char32_t cp = unicode::decode_next(text_, next);
      bool ok = cp == U'_' || unicode::is_alpha(cp) || (end > pos_ && unicode::is_alnum(cp));
      if (!ok || cp == U'\uFFFD') break;
      end = next;
    }
    return text_.substr(pos_, end - pos_);
  }

  // The name of a named argument ("name=" standing next), taken with its "="; nothing otherwise.
  std::optional<std::string> keyword_name() {
    skip_blanks();
    std::size_t start = pos_;
    std::string_view name = name_here();
    if (name.empty() || name == "True" || name == "False" || name == "None") return std::nullopt;
    pos_ += name.size();
    skip_blanks();
    // '==' does not count: 'a==1' steps back to the name, which word() then refuses. A text prefix
    // such as the u of u'x' steps back here as well and is read as a value.
    if (peek() == '=' && peek(1) != '=') {
      ++pos_;
      name_at_ = start;
      return std::string(name);
    }
    pos_ = start;
    return std::nullopt;
  }

  Value expression() {
    // The outermost value is level 1, and the 201st expression open at once fails. The limit
    // bounds the recursion, and with it the stack used by nested brackets.
    if (++depth_ > kMaxDepth) fail(pos_, "literal nested too deeply");
    skip_blanks();
    Value v = atom();
    --depth_;
    return v;
  }

  Value atom() {
    char c = peek();
    switch (c) {
      case '[':
        ++pos_;
        return Value(List::make(items(']')));
      case '(':
        return parenthesised();
      case '{':
        return braced();
      case '\'':
      case '"':
        return texts();
      case '-':
      case '+':
        return signed_number();
      default:
        break;
    }
    if (is_ascii_digit(c) || (c == '.' && is_ascii_digit(peek(1)))) return number();
    return word();
  }

  // The items of a list or tuple up to `close`, a trailing comma allowed.
  std::vector<Value> items(char close) {
    std::vector<Value> out;
    if (take(close)) return out;
    do {
      out.push_back(expression());
    } while (more_items(close));
    return out;
  }

  Value parenthesised() {
    ++pos_;
    if (take(')')) return Value(Tuple::make());
    Value first = expression();
    if (take(')')) return first;
    expect(',');
    // The comma makes the tuple: for '(1,)' items() meets ')' at once and gives nothing, so the
    // tuple holds 1 alone, while '(1)' has already returned the bare value.
    std::vector<Value> rest = items(')');
    rest.insert(rest.begin(), std::move(first));
    return Value(Tuple::make(std::move(rest)));
  }

  Value braced() {
    ++pos_;
    if (take('}')) return Value(Dict::make());
    Value first = expression();
    // What follows the first value decides: ':' makes a dict, and then each later key must have
    // its own ':'; a comma or '}' makes a set.
    if (take(':')) {
      auto dict = Dict::make();
      dict->set(std::move(first), expression());
      while (more_items('}')) {
        Value key = expression();
        expect(':');
        dict->set(std::move(key), expression());
      }
      return Value(dict);
    }
    auto set = Set::make();
    set->add(std::move(first));
    while (more_items('}')) set->add(expression());
    return Value(set);
  }

  // After an item: whether another follows (a comma not followed by `close`); `close` is taken.
  bool more_items(char close) {
    if (!take(',')) {
      expect(close);
      return false;
    }
    return !take(close);
  }

  Value word() {
    std::size_t start = pos_;
    std::string_view name = name_here();
    if (name.empty()) unexpected();
    // A text prefix: r, R, u, U (and the byte and template prefixes, which are refused).
    char q = start + name.size() < text_.size() ? text_[start + name.size()] : '\0';
    // The length is in bytes. Prefixes are judged in text_literal, which refuses what is not r or
    // u; a longer name before a quote is treated as a word below.
    if ((q == '\'' || q == '"') && name.size() <= 2) return texts();
    pos_ += name.size();
    if (name == "True") return Value(true);
    if (name == "False") return Value(false);
    if (name == "None") return Value();
    fail(start, repr_text(name) + " is a name, not a literal");
  }

  Value signed_number() {
    std::size_t start = pos_;
    bool negative = text_[pos_++] == '-';
    skip_blanks();
    char c = peek();
    // Tested before number() is called, so '--1' and '-True' are refused. Blanks after the sign
    // are allowed: '- 1' is -1.
    if (!is_ascii_digit(c) && !(c == '.' && is_ascii_digit(peek(1))))
      fail(start, "a sign stands only before a number");
    Value v = number();
    if (!negative) return v;
    return v.is_float() ? Value(-v.as_float()) : Value(-v.as_int());
  }

  Value number() {
    std::size_t start = pos_;
    bool prefixed = text_[pos_] == '0' && std::string_view("xXoObB").find(peek(1)) != std::string_view::npos;
    bool is_float = false;
    // Takes in letters, digits, underscores, dots and non-ASCII bytes and leaves the judging to
    // the parsers, so '1abc' is reported whole. After a prefix 'e' is no exponent: 0x1e5 stays an
    // integer, while 1e-3 takes its sign along and is a float.
    while (!at_end()) {
      char c = text_[pos_];
      if (c == '.') {
        is_float = true;
      } else if (!prefixed && (c == 'e' || c == 'E')) {
        is_float = true;
        if (peek(1) == '+' || peek(1) == '-') ++pos_;
      } else if (!(is_ascii_digit(c) || c == '_' || (c & 0x80) ||
                   std::isalpha(static_cast<unsigned char>(c)))) {
        break;
      }
      ++pos_;
    }
    std::string_view token = text_.substr(start, pos_ - start);
    try {
      if (is_float) return Value(parse_float(token));
      return Value(parse_int(token, 0));
    } catch (const ValueError&) {
      fail(start, "invalid number " + repr_text(token));
    }
  }

  Value texts() { return Value(joined_texts()); }

  // One text literal or several adjacent ones, joined.
  std::string joined_texts() {
    std::string out;
    // Runs at least once: callers have made sure that a text starts here. Blanks include comments
    // and line breaks, so texts on separate lines join too.
    do {
      text_literal(out);
      skip_blanks();
    } while (text_starts_here());
    return out;
  }

  bool text_starts_here() const {
    std::size_t p = pos_;
    while (p < text_.size() && p < pos_ + 2 && std::isalpha(static_cast<unsigned char>(text_[p]))) ++p;
    return p < text_.size() && (text_[p] == '\'' || text_[p] == '"');
  }

  void text_literal(std::string& out) {
    std::size_t start = pos_;
    bool raw = false;
    while (text_[pos_] != '\'' && text_[pos_] != '"') {
      char p = static_cast<char>(text_[pos_] | 0x20);
      if (p == 'b') fail(start, "byte texts are not supported");
      if (p == 'f') fail(start, "template texts are not literals");
      if (p != 'r' && p != 'u') fail(start, repr_text(name_here()) + " is a name, not a literal");
      raw = raw || p == 'r';
      ++pos_;
    }
    if (pos_ - start == 2) fail(start, "invalid text prefix");
    char quote = text_[pos_];
    bool triple = peek(1) == quote && peek(2) == quote;
    pos_ += triple ? 3 : 1;
    for (;;) {
      if (at_end()) fail(start, "unterminated text literal");
      char c = text_[pos_];
      if (c == quote && (!triple || (peek(1) == quote && peek(2) == quote))) {
        pos_ += triple ? 3 : 1;
        return;
      }
      if (!triple && (c == '\n' || c == '\r')) fail(start, "unterminated text literal");
      // Bytes are copied one by one. Parts of a multi-byte UTF-8 character cannot be mistaken for
      // a quote or backslash, as they all have the high bit set.
      if (c != '\\') {
        out += c;
        ++pos_;
      } else if (raw) {
        // A backslash keeps the next character from ending the text, and both stay.
        out += c;
        ++pos_;
        if (!at_end()) out += text_[pos_++];
      } else {
        escape(out);
      }
    }
  }

  // The escape at the backslash under pos_.
  void escape(std::string& out) {
    std::size_t at = pos_++;
    if (at_end()) return;
    char c = text_[pos_++];
    switch (c) {
      case '\n':
        return;
      case '\r':
        if (peek() == '\n') ++pos_;
        return;
      case '\\':
      case '\'':
      case '"':
        out += c;
        return;
      case 'a':
        out += '\a';
        return;
      case 'b':
        out += '\b';
        return;
      case 'f':
        out += '\f';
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
      case 'v':
        out += '\v';
        return;
      case 'x':
        return code_point(out, at, 2);
      case 'u':
        return code_point(out, at, 4);
      case 'U':
        return code_point(out, at, 8);
      default:
        break;
    }
    // At most three octal digits: '\101' is 1*64 + 0*8 + 1 = 65, an A, and '\777' is 511, written
    // as two bytes. In '\08' the 8 ends the number and follows as itself.
    if (c >= '0' && c <= '7') {
      char32_t cp = static_cast<char32_t>(c - '0');
      for (int k = 0; k < 2 && peek() >= '0' && peek() <= '7'; ++k)
        cp = cp * 8 + static_cast<char32_t>(text_[pos_++] - '0');
      unicode::append_utf8(out, cp);
      return;
    }
    out += '\\';
    --pos_;  // the character after the backslash is read as itself
  }

  void code_point(std::string& out, std::size_t at, int digits) {
    char32_t cp = 0;
    for (int k = 0; k < digits; ++k) {
      // The end of the text gives '\0', which is no hex digit, so short escapes fail here too.
      // text_[at + 1] is the letter x, u or U.
      if (!is_hex_digit(peek())) fail(at, "truncated \\" + std::string(1, text_[at + 1]) + " escape");
      cp = cp * 16 + static_cast<char32_t>(hex_value(text_[pos_++]));
    }
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) fail(at, "escape names no storable character");
    unicode::append_utf8(out, cp);
  }

  // A view, not a copy: the caller's text has to outlive the reader.
  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t name_at_ = 0;
  int depth_ = 0;
};

}  // namespace

Value literal_eval(std::string_view text) {
  return Reader(text).whole_literal();
}

CallArguments parse_call_arguments(std::string_view text) {
  return Reader(text).call_arguments();
}

TextLiteral read_text_literal(std::string_view text, std::size_t start) {
  return Reader(text).text_at(start);
}

}  // namespace dyn
