// Unicode services of the runtime: UTF-8 coding, character classes and case mapping with the
// dynamic language's rules, line splitting and text wrapping.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dyn::unicode {

// Decodes one code point at `pos` and advances `pos`. A byte that does not start a valid, complete,
// shortest-form sequence (surrogates and values past U+10FFFF included) decodes as U+FFFD and
// advances by one, so every byte of invalid input is seen.
char32_t decode_next(std::string_view text, std::size_t& pos);
// Surrogates and values past U+10FFFF, which UTF-8 cannot hold, are written as U+FFFD.
void append_utf8(std::string& out, char32_t cp);
std::u32string decode(std::string_view text);
std::string encode(std::u32string_view text);
std::size_t length(std::string_view text);  // number of code points

// Character classes as the language's text methods see them.
bool is_printable(char32_t cp);  // everything but Cc, Cf, Cs, Co, Cn, Zl, Zp and Zs other than U+0020
bool is_space(char32_t cp);
bool is_alpha(char32_t cp);
bool is_decimal(char32_t cp);    // general category Nd
int decimal_value(char32_t cp);  // -1 when not Nd
bool is_alnum(char32_t cp);
bool is_upper(char32_t cp);
bool is_lower(char32_t cp);

std::string lower(std::string_view text);
std::string upper(std::string_view text);
std::string title(std::string_view text);  // the language's str.title()
std::string strip(std::string_view text);  // Unicode white space at both ends
// The language's str.strip(chars): `text` without the characters of `chars` at either end, as a
// view of `text`.
std::string_view strip(std::string_view text, std::string_view chars);
// Case mapping of A-Z and a-z alone, every other byte kept: for names and keywords, which must
// not take the full mapping's rules (its "İ" lowers to two code points).
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

// The language's str.splitlines(): splits at LF, CR, CR LF, VT, FF, FS, GS, RS, NEL, LS and PS;
// no empty last line for a trailing break. With `keepends` each line keeps its break.
std::vector<std::string> splitlines(std::string_view text, bool keepends = false);

// The language's str.split(sep) for a one-character separator: every part, empty ones kept
// ("a..b" gives "a", "", "b"), as views of `text`.
std::vector<std::string_view> split(std::string_view text, char sep);
// The language's str.split() without a separator: the words between runs of white space (Unicode
// white space included), as views of `text`; none for a text of white space alone.
std::vector<std::string_view> split(std::string_view text);

// The language's separator.join(parts) for a range of texts (std::string or std::string_view).
template <typename Texts>
std::string join(const Texts& parts, std::string_view separator) {
  std::string out;
  bool first = true;
  for (const auto& part : parts) {
    if (!first) out += separator;
    first = false;
    out += part;
  }
  return out;
}

// The language's str.replace(old, new): every `from`, left to right and not overlapping, replaced
// by `to`; an empty `from` puts `to` before every character and at the end.
std::string replace(std::string_view text, std::string_view from, std::string_view to);

// The language's textwrap.wrap() with its defaults (greedy, tabs expanded, white space collapsed to
// single spaces, words longer than the width broken, hyphenated words split after the hyphen).
std::vector<std::string> wrap(std::string_view text, std::size_t width = 70);

}  // namespace dyn::unicode
