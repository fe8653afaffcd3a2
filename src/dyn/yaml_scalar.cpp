/*
 * Decides which type an unquoted scalar stands for and builds values from scalar text.
 * resolve_plain picks candidates by the first character and then runs matchers that have to
 * consume the whole text; what fits none of them is a string. The construct functions take nothing
 * over from the resolver but parse the text again, and they accept more than it does, such as
 * other letter cases. Timestamps share one scanner for both jobs. The dumper also calls
 * resolve_plain to see whether a text can go unquoted, so a changed pattern alters reading and
 * writing alike.
 */
#include "dyn/yaml_scalar.hpp"

#include <limits>
#include <string>
#include <vector>

#include "dyn/datetime.hpp"
#include "dyn/errors.hpp"
#include "dyn/numtext.hpp"
#include "dyn/unicode.hpp"

namespace dyn::yaml::detail {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// A cursor over a scalar for the resolver's patterns; every step either consumes or leaves the
// position alone.
class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}
  bool done() const { return i_ == s_.size(); }
  std::size_t pos() const { return i_; }
  // Past the end this gives '\0', which lets the matchers look ahead without checking the length.
  char peek(std::size_t ahead = 0) const { return i_ + ahead < s_.size() ? s_[i_ + ahead] : '\0'; }
  bool eat(char c) {
    // done() is tested as well because peek() gives '\0' at the end, which would otherwise match a
    // '\0' asked for.
    if (peek() != c || done()) return false;
    ++i_;
    return true;
  }
  void sign() {
    if (peek() == '-' || peek() == '+') ++i_;
  }
  // Consumes characters while `pred` holds; returns how many.
  template <class Pred>
  std::size_t run(Pred pred) {
    std::size_t start = i_;
    while (i_ < s_.size() && pred(s_[i_])) ++i_;
    return i_ - start;
  }
  std::size_t digits() { return run(is_digit); }
  std::size_t digits_or_underscores() {
    return run([](char c) { return is_digit(c) || c == '_'; });
  }
  // `(?::[0-5]?[0-9])+`: the base-60 parts after the first.
  bool sexagesimal_parts() {
    std::size_t parts = 0;
    while (peek() == ':' && is_digit(peek(1))) {
      i_ += 2;
      // A second digit is taken only after 0 to 5. In "1:75" the part stops after the 7, the 5 is
      // left over and the text is no number; "1:30" is consumed whole.
      if (s_[i_ - 1] <= '5' && is_digit(peek())) ++i_;
      ++parts;
    }
    return parts > 0;
  }
  // `(?:[eE][-+][0-9]+)?`
  void optional_exponent() {
    // Consumes nothing unless a sign and a digit follow the letter. "1.5e3" therefore keeps its
    // "e3", fails the done() test and stays a string, while "1.5e+3" is a float.
    if ((peek() == 'e' || peek() == 'E') && (peek(1) == '-' || peek(1) == '+') && is_digit(peek(2))) {
      i_ += 2;
      digits();
    }
  }
  std::string_view rest() const { return s_.substr(i_); }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

bool is_bool_word(std::string_view s) {
  static constexpr std::string_view words[] = {"yes",  "Yes",  "YES",  "no",    "No",    "NO",
                                               "true", "True", "TRUE", "false", "False", "FALSE",
                                               "on",   "On",   "ON",   "off",   "Off",   "OFF"};
  for (auto w : words)
    if (s == w) return true;
  return false;
}

