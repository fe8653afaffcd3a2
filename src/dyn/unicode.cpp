/*
 * Classifies, case-maps, strips, splits and replaces in UTF-8 text by code point rather than by
 * byte. Almost everything rests on decode_next, which turns malformed input into U+FFFD and moves
 * on by at least one byte, so the scanning loops end on any input. ASCII is answered from a small
 * flag array; other code points are found by binary search in the included tables, which must
 * therefore be sorted. Case mapping tries the one-to-many table first and falls back to the run
 * table. Lowercasing decodes the whole text first, since a capital sigma depends on its neighbours
 * on both sides, while uppercasing goes one code point at a time.
 */
#include "dyn/unicode.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace dyn::unicode {

namespace {

namespace tables {

// Both ends are inclusive. The lookups look at one candidate entry only, so a table's ranges must
// be sorted and must not overlap.
struct Range {
  char32_t lo, hi;
};
// Maps lo, lo + step, ... hi to cp + delta; the code points a run of step 2 skips map to themselves.
struct CaseRun {
  char32_t lo, hi;
  std::int32_t delta;
  // Must not be zero: map_simple takes a remainder by it.
  std::uint8_t step;
};
// Decimal digits lo..hi with value cp - zero.
struct DecimalRun {
  char32_t lo, hi, zero;
};
// A full case mapping: one code point to `len` code points.
struct FullCase {
  char32_t cp;
  std::uint8_t len;
  // Only the first `len` entries are read, so a mapping yields three code points at most.
  char32_t out[3];
};

#include "dyn/unicode_tables.inc"

}  // namespace tables

using tables::CaseRun;
using tables::DecimalRun;
using tables::FullCase;
using tables::Range;

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kCapitalSigma = 0x3A3;
constexpr char32_t kSmallSigma = 0x3C3;
constexpr char32_t kFinalSigma = 0x3C2;

// Character classes of the ASCII range, so that the common case never searches a table.
enum AsciiClass : std::uint8_t {
  // Each value is a bit of its own, so that one character can carry several classes and a test can
  // ask for several at once.
  kAsciiPrintable = 1,
  kAsciiSpace = 2,
  kAsciiAlpha = 4,
  kAsciiDigit = 8,
  kAsciiUpper = 16,
  kAsciiLower = 32,
  kAsciiCaseIgnorable = 64,
};

constexpr std::array<std::uint8_t, 128> make_ascii_classes() {
  std::array<std::uint8_t, 128> t{};
  for (int c = 0; c < 128; ++c) {
    std::uint8_t f = 0;
    if (c >= 0x20 && c < 0x7F) f |= kAsciiPrintable;
    // Tab to carriage return, then the four separators 0x1C to 0x1F together with the space.
    if ((c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20)) f |= kAsciiSpace;
    if (c >= 'A' && c <= 'Z') f |= kAsciiAlpha | kAsciiUpper;
    if (c >= 'a' && c <= 'z') f |= kAsciiAlpha | kAsciiLower;
    if (c >= '0' && c <= '9') f |= kAsciiDigit;
    if (c == '\'' || c == '.' || c == ':' || c == '^' || c == '`') f |= kAsciiCaseIgnorable;
    t[static_cast<std::size_t>(c)] = f;
  }
  return t;
}
constexpr auto kAscii = make_ascii_classes();

bool ascii_has(char32_t cp, std::uint8_t flag) {
  // The index is not checked: callers test cp < 0x80 first. With several flags combined, one match
  // is enough, which is_alnum relies on.
  return (kAscii[cp] & flag) != 0;
}

template <std::size_t N>
bool in_ranges(const Range (&table)[N], char32_t cp) {
  // Finds the first range that starts after cp; the one before it is the only range that can hold
  // cp. With ranges 10-20 and 30-40, cp 25 lands on the second, and the first ends at 20, so the
  // answer is false.
  auto it = std::upper_bound(std::begin(table), std::end(table), cp,
                             [](char32_t c, const Range& r) { return c < r.lo; });
  return it != std::begin(table) && cp <= (it - 1)->hi;
}

template <std::size_t N>
char32_t map_simple(const CaseRun (&table)[N], char32_t cp) {
  auto it = std::upper_bound(std::begin(table), std::end(table), cp,
                             [](char32_t c, const CaseRun& r) { return c < r.lo; });
  if (it == std::begin(table)) return cp;
  const CaseRun& run = *(it - 1);
  // For a run with lo 0x100, step 2 and delta 1, 0x100 becomes 0x101, while 0x101 is at offset 1,
  // leaves a remainder and is returned unchanged.
  if (cp > run.hi || (cp - run.lo) % run.step != 0) return cp;
  // Signed arithmetic, because delta is negative where the mapped form has the lower code point.
  return static_cast<char32_t>(static_cast<std::int32_t>(cp) + run.delta);
}

template <std::size_t N>
const FullCase* find_full(const FullCase (&table)[N], char32_t cp) {
  // Entries are single code points, so this looks for an exact match, unlike the range searches;
  // null means that the caller must use the simple mapping.
  auto it = std::lower_bound(std::begin(table), std::end(table), cp,
                             [](const FullCase& e, char32_t c) { return e.cp < c; });
  return it != std::end(table) && it->cp == cp ? it : nullptr;
}

bool is_cased(char32_t cp) {
  if (cp < 0x80) return ascii_has(cp, kAsciiAlpha);
  return in_ranges(tables::kCased, cp);
}

bool is_case_ignorable(char32_t cp) {
  if (cp < 0x80) return ascii_has(cp, kAsciiCaseIgnorable);
  return in_ranges(tables::kCaseIgnorable, cp);
}

void append_full(std::u32string& out, const FullCase& e) {
  out.append(e.out, e.len);
}

void append_lower(std::u32string& out, char32_t cp) {
  if (cp < 0x80) {
    // ASCII upper and lower case letters lie 32 apart: 'A' is 65 and 'a' is 97.
    out.push_back(ascii_has(cp, kAsciiUpper) ? cp + 32 : cp);
  } else if (const FullCase* e = find_full(tables::kLowerFull, cp)) {
    append_full(out, *e);
  } else {
    out.push_back(map_simple(tables::kLowerMap, cp));
  }
}

void append_upper(std::u32string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(ascii_has(cp, kAsciiLower) ? cp - 32 : cp);
  } else if (const FullCase* e = find_full(tables::kUpperFull, cp)) {
    append_full(out, *e);
  } else {
    out.push_back(map_simple(tables::kUpperMap, cp));
  }
}

