// %-templates: the language's "text % values".
#include <algorithm>
#include <cmath>
#include <limits>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/format.hpp"
#include "dyn/format_internal.hpp"
#include "dyn/numtext.hpp"
#include "dyn/text.hpp"
#include "dyn/unicode.hpp"

namespace dyn {

namespace {

using format_detail::hex_code;

// Fills %-templates. percent_format() wraps the values in a PercentArgs, and PercentFormatter
// walks the template once, copying literal text and handing each '%' to one(). There an optional
// key selects a mapping entry, parse() reads flags, width and precision, and convert() renders the
// argument, with output() adding sign and padding where needed. Both '*' and the conversions draw
// on the same argument position, so they must be read in template order. After the walk, run()
// checks for unused arguments.
enum PercentFlag : unsigned { kLeft = 1, kSign = 2, kBlank = 4, kAlt = 8, kZero = 16 };

unsigned flag_of(char32_t c) {
  switch (c) {
    case '-':
      return kLeft;
    case '+':
      return kSign;
    case ' ':
      return kBlank;
    case '#':
      return kAlt;
    case '0':
      return kZero;
    default:
      return 0;
  }
}

struct Conversion {
  char32_t ch = 0;
  unsigned flags = 0;
  // -1 means "not given". A negative '*' width cannot be mistaken for it, because parse() turns it
  // into a positive width with kLeft.
  long long width = -1;
  long long precision = -1;
  bool numeric = false;  // a sign may be shown and zeros may pad
};

// A tuple is excluded because its items are the separate arguments.
bool is_mapping(const Value& v) {
  if (v.as<Dict>() || v.as<List>()) return true;
  return v.is_object() && !v.as<Tuple>() && type_of(v)->lookup("__getitem__").has_value();
}

// The argument source: a tuple of values, a single value, or a mapping for "%(name)s".
class PercentArgs {
 public:
  // Keeps only the pointer, so the caller's array must outlive this object.
  PercentArgs(const Value* items, std::size_t count) : items_(items), len_(static_cast<long long>(count)) {}
  // Starting at -2 with a length of -1 lets the test in next() pass exactly once: the first call
  // moves the index to -1, and the second one throws.
  explicit PercentArgs(const Value& v) : single_(v), len_(-1), idx_(-2) {
    if (is_mapping(v)) mapping_ = v;
  }

  const Value& next() {
    if (idx_ >= len_) throw TypeError("not enough arguments for format string");
    long long i = idx_++;
    return len_ < 0 ? single_ : items_[i];
  }
  void require_mapping() const {
    if (mapping_.is_none()) throw TypeError("format requires a mapping");
  }
  // Makes the selected entry the new single value and rearms it for one use. It overwrites
  // `single_`, so a reference from an earlier next() must be finished with by then.
  void select(const Value& key) {
    single_ = getitem(mapping_, key);
    len_ = -1;
    idx_ = -2;
  }
  bool has_mapping() const { return !mapping_.is_none(); }
  // A mapping may be left unused: the template "x" accepts a list, but with the plain value 1 it
  // raises the error in run().
  bool all_used() const { return idx_ >= len_ || has_mapping(); }

 private:
  const Value* items_ = nullptr;
  Value single_;
  Value mapping_;
  long long len_ = 0;
  long long idx_ = 0;
};

class PercentFormatter {
 public:
  PercentFormatter(std::string_view tmpl, PercentArgs& args) : t_(tmpl), args_(args) {}

  std::string run() {
    std::string out;
    out.reserve(t_.size() + 16);
    while (pos_ < t_.size()) {
      std::size_t pct = t_.find('%', pos_);
      if (pct == std::string_view::npos) pct = t_.size();
      out.append(t_.substr(pos_, pct - pos_));
      pos_ = pct;
      if (pos_ < t_.size()) {
        ++pos_;
        one(out);
      }
    }
    if (!args_.all_used()) throw TypeError("not all arguments converted during string formatting");
    return out;
  }

