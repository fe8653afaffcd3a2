// Pieces shared by the sources of format(), brace templates and %-templates.
#pragma once

#include <string>

#include "dyn/value.hpp"

namespace dyn::format_detail {

// Writes the digits of |i| in `base` (2 to 16) backwards, ending at `end`, which needs room for
// 128 digits; returns the first digit.
char* magnitude_digits(Int i, unsigned base, char* end, bool upper = false);

// Lower-case hex digits of a code point, as messages show an unprintable code ("e9").
std::string hex_code(char32_t c);

}  // namespace dyn::format_detail