void append_title(std::u32string& out, char32_t cp) {
  // A code point without an entry in the title table takes its uppercase mapping, full or simple,
  // so that table needs to hold only the forms that differ from uppercase.
  if (const FullCase* e = cp < 0x80 ? nullptr : find_full(tables::kTitleFull, cp)) {
    append_full(out, *e);
  } else {
    append_upper(out, cp);
  }
}

// A capital sigma becomes the final form when a cased letter precedes it and none follows it,
// case-ignorable characters in between being skipped on both sides.
char32_t lower_sigma(const std::u32string& s, std::size_t i) {
  // Reads the undecorated source text, not the lowered output. For a sigma at index 3 of a
  // four-letter word, s[2] is cased and the scan to the right reaches the end, so the final form
  // is chosen; a sigma at index 0 has nothing before it and gets the small form.
  std::size_t j = i;
  while (j > 0 && is_case_ignorable(s[j - 1])) --j;
  if (j == 0 || !is_cased(s[j - 1])) return kSmallSigma;
  j = i + 1;
  while (j < s.size() && is_case_ignorable(s[j])) ++j;
  return j < s.size() && is_cased(s[j]) ? kSmallSigma : kFinalSigma;
}

void append_lower_at(std::u32string& out, const std::u32string& s, std::size_t i) {
  // Sigma has to be caught here, because append_lower sees a single code point without its
  // neighbours.
  if (s[i] == kCapitalSigma)
    out.push_back(lower_sigma(s, i));
  else
    append_lower(out, s[i]);
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

template <class F>
std::string map_ascii(std::string_view text, F f) {
  // The length stays the same, and the ASCII mappers return bytes from 0x80 up unchanged, so
  // ascii_lower and ascii_upper can pass any UTF-8 text through here.
  std::string out(text);
  for (char& c : out) c = f(c);
  return out;
}

char lower_ascii_char(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}
char upper_ascii_char(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

// Decodes the code point that ends at `end`, or returns false when the bytes before `end` are
// not a complete, valid sequence.
bool decode_last(std::string_view text, std::size_t end, std::size_t& start, char32_t& cp) {
  // Needs end > 0. Steps back over at most three continuation bytes, as a sequence has at most
  // four bytes.
  std::size_t s = end - 1;
  while (s > 0 && end - s < 4 && (static_cast<unsigned char>(text[s]) & 0xC0) == 0x80) --s;
  std::size_t pos = s;
  cp = decode_next(text, pos);
  start = s;
  // decode_next sees the text beyond `end` too, so its stopping point must be checked. For 'a'
  // followed by a stray 0x80, the walk back reaches 'a', decoding stops one byte short of `end`,
  // and the result is false.
  return pos == end && cp != kReplacement;
}

// The line break that starts at `i`, as its length in bytes (0 when none).
std::size_t line_break_at(std::string_view text, std::size_t i) {
  auto b = static_cast<unsigned char>(text[i]);
  switch (b) {
    case '\r':
      // A carriage return and line feed pair counts as one break; taken separately it would add an
      // empty line.
      return i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
    case '\n':
    case '\v':
    case '\f':
    case 0x1C:
    case 0x1D:
    case 0x1E:
      return 1;
    case 0xC2:  // U+0085
      return i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85 ? 2 : 0;
    case 0xE2: {  // U+2028, U+2029
      if (i + 2 >= text.size() || static_cast<unsigned char>(text[i + 1]) != 0x80) return 0;
      auto b2 = static_cast<unsigned char>(text[i + 2]);
      return b2 == 0xA8 || b2 == 0xA9 ? 3 : 0;
    }
    default:
      return 0;
  }
}

}  // namespace

// Needs pos < text.size(). On malformed input only one byte is consumed and the rest is decoded
// afresh: E2 82 41 gives U+FFFD, U+FFFD, 'A', so a broken sequence does not swallow the valid
// character after it.
char32_t decode_next(std::string_view text, std::size_t& pos) {
  auto b0 = static_cast<unsigned char>(text[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  // n counts the continuation bytes, and min is the smallest code point that needs this length.
  std::size_t n;
  char32_t cp, min;
  if ((b0 & 0xE0) == 0xC0) {
    n = 1, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 2, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++pos;
    return kReplacement;
  }
  // The sequence takes n + 1 bytes: with n = 2 and two bytes left, it is cut off.
  if (text.size() - pos <= n) {
    ++pos;
    return kReplacement;
  }
  for (std::size_t k = 1; k <= n; ++k) {
    auto b = static_cast<unsigned char>(text[pos + k]);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return kReplacement;
    }
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  // Rejects overlong forms (C0 80 would give 0, below 0x80), values past the Unicode range, and
  // surrogates.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return kReplacement;
  }
  pos += n + 1;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  // Surrogates and values past U+10FFFF have no UTF-8 form; they are written as U+FFFD.
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacement;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // The leading byte holds the top bits, the others six bits each: 0x20AC is written as E2 82
    // AC.
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::u32string decode(std::string_view text) {
  std::u32string out;
  // The byte count is an upper bound, since each code point consumes at least one byte.
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) out.push_back(decode_next(text, pos));
  return out;
}

std::string encode(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) append_utf8(out, cp);
  return out;
}

std::size_t length(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size(); ++n) {
    // Skips the call for ASCII bytes. A malformed byte counts as one, so the result equals the
    // size of decode(text).
    if (static_cast<unsigned char>(text[pos]) < 0x80)
      ++pos;
    else
      decode_next(text, pos);
  }
  return n;
}

