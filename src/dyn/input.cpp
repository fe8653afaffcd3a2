#include "dyn/input.hpp"

#include <cstdio>

#include "dyn/errors.hpp"

namespace dyn {

std::string input(std::string_view prompt) {
  std::fwrite(prompt.data(), 1, prompt.size(), stdout);
  std::fflush(stdout);
  std::string line;
  int c;
  bool any = false;
  while ((c = std::getc(stdin)) != EOF) {
    any = true;
    if (c == '\n') return line;
    line += static_cast<char>(c);
  }
  if (!any) throw EOFError("EOF when reading a line");
  return line;
}

}  // namespace dyn
