// Helpers shared by the engine's and the front end's sources.
#pragma once

#include <algorithm>
#include <string_view>
#include <vector>

#include "dyn/containers.hpp"

namespace zavik::tablescan::detail {

// The items of a list or a tuple; null for any other value.
inline const std::vector<dyn::Value>* sequence_items(const dyn::Value& v) {
  if (auto* l = v.as<dyn::List>()) return &l->items;
  if (auto* t = v.as<dyn::Tuple>()) return &t->items();
  return nullptr;
}

inline bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

inline bool is_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// `s` without the white space (blanks, tabs, line breaks, form feeds) around it. (A loop rather
// than find_first_not_of, which scans its set of characters once per character of `s`: a table
// trims every cell.)
inline std::string_view trimmed(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && is_space(s[b])) ++b;
  while (e > b && is_space(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// The blank-separated words of `s`.
inline std::vector<std::string_view> words_of(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_blank(s[i])) ++i;
    std::size_t j = i;
    while (j < s.size() && !is_blank(s[j])) ++j;
    if (j > i) words.push_back(s.substr(i, j - i));
    i = j;
  }
  return words;
}

// The lines of `text`, split at every "\n"; a final line feed gives a last, empty line.
inline std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  lines.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace zavik::tablescan::detail