bool is_null_word(std::string_view s) {
  return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

// Every form accepted here has a point and none in matches_int does, so no text fits both.
bool matches_float(std::string_view s) {
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return true;
  Cursor c(s);
  if (c.peek() == '.' && is_digit(c.peek(1))) {  // .5, .5e+3 (no sign allowed here)
    c.eat('.');
    c.digits_or_underscores();
    c.optional_exponent();
    return c.done();
  }
  c.sign();
  if (c.rest() == ".inf" || c.rest() == ".Inf" || c.rest() == ".INF") return true;
  if (!is_digit(c.peek())) return false;
  c.digits_or_underscores();
  if (c.eat('.')) {  // 1.5, 1., 1.0e+3
    c.digits_or_underscores();
    c.optional_exponent();
    return c.done();
  }
  if (!c.sexagesimal_parts() || !c.eat('.')) return false;  // 1:30.5
  c.digits_or_underscores();
  return c.done();
}

bool matches_int(std::string_view s) {
  Cursor c(s);
  c.sign();
  // After a leading 0 only the binary, hexadecimal and octal forms are left: "010" matches, "08"
  // does not and ends up as a string.
  if (c.eat('0')) {
    if (c.done()) return true;
    if (c.eat('b')) return c.run([](char ch) { return ch == '0' || ch == '1' || ch == '_'; }) > 0 && c.done();
    if (c.eat('x'))
      return c.run([](char ch) { return std::isxdigit(static_cast<unsigned char>(ch)) || ch == '_'; }) > 0 &&
             c.done();
    return c.run([](char ch) { return (ch >= '0' && ch <= '7') || ch == '_'; }) > 0 && c.done();
  }
  if (!is_digit(c.peek())) return false;
  c.digits_or_underscores();
  if (c.done()) return true;
  return c.sexagesimal_parts() && c.done();
}

struct Stamp {
  int year = 0, month = 0, day = 0;
  bool has_time = false;
  DateTime::Time time;
  std::optional<int> offset;
};

// Expects digits only, and few of them: the callers pass at most six, so the int cannot overflow.
int number(std::string_view digits) {
  int v = 0;
  for (char ch : digits) v = v * 10 + (ch - '0');
  return v;
}

// Reads `count_min..count_max` digits as a number; -1 when there are too few.
int read_number(Cursor& c, std::string_view s, std::size_t count_min, std::size_t count_max) {
  std::size_t start = c.pos();
  std::size_t n =
      c.run([&, taken = std::size_t{0}](char ch) mutable { return is_digit(ch) && taken++ < count_max; });
  return n < count_min ? -1 : number(s.substr(start, n));
}

bool read_offset(Cursor& c, std::string_view s, Stamp& st) {
  c.run([](char ch) { return ch == ' ' || ch == '\t'; });
  if (c.eat('Z')) {
    st.offset = 0;
    return true;
  }
  char sign = c.peek();
  if (sign != '-' && sign != '+') return false;
  c.sign();
  int hours = read_number(c, s, 1, 2);
  if (hours < 0) return false;
  int minutes = 0;
  if (c.peek() == ':' && is_digit(c.peek(1))) {
    c.eat(':');
    minutes = read_number(c, s, 2, 2);
    if (minutes < 0) return false;
  }
  // In seconds: "+05:30" gives 5 * 3600 + 30 * 60 = 19800, and "-05:30" gives -19800.
  int offset = hours * 3600 + minutes * 60;
  st.offset = sign == '-' ? -offset : offset;
  return true;
}

bool read_time(Cursor& c, std::string_view s, Stamp& st) {
  if (!c.eat('T') && !c.eat('t') && c.run([](char ch) { return ch == ' ' || ch == '\t'; }) == 0) return false;
  st.has_time = true;
  st.time.hour = read_number(c, s, 1, 2);
  if (st.time.hour < 0 || !c.eat(':')) return false;
  st.time.minute = read_number(c, s, 2, 2);
  if (st.time.minute < 0 || !c.eat(':')) return false;
  st.time.second = read_number(c, s, 2, 2);
  if (st.time.second < 0) return false;
  if (c.eat('.')) {
    std::size_t start = c.pos();
    // All digits are consumed, but only six are kept, and shorter fractions are filled up: ".5"
    // becomes 500000 microseconds, ".1234567" becomes 123456.
    std::string fraction(s.substr(start, c.digits()).substr(0, 6));
    fraction.resize(6, '0');
    st.time.microsecond = number(fraction);
  }
  // Without a zone the offset stays empty, which is different from the 0 that "Z" gives.
  if (c.done()) return true;
  return read_offset(c, s, st) && c.done();
}

// The timestamp forms: `YYYY-MM-DD`, or a date with one- or two-digit month and day followed by a
// time (`T`, `t` or blanks between), an optional fraction and an optional zone. The resolver asks
// for two-digit month and day in the date-only form; the constructor does not.
std::optional<Stamp> scan_timestamp(std::string_view s, bool resolving) {
  // Only the number of digits is checked, not the range: "2020-13-01" scans, and the 13 is handed
  // on to Date::make.
  Cursor c(s);
  Stamp st;
  st.year = read_number(c, s, 4, 4);
  if (st.year < 0 || !c.eat('-')) return std::nullopt;
  std::size_t mark = c.pos();
  st.month = read_number(c, s, 1, 2);
  if (st.month < 0 || !c.eat('-')) return std::nullopt;
  // Three characters since the mark: two digits and the '-' just consumed. The day below has no
  // separator after it, so there the count is 2.
  bool two_digit_month = c.pos() - mark == 3;
  mark = c.pos();
  st.day = read_number(c, s, 1, 2);
  if (st.day < 0) return std::nullopt;
  if (c.done()) {
    bool two_digit_day = c.pos() - mark == 2;
    if (resolving && !(two_digit_month && two_digit_day)) return std::nullopt;
    return st;
  }
  if (!read_time(c, s, st)) return std::nullopt;
  return st;
}

std::string without_underscores(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text)
    if (ch != '_') out += ch;
  return out;
}

// Splits off the sign as the language's constructors do; an empty text fails like its indexing.
int take_sign(std::string_view& s) {
  if (s.empty()) throw IndexError("string index out of range");
  int sign = s[0] == '-' ? -1 : 1;
  if (s[0] == '-' || s[0] == '+') s.remove_prefix(1);
  return sign;
}

