// Log utilities of the host framework: text framed as a box, to make a record stand out in a log.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvar {

// The text framed as a box, each line centred:
//   +--------------+
//   |     text     |
//   +--------------+
// The box is `width` characters wide, or wider when a line needs it (a line is never cut or
// wrapped, so the text stays whole in the log). Lines are joined with "\n", with none at the end.
std::string banner(std::string_view text, std::size_t width = 80);

}  // namespace tolvar
