/*
 * Converts doubles and 128-bit integers to text and back. Going out, format_float_into has Digits
 * reduce the magnitude to a digit string and a decimal point position, chooses between plain and
 * exponent form, and lays the digits out with append_positioned. Coming in, NumberText maps the
 * text to ASCII, and read_int or read_float parses it, reporting through flags. The public
 * functions turn those flags into exceptions that quote the caller's text, not the mapped one. No
 * state is shared between calls.
 */
#include "dyn/numtext.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

#include "dyn/errors.hpp"
#include "dyn/text.hpp"
#include "dyn/unicode.hpp"

namespace dyn {

namespace {

using UInt = unsigned __int128;

// --- Float to text -----------------------------------------------------------------------------

// Decimal digits of a finite value without sign, point or exponent: value = 0.DIGITS * 10^decpt.
// Trailing zeros are removed; zero is "0" with decpt 1, and a value that rounds to nothing in
// fixed notation has no digits and decpt -precision.
class Digits {
 public:
  // The view points into this object's own buffers, so the Digits object must outlive it.
  std::string_view digits() const { return {data_, len_}; }
  int decpt() const { return decpt_; }

  // Shortest digits that read back as the same value.
  void shortest(double a) {
    if (a == 0) return set_zero();
    // At most 17 digits, a point and an exponent such as "e-308" come out, which fits small_.
    auto r = std::to_chars(small_, small_ + sizeof small_, a, std::chars_format::scientific);
    from_scientific(small_, r.ptr);
  }
  // `n` (at least 1) significant digits, correctly rounded.
  void significant(double a, int n) {
    if (a == 0) return set_zero();
    // to_chars counts digits after the point, hence n - 1. The 8 spare bytes cover the point and
    // an exponent of up to five characters.
    char* end = convert(a, std::chars_format::scientific, n - 1, static_cast<std::size_t>(n) + 8);
    from_scientific(buf(), end);
  }
  // `n` digits after the decimal point, correctly rounded.
  void fixed(double a, int n) {
    // Zero is answered apart because from_fixed would strip its digits and leave the form meant
    // for a value rounded to nothing.
    if (a == 0) return set_zero();
    // The largest double has 309 digits before the point, so 320 covers them and the point.
    char* end = convert(a, std::chars_format::fixed, n, static_cast<std::size_t>(n) + 320);
    from_fixed(buf(), end, n);
  }

 private:
  void set_zero() {
    small_[0] = '0';
    data_ = small_;
    len_ = 1;
    decpt_ = 1;
  }
  char* buf() { return big_.empty() ? small_ : big_.data(); }
  char* convert(double a, std::chars_format fmt, int precision, std::size_t size) {
    // The resize must come before buf(), which picks big_ as soon as it is not empty.
    if (size > sizeof small_) big_.resize(size);
    char* b = buf();
    return std::to_chars(b, b + size, a, fmt, precision).ptr;
  }
  // "d.ddde±XX" to digits, packed in place.
  void from_scientific(char* b, char* end) {
    // For 150 to four significant digits the text is "1.500e+02": the digits pack to "1500", are
    // stripped to "15", and decpt is 2 + 1 = 3, as 0.15 * 10^3 = 150.
    char* e = b;
    while (*e != 'e') ++e;
    int exp = 0;
    // from_chars accepts a minus sign but not a plus, so a plus is stepped over.
    std::from_chars(e + 1 + (e[1] == '+'), end, exp);
    char* w = b + 1;
    for (char* p = b + 2; p < e; ++p) *w++ = *p;  // over the point (absent for one digit)
    while (w > b + 1 && w[-1] == '0') --w;
    data_ = b;
    len_ = static_cast<std::size_t>(w - b);
    decpt_ = exp + 1;
  }
  // "iii.fff" to digits, packed in place.
  void from_fixed(char* b, char* end, int n) {
    // For 0.05 with n = 2 the text is "0.05", packed to "005" with one integer digit. Stripping
    // two leading zeros takes that count to -1, giving "5" with decpt -1, as 0.5 * 10^-1 = 0.05.
    char* w = b;
    int int_digits = 0;
    for (char* p = b; p < end; ++p) {
      if (*p == '.') continue;
      *w++ = *p;
      if (p < end - n || n == 0) ++int_digits;
    }
    char* first = b;
    while (first < w && *first == '0') ++first, --int_digits;
    while (w > first && w[-1] == '0') --w;
    data_ = first;
    len_ = static_cast<std::size_t>(w - first);
    // With no digits left, decpt -n still makes append_positioned write all the zeros: 0.001 with
    // n = 2 becomes "0.00".
    decpt_ = len_ == 0 ? -n : int_digits;
  }

