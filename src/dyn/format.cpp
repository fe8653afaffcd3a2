// format() with the format specifier mini-language.
#include "dyn/format.hpp"

#include <algorithm>
#include <limits>

#include "dyn/errors.hpp"
#include "dyn/format_internal.hpp"
#include "dyn/numtext.hpp"
#include "dyn/text.hpp"
#include "dyn/unicode.hpp"

namespace dyn {

namespace format_detail {

// Turns a value and a format specifier into text. format() picks a formatter by the value's kind;
// for numbers and text that formatter has SpecParser read the specifier into a FormatSpec, then
// rejects options the kind does not take. Numbers are first rendered plainly, split into
// NumberParts and laid out by fill_number(), which measures the grouped digits before writing them
// so that the padding can be computed. Text is cut and padded directly. Widths count code points,
// not bytes, and a bad specifier ends in an exception.
char* magnitude_digits(Int i, unsigned base, char* end, bool upper) {
  const char* symbols = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  using UInt = unsigned __int128;
  // Negating in the unsigned type is defined even for the lowest Int, whose magnitude has no
  // signed counterpart.
  UInt u = i < 0 ? UInt(0) - static_cast<UInt>(i) : static_cast<UInt>(i);
  // The 128-bit division runs only while the value needs it. Dividing such a value by at most 16
  // leaves at least 2^60, so the loop below starts from a nonzero number and adds no leading zero.
  while (u > std::numeric_limits<std::uint64_t>::max()) {
    *--end = symbols[static_cast<unsigned>(u % base)];
    u /= base;
  }
  auto v = static_cast<std::uint64_t>(u);
  // The body runs before the test so that zero still yields the digit "0".
  do {
    *--end = symbols[v % base];
    v /= base;
  } while (v != 0);
  return end;
}

std::string hex_code(char32_t c) {
  // A 32-bit code has at most 8 hex digits, so 16 bytes are enough.
  char buf[16];
  char* end = buf + sizeof buf;
  return std::string(magnitude_digits(c, 16, end), end);
}

}  // namespace format_detail

namespace {

using format_detail::hex_code;

// How a code that is not ASCII-printable shows in messages ("'\x0'").
std::string shown_code(char32_t c) {
  if (c > 32 && c < 128) return std::string(1, static_cast<char>(c));
  return "\\x" + hex_code(c);
}

// A zero or negative count adds nothing, so callers need not clamp it. `n` counts code points: a
// fill outside ASCII is encoded once per column and takes more than `n` bytes.
void append_fill(std::string& out, char32_t fill, long long n) {
  if (n <= 0) return;
  if (fill < 0x80) {
    out.append(static_cast<std::size_t>(n), static_cast<char>(fill));
    return;
  }
  for (long long k = 0; k < n; ++k) unicode::append_utf8(out, fill);
}

// --- The format specifier mini-language --------------------------------------------------------------

struct FormatSpec {
  char32_t fill = ' ';
  char align = 0;
  char sign = 0;
  bool no_neg_0 = false;
  bool alt = false;
  // -1 stands for "not given", here and for the precision; a parsed 0 is a real value.
  long long width = -1;
  char grouping = 0;  // ',' or '_'
  long long precision = -1;
  // Stays 0 only where the caller's default is 0, which format_float() uses for "no type given".
  char32_t type = 0;
};

bool is_align(char c) {
  return c == '<' || c == '>' || c == '=' || c == '^';
}

// A cursor for a single parse() call: `pos_` and `align_given_` are not reset. It keeps a view and
// a reference, so the specifier and the value must outlive it. The value serves only to name its
// type in an error.
class SpecParser {
 public:
  SpecParser(std::string_view text, const Value& value) : s_(text), value_(value) {}

  // Reads the optional fields in their fixed order; whatever is out of place is left for
  // parse_type(), which rejects it. For example "*>+10,.2f" gives fill '*', align '>', sign '+',
  // width 10, grouping ',', precision 2 and type 'f'.
  FormatSpec parse(char32_t default_type, char default_align) {
    FormatSpec fspec;
    fspec.type = default_type;
    fspec.align = default_align;
    bool fill_given = parse_fill_align(fspec);
    if (accept('+') || accept('-') || accept(' ')) fspec.sign = s_[pos_ - 1];
    fspec.no_neg_0 = accept('z');
    fspec.alt = accept('#');
    // After an explicit fill the '0' is left to integer() as a leading digit, so "*<05" is width 5
    // filled with '*'. An explicit alignment is kept, as in "<05". Text defaults to '<' and so
    // keeps it too: "05" pads text with zeros on the right.
    if (!fill_given && accept('0')) {
      fspec.fill = '0';
      if (!align_given_ && default_align == '>') fspec.align = '=';
    }
    fspec.width = integer();
    parse_grouping(fspec);
    if (accept('.')) {
      fspec.precision = integer();
      if (fspec.precision < 0) throw ValueError("Format specifier missing precision");
    }
    parse_type(fspec);
    return fspec;
  }

