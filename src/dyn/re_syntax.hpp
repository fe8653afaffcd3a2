// The language's pattern and replacement-template syntax, for the PCRE2 engine (internal to the
// regular-expression facility).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dyn/re.hpp"

namespace dyn::re::syntax {

// A pattern in the language's syntax rewritten in PCRE2's. The rewrite refuses what the language
// refuses, with the language's messages, so that constructs only PCRE2 knows never change what a
// pattern means. Named groups become plain groups (PCRE2 limits names to 32 characters; the
// language does not), so the names live here.
struct Translation {
  std::string text;
  int flags = 0;  // given flags plus those of leading inline groups
  std::size_t groups = 0;
  std::vector<std::pair<std::string, std::size_t>> names;
  std::vector<std::size_t> parents{0};  // parents[g]: innermost capturing group around group g
  // Source byte offsets of the innermost unclosed "(" and of an unterminated "[", for messages.
  std::size_t unclosed_paren = npos;
  std::size_t unclosed_bracket = npos;
  // Where offsets in `text` and in the source start to differ: (text offset, source offset).
  std::vector<std::pair<std::size_t, std::size_t>> anchors{{0, 0}};
  // The first error the translation met, with its source byte offset; `text` then holds the
  // translation of what comes before it. The language reports errors in the order its parser meets
  // them, so an error that PCRE2 finds in that text comes first.
  struct Failure {
    std::string msg;
    std::size_t pos;
  };
  std::optional<Failure> failure;

  // The source byte offset matching an offset in `text`.
  std::size_t source_offset(std::size_t text_offset) const;
};

// Raises ValueError for flags the language refuses.
Translation translate(std::string_view pattern, int flags);

// Raises `error` with the language's text, "{msg} at position {pos}", followed by
// " (line {l}, column {c})" when the pattern has several lines. `byte_pos` is a byte offset in
// `pattern` (counted in characters in the text), npos for an error without position.
[[noreturn]] void raise_error(const std::string& msg, std::string_view pattern, std::size_t byte_pos);

// The number of characters in the first `bytes` bytes of UTF-8 text.
std::size_t char_count(std::string_view text, std::size_t bytes);

// The language's "%.{n}R": the representation of a text cut after n characters.
void repr_cut_into(std::string& out, std::string_view text, std::size_t n);

// A replacement template (\1, \g<name>, \g<1>, \n, ...), parsed once per substitution.
class Template {
 public:
  Template(std::string_view repl, const Program& program);
  // Appends the replacement for `m`; a group that did not take part adds nothing.
  void append(std::string& out, const MatchView& m) const;

 private:
  struct Piece {
    std::string literal;
    std::size_t group;  // npos for a literal piece
  };
  void literal(std::string_view text);
  void group_ref(std::string_view repl, std::size_t& i, const Program& program);
  void numeric_escape(std::string_view repl, std::size_t& i, const Program& program);

  std::vector<Piece> pieces_;
};

}  // namespace dyn::re::syntax
