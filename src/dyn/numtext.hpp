// Numbers as text, with the language's rules.
#pragma once

#include <string>
#include <string_view>

#include "dyn/value.hpp"

namespace dyn {

// repr() of a float: shortest round-trip digits, ".0" for integral values, exponent form when the
// decimal exponent is below -4 or at least 16 ("1e-05", "1e+16", "1.5e+300"), "inf", "-inf", "nan".
std::string float_repr(double f);
void float_repr_into(std::string& out, double f);
// Options of format_float_into: `alt` keeps the decimal point and trailing zeros (the '#' flag);
// `add_dot_0` writes integral values with ".0" and lets 'g' keep one more digit before switching
// to exponent form (the presentation of a specifier without type); `no_neg_0` drops the sign of a
// result that rounds to zero (the 'z' flag).
struct FloatStyle {
  bool alt = false;
  bool add_dot_0 = false;
  bool no_neg_0 = false;
};
// The language's float formatting for a presentation code: 'r' (the repr digits; precision
// unused), 'e', 'f', 'g' with a precision, and 'E', 'F', 'G' (upper-case exponent, "INF", "NAN").
// Non-finite values are "inf", "-inf" and "nan" (a NaN never shows a sign).
void format_float_into(std::string& out, double f, char code, int precision, FloatStyle style = {});
// Decimal text of an integer (the full 128-bit range).
std::string int_text(Int i);
void int_text_into(std::string& out, Int i);

// The language's int(text, base): surrounding white space, sign, underscores between digits,
// base 0 (prefix decides: 0x, 0o, 0b; leading zeros refused), bases 2..36, Unicode decimal digits.
// A bad text raises ValueError "invalid literal for int() with base 10: 'x'" (the representation
// of the text, cut after 200 characters); a value outside the 128-bit range raises OverflowError
// "int too big to convert". The white space around the number is " \t\n\v\f\r" or any
// non-ASCII white space; U+001C..U+001F are refused. float() reads the same way.
Int parse_int(std::string_view text, int base = 10);
// The language's int() of a value: an integer as itself, a truth value as 1 or 0, a float cut
// toward zero (ValueError "cannot convert float NaN to integer"; OverflowError for an infinity and
// for a value outside the 128-bit range), a text read by parse_int. Any other kind raises
// TypeError "int() argument must be a string, a bytes-like object or a real number, not 'NoneType'".
Int to_int(const Value& v);
// The language's float(text): "inf", "nan", "infinity" in any case, with sign; underscores
// between digits. A bad text raises ValueError "could not convert string to float: 'x'".
double parse_float(std::string_view text);

}  // namespace dyn