 private:
  // Reads the next character of the template into `ch_`; false at the end.
  bool read() {
    if (pos_ >= t_.size()) return false;
    ch_ = unicode::decode_next(t_, pos_);
    return true;
  }
  // Used wherever a conversion must go on, so a template that ends inside one, such as "%5",
  // raises an error.
  void need() {
    if (!read()) throw ValueError("incomplete format");
  }

  void one(std::string& out) {
    // "%%" takes no argument.
    if (pos_ < t_.size() && t_[pos_] == '%') {
      ++pos_;
      out.push_back('%');
      return;
    }
    Conversion c;
    if (pos_ < t_.size() && t_[pos_] == '(') select_key();
    parse(c);
    convert(out, c);
  }

  // Parentheses nest, so "%(a(b))s" looks up "a(b)". The loop steps past the closing one, which is
  // why the key ends at `pos_ - 1`.
  void select_key() {
    args_.require_mapping();
    std::size_t start = ++pos_;
    int depth = 1;
    for (; pos_ < t_.size() && depth > 0; ++pos_) {
      if (t_[pos_] == ')') --depth;
      if (t_[pos_] == '(') ++depth;
    }
    if (depth > 0) throw ValueError("incomplete format key");
    args_.select(Value(t_.substr(start, pos_ - 1 - start)));
  }

  // A width or precision given as '*': a precision fits an int, a width a long long.
  long long star_value(bool precision) {
    const Value& v = args_.next();
    if (!v.is_int() && !v.is_bool()) throw TypeError("* wants int");
    Int i = v.as_int();
    Int limit = precision ? std::numeric_limits<int>::max() : std::numeric_limits<long long>::max();
    // The lowest long long is refused for a width because parse() negates negative widths, and
    // that one has no positive counterpart.
    if (i > limit || i < (precision ? -limit - 1 : -limit)) throw OverflowError("int too big to convert");
    return static_cast<long long>(i);
  }

  // Expects the first digit in `ch_` and leaves the first character after the number there. The
  // limit is tested before multiplying, so `v` cannot overflow.
  long long digits(long long limit, const char* too_big) {
    long long v = static_cast<long long>(ch_ - '0');
    for (need(); ch_ >= '0' && ch_ <= '9'; need()) {
      if (v > (limit - static_cast<long long>(ch_ - '0')) / 10) throw ValueError(too_big);
      v = v * 10 + (ch_ - '0');
    }
    return v;
  }

  // Flags come in any order and may repeat. A '0' at the start is therefore a flag, and a literal
  // width begins with 1 to 9: "%05d" is kZero with width 5.
  void parse(Conversion& c) {
    for (need();; need()) {
      unsigned f = flag_of(ch_);
      if (!f) break;
      c.flags |= f;
    }
    if (ch_ == '*') {
      c.width = star_value(false);
      if (c.width < 0) c.flags |= kLeft, c.width = -c.width;
      need();
    } else if (ch_ >= '0' && ch_ <= '9') {
      c.width = digits(std::numeric_limits<long long>::max(), "width too big");
    }
    if (ch_ == '.') {
      // A point with no number means precision 0, and a negative '*' precision is raised to 0 as
      // well.
      c.precision = 0;
      need();
      if (ch_ == '*') {
        c.precision = std::max(0LL, star_value(true));
        need();
      } else if (ch_ >= '0' && ch_ <= '9') {
        c.precision = digits(std::numeric_limits<int>::max(), "precision too big");
      }
    }
    // One length letter is accepted and has no effect.
    if (ch_ == 'h' || ch_ == 'l' || ch_ == 'L') need();
    c.ch = ch_;
  }

