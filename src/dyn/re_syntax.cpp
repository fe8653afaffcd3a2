/*
 * Rewrites a regular expression from the language's syntax into PCRE2's, and parses and expands
 * replacement templates. translate() runs a Translator once over the pattern: each construct is
 * copied or replaced in the output, and an anchor is noted after each replacement, so that
 * source_offset() can map a place in the output back to the pattern. An error in the pattern stops
 * the scan and comes back in the result's `failure`, while bad flag combinations are thrown. A
 * Template parses its text on construction, reports errors by throwing, and keeps a list of
 * literals and group numbers that append() joins for a match.
 */
#include "dyn/re_syntax.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dyn/containers.hpp"
#include "dyn/text.hpp"
#include "dyn/unicode.hpp"

namespace dyn::re::syntax {

namespace {

// The character-type flags exclude one another: flags_group() refuses two of them in one group and
// refuses to turn one off.
constexpr int kTypeFlags = ASCII | LOCALE | UNICODE;

// The character tests take an int so that the -1 which at() gives past the end can be passed
// straight in; it fails each of them.
bool is_digit(int c) {
  return c >= '0' && c <= '9';
}
bool is_octal(int c) {
  return c >= '0' && c <= '7';
}
bool is_hex(int c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_letter(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
// White space that the verbose mode skips.
bool is_verbose_space(int c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// The language's str.isidentifier(), close enough for group names.
bool is_identifier(std::string_view name) {
  if (name.empty()) return false;
  std::size_t pos = 0;
  for (bool first = true; pos < name.size(); first = false) {
    char32_t cp = unicode::decode_next(name, pos);
    // A digit may follow but not lead: "a1" is a name, "1a" is not. condition() and group_ref()
    // rely on this to send "1" on to parse_group_number().
    bool ok = cp == U'_' || (first ? unicode::is_alpha(cp) : unicode::is_alnum(cp));
    if (!ok) return false;
  }
  return true;
}

// A group number written in a template or a condition: ASCII digits, possibly with surrounding
// blanks and a plus sign as the language's int() accepts. npos when it is not one.
std::size_t parse_group_number(std::string_view text) {
  while (!text.empty() && is_verbose_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_verbose_space(text.back())) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Nine digits at most keep the sum below 10^9, so it neither overflows nor equals npos. " +12 "
  // gives 12; "+ 12" fails on the inner blank.
  if (text.empty() || text.size() > 9) return npos;
  std::size_t n = 0;
  for (char c : text) {
    if (!is_digit(c)) return npos;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

// Returns 0 for anything that is not a flag letter, so callers also use it as the test for one.
int flag_of(int c) {
  switch (c) {
    case 'a':
      return ASCII;
    case 'i':
      return IGNORECASE;
    case 'L':
      return LOCALE;
    case 'm':
      return MULTILINE;
    case 's':
      return DOTALL;
    case 'u':
      return UNICODE;
    case 'x':
      return VERBOSE;
    default:
      return 0;
  }
}

std::string hex_escape(unsigned long value) {
  // Room for the three characters of the opening, 16 hex digits, the closing brace and the
  // terminator: 21 bytes with a 64-bit long.
  char buf[24];
  std::snprintf(buf, sizeof buf, "\\x{%lx}", value);
  return buf;
}

// Escapes the language knows after a backslash, outside and inside a character class. Other ASCII
// letters are errors; any other character stands for itself.
constexpr const char* kKnownEscapes = "abBdDfnrsStvwWAZxuUN";
// A, B and Z are missing here, because an assertion about a position cannot be a member of a
// class.
constexpr const char* kKnownClassEscapes = "abfnrtvdDsSwWxuUN";

// Unicode white space as the language sees it: PCRE2's \s lacks the separators U+001C..U+001F and
// U+0085, which the language counts as space.
constexpr const char* kSpace = "[\\s\\x1c-\\x1f\\x85]";
constexpr const char* kNotSpace = "[^\\s\\x1c-\\x1f\\x85]";
// Without brackets, since it is inserted into a class that is already open.
constexpr const char* kSpaceInClass = "\\s\\x1c-\\x1f\\x85";

// A single pass with the cursor `i_`. Each handler starts with the cursor on the first byte of its
// construct and must either move it forward or fail, or scan() would not end. An object serves for
// one run(), which moves the result out.
class Translator {
 public:
  Translator(std::string_view src, int flags)
      : src_(src), verbose_(flags & VERBOSE), unicode_(!(flags & ASCII)) {
    out_.flags = flags;
  }

  // The translation, or as much of it as was made before the first error (in `failure`).
  Translation run() {
    try {
      scan();
    } catch (Translation::Failure& f) {
      out_.failure = std::move(f);
    }
    return std::move(out_);
  }

 private:
  void scan() {
    while (i_ < src_.size()) {
      // The class test comes first because "#" is an ordinary member inside a class, even in
      // verbose mode.
      if (in_class_)
        class_item();
      else if (verbose_ && src_[i_] == '#')
        comment();
      else
        item();
    }
    if (in_class_) out_.unclosed_bracket = class_start_;
    // The innermost open group is the one recorded. These two fields are set without a failure
    // being thrown.
    if (!open_.empty()) out_.unclosed_paren = open_.back().pos;
    if (in_class_ || !open_.empty()) return;  // that error comes first
    // Checked only now, when the number of groups is final: "(?(1)a|b)(c)" is accepted,
    // "(?(2)a|b)(c)" is not.
    for (auto [gid, pos] : conditions_)
      if (gid > out_.groups) fail("invalid group reference " + std::to_string(gid), pos);
  }

  // One entry for each parenthesis still open. It keeps the modes in force before the group, so
  // that close_group() can put them back.
  struct Open {
    std::size_t pos;                // source offset of "("
    std::size_t group;              // 0 for a group that captures nothing
    bool verbose;                   // the verbose mode outside the group
    std::size_t lookbehind_groups;  // the same, for `lookbehind_groups_`
  };

  // The cast keeps bytes of 0x80 and above positive, so that no byte is mistaken for the -1 at the
  // end.
  int at(std::size_t k) const { return k < src_.size() ? static_cast<unsigned char>(src_[k]) : -1; }
  // Text and source advance by the same amount, so the last anchor stays valid and no new one is
  // needed.
  void copy(std::size_t n) {
    out_.text.append(src_.substr(i_, n));
    i_ += n;
  }
  void replace(std::size_t n, std::string_view with) {
    out_.text += with;
    i_ += n;
    // Noted after both sides have moved, so it marks the first byte after the replacement. A
    // leading \v (2 bytes) becomes \x0b (4 bytes) and leaves the anchor (4, 2).
    out_.anchors.emplace_back(out_.text.size(), i_);
  }
  [[noreturn]] void fail(std::string msg, std::size_t pos) const {
    throw Translation::Failure{std::move(msg), pos};
  }

  void item() {
    int c = at(i_);
    // A parenthesis is left for group() to judge, since "(?i)" must not end the run of leading
    // flag groups.
    if (c != '(' && !(verbose_ && is_verbose_space(c))) only_flags_ = false;
    switch (c) {
      case '\\':
        return escape(false);
      case '[':
        return open_class();
      case '(':
        return group();
      case ')':
        return close_group();
      case '{':
        return brace();
      default:
        // One byte at a time is enough for UTF-8 too: all the special characters are ASCII, so the
        // bytes of a longer character each arrive here and pass unchanged.
        return copy(1);
    }
  }

  void comment() {
    std::size_t eol = src_.find('\n', i_);
    // Copied whole, newline included, so that brackets and parentheses in the comment are not
    // taken for syntax.
    copy(eol == npos ? src_.size() - i_ : eol + 1 - i_);
  }

  // --- character classes ---

  void open_class() {
    class_start_ = i_;
    // close_class() may have to cut the output back to this point and write the class anew.
    class_out_ = out_.text.size();
    class_nonspace_ = false;
    copy(1);
    class_negated_ = at(i_) == '^';
    if (class_negated_) copy(1);
    if (at(i_) == ']') copy(1);  // a "]" first is a member
    in_class_ = true;
  }

  void class_item() {
    int c = at(i_);
    if (c == ']') {
      close_class();
    } else if (c == '\\') {
      escape(true);
    } else if (c == '[') {
      replace(1, "\\[");  // always a member in the language; PCRE2 would read "[:alpha:]"
    } else {
      copy(1);
    }
  }

  // A class holding \S cannot stay a PCRE2 class (its \S lacks the language's extra spaces, and a
  // class cannot subtract them): it becomes "any member or a non-space", or for a negated class
  // "a space that is no member".
  void close_class() {
    in_class_ = false;
    if (!class_nonspace_) return copy(1);
    // The members are taken from the output, where they are already translated; the skip drops "["
    // or "[^".
    std::string body = out_.text.substr(class_out_ + (class_negated_ ? 2 : 1));
    // Leaving out \S can bring a "^" to the front: "[\S^a]" leaves "^a", which would negate the
    // rebuilt class unless escaped.
    if (!body.empty() && body[0] == '^') body.insert(0, "\\");
    // Anchors into the removed text must go with it, as source_offset() needs the list in
    // ascending order. The loop counts on an earlier anchor at or before the class.
    out_.text.resize(class_out_);
    while (out_.anchors.back().first > class_out_) out_.anchors.pop_back();
    // "[^\Sa]" becomes "(?:(?![a])" plus the space class and ")", and "[a\S]" becomes "(?:[a]|"
    // plus the non-space class and ")". With \S alone the body is empty, and "[]" would not be a
    // valid class, so the bare constant is used.
    if (class_negated_)
      replace(1, body.empty() ? std::string(kSpace) : "(?:(?![" + body + "])" + kSpace + ")");
    else
      replace(1, body.empty() ? std::string(kNotSpace) : "(?:[" + body + "]|" + kNotSpace + ")");
  }

  // --- escapes ---

  void escape(bool in_class) {
    int c = at(i_ + 1);
    if (c < 0) fail("bad escape (end of pattern)", i_);
    if (c == 'x' || c == 'u' || c == 'U') return hex(c);
    if (is_digit(c)) return in_class ? class_octal() : number();
    // The letter test also keeps a NUL byte away from strchr(), which would find it at the end of
    // the list.
    if (is_letter(c) && !std::strchr(in_class ? kKnownClassEscapes : kKnownEscapes, c))
      fail(std::string("bad escape \\") + static_cast<char>(c), i_);
    switch (c) {
      case 'Z':
        // PCRE2's \Z would also match before a final newline; \z matches only at the very end.
        return replace(2, "\\z");
      case 'v':
        return replace(2, "\\x0b");  // PCRE2's \v is any vertical space
      case 's':
        // In ASCII mode PCRE2's own \s is already right, so the extra separators are added only in
        // Unicode mode.
        return unicode_ ? replace(2, in_class ? kSpaceInClass : kSpace) : copy(2);
      case 'S':
        if (!unicode_) return in_class ? copy(2) : replace(2, "[^\\s]");
        if (!in_class) return replace(2, kNotSpace);
        // \S leaves nothing in the output but this mark, and close_class() then rebuilds the class
        // around it.
        class_nonspace_ = true;
        return replace(2, "");
      case 'B':  // never matches in an empty text, in the language
        return replace(2, "(?!\\A\\z)\\B");
      case 'W':  // PCRE2 10.42's JIT misses non-ASCII characters for these without UCP
        return !unicode_ && !in_class ? replace(2, "[^\\w]") : copy(2);
      case 'D':
        return !unicode_ && !in_class ? replace(2, "[^\\d]") : copy(2);
      default:
        // Taking the backslash and the next byte together keeps "\(" or "\[" from being read as
        // syntax. Of a longer UTF-8 character this takes the first byte, and the rest follow as
        // plain text.
        return copy(2);
    }
  }

  // \xhh, \uhhhh, \Uhhhhhhhh: exactly that many hex digits.
  void hex(int c) {
    std::size_t need = c == 'x' ? 2 : c == 'u' ? 4 : 8;
    std::size_t n = 0;
    while (n < need && is_hex(at(i_ + 2 + n))) ++n;
    std::string_view text = src_.substr(i_, 2 + n);
    // \x4g stops after one digit and is reported as "incomplete escape \x4".
    if (n < need) fail("incomplete escape " + std::string(text), i_);
    unsigned long value = std::stoul(std::string(text.substr(2)), nullptr, 16);
    // Only the eight-digit form can exceed the last code point, as \U00110000 does.
    if (value > 0x10FFFF) fail("bad escape " + std::string(text), i_);
    replace(2 + n, hex_escape(value));
  }

  // Outside a class: \0 and three-digit octal escapes, else a group reference of one or two digits.
  void number() {
    std::size_t d = i_ + 1;
    if (at(d) == '0') {
      // Counts the leading zero, so \012 is one escape with value 10, while \08 is \0 followed by
      // a plain "8".
      std::size_t n = 1;
      while (n < 3 && is_octal(at(d + n))) ++n;
      return octal(n);
    }
    std::size_t n = 1;
    if (is_digit(at(d + 1))) {
      n = 2;
      // Three octal digits win over a reference: \123 is character 83, but \128 is group 12
      // followed by "8".
      if (is_octal(at(d)) && is_octal(at(d + 1)) && is_octal(at(d + 2))) return octal(3);
    }
    std::size_t gid = std::stoul(std::string(src_.substr(d, n)));
    if (gid > out_.groups) fail("invalid group reference " + std::to_string(gid), d);
    if (is_open(gid)) fail("cannot refer to an open group", i_);
    check_lookbehind_ref(gid, d + n);
    // The braces end the number, so the "8" after \12 in the source cannot join it.
    replace(1 + n, "\\g{" + std::to_string(gid) + "}");
  }

  // Inside a class digits are octal only.
  void class_octal() {
    if (!is_octal(at(i_ + 1))) fail("bad escape " + std::string(src_.substr(i_, 2)), i_);
    // Takes up to three digits: "[\1234]" holds character 0123 and a "4".
    std::size_t n = 1;
    while (n < 3 && is_octal(at(i_ + 1 + n))) ++n;
    octal(n);
  }

  void octal(std::size_t digits) {
    std::string text(src_.substr(i_, 1 + digits));
    unsigned long value = std::stoul(text.substr(1), nullptr, 8);
    // Three digits can reach 0777, so the range needs a check: \377 is 255 and passes, \400 is 256
    // and fails.
    if (value > 0377) fail("octal escape value " + text + " outside of range 0-0o377", i_);
    replace(1 + digits, hex_escape(value));
  }

  // --- groups ---

  bool is_open(std::size_t gid) const {
    // `gid` must not be 0, because groups that capture nothing are stored with that number and
    // would match.
    return std::any_of(open_.begin(), open_.end(), [&](const Open& o) { return o.group == gid; });
  }
  std::size_t enclosing_capture() const {
    for (auto it = open_.rbegin(); it != open_.rend(); ++it)
      if (it->group) return it->group;
    return 0;
  }
  std::size_t group_of(std::string_view name) const {
    for (const auto& [n, gid] : out_.names)
      if (n == name) return gid;
    // Groups are numbered from 1, so 0 is free to mean that the name is unknown.
    return 0;
  }
  // Call it while the cursor is still on "(" and before the group changes a mode, since it saves
  // both as they are.
  void push(std::size_t gid) { open_.push_back({i_, gid, verbose_, lookbehind_groups_}); }

  // Inside a look-behind the language refers only to groups closed before it began.
  void check_lookbehind_ref(std::size_t gid, std::size_t pos) const {
    if (lookbehind_groups_ == npos) return;
    if (gid > out_.groups || is_open(gid)) fail("cannot refer to an open group", pos);
    // In "(a)(?<=(b)\2)" one group existed when the look-behind began, so \1 may be used inside it
    // and \2 may not.
    if (gid > lookbehind_groups_)
      fail("cannot refer to group defined in the same lookbehind subpattern", pos);
  }
  void capture() {
    ++out_.groups;
    // The parent is looked up before push(), or the group would find itself. For "((a)b)" the
    // parents are 0 and 1.
    out_.parents.push_back(enclosing_capture());
    push(out_.groups);
  }

  void close_group() {
    copy(1);
    if (open_.empty()) return;  // PCRE2 reports the unbalanced parenthesis
    // Ends the effect of a scoped flag group such as "(?x:...)" at its closing parenthesis.
    verbose_ = open_.back().verbose;
    lookbehind_groups_ = open_.back().lookbehind_groups;
    open_.pop_back();
  }

  void group() {
    int c = at(i_ + 1);
    if (c == '*') fail("nothing to repeat", i_ + 1);  // PCRE2 would read a verb
    if (c != '?') {
      only_flags_ = false;
      capture();
      return copy(1);
    }
    int e = at(i_ + 2);
    // Comments and flag groups return before `only_flags_` is cleared, so global flags may still
    // follow them.
    if (e == '#') return inline_comment();
    if (flag_of(e) || e == '-') return flags_group();
    only_flags_ = false;
    switch (e) {
      case ':':
      case '=':
      case '!':
      case '>':
        push(0);
        return copy(3);
      case '<':
        if (at(i_ + 3) == '=' || at(i_ + 3) == '!') {
          push(0);
          // A nested look-behind keeps the outer limit. push() has already saved the old value, so
          // npos returns when the outermost one closes.
          if (lookbehind_groups_ == npos) lookbehind_groups_ = out_.groups;
          return copy(4);
        }
        break;
      case 'P':
        return named();
      case '(':
        return condition();
      case -1:
        fail("unexpected end of pattern", i_ + 2);
    }
    // The language names the next token: one character, an escape, or "<" with the one after it.
    std::size_t end = i_ + 2;
    for (int chars = e == '<' || e == '\\' ? 2 : 1; chars > 0 && end < src_.size(); --chars)
      unicode::decode_next(src_, end);
    // The message quotes the characters just measured, so "(?<ab" gives "unknown extension ?<a".
    fail("unknown extension ?" + std::string(src_.substr(i_ + 2, end - i_ - 2)), i_ + 1);
  }

  void inline_comment() {
    std::size_t close = src_.find(')', i_ + 3);
    // The first ")" ends the comment, as nothing escapes it here.
    if (close == npos) fail("missing ), unterminated comment", i_);
    copy(close + 1 - i_);
  }

  // The name in "(?P<name>", "(?P=name)" or "(?(name)", ending at `terminator`.
  std::string_view name_until(std::size_t start, char terminator) const {
    std::size_t close = src_.find(terminator, start);
    // Tested before the missing terminator, so a pattern ending in "(?P<" lacks a name, while
    // "(?P<ab" has an unterminated one.
    if (start >= src_.size() || close == start) fail("missing group name", start);
    if (close == npos) fail(std::string("missing ") + terminator + ", unterminated name", start);
    return src_.substr(start, close - start);
  }

  void named() {
    int c = at(i_ + 3);
    std::size_t start = i_ + 4;
    if (c == '<') {
      std::string_view name = name_until(start, '>');
      if (!is_identifier(name)) fail("bad character in group name " + repr_text(name), start);
      if (std::size_t was = group_of(name))
        fail("redefinition of group name " + repr_text(name) + " as group " +
                 std::to_string(out_.groups + 1) + "; was group " + std::to_string(was),
             start);
      std::size_t after = start + name.size() + 1;
      // Since the name is dropped, "(?P<n>*A)" would turn into the verb "(*A)" and "(?P<n>?:a)"
      // into the non-capturing "(?:a)". They must fail here.
      if (at(after) == '*' || at(after) == '+' || at(after) == '?') fail("nothing to repeat", after);
      capture();
      // Must follow capture(), which gives the group its number. The output has a plain "(", so
      // this list is where the name lives on.
      out_.names.emplace_back(name, out_.groups);
      return replace(after - i_, "(");
    }
    if (c == '=') {
      std::string_view name = name_until(start, ')');
      if (!is_identifier(name)) fail("bad character in group name " + repr_text(name), start);
      std::size_t gid = group_of(name);
      if (!gid) fail("unknown group name " + repr_text(name), start);
      if (is_open(gid)) fail("cannot refer to an open group", start);
      check_lookbehind_ref(gid, start + name.size() + 1);
      return replace(start + name.size() + 1 - i_, "\\g{" + std::to_string(gid) + "}");
    }
    if (c < 0) fail("unexpected end of pattern", i_ + 3);
    std::size_t end = i_ + 3;
    unicode::decode_next(src_, end);
    fail("unknown extension ?P" + std::string(src_.substr(i_ + 3, end - i_ - 3)), i_ + 1);
  }

  // "(?(name)yes|no)" or "(?(1)yes|no)". Named conditions become numbered ones, so that names such
  // as "R" or "DEFINE" keep the language's meaning.
  void condition() {
    std::size_t start = i_ + 3;
    std::string_view name = name_until(start, ')');
    std::size_t gid;
    if (is_identifier(name)) {
      gid = group_of(name);
      if (!gid) fail("unknown group name " + repr_text(name), start);
    } else {
      gid = parse_group_number(name);
      if (gid == npos) fail("bad character in group name " + repr_text(name), start);
      if (gid == 0) fail("bad group number", start);
      conditions_.emplace_back(gid, start);  // may name a later group; checked at the end
    }
    check_lookbehind_ref(gid, start + name.size() + 1);
    // Before replace(), which moves the cursor away from the parenthesis that push() records.
    push(0);
    replace(start + name.size() + 1 - i_, "(?(" + std::to_string(gid) + ")");
  }

  // "(?aiLmsux)" (global, only at the start) or "(?aiLmsux-imsx:...)" (scoped).
  void flags_group() {
    std::size_t k = i_ + 2;
    int add = 0, del = 0;
    std::string on, off;  // letters that PCRE2 understands alike
    int c = at(k);
    if (c != '-') {
      for (;;) {
        int f = flag_of(c);
        if (c == 'L') fail("bad inline flags: cannot use 'L' flag with a str pattern", k + 1);
        add |= f;
        // `add` already holds this letter, so a repeated "aa" passes, while "au" leaves two type
        // flags set and fails.
        if ((f & kTypeFlags) && (add & kTypeFlags) != f)
          fail("bad inline flags: flags 'a', 'u' and 'L' are incompatible", k + 1);
        // Type letters are left out of the output: "(?ui-x:" is written as "(?i-x:".
        if (!(f & kTypeFlags)) on += static_cast<char>(c);
        c = at(++k);
        if (c < 0) fail("missing -, : or )", k);
        if (c == ')' || c == '-' || c == ':') break;
        if (!flag_of(c)) fail(is_letter(c) ? "unknown flag" : "missing -, : or )", k);
      }
    }
    if (c == ')') return global_flags(add, k);
    if (c == '-') {
      c = at(++k);
      if (c < 0) fail("missing flag", k);
      if (!flag_of(c)) fail(is_letter(c) ? "unknown flag" : "missing flag", k);
      for (;;) {
        int f = flag_of(c);
        if (f & kTypeFlags) fail("bad inline flags: cannot turn off flags 'a', 'u' and 'L'", k + 1);
        del |= f;
        off += static_cast<char>(c);
        c = at(++k);
        if (c < 0) fail("missing :", k);
        if (c == ':') break;
        if (!flag_of(c)) fail(is_letter(c) ? "unknown flag" : "missing :", k);
      }
    }
    if (add & del) fail("bad inline flags: flag turned on and off", k);
    if (add & ASCII) fail("bad inline flags: the 'a' flag is supported only at the start", i_ + 2);
    only_flags_ = false;
    push(0);
    // Changed only after push(0) has saved the outer value, which close_group() restores.
    if (add & VERBOSE) verbose_ = true;
    if (del & VERBOSE) verbose_ = false;
    replace(k + 1 - i_, "(?" + on + (off.empty() ? "" : "-" + off) + ":");
  }

  // Global flags apply to the whole pattern: they go to the compile options, and the group goes.
  void global_flags(int add, std::size_t close) {
    if (!only_flags_) fail("global flags not at the start of the expression", i_);
    out_.flags |= add;
    if (add & VERBOSE) verbose_ = true;
    // Nothing that depends on this mode can have been translated yet, because `only_flags_` still
    // holds; the change thus covers the whole pattern.
    if (add & ASCII) unicode_ = false;
    replace(close + 1 - i_, "");
  }

  // "{,n}" and "{,}" are repeats in the language ("{0,n}"); PCRE2 10.42 reads them as text.
  void brace() {
    std::size_t k = i_ + 1;
    if (at(k) == ',') {
      ++k;
      while (is_digit(at(k))) ++k;
      // "a{,3}" becomes "a{0,3}": only the brace is replaced, and the scan copies the rest.
      // Without the closing brace, as in "{,3", it stays literal text.
      if (at(k) == '}') return replace(1, "{0");
    }
    copy(1);
  }

  // A view, so the caller's pattern must outlive the translator.
  std::string_view src_;
  std::size_t i_ = 0;
  Translation out_;
  bool verbose_;
  // False once the ASCII flag is set, by the caller or by a leading "(?a)".
  bool unicode_;
  bool in_class_ = false;
  bool only_flags_ = true;                // nothing but global flag groups (and verbose blanks) so far
  std::size_t lookbehind_groups_ = npos;  // groups made before the outermost open look-behind
  std::size_t class_start_ = 0;
  std::size_t class_out_ = 0;  // where the class starts in the text
  bool class_negated_ = false;
  bool class_nonspace_ = false;  // the class holds \S
  std::vector<Open> open_;
  std::vector<std::pair<std::size_t, std::size_t>> conditions_;  // (group, source offset)
};

}  // namespace

std::size_t Translation::source_offset(std::size_t text_offset) const {
  // Finds the last anchor at or before the offset and counts on from there: with (4, 2), offset 5
  // maps to 3. Among anchors with equal text offsets the last wins, which skips removed groups
  // such as "(?i)". The first anchor must be at text offset 0, or there would be nothing before
  // `it`.
  auto it = std::upper_bound(anchors.begin(), anchors.end(), text_offset,
                             [](std::size_t off, const auto& a) { return off < a.first; });
  const auto& [text_at, source_at] = *std::prev(it);
  return source_at + (text_offset - text_at);
}

Translation translate(std::string_view pattern, int flags) {
  if (flags & LOCALE) throw ValueError("cannot use LOCALE flag with a str pattern");
  Translation t = Translator(pattern, flags).run();
  // An error in the pattern takes precedence over the flag conflict tested next.
  if (t.failure) return t;
  // Uses the flags after the scan, so an inline "(?a)" also clashes with a UNICODE passed by the
  // caller.
  if ((t.flags & ASCII) && (t.flags & UNICODE)) throw ValueError("ASCII and UNICODE flags are incompatible");
  if (!(t.flags & ASCII)) t.flags |= UNICODE;
  return t;
}

std::size_t char_count(std::string_view text, std::size_t bytes) {
  bytes = std::min(bytes, text.size());
  // Counts the bytes that do not continue a UTF-8 character, so a two-byte letter counts once.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(bytes),
                    [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

void raise_error(const std::string& msg, std::string_view pattern, std::size_t byte_pos) {
  std::string text = msg;
  // Without a position these three keep their default value and are still set on the error.
  Value pos, lineno, colno;
  if (byte_pos != npos) {
    std::string_view before = pattern.substr(0, std::min(byte_pos, pattern.size()));
    std::size_t p = char_count(pattern, byte_pos);
    std::size_t line = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')) + 1;
    std::size_t nl = before.rfind('\n');
    // Columns count from 1. In "ab\ncd" at byte 4 the newline is character 2, so the column is 4 -
    // 2 = 2; on the first line it is the position plus one.
    std::size_t col = nl == npos ? p + 1 : p - char_count(pattern, nl);
    text += " at position " + std::to_string(p);
    if (pattern.find('\n') != npos)
      text += " (line " + std::to_string(line) + ", column " + std::to_string(col) + ")";
    pos = Value(p);
    lineno = Value(line);
    colno = Value(col);
  }
  error e(text);
  e.setattr("msg", Value(msg));
  e.setattr("pattern", Value(pattern));
  e.setattr("pos", pos);
  e.setattr("lineno", lineno);
  e.setattr("colno", colno);
  throw e;
}

void repr_cut_into(std::string& out, std::string_view text, std::size_t n) {
  std::string r = repr_text(text);
  std::size_t chars = 0, k = 0;
  // Stops at the lead byte of character n + 1, so no UTF-8 sequence is split. The limit counts
  // characters of the quoted form, not of `text`; a shorter one is appended whole.
  for (; k < r.size(); ++k) {
    if ((static_cast<unsigned char>(r[k]) & 0xC0) == 0x80) continue;
    if (chars++ == n) break;
  }
  out.append(r, 0, k);
}

// --- replacement templates ---

Template::Template(std::string_view repl, const Program& program) {
  std::string lit;
  std::size_t i = 0;
  auto flush = [&] {
    // A piece with group npos is literal text. Neighbouring literals gather in `lit` and become
    // one piece.
    if (!lit.empty()) pieces_.push_back({std::move(lit), npos});
    lit.clear();
  };
  while (i < repl.size()) {
    std::size_t bs = repl.find('\\', i);
    lit.append(repl.substr(i, bs == npos ? npos : bs - i));
    if (bs == npos) break;
    i = bs;
    if (i + 1 >= repl.size()) raise_error("bad escape (end of pattern)", repl, i);
    char c = repl[i + 1];
    if (c == 'g' || (is_digit(c) && c != '0')) {
      // The text before the reference must be stored first to keep the pieces in order; both
      // handlers then move `i` past the escape.
      flush();
      c == 'g' ? group_ref(repl, i, program) : numeric_escape(repl, i, program);
      continue;
    }
    if (c == '0') {
      std::size_t n = 1;
      while (n < 3 && is_octal(i + 1 + n < repl.size() ? repl[i + 1 + n] : -1)) ++n;
      // The leading zero limits the value to 077, which is 63, so it fits one ASCII byte.
      lit += static_cast<char>(std::stoul(std::string(repl.substr(i + 1, n)), nullptr, 8));
      i += 1 + n;
      continue;
    }
    static constexpr const char* kFrom = "abfnrtv\\";
    static constexpr const char* kTo = "\a\b\f\n\r\t\v\\";
    // The test of `c` is needed because strchr() also finds the terminating NUL.
    if (const char* p = std::strchr(kFrom, c); p && c) {
      lit += kTo[p - kFrom];
      i += 2;
      continue;
    }
    if (is_letter(c)) raise_error(std::string("bad escape \\") + c, repl, i);
    lit += '\\';  // kept, with the character after it
    // Passes only the backslash; the next round copies the character after it, so "\." stays "\.".
    i += 1;
  }
  flush();
}

void Template::literal(std::string_view text) {
  pieces_.push_back({std::string(text), npos});
}

// \g<name> or \g<number>, at the backslash.
void Template::group_ref(std::string_view repl, std::size_t& i, const Program& program) {
  std::size_t k = i + 2;
  if (k >= repl.size() || repl[k] != '<') raise_error("missing <", repl, k);
  std::size_t start = k + 1;
  std::size_t close = repl.find('>', start);
  if (start >= repl.size() || close == start) raise_error("missing group name", repl, start);
  if (close == npos) raise_error("missing >, unterminated name", repl, start);
  std::string_view name = repl.substr(start, close - start);
  std::size_t gid;
  if (is_identifier(name)) {
    auto& names = program.names();
    auto it = std::find_if(names.begin(), names.end(), [&](const auto& n) { return n.first == name; });
    // An unknown name is an IndexError, unlike the other mistakes here, which go through
    // raise_error() with a position.
    if (it == names.end()) throw IndexError("unknown group name " + repr_text(name));
    gid = it->second;
  } else {
    gid = parse_group_number(name);
    if (gid == npos) raise_error("bad character in group name " + repr_text(name), repl, start);
    // Zero passes and stands for the whole match.
    if (gid > program.groups()) raise_error("invalid group reference " + std::to_string(gid), repl, start);
  }
  pieces_.push_back({{}, gid});
  i = close + 1;
}

// \1 .. \99 (a group) or a three-digit octal escape, at the backslash.
void Template::numeric_escape(std::string_view repl, std::size_t& i, const Program& program) {
  auto at = [&](std::size_t k) { return k < repl.size() ? static_cast<int>(repl[k]) : -1; };
  std::size_t d = i + 1, n = 1;
  if (is_digit(at(d + 1))) {
    n = 2;
    if (is_octal(at(d)) && is_octal(at(d + 1)) && is_octal(at(d + 2))) {
      std::string text(repl.substr(i, 4));
      unsigned long value = std::stoul(text.substr(1), nullptr, 8);
      if (value > 0377) raise_error("octal escape value " + text + " outside of range 0-0o377", repl, i);
      std::string ch;
      // Encoded as UTF-8 because values from 0200 up take two bytes: \351 is U+00E9.
      unicode::append_utf8(ch, static_cast<char32_t>(value));
      literal(ch);
      i += 4;
      return;
    }
  }
  std::size_t gid = std::stoul(std::string(repl.substr(d, n)));
  if (gid > program.groups()) raise_error("invalid group reference " + std::to_string(gid), repl, d);
  pieces_.push_back({{}, gid});
  i = d + n;
}

void Template::append(std::string& out, const MatchView& m) const {
  for (const Piece& p : pieces_) {
    // A group that has() denies adds nothing to the output and is no error.
    if (p.group == npos)
      out += p.literal;
    else if (m.has(p.group))
      out += m.group(p.group);
  }
}

}  // namespace dyn::re::syntax
