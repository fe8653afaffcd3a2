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
// Decimal text of an integer (the full 128-bit range).
std::string int_text(Int i);
void int_text_into(std::string& out, Int i);

// The language's int(text, base): surrounding white space, sign, underscores between digits,
// base 0 (prefix decides: 0x, 0o, 0b; leading zeros refused), bases 2..36, Unicode decimal digits.
// A bad text raises ValueError "invalid literal for int() with base 10: 'x'"; a value outside
// the 128-bit range raises OverflowError.
Int parse_int(std::string_view text, int base = 10);
// The language's float(text): "inf", "nan", "infinity" in any case, with sign; underscores
// between digits. A bad text raises ValueError "could not convert string to float: 'x'".
double parse_float(std::string_view text);

}  // namespace dyn
