// The language's textwrap.wrap() with its default options: tabs expanded to columns of 8, every
// ASCII white space turned into a space, the text cut into chunks (runs of white space, words,
// hyphenated word parts, em-dashes), and chunks packed greedily into lines of at most `width`
// code points, white space dropped at line ends and line starts.
#include <algorithm>

#include "dyn/errors.hpp"
#include "dyn/unicode.hpp"

namespace dyn::unicode {

namespace {

using Chunk = std::u32string_view;

bool is_ws(char32_t c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}
bool is_word(char32_t c) {
  return c == '_' || is_alnum(c);
}
bool is_letter(char32_t c) {
  return is_word(c) && !is_decimal(c);
}
bool is_word_punct(char32_t c) {
  return is_word(c) || c == '!' || c == '"' || c == '\'' || c == '&' || c == '.' || c == ',' || c == '?';
}

std::u32string prepare(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t column = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c = decode_next(text, pos);
    if (c == '\t') {
      std::size_t n = 8 - column % 8;
      out.append(n, U' ');
      column += n;
      continue;
    }
    column = (c == '\n' || c == '\r') ? 0 : column + 1;
    out.push_back(is_ws(c) ? U' ' : c);
  }
  return out;
}

class Chunker {
 public:
  explicit Chunker(const std::u32string& t) : t_(t) {}

  // Splits the whole text into chunks, in order.
  std::vector<Chunk> chunks() const {
    std::vector<Chunk> out;
    for (std::size_t i = 0; i < t_.size();) {
      std::size_t end = chunk_end(i);
      out.emplace_back(t_.data() + i, end - i);
      i = end;
    }
    return out;
  }

 private:
  bool at(std::size_t i, char32_t c) const { return i < t_.size() && t_[i] == c; }
  bool letter_at(std::size_t i) const { return i < t_.size() && is_letter(t_[i]); }

  // A run of two or more hyphens at `i` followed by a word character: its length, else 0.
  std::size_t em_dash_at(std::size_t i) const {
    std::size_t j = i;
    while (at(j, '-')) ++j;
    return j - i >= 2 && j < t_.size() && is_word(t_[j]) ? j - i : 0;
  }

  // A hyphen at `m` that splits a hyphenated word: two letters (or letter, hyphen, letter) before
  // it and a letter, an optional hyphen and a letter after it.
  bool splitting_hyphen(std::size_t m) const {
    if (!at(m, '-')) return false;
    bool before = (m >= 2 && is_letter(t_[m - 2]) && is_letter(t_[m - 1])) ||
                  (m >= 3 && is_letter(t_[m - 3]) && t_[m - 2] == '-' && is_letter(t_[m - 1]));
    bool after = letter_at(m + 1) && (letter_at(m + 2) || (at(m + 2, '-') && letter_at(m + 3)));
    return before && after;
  }

  std::size_t chunk_end(std::size_t i) const {
    if (is_ws(t_[i])) {
      while (i < t_.size() && is_ws(t_[i])) ++i;
      return i;
    }
    if (i > 0 && is_word_punct(t_[i - 1])) {
      if (std::size_t n = em_dash_at(i)) return i + n;
    }
    // The shortest run of non-space characters that ends a word part.
    for (std::size_t m = i + 1;; ++m) {
      if (splitting_hyphen(m)) return m + 1;
      if (m == t_.size() || is_ws(t_[m])) return m;
      if (is_word_punct(t_[m - 1]) && em_dash_at(m)) return m;
    }
  }

  const std::u32string& t_;
};

bool blank(Chunk c) {
  return std::all_of(c.begin(), c.end(), [](char32_t ch) { return is_space(ch); });
}

// Puts as much of the over-long chunk on top of the stack on the line as fits, breaking after
// its last hyphen in reach when one follows a non-hyphen.
void break_long_word(std::vector<Chunk>& stack, std::vector<Chunk>& line, std::size_t line_len,
                     std::size_t width) {
  std::size_t space_left = width - line_len;  // the line never exceeds the width
  Chunk chunk = stack.back();
  std::size_t end = space_left;
  if (chunk.size() > space_left) {
    std::size_t hyphen = chunk.substr(0, space_left).rfind(U'-');
    if (hyphen != Chunk::npos && hyphen > 0 &&
        std::any_of(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(hyphen),
                    [](char32_t c) { return c != '-'; }))
      end = hyphen + 1;
  }
  line.push_back(chunk.substr(0, end));
  stack.back() = chunk.substr(std::min(end, chunk.size()));
}

std::string join(const std::vector<Chunk>& line) {
  std::string out;
  for (Chunk c : line)
    for (char32_t cp : c) append_utf8(out, cp);
  return out;
}

}  // namespace

std::vector<std::string> wrap(std::string_view text, std::size_t width) {
  if (width == 0) throw ValueError("invalid width 0 (must be > 0)");
  std::u32string prepared = prepare(text);
  std::vector<Chunk> stack = Chunker(prepared).chunks();
  std::reverse(stack.begin(), stack.end());
  std::vector<std::string> lines;
  while (!stack.empty()) {
    std::vector<Chunk> line;
    std::size_t line_len = 0;
    if (!lines.empty() && blank(stack.back())) stack.pop_back();
    while (!stack.empty() && line_len + stack.back().size() <= width) {
      line_len += stack.back().size();
      line.push_back(stack.back());
      stack.pop_back();
    }
    if (!stack.empty() && stack.back().size() > width) break_long_word(stack, line, line_len, width);
    if (!line.empty() && blank(line.back())) line.pop_back();
    if (!line.empty()) lines.push_back(join(line));
  }
  return lines;
}

}  // namespace dyn::unicode