  char small_[40];
  std::string big_;
  const char* data_ = small_;
  std::size_t len_ = 0;
  int decpt_ = 0;
};

// A negative count writes nothing, so callers can pass plain differences of positions.
void append_zeros(std::string& out, std::ptrdiff_t n) {
  if (n > 0) out.append(static_cast<std::size_t>(n), '0');
}

void append_exponent(std::string& out, char e, int exp) {
  out.push_back(e);
  out.push_back(exp < 0 ? '-' : '+');
  // The exponent has at least two digits: 5 gives "+05" and 300 gives "+300".
  unsigned u = static_cast<unsigned>(exp < 0 ? -exp : exp);
  if (u < 10) out.push_back('0');
  char b[8];
  auto r = std::to_chars(b, b + sizeof b, u);
  out.append(b, r.ptr);
}

// Writes `digits` (value 0.DIGITS * 10^decpt) from virtual position `start` to `end`, zero-padded
// on both sides, with the decimal point after position `decpt`.
void append_positioned(std::string& out, std::string_view digits, std::ptrdiff_t decpt, std::ptrdiff_t start,
                       std::ptrdiff_t end) {
  auto len = static_cast<std::ptrdiff_t>(digits.size());
  // Exactly one of the three places below writes the point: before the digits (decpt <= 0), within
  // or right after them, or beyond them after padding. "5" with decpt -1 and start -2 gives
  // "0.05"; "15" with decpt 4 and end 5 gives "1500.0". A trailing point is left for the caller to
  // remove.
  if (decpt <= 0) {
    append_zeros(out, decpt - start);
    out.push_back('.');
    append_zeros(out, -decpt);
  } else {
    append_zeros(out, -start);
  }
  if (decpt > 0 && decpt <= len) {
    out.append(digits.substr(0, static_cast<std::size_t>(decpt)));
    out.push_back('.');
    out.append(digits.substr(static_cast<std::size_t>(decpt)));
  } else {
    out.append(digits);
  }
  if (len < decpt) {
    append_zeros(out, decpt - len);
    out.push_back('.');
    append_zeros(out, end - decpt);
  } else {
    append_zeros(out, end - len);
  }
}

bool all_zero(std::string_view digits) {
  // Zero arrives in two forms: "0" for an exact zero, and no digits for a value that fixed()
  // rounded away.
  return digits.empty() || digits == "0";
}

void append_special(std::string& out, double f, bool upper) {
  if (std::isnan(f)) {
    out += upper ? "NAN" : "nan";  // the sign of a NaN is never shown
    return;
  }
  if (f < 0) out.push_back('-');
  out += upper ? "INF" : "inf";
}

// --- Integer to text ---------------------------------------------------------------------------

// Writes the decimal digits of `u` backwards ending at `end`; returns the first digit.
char* decimal_digits(UInt u, char* end) {
  // The largest power of ten that fits 64 bits, so that digits are split off with 64-bit
  // arithmetic.
  constexpr std::uint64_t kChunk = 10'000'000'000'000'000'000ULL;  // 10^19
  while (u > std::numeric_limits<std::uint64_t>::max()) {
    auto low = static_cast<std::uint64_t>(u % kChunk);
    u /= kChunk;
    // Writes all 19 digits, zeros included, because higher digits still follow: 2 * 10^19 leaves a
    // low part of 0, which must become nineteen zeros after the 2.
    for (int k = 0; k < 19; ++k, low /= 10) *--end = static_cast<char>('0' + low % 10);
  }
  auto v = static_cast<std::uint64_t>(u);
  // Runs at least once, so zero is written as "0".
  do {
    *--end = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  return end;
}

// --- Text to numbers ---------------------------------------------------------------------------

// The text as the number readers see it: ASCII as itself, other white space as ' ', decimal
// digits of any script as ASCII digits, and anything else as a character no reader accepts.
// ASCII input is used in place.
class NumberText {
 public:
  explicit NumberText(std::string_view text) {
    bool ascii = true;
    for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
      // The view borrows the caller's text here, so that text must outlive this object.
      view_ = text;
      return;
    }
    for (std::size_t pos = 0; pos < text.size();) {
      char32_t cp = unicode::decode_next(text, pos);
      int d = unicode::decimal_value(cp);
      if (cp < 0x80)
        own_.push_back(static_cast<char>(cp));
      else if (unicode::is_space(cp))
        own_.push_back(' ');
      else
        own_.push_back(d >= 0 ? static_cast<char>('0' + d) : '\x7f');
    }
    // Set after the loop because growing own_ may move its characters.
    view_ = own_;
  }
  std::string_view view() const { return view_; }

 private:
  std::string own_;
  std::string_view view_;
};

// The readers skip only ASCII white space; other white space was turned into ' ' before.
bool is_space_char(char c) {
  // The range from '\t' to '\r' is tab, line feed, vertical tab, form feed and carriage return.
  return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space_char(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space_char(s.back())) s.remove_suffix(1);
  return s;
}

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // Larger than the highest base, 36, so it ends the digit scan in read_digits.
  return 99;
}

// Repr of the text as error messages show it: cut after 200 characters.
std::string shown_text(std::string_view text) {
  std::string r = repr_text(text);
  std::size_t n = 0, pos = 0;
  // Counts characters rather than bytes, so the cut does not split a UTF-8 sequence. The opening
  // quote counts too, and a cut text loses its closing quote.
  while (pos < r.size() && n < 200) {
    unicode::decode_next(r, pos);
    ++n;
  }
  r.resize(pos);
  return r;
}

[[noreturn]] void bad_int(std::string_view text, int base) {
  throw ValueError("invalid literal for int() with base " + std::to_string(base) + ": " + shown_text(text));
}

int prefix_base(char c) {
  switch (c) {
    case 'x':
    case 'X':
      return 16;
    case 'o':
    case 'O':
      return 8;
    case 'b':
    case 'B':
      return 2;
    default:
      // read_int takes 0 to mean that no base prefix follows the leading zero.
      return 0;
  }
}

struct IntSyntax {
  UInt magnitude = 0;
  bool negative = false;
  // Kept apart from `valid` so that a number that is too long is still checked to its end, and bad
  // syntax is reported ahead of the overflow.
  bool overflow = false;
  bool valid = false;
};

// Digits with single underscores between them, in `base`; stops at the first other character.
void read_digits(std::string_view& s, int base, IntSyntax& r, UInt limit) {
  bool any = false, after_underscore = false;
  while (!s.empty()) {
    char c = s.front();
    if (c == '_') {
      // Leaves `valid` false: an underscore may not come first or follow another one.
      if (!any || after_underscore) return;
      after_underscore = true;
    } else {
      int d = digit_value(c);
      if (d >= base) break;
      auto ud = static_cast<UInt>(d);
      // Tests magnitude * base + d > limit without computing a product that could wrap. With a
      // limit of 127 in base 10 and magnitude 12, digit 7 passes (120 / 10 = 12) and digit 8
      // overflows (119 / 10 = 11).
      if (r.magnitude > (limit - ud) / static_cast<UInt>(base)) r.overflow = true;
      if (!r.overflow) r.magnitude = r.magnitude * static_cast<UInt>(base) + ud;
      any = true;
      after_underscore = false;
    }
    s.remove_prefix(1);
  }
  r.valid = any && !after_underscore;
}

IntSyntax read_int(std::string_view s, int base) {
  IntSyntax r;
  s = trim(s);
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    r.negative = s.front() == '-';
    s.remove_prefix(1);
  }
  bool old_octal = false;
  if (base == 0) {
    // "0x1f" selects 16, while "12" and a lone "0" select 10. A zero followed by anything but a
    // prefix letter, as in "012", yields 0 and is marked old_octal.
    base = s.size() >= 2 && s[0] == '0' ? prefix_base(s[1]) : 10;
    old_octal = base == 0;
    if (old_octal) base = 10;
  }
  // A prefix is also accepted when it agrees with an explicit base. In base 16, "0b1" has no
  // matching prefix and reads as the digits 0, b, 1, which is 177.
  if (s.size() >= 2 && s[0] == '0' && prefix_base(s[1]) == base) {
    s.remove_prefix(2);
    // One underscore may follow the prefix, as in "0x_1f"; a second one is refused by read_digits.
    if (!s.empty() && s.front() == '_') s.remove_prefix(1);
  }
  // Two's complement reaches one further on the negative side: -2^127 is in range, 2^127 is not.
  UInt limit = r.negative ? UInt(1) << 127 : (UInt(1) << 127) - 1;
  read_digits(s, base, r, limit);
  // Leftover characters make the text invalid. After a leading zero in base 0 just a zero value
  // passes: "00" is accepted, "012" is not.
  r.valid = r.valid && s.empty() && !(old_octal && (r.magnitude != 0 || r.overflow));
  return r;
}

