#include "dyn/input.hpp"

#include <cerrno>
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
  // A signal handler that lets the read fail instead of ending the process marks an interrupt.
  if (std::ferror(stdin) && errno == EINTR) {
    std::clearerr(stdin);
    throw KeyboardInterrupt();
  }
  if (!any) throw EOFError("EOF when reading a line");
  return line;
}

}  // namespace dyn
