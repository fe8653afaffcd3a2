/*
 * Builds the frame in two passes: first the widest line is found, measured by
 * dyn::unicode::length, then each line is padded to it.
 */
#include "tolvar/banner.hpp"

#include <algorithm>
#include <vector>

#include "dyn/unicode.hpp"

namespace tolvar {

std::string banner(std::string_view text, std::size_t width) {
  std::vector<std::string> lines = dyn::unicode::splitlines(text);
  if (lines.empty()) lines.emplace_back();
  std::size_t inner = width > 4 ? width - 4 : 0;
  for (const auto& line : lines) inner = std::max(inner, dyn::unicode::length(line));

  std::string border(inner + 4, '-');
  border.front() = border.back() = '+';
  std::string out = border;
  for (const auto& line : lines) {
    // An odd remainder goes to the right: room 3 gives 1 blank left and 2 right.
    std::size_t room = inner - dyn::unicode::length(line);
    std::size_t left = room / 2;
    out += "\n| " + std::string(left, ' ') + line + std::string(room - left, ' ') + " |";
  }
  out += "\n" + border;
  return out;
}

}  // namespace tolvar
