// Line scanning shared by the frr parsers: the outputs are read line by line through views into
// the text, without copies.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "dyn/containers.hpp"
#include "dyn/unicode.hpp"

namespace zavik::libs::parser::frr {

// Yields the lines of a text one at a time (without their line ends; "\r\n" ends a line too).
class LineReader {
 public:
  explicit LineReader(std::string_view text) : rest_(text) {}
  bool next(std::string_view& line) {
    if (rest_.empty()) return false;
    std::size_t end = rest_.find('\n');
    line = rest_.substr(0, end);
    rest_ = end == std::string_view::npos ? std::string_view() : rest_.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return true;
  }

 private:
  std::string_view rest_;
};

inline bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

inline bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

inline std::string_view trim(std::string_view s) {
  return dyn::unicode::strip(s, " \t");
}

// The next blank-separated word of `s` (empty at the end); `s` keeps what follows it.
inline std::string_view next_word(std::string_view& s) {
  std::size_t i = 0;
  while (i < s.size() && is_blank(s[i])) ++i;
  std::size_t j = i;
  while (j < s.size() && !is_blank(s[j])) ++j;
  std::string_view word = s.substr(i, j - i);
  s.remove_prefix(j);
  return word;
}

inline std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  for (std::string_view w = next_word(s); !w.empty(); w = next_word(s)) out.push_back(w);
  return out;
}

// A whole unsigned decimal number, or nothing.
inline std::optional<std::int64_t> to_int(std::string_view s) {
  std::int64_t v = 0;
  if (s.empty() || s.front() == '-' || s.front() == '+') return std::nullopt;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The number as an int, or the text itself when it is no number.
inline dyn::Value int_or_text(std::string_view s) {
  if (auto v = to_int(s)) return dyn::Value(*v);
  return dyn::Value(s);
}

// Whether the first line that is not blank starts with "%", the routers' mark of an error reply.
inline bool is_error_reply(std::string_view text) {
  LineReader lines(text);
  for (std::string_view line; lines.next(line);) {
    line = trim(line);
    if (!line.empty()) return line.front() == '%';
  }
  return false;
}

// The dict under `key` in `parent`, made empty there when absent.
inline dyn::Ref<dyn::Dict> child(dyn::Dict& parent, const dyn::Value& key) {
  auto [slot, added] = parent.insert(key, dyn::Value());
  if (!added) return slot->ref<dyn::Dict>();
  dyn::Ref<dyn::Dict> d = dyn::Dict::make();
  *slot = dyn::Value(d);
  return d;
}

}  // namespace zavik::libs::parser::frr