// Removes underscores, each of which must stand between two digits.
bool drop_underscores(std::string_view s, std::string& out) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '_') {
      out.push_back(s[i]);
      continue;
    }
    // "1_000" passes; "1_.5", "_1" and "1__0" do not. On failure `out` is left partly filled.
    if (i == 0 || i + 1 == s.size() || !digit(s[i - 1]) || !digit(s[i + 1])) return false;
  }
  return true;
}

bool equals_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // `b` must be lower-case letters: setting bit 0x20 folds an upper-case letter to its lower-case
  // form.
  for (std::size_t i = 0; i < a.size(); ++i)
    if ((a[i] | 0x20) != b[i]) return false;
  return true;
}

// Length of a decimal number at the start of `s` (digits, point, digits, exponent), 0 when none.
std::size_t decimal_length(std::string_view s) {
  auto digits = [&](std::size_t i) {
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i;
  };
  std::size_t i = digits(0);
  bool any = i > 0;
  if (i < s.size() && s[i] == '.') {
    std::size_t j = digits(i + 1);
    any = any || j > i + 1;
    i = j;
  }
  // "12." and ".5" count as numbers; a lone "." does not.
  if (!any) return 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    std::size_t k = digits(j);
    // An exponent without digits is left out of the length, so "1e" measures 1 and read_float
    // refuses it as not fully consumed.
    if (k > j) i = k;
  }
  return i;
}