// Plain decimal digits that fit in 64 bits: the common case, read without the general parser.
std::optional<Int> small_decimal(std::string_view s) {
  // 18 digits always fit, as the largest is below 10^18; longer texts go to the general parser.
  if (s.empty() || s.size() > 18) return std::nullopt;
  Int v = 0;
  for (char ch : s) {
    if (!is_digit(ch)) return std::nullopt;
    v = v * 10 + (ch - '0');
  }
  return v;
}

// The parts of a base-60 number, lowest first (the order in which the language adds them up).
std::vector<std::string_view> base60_parts_lowest_first(std::string_view s) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    std::size_t colon = s.find(':', start);
    // For the last part colon is npos, and npos - start is still at least as long as what is left,
    // so substr takes the rest.
    parts.push_back(s.substr(start, colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return {parts.rbegin(), parts.rend()};
}

}  // namespace

// An empty text is null, and "<<" and "=" have tags of their own, so the dumper has to quote
// strings with these contents. The first character rules out most texts before a matcher runs.
Tag resolve_plain(std::string_view s) {
  if (s.empty()) return Tag::Null;
  switch (s[0]) {
    case 'y':
    case 'Y':
    case 't':
    case 'T':
    case 'f':
    case 'F':
    case 'o':
    case 'O':
      return is_bool_word(s) ? Tag::Bool : Tag::Str;
    case 'n':
    case 'N':
      return is_bool_word(s) ? Tag::Bool : is_null_word(s) ? Tag::Null : Tag::Str;
    case '~':
      return s.size() == 1 ? Tag::Null : Tag::Str;
    case '<':
      return s == "<<" ? Tag::Merge : Tag::Str;
    case '=':
      return s.size() == 1 ? Tag::Value : Tag::Str;
    case '-':
    case '+':
    case '.':
      return matches_float(s) ? Tag::Float : matches_int(s) ? Tag::Int : Tag::Str;
    default:
      if (!is_digit(s[0])) return Tag::Str;
      if (matches_float(s)) return Tag::Float;
      if (matches_int(s)) return Tag::Int;
      return scan_timestamp(s, true) ? Tag::Timestamp : Tag::Str;
  }
}

Value construct_int(std::string_view text) {
  // A leading 0 is kept from the fast path because it marks another base: "010" is 8, not 10. The
  // single digit "0" may pass.
  if (auto v = small_decimal(text); v && (text.size() == 1 || text[0] != '0')) return *v;
  std::string cleaned = without_underscores(text);
  std::string_view s = cleaned;
  int sign = take_sign(s);
  if (s == "0") return 0;
  // Catches a text that was nothing but a sign, before s[0] is read below.
  if (s.empty()) throw IndexError("string index out of range");
  if (s.starts_with("0b")) return sign * parse_int(s.substr(2), 2);
  if (s.starts_with("0x")) return sign * parse_int(s.substr(2), 16);
  if (s[0] == '0') return sign * parse_int(s, 8);
  if (s.find(':') == std::string_view::npos) return sign * parse_int(s);
  Int value = 0, base = 1;
  // "1:30" is added up as 30 * 1 + 1 * 60 = 90; the sign is applied to the whole sum at the end.
  for (auto part : base60_parts_lowest_first(s)) {
    value += parse_int(part) * base;
    base *= 60;
  }
  return sign * value;
}

Value construct_float(std::string_view text) {
  // Lowering the case lets one comparison each cover .inf, .Inf and .INF, and the same for .nan.
  std::string cleaned = unicode::lower(without_underscores(text));
  std::string_view s = cleaned;
  int sign = take_sign(s);
  if (s == ".inf") return sign * std::numeric_limits<double>::infinity();
  if (s == ".nan") return std::numeric_limits<double>::quiet_NaN();
  if (s.find(':') == std::string_view::npos) return sign * parse_float(s);
  double value = 0.0;
  double base = 1;
  // "1:30.5" gives 30.5 + 1 * 60 = 90.5. Starting from the lowest part fixes the order of the
  // additions, on which rounding can depend.
  for (auto part : base60_parts_lowest_first(s)) {
    value += parse_float(part) * base;
    base *= 60;
  }
  return sign * value;
}

// Any mix of cases is accepted, "tRUE" included, although the resolver knows only the listed
// spellings. Another word raises KeyError with its lower-case form.
Value construct_bool(std::string_view text) {
  std::string word = unicode::lower(text);
  if (word == "yes" || word == "true" || word == "on") return true;
  if (word == "no" || word == "false" || word == "off") return false;
  throw KeyError(Value(word));
}

// Scans without the two-digit rule, so "2020-1-1" gives a date here though the resolver takes it
// for a string. A text in none of the forms gives nullopt and leaves the error to the caller.
std::optional<Value> construct_timestamp(std::string_view text) {
  auto st = scan_timestamp(text, false);
  if (!st) return std::nullopt;
  if (!st->has_time) return Value(Date::make(st->year, st->month, st->day));
  return Value(DateTime::make(st->year, st->month, st->day, st->time, st->offset));
}

}  // namespace dyn::yaml::detail