 private:
  bool accept(char c) {
    if (pos_ < s_.size() && s_[pos_] == c) return ++pos_, true;
    return false;
  }

  // Returns whether a fill was given, not whether an alignment was. The character after the first
  // is tested first, so an alignment character can itself be the fill: "<>5" fills with '<' and
  // aligns right.
  bool parse_fill_align(FormatSpec& fspec) {
    if (s_.empty()) return false;
    std::size_t next = 0;
    char32_t first = unicode::decode_next(s_, next);
    if (next < s_.size() && is_align(s_[next])) {
      fspec.fill = first;
      fspec.align = s_[next];
      pos_ = next + 1;
      align_given_ = true;
      return true;
    }
    if (is_align(s_[0])) {
      fspec.align = s_[0];
      pos_ = 1;
      align_given_ = true;
    }
    return false;
  }

  // Decimal digits of any script; -1 when there are none.
  long long integer() {
    long long v = -1;
    while (pos_ < s_.size()) {
      std::size_t next = pos_;
      auto b = static_cast<unsigned char>(s_[pos_]);
      int d = b < 0x80 ? (b >= '0' && b <= '9' ? b - '0' : -1)
                       : unicode::decimal_value(unicode::decode_next(s_, next));
      // decode_next() has already moved `next` past a character outside ASCII; an ASCII byte is
      // stepped over here. `pos_` follows only once the digit is accepted, so the character that
      // ends the number stays for the next field.
      if (b < 0x80) ++next;
      if (d < 0) break;
      if (v < 0) v = 0;
      // Tested before multiplying, since signed overflow is undefined: v * 10 + d fits exactly
      // when v is at most (max - d) / 10.
      if (v > (std::numeric_limits<long long>::max() - d) / 10)
        throw ValueError("Too many decimal digits in format string");
      v = v * 10 + d;
      pos_ = next;
    }
    return v;
  }

  void parse_grouping(FormatSpec& fspec) {
    if (accept(',')) fspec.grouping = ',';
    if (accept('_')) {
      if (fspec.grouping) throw ValueError("Cannot specify both ',' and '_'.");
      fspec.grouping = '_';
    }
    // Without this test the ',' in "_," would reach parse_type() as a type code and give a
    // different message.
    if (pos_ < s_.size() && s_[pos_] == ',' && fspec.grouping == '_')
      throw ValueError("Cannot specify both ',' and '_'.");
  }

  void parse_type(FormatSpec& fspec) {
    if (pos_ < s_.size()) {
      std::size_t next = pos_;
      char32_t t = unicode::decode_next(s_, next);
      // The type is one code point and must end the specifier, so "5dd" fails here whatever the
      // value's kind.
      if (next != s_.size())
        throw ValueError("Invalid format specifier '" + std::string(s_) + "' for object of type '" +
                         type_name(value_) + "'");
      fspec.type = t;
    }
    if (!fspec.grouping) return;
    switch (fspec.type) {
      case 'd':
      case 'e':
      case 'f':
      case 'g':
      case 'E':
      case 'G':
      case '%':
      case 'F':
      case 0:
        return;
      case 'b':
      case 'o':
      case 'x':
      case 'X':
        // These bases take '_' but not ',', which falls through to the error.
        if (fspec.grouping == '_') return;
        [[fallthrough]];
      default:
        throw ValueError(std::string("Cannot specify '") + fspec.grouping + "' with '" +
                         shown_code(fspec.type) + "'.");
    }
  }