bool is_printable(char32_t cp) {
  if (cp < 0x80) return ascii_has(cp, kAsciiPrintable);
  return in_ranges(tables::kPrintable, cp);
}

bool is_space(char32_t cp) {
  if (cp < 0x80) return ascii_has(cp, kAsciiSpace);
  return in_ranges(tables::kSpace, cp);
}

bool is_alpha(char32_t cp) {
  if (cp < 0x80) return ascii_has(cp, kAsciiAlpha);
  return in_ranges(tables::kAlpha, cp);
}

bool is_decimal(char32_t cp) {
  return decimal_value(cp) >= 0;
}

int decimal_value(char32_t cp) {
  if (cp < 0x80) return ascii_has(cp, kAsciiDigit) ? static_cast<int>(cp - '0') : -1;
  // The same search as in in_ranges, but the run itself is needed for its zero: in a run whose
  // zero is U+0660, U+0663 gives 3.
  auto it = std::upper_bound(std::begin(tables::kDecimal), std::end(tables::kDecimal), cp,
                             [](char32_t c, const DecimalRun& r) { return c < r.lo; });
  if (it == std::begin(tables::kDecimal) || cp > (it - 1)->hi) return -1;
  return static_cast<int>(cp - (it - 1)->zero);
}

bool is_alnum(char32_t cp) {
  if (cp < 0x80) return ascii_has(cp, kAsciiAlpha | kAsciiDigit);
  return in_ranges(tables::kAlnum, cp);
}

bool is_upper(char32_t cp) {
  if (cp < 0x80) return ascii_has(cp, kAsciiUpper);
  return in_ranges(tables::kUpper, cp);
}

bool is_lower(char32_t cp) {
  if (cp < 0x80) return ascii_has(cp, kAsciiLower);
  return in_ranges(tables::kLower, cp);
}

std::string lower(std::string_view text) {
  // Pure ASCII holds no sigma and no one-to-many mapping, so it can be changed byte by byte. On
  // the path below, malformed bytes come out as U+FFFD.
  if (is_ascii(text)) return map_ascii(text, lower_ascii_char);
  std::u32string s = decode(text), out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) append_lower_at(out, s, i);
  return encode(out);
}