  void convert(std::string& out, Conversion& c) {
    // The argument is taken before the conversion character is checked, so a missing argument is
    // reported ahead of an unsupported character.
    const Value& v = args_.next();
    // The other flags need no test: without a width there is nothing to align or zero-fill, and
    // '#' does not change these conversions.
    if (c.width == -1 && c.precision == -1 && !(c.flags & (kSign | kBlank))) {
      // Nothing to pad or cut: the text goes straight to the output.
      if (c.ch == 's') return str_into(out, v);
      if (c.ch == 'r') return repr_into(out, v);
      if ((c.ch == 'd' || c.ch == 'i' || c.ch == 'u') && v.is_int()) return int_text_into(out, v.as_int());
    }
    std::string text;
    switch (c.ch) {
      case 's':
        text = str(v);
        break;
      case 'r':
        text = repr(v);
        break;
      case 'a':
        text = ascii(v);
        break;
      case 'd':
      case 'i':
      case 'u':
      case 'o':
      case 'x':
      case 'X':
        integer_text(text, v, c);
        c.numeric = true;
        break;
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
        float_text(text, v, c);
        c.numeric = true;
        break;
      case 'c':
        char_text(text, v);
        break;
      default:
        unsupported(c.ch);
    }
    output(out, c, text);
  }

  [[noreturn]] void unsupported(char32_t ch) {
    // `pos_` is already past the character, so the code points up to it, less one, give its index.
    std::size_t index = unicode::length(t_.substr(0, pos_)) - 1;
    char shown = ch >= 31 && ch <= 126 ? static_cast<char>(ch) : '?';
    throw ValueError(std::string("unsupported format character '") + shown + "' (0x" + hex_code(ch) +
                     ") at index " + std::to_string(index));
  }

  static void integer_text(std::string& text, const Value& v, const Conversion& c) {
    char type = static_cast<char>(c.ch);
    bool decimal = type == 'd' || type == 'i' || type == 'u';
    std::string_view what = decimal ? "a real number" : "an integer";
    // Only the decimal conversions accept a float; %x and %o go on to the type error.
    if (v.is_float() && decimal) return truncated_float_text(text, v.as_float(), c);
    if (!v.is_int() && !v.is_bool())
      throw TypeError(std::string("%") + type + " format: " + std::string(what) + " is required, not " +
                      type_name(v));
    Int i = v.as_int();
    unsigned base = decimal ? 10 : type == 'o' ? 8 : 16;
    char buf[136];
    char* end = buf + sizeof buf;
    char* first = format_detail::magnitude_digits(i, base, end, type == 'X');
    std::string_view digits(first, static_cast<std::size_t>(end - first));
    if (i < 0) text.push_back('-');
    if ((c.flags & kAlt) && !decimal) text += type == 'o' ? "0o" : type == 'x' ? "0x" : "0X";
    // The precision counts digits alone, without sign or prefix: 255 with "%#.4x" gives "0x00ff".
    if (c.precision > static_cast<long long>(digits.size()))
      text.append(static_cast<std::size_t>(c.precision) - digits.size(), '0');
    text.append(digits);
  }

  // %d of a float: the integer toward zero, exactly.
  static void truncated_float_text(std::string& text, double f, const Conversion& c) {
    if (std::isinf(f)) throw OverflowError("cannot convert float infinity to integer");
    if (std::isnan(f)) throw ValueError("cannot convert float NaN to integer");
    std::string digits;
    format_float_into(digits, std::fabs(std::trunc(f)), 'f', 0);
    // The sign is taken from the truncated value, so -2.7 gives "-2" but -0.5 gives "0" rather
    // than "-0".
    if (std::trunc(f) < 0) text.push_back('-');
    if (c.precision > static_cast<long long>(digits.size()))
      text.append(static_cast<std::size_t>(c.precision) - digits.size(), '0');
    text.append(digits);
  }

  static void float_text(std::string& text, const Value& v, const Conversion& c) {
    if (!v.is_number()) throw TypeError("must be real number, not " + type_name(v));
    // The cap keeps the precision within an int; without one, 6 is used.
    int precision = c.precision < 0 ? 6 : static_cast<int>(std::min<long long>(c.precision, 1 << 30));
    format_float_into(text, v.as_float(), static_cast<char>(c.ch), precision, {.alt = (c.flags & kAlt) != 0});
  }