  std::string_view s_;
  const Value& value_;
  std::size_t pos_ = 0;
  bool align_given_ = false;
};

[[noreturn]] void unknown_code(char32_t type, const Value& v) {
  throw ValueError("Unknown format code '" + shown_code(type) + "' for object of type '" + type_name(v) +
                   "'");
}

// The parts of a formatted number: sign, prefix ("0x"), integer digits (grouped and zero padded),
// decimal point, remainder (fraction, exponent, "%", or a whole "inf" or character).
struct NumberParts {
  char sign = 0;  // '-' or 0
  std::string_view prefix;
  std::string_view digits;
  bool decimal = false;
  std::string_view remainder;
};

// Lays out the integer digits from the right: padded with zeros to `min_width` and separated
// every `group` digits (no separators when `group` is 0), the padding zeros included in the
// grouping. Calls `piece(separate, chars, zeros)` for each group, rightmost first.
template <class Piece>
void layout_groups(long long n_digits, long long min_width, int group, Piece piece) {
  long long remaining = n_digits;
  min_width = std::max(0LL, min_width);
  auto take = [&](long long len, bool separate) {
    long long chars = std::max(0LL, std::min(remaining, len));
    piece(separate, chars, std::max(0LL, len - remaining));
    remaining -= chars;
  };
  if (group == 0) return take(std::max({remaining, min_width, 1LL}), false);
  for (bool separate = false;; separate = true) {
    // The length is at least 1, so a piece is not empty even when only the separator's column was
    // left to fill. For 1234 with a minimum of 8 the result is "0,001,234", 9 wide, because a
    // number cannot begin with a separator.
    long long len = std::min<long long>(group, std::max({remaining, min_width, 1LL}));
    take(len, separate);
    min_width -= len;
    if (remaining <= 0 && min_width <= 0) return;
    // The separator before the next group uses one column of the minimum. For 1234 with a minimum
    // of 10 and groups of 3, the pieces are "234", "001" and "00", giving "00,001,234".
    min_width -= 1;
  }
}

// Measures what write_grouped() will write, so both must get the same arguments. Without digits,
// as for "inf", the length is 0 even when a minimum is set, and the ordinary fill does the
// padding.
long long grouped_length(std::string_view digits, long long min_width, int group) {
  if (digits.empty()) return 0;
  long long n = 0;
  layout_groups(static_cast<long long>(digits.size()), min_width, group,
                [&](bool separate, long long chars, long long zeros) { n += separate + chars + zeros; });
  return n;
}

// Writes the grouped digits backwards, ending at `end`.
void write_grouped(char* end, std::string_view digits, long long min_width, int group, char sep) {
  if (digits.empty()) return;
  const char* next = digits.data() + digits.size();
  layout_groups(static_cast<long long>(digits.size()), min_width, group,
                [&](bool separate, long long chars, long long zeros) {
                  if (separate) *--end = sep;
                  for (long long k = 0; k < chars; ++k) *--end = *--next;
                  for (long long k = 0; k < zeros; ++k) *--end = '0';
                });
}

// Separators every 4 digits in binary, octal and hex, every 3 otherwise.
int group_size(const FormatSpec& fspec) {
  if (!fspec.grouping) return 0;
  return fspec.type == 'b' || fspec.type == 'o' || fspec.type == 'x' || fspec.type == 'X' ? 4 : 3;
}

struct Padding {
  long long left = 0, middle = 0, right = 0;
};

// Spreads the spare columns by alignment; for '^' an odd column goes to the right, so 5 becomes 2
// and 3. '=' puts them between the prefix and the digits.
Padding split_padding(long long padding, char align) {
  Padding p;
  if (padding <= 0) return p;
  switch (align) {
    case '<':
      p.right = padding;
      break;
    case '^':
      p.left = padding / 2, p.right = padding - p.left;
      break;
    case '=':
      p.middle = padding;
      break;
    default:
      p.left = padding;
      break;
  }
  return p;
}

void fill_number(std::string& out, const FormatSpec& fspec, const NumberParts& n) {
  char sign = n.sign;
  // '-' needs no case, since a negative number shows its sign anyway.
  if (fspec.sign == '+' || fspec.sign == ' ') sign = n.sign ? n.sign : fspec.sign;
  long long non_digits = (sign ? 1 : 0) + static_cast<long long>(n.prefix.size()) + (n.decimal ? 1 : 0) +
                         static_cast<long long>(unicode::length(n.remainder));
  // Zero padding is made part of the digits so that separators run through it. For -42 with "06"
  // the sign takes one column, the minimum is 5 and the result is "-00042". With no width the
  // minimum is negative, which layout_groups() raises to 0.
  long long min_width = fspec.fill == '0' && fspec.align == '=' ? fspec.width - non_digits : 0;
  int group = group_size(fspec);
  long long digits_len = grouped_length(n.digits, min_width, group);
  Padding pad = split_padding(fspec.width - (non_digits + digits_len), fspec.align);
  append_fill(out, fspec.fill, pad.left);
  if (sign) out.push_back(sign);
  out.append(n.prefix);
  append_fill(out, fspec.fill, pad.middle);
  // Opens a gap of the measured size, which write_grouped() then fills from its right end.
  out.resize(out.size() + static_cast<std::size_t>(digits_len));
  write_grouped(out.data() + out.size(), n.digits, min_width, group, fspec.grouping);
  if (n.decimal) out.push_back('.');
  out.append(n.remainder);
  append_fill(out, fspec.fill, pad.right);
}

void format_float_spec(std::string& out, double f, FormatSpec fspec) {
  char code = static_cast<char>(fspec.type);
  int default_precision = 6;
  FloatStyle style{.alt = fspec.alt, .add_dot_0 = false, .no_neg_0 = fspec.no_neg_0};
  // Without a type the code is 'r', or 'g' once a precision is given; `add_dot_0` stays set in
  // both cases.
  if (code == 0) {
    style.add_dot_0 = true;
    code = 'r';
    default_precision = 0;
  }
  if (code == 'n') code = 'g';
  bool percent = code == '%';
  // Scaling comes before rendering, so the precision applies to the percentage: 0.256 with ".1%"
  // gives "25.6%".
  if (percent) {
    code = 'f';
    f *= 100;
  }
  // Checked before the cast to int below, which would otherwise change the value.
  if (fspec.precision > std::numeric_limits<int>::max()) throw ValueError("precision too big");
  int precision = fspec.precision < 0 ? default_precision : static_cast<int>(fspec.precision);
  if (fspec.precision >= 0 && code == 'r') code = 'g';
  std::string text;
  format_float_into(text, f, code, precision, style);
  if (percent) text.push_back('%');

  NumberParts n;
  std::string_view rest = text;
  if (!rest.empty() && rest.front() == '-') {
    n.sign = '-';
    rest.remove_prefix(1);
  }
  // Only the leading digits can be grouped. "1234.5" splits into "1234", the point and "5";
  // "1e+16" into "1" and "e+16"; "nan" has no digits and goes whole into the remainder.
  std::size_t int_len = 0;
  while (int_len < rest.size() && rest[int_len] >= '0' && rest[int_len] <= '9') ++int_len;
  n.digits = rest.substr(0, int_len);
  n.decimal = int_len < rest.size() && rest[int_len] == '.';
  n.remainder = rest.substr(int_len + (n.decimal ? 1 : 0));
  fill_number(out, fspec, n);
}

// The character travels as the remainder with no digits, so fill_number() pads it as one column
// and never groups it.
void format_char_spec(std::string& out, Int i, const FormatSpec& fspec) {
  if (fspec.sign) throw ValueError("Sign not allowed with integer format specifier 'c'");
  if (fspec.alt) throw ValueError("Alternate form (#) not allowed with integer format specifier 'c'");
  if (i < 0 || i > 0x10FFFF) throw OverflowError("%c arg not in range(0x110000)");
  std::string ch;
  unicode::append_utf8(ch, static_cast<char32_t>(i));
  NumberParts n;
  n.remainder = ch;
  fill_number(out, fspec, n);
}

void format_int_spec(std::string& out, Int i, const FormatSpec& fspec) {
  if (fspec.precision != -1) throw ValueError("Precision not allowed in integer format specifier");
  if (fspec.no_neg_0) throw ValueError("Negative zero coercion (z) not allowed in integer format specifier");
  if (fspec.type == 'c') return format_char_spec(out, i, fspec);
  unsigned base = 10;
  std::string_view prefix;
  switch (fspec.type) {
    case 'b':
      base = 2, prefix = "0b";
      break;
    case 'o':
      base = 8, prefix = "0o";
      break;
    case 'x':
      base = 16, prefix = "0x";
      break;
    case 'X':
      base = 16, prefix = "0X";
      break;
    default:
      break;
  }
  // A 128-bit magnitude needs up to 128 binary digits.
  char buf[136];
  char* end = buf + sizeof buf;
  NumberParts n;
  n.sign = i < 0 ? '-' : 0;
  if (fspec.alt) n.prefix = prefix;
  char* first = format_detail::magnitude_digits(i, base, end, fspec.type == 'X');
  n.digits = std::string_view(first, static_cast<std::size_t>(end - first));
  fill_number(out, fspec, n);
}

// `i` is the number to show, while `v` only names the type in errors, so a bool is formatted as 1
// or 0 but reported as its own type.
void format_number(std::string& out, const Value& v, Int i, std::string_view spec_text) {
  FormatSpec fspec = SpecParser(spec_text, v).parse('d', '>');
  switch (fspec.type) {
    case 'b':
    case 'c':
    case 'd':
    case 'o':
    case 'x':
    case 'X':
    case 'n':
      return format_int_spec(out, i, fspec);
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case '%':
      // The conversion to double can round integers beyond 2^53.
      return format_float_spec(out, static_cast<double>(i), fspec);
    default:
      unknown_code(fspec.type, v);
  }
}

void format_float(std::string& out, const Value& v, std::string_view spec_text) {
  FormatSpec fspec = SpecParser(spec_text, v).parse(0, '>');
  switch (fspec.type) {
    case 0:
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'n':
    case '%':
      return format_float_spec(out, v.as_float(), fspec);
    default:
      unknown_code(fspec.type, v);
  }
}

// The checks run in a fixed order and the first that fails decides the message. The default type
// is 's', so a type is valid only when it is 's' itself.
void format_text(std::string& out, const Value& v, std::string_view spec_text) {
  FormatSpec fspec = SpecParser(spec_text, v).parse('s', '<');
  if (fspec.type != 's') unknown_code(fspec.type, v);
  if (fspec.sign == ' ') throw ValueError("Space not allowed in string format specifier");
  if (fspec.sign) throw ValueError("Sign not allowed in string format specifier");
  if (fspec.no_neg_0) throw ValueError("Negative zero coercion (z) not allowed in string format specifier");
  if (fspec.alt) throw ValueError("Alternate form (#) not allowed in string format specifier");
  if (fspec.align == '=') throw ValueError("'=' alignment not allowed in string format specifier");
  std::string_view text = v.as_str();
  auto len = static_cast<long long>(unicode::length(text));
  if (fspec.precision >= 0 && len > fspec.precision) {
    std::size_t pos = 0;
    // Decoding finds the byte offset of the cut, so a multi-byte character is not split.
    for (long long k = 0; k < fspec.precision; ++k) unicode::decode_next(text, pos);
    text = text.substr(0, pos);
    len = fspec.precision;
  }
  Padding pad = split_padding(fspec.width - len, fspec.align);
  append_fill(out, fspec.fill, pad.left);
  out.append(text);
  append_fill(out, fspec.fill, pad.right);
}

// The `__format__` member is looked up on the class and is called even for an empty specifier;
// str() is the fallback when there is none.
std::string format_object(const Value& v, std::string_view fspec) {
  if (type_of(v)->lookup("__format__")) {
    Value r = call_method(v, "__format__", {Value(fspec)});
    if (!r.is_str()) throw TypeError("__format__ must return a str, not " + type_name(r));
    return r.as_str();
  }
  if (!fspec.empty()) throw TypeError("unsupported format string passed to " + type_name(v) + ".__format__");
  return str(v);
}

}  // namespace

// For the built-in kinds an empty specifier skips the parser. This matters for bool: True alone
// gives "True", but with ">5" it is formatted as the number 1, "    1".
std::string format(const Value& value, std::string_view fspec) {
  std::string out;
  switch (value.kind()) {
    case Value::Kind::None:
      if (!fspec.empty()) throw TypeError("unsupported format string passed to NoneType.__format__");
      return "None";
    case Value::Kind::Bool:
      if (fspec.empty()) return value.as_bool() ? "True" : "False";
      format_number(out, value, value.as_bool() ? 1 : 0, fspec);
      return out;
    case Value::Kind::Int:
      if (fspec.empty()) return int_text(value.as_int());
      format_number(out, value, value.as_int(), fspec);
      return out;
    case Value::Kind::Float:
      if (fspec.empty()) return float_repr(value.as_float());
      format_float(out, value, fspec);
      return out;
    case Value::Kind::Str:
      if (fspec.empty()) return value.as_str();
      format_text(out, value, fspec);
      return out;
    case Value::Kind::Object:
      break;
  }
  return format_object(value, fspec);
}

}  // namespace dyn