std::string upper(std::string_view text) {
  if (is_ascii(text)) return map_ascii(text, upper_ascii_char);
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) append_upper(out, decode_next(text, pos));
  return encode(out);
}

std::string title(std::string_view text) {
  if (is_ascii(text)) {
    std::string out(text);
    bool previous_cased = false;
    for (char& c : out) {
      // A letter is capitalised whenever an uncased character precedes it, not only after a space:
      // "it's" becomes "It'S" and "3com" becomes "3Com".
      c = previous_cased ? lower_ascii_char(c) : upper_ascii_char(c);
      previous_cased = ascii_has(static_cast<unsigned char>(c), kAsciiAlpha);
    }
    return out;
  }
  std::u32string s = decode(text), out;
  out.reserve(s.size());
  bool previous_cased = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (previous_cased)
      append_lower_at(out, s, i);
    else
      append_title(out, s[i]);
    // Tests the source character, as one mapping may have appended several code points to the
    // output.
    previous_cased = is_cased(s[i]);
  }
  return encode(out);
}

std::string ascii_lower(std::string_view text) {
  return map_ascii(text, lower_ascii_char);
}

std::string ascii_upper(std::string_view text) {
  return map_ascii(text, upper_ascii_char);
}

// The result is a view into `text`, so it is valid only as long as that storage. Empty `chars`
// removes nothing.
std::string_view strip(std::string_view text, std::string_view chars) {
  std::size_t begin = 0, end = text.size();
  if (is_ascii(chars)) {
    // A byte of a longer sequence is never ASCII, so bytes compare as characters here.
    while (begin < end && chars.find(text[begin]) != std::string_view::npos) ++begin;
    while (end > begin && chars.find(text[end - 1]) != std::string_view::npos) --end;
    return text.substr(begin, end - begin);
  }
  std::u32string set = decode(chars);
  auto in_set = [&set](char32_t cp) { return set.find(cp) != std::u32string::npos; };
  while (begin < end) {
    // Decoding moves a copy of the position, so the first character to be kept stays inside the
    // result.
    std::size_t next = begin;
    if (!in_set(decode_next(text, next))) break;
    begin = next;
  }
  while (end > begin) {
    std::size_t start;
    char32_t cp;
    // A malformed byte at the end stops the stripping there.
    if (!decode_last(text, end, start, cp) || !in_set(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string strip(std::string_view text) {
  std::size_t begin = 0;
  // For text that is all whitespace, begin reaches the end, the second loop does not run and the
  // result is empty.
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_space(decode_next(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start;
    char32_t cp;
    if (!decode_last(text, end, start, cp) || !is_space(cp)) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    std::size_t end = text.find(sep, start);
    // Adjacent separators give empty parts and a trailing one a last empty part: "a,,b" gives "a",
    // "", "b", and empty text gives one empty part. The parts are views into `text`.
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

std::vector<std::string_view> split(std::string_view text) {
  std::vector<std::string_view> words;
  // npos means that no word is open. In " a  b", a word opens at 1 and closes at 2, the second
  // space finds none open, and "b" is added after the loop; so no empty words arise.
  std::size_t start = std::string_view::npos;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t here = pos;
    bool space = is_space(decode_next(text, pos));
    if (space && start != std::string_view::npos) {
      words.push_back(text.substr(start, here - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = here;
    }
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

std::string replace(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  // An empty `from` matches before each code point and at the end: "ab" with "-" gives "-a-b-". It
  // needs its own loop, because the search below would find it again without moving on.
  if (from.empty()) {
    for (std::size_t pos = 0; pos < text.size();) {
      std::size_t start = pos;
      decode_next(text, pos);
      out.append(to).append(text.substr(start, pos - start));
    }
    return out.append(to);
  }
  std::size_t start = 0;
  // Matches are taken from left to right without overlap: replacing "aa" with "b" in "aaa" gives
  // "ba".
  for (std::size_t at; (at = text.find(from, start)) != std::string_view::npos; start = at + from.size())
    out.append(text.substr(start, at - start)).append(to);
  return out.append(text.substr(start));
}

std::vector<std::string> splitlines(std::string_view text, bool keepends) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = line_break_at(text, i);
    if (n == 0) {
      // Stepping by single bytes is enough: a continuation byte (0x80 to 0xBF) equals none of the
      // bytes that can start a break.
      ++i;
      continue;
    }
    lines.emplace_back(text.substr(start, (keepends ? i + n : i) - start));
    i += n;
    start = i;
  }
  // Text that ends in a break gets no extra empty line: "a\n" gives one line, "a\n\nb" gives
  // three, and empty text gives none.
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

}  // namespace dyn::unicode
