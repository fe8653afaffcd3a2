/*
 * Keeps one shared word list, built on first use.
 */
#include "tolvar/cmdline/argv.hpp"

namespace tolvar::cli {

std::vector<std::string>& argv() {
  static std::vector<std::string> words;
  return words;
}

void set_argv(int argc, const char* const* words) {
  // Copies the text, dropping earlier words.
  argv().assign(words, words + argc);
}

}  // namespace tolvar::cli