  static void char_text(std::string& text, const Value& v) {
    if (v.is_str()) {
      const std::string& s = v.as_str();
      // Length is counted in code points, so one multi-byte character is accepted.
      if (s.empty() || unicode::length(s) != 1) throw TypeError("%c requires int or char");
      text = s;
      return;
    }
    if (!v.is_int() && !v.is_bool()) throw TypeError("%c requires int or char");
    Int i = v.as_int();
    if (i < 0 || i > 0x10FFFF) throw OverflowError("%c arg not in range(0x110000)");
    unicode::append_utf8(text, static_cast<char32_t>(i));
  }

  // Sign and prefix are taken off the text, and each reduces `width`, so the padding can go before
  // or after them. With zeros they are written first: -42 with "%05d" gives "-0042", and 255 with
  // "%#08x" gives "0x0000ff". With spaces they follow the padding: 42 with "%+5d" gives "  +42".
  static void output(std::string& out, Conversion& c, std::string_view text) {
    auto len = static_cast<long long>(unicode::length(text));
    if ((c.width == -1 || c.width <= len) && (c.precision == -1 || c.precision >= len) &&
        !(c.flags & (kSign | kBlank))) {
      out.append(text);
      return;
    }
    // Only text is cut here; for numbers the precision was used up while rendering.
    if ((c.ch == 's' || c.ch == 'r' || c.ch == 'a') && c.precision >= 0 && len > c.precision) {
      std::size_t pos = 0;
      for (long long k = 0; k < c.precision; ++k) unicode::decode_next(text, pos);
      text = text.substr(0, pos);
      len = c.precision;
    }
    char fill = c.numeric && (c.flags & kZero) ? '0' : ' ';
    char sign = 0;
    if (c.numeric) {
      if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        sign = text[0];
        text.remove_prefix(1);
        --len;
      } else {
        sign = (c.flags & kSign) ? '+' : (c.flags & kBlank) ? ' ' : 0;
      }
    }
    long long width = std::max(c.width, len);
    if (sign) {
      if (fill != ' ') out.push_back(sign);
      // Gives the sign its column, unless the text already fills the width.
      if (width > len) --width;
    }
    bool prefixed = (c.flags & kAlt) && (c.ch == 'x' || c.ch == 'X' || c.ch == 'o');
    std::string_view prefix;
    if (prefixed) {
      prefix = text.substr(0, 2);
      text.remove_prefix(2);
      if (fill != ' ') out.append(prefix);
      width = std::max(0LL, width - 2);
      len -= 2;
    }
    if (width > len && !(c.flags & kLeft)) {
      out.append(static_cast<std::size_t>(width - len), fill);
      // Marks the padding as done, so the last line adds spaces only for kLeft, where zeros would
      // change the number.
      width = len;
    }
    if (fill == ' ') {
      if (sign) out.push_back(sign);
      out.append(prefix);
    }
    out.append(text);
    if (width > len) out.append(static_cast<std::size_t>(width - len), ' ');
  }

  std::string_view t_;
  PercentArgs& args_;
  std::size_t pos_ = 0;
  char32_t ch_ = 0;
};

}  // namespace

// The values are separate arguments here even if one is a dict, so "%(name)s" raises an error.
std::string percent_format(std::string_view tmpl, const Args& values) {
  PercentArgs args(values.data(), values.size());
  return PercentFormatter(tmpl, args).run();
}

// A tuple is spread into its items; another value is a single argument, and a mapping can also
// serve "%(name)s".
std::string percent_format(std::string_view tmpl, const Value& mapping_or_value) {
  if (const Tuple* t = mapping_or_value.as<Tuple>()) {
    PercentArgs args(t->items().data(), t->items().size());
    return PercentFormatter(tmpl, args).run();
  }
  PercentArgs args(mapping_or_value);
  return PercentFormatter(tmpl, args).run();
}

}  // namespace dyn