// The magnitude class of a decimal number that does not fit a double: true when too large.
bool overflows(std::string_view s) {
  long long pos = 0;  // decimal exponent of the first significant digit, before the exponent part
  std::size_t i = 0;
  bool seen = false, in_fraction = false;
  // Just the sign of the final sum matters, since numbers out of range lie hundreds of powers of
  // ten away from 1. "123.4e400" gives 2 + 400, too large; "0.001e-400" gives -2 - 400, too small.
  for (; i < s.size() && s[i] != 'e' && s[i] != 'E'; ++i) {
    if (s[i] == '.') {
      in_fraction = true;
    } else if (!seen && s[i] != '0') {
      seen = true;
    } else if (!seen && in_fraction) {
      --pos;
    } else if (seen && !in_fraction) {
      ++pos;
    }
  }
  long long exp = 0;
  if (i < s.size()) {
    // Reading s[i + 1] relies on decimal_length having accepted the text, which guarantees a digit
    // after the 'e' and its sign.
    bool neg = s[i + 1] == '-';
    // The exponent is capped at 10^9 so that a very long one cannot overflow the sum.
    for (std::size_t j = i + 1 + (s[i + 1] == '+' || neg); j < s.size(); ++j)
      exp = std::min(exp * 10 + (s[j] - '0'), 1'000'000'000LL);
    if (neg) exp = -exp;
  }
  return pos + exp > 0;
}

double read_float(std::string_view s, bool& ok) {
  ok = false;
  bool negative = !s.empty() && s.front() == '-';
  std::string_view body = s;
  // from_chars does not accept a leading plus. With one sign removed, a second one as in "+-1"
  // fails the length check below.
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
  if (equals_nocase(body, "inf") || equals_nocase(body, "infinity")) {
    ok = true;
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  if (equals_nocase(body, "nan")) {
    ok = true;
    return negative ? -std::nan("") : std::nan("");
  }
  // from_chars would stop quietly at trailing characters, as in "1.5x", so the whole body is
  // checked first.
  if (body.empty() || decimal_length(body) != body.size()) return 0;
  double v = 0;
  auto r = std::from_chars(body.data(), body.data() + body.size(), v);
  // from_chars does not tell too large from too small: "1e400" becomes infinity and "1e-400" zero,
  // neither being an error.
  if (r.ec == std::errc::result_out_of_range) v = overflows(body) ? HUGE_VAL : 0.0;
  ok = true;
  // Negating at the end keeps the sign of zero, so "-0" reads as -0.0.
  return negative ? -v : v;
}

}  // namespace

void format_float_into(std::string& out, double f, char code, int precision, FloatStyle style) {
  bool upper = code >= 'A' && code <= 'Z';
  if (upper) code = static_cast<char>(code + 32);
  if (!std::isfinite(f)) return append_special(out, f, upper);
  Digits d;
  double a = std::fabs(f);
  // For 'e' the precision counts digits after the point, so one more significant digit is asked
  // for; for 'g' it counts the significant digits themselves, with 0 taken as 1.
  if (code == 'r')
    d.shortest(a);
  else if (code == 'e')
    d.significant(a, precision + 1);
  else if (code == 'f')
    d.fixed(a, precision);
  else
    d.significant(a, precision == 0 ? 1 : precision);
  if (code == 'g' && precision == 0) precision = 1;

  std::string_view digits = d.digits();
  std::ptrdiff_t decpt = d.decpt();
  auto len = static_cast<std::ptrdiff_t>(digits.size());
  bool use_exp = code == 'e';
  // The position up to which zeros are padded: 2.5 as 'f' with precision 2 has digits "25" and
  // decpt 1, so end is 3 and the text "2.50".
  std::ptrdiff_t end = code == 'e' ? precision + 1 : code == 'f' ? decpt + precision : len;
  if (code == 'g') {
    // At precision 6, 100000 (decpt 6) stays plain and 1000000 (decpt 7) becomes "1e+06". With
    // add_dot_0 the switch comes one power earlier, so 100000 becomes "1e+05".
    use_exp = decpt <= -4 || decpt > (style.add_dot_0 ? precision - 1 : precision);
    if (style.alt) end = precision;
  } else if (code == 'r') {
    // 0.0001 has decpt -3 and stays plain, 0.00001 has -4 and does not; at the other end 1e16 has
    // decpt 17 and switches.
    use_exp = decpt <= -4 || decpt > 16;
  }
  int exp = 0;
  if (use_exp) {
    // The point moves to just after the first digit, and the exponent makes up the difference.
    exp = static_cast<int>(decpt - 1);
    decpt = 1;
  }
  // Starting one position before the point gives the "0" in "0.5".
  std::ptrdiff_t start = decpt <= 0 ? decpt - 1 : 0;
  // One position past the point forces the ".0" of "3.0"; exponent form gets none, hence "1e+16".
  std::ptrdiff_t min_end = !use_exp && style.add_dot_0 ? decpt + 1 : decpt;
  end = std::max({end, min_end, len});

  // signbit also sees the sign of -0.0. The no_neg_0 test looks at the rounded digits, so -0.001
  // with two decimals loses its sign too.
  if (std::signbit(f) && !(style.no_neg_0 && all_zero(digits))) out.push_back('-');
  std::size_t mark = out.size();
  append_positioned(out, digits, decpt, start, end);
  // Must run before the exponent is added, so that "1." becomes "1" and then "1e+16".
  if (out.size() > mark && out.back() == '.' && !style.alt) out.pop_back();
  if (use_exp) append_exponent(out, upper ? 'E' : 'e', exp);
}

void float_repr_into(std::string& out, double f) {
  format_float_into(out, f, 'r', 0, {.add_dot_0 = true});
}

std::string float_repr(double f) {
  std::string out;
  float_repr_into(out, f);
  return out;
}

void int_text_into(std::string& out, Int i) {
  // The longest result, -2^127, takes 39 digits and a sign.
  char buf[48];
  char* end = buf + sizeof buf;
  // Negated as unsigned because the positive counterpart of -2^127 does not fit Int.
  UInt u = i < 0 ? UInt(0) - static_cast<UInt>(i) : static_cast<UInt>(i);
  char* p = decimal_digits(u, end);
  if (i < 0) *--p = '-';
  out.append(p, end);
}

std::string int_text(Int i) {
  std::string out;
  int_text_into(out, i);
  return out;
}

Int parse_int(std::string_view text, int base) {
  if (base != 0 && (base < 2 || base > 36)) throw ValueError("int() base must be >= 2 and <= 36, or 0");
  NumberText normalized(text);
  IntSyntax r = read_int(normalized.view(), base);
  // Syntax is tested before range, so a long text with a stray character is a ValueError, not an
  // OverflowError.
  if (!r.valid) bad_int(text, base);
  if (r.overflow) throw OverflowError("int too big to convert");
  return r.negative ? static_cast<Int>(UInt(0) - r.magnitude) : static_cast<Int>(r.magnitude);
}

Int to_int(const Value& v) {
  if (v.is_int() || v.is_bool()) return v.as_int();
  if (v.is_str()) return parse_int(v.as_str());
  if (v.is_float()) {
    double f = v.as_float();
    if (std::isnan(f)) throw ValueError("cannot convert float NaN to integer");
    if (std::isinf(f)) throw OverflowError("cannot convert float infinity to integer");
    // Casting a double beyond the integer's range is undefined in C++, so NaN, infinities and
    // large values are turned away before the cast.
    if (std::fabs(f) >= 0x1p127) throw OverflowError("int too big to convert");
    return static_cast<Int>(std::trunc(f));
  }
  throw TypeError("int() argument must be a string, a bytes-like object or a real number, not '" +
                  type_name(v) + "'");
}

double parse_float(std::string_view text) {
  NumberText normalized(text);
  std::string_view s = normalized.view();
  // Declared out here because the view passed to read_float points into it.
  std::string cleaned;
  bool ok = false;
  double v = 0;
  // Text without underscores is read in place, with no copy.
  if (s.find('_') == std::string_view::npos) {
    v = read_float(trim(s), ok);
  } else if (drop_underscores(s, cleaned)) {
    v = read_float(trim(cleaned), ok);
  }
  // `ok` is still false when drop_underscores refused the text, so both failures end here. Unlike
  // parse_int's message, this one shows the text uncut.
  if (!ok) throw ValueError("could not convert string to float: " + repr_text(text));
  return v;
}

}  // namespace dyn
