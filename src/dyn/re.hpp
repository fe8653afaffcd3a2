// Regular expressions with the language's `re` semantics, over PCRE2 (UTF-8, Unicode properties,
// JIT when available).
//
// Two faces:
// - C++ callers work with std::string_view and `MatchView`: byte offsets, no allocation on the hot
//   path when a MatchView is reused (`pattern->match(line, m)` in a loop).
// - Dynamic callers see `Pattern` and `Match` objects (class members `search`, `group`, ...) and
//   the `re` module (`register_module`), with the language's argument kinds, result shapes and
//   positions counted in characters.
//
// Every compile and every match attempt goes through the process-wide `Engine` (`engine()`), so a
// developer mode can install an instrumented engine that sees each pattern and what it matched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dyn/errors.hpp"

namespace dyn::re {

// The language's flag values (they show in `Pattern.flags` and are or-ed together).
inline constexpr int NOFLAG = 0;
inline constexpr int IGNORECASE = 2;
inline constexpr int LOCALE = 4;  // refused: texts are never byte patterns here
inline constexpr int MULTILINE = 8;
inline constexpr int DOTALL = 16;
inline constexpr int UNICODE = 32;  // the default for text patterns
inline constexpr int VERBOSE = 64;
inline constexpr int ASCII = 256;
inline constexpr int I = IGNORECASE, L = LOCALE, M = MULTILINE, S = DOTALL, U = UNICODE, X = VERBOSE,
                     A = ASCII;

// The language's re.error: an invalid pattern or replacement template. Besides the text
// ("missing ), unterminated subpattern at position 0") it carries the attributes `msg`, `pattern`,
// `pos`, `lineno` and `colno` (None when the position is unknown).
DYN_ERROR(error, Exception)

inline constexpr std::size_t npos = std::string_view::npos;

// A compiled pattern as an engine made it. Engines derive their own programs from this. Patterns
// compiled before an engine is installed keep their programs, so an installed engine must take the
// programs of the engine it replaces: an instrumented engine wraps the default one and hands it its
// own programs.
class Program {
 public:
  virtual ~Program() = default;

  const std::string& pattern() const { return pattern_; }
  // The flags given, those set by leading inline groups such as "(?i)", and UNICODE unless ASCII.
  int flags() const { return flags_; }
  std::size_t groups() const { return groups_; }
  // Named groups with their numbers, in the order of their opening parentheses.
  const std::vector<std::pair<std::string, std::size_t>>& names() const { return names_; }
  // The number of the named group `name`; npos when there is none.
  std::size_t number_of(std::string_view name) const;
  // The innermost capturing group enclosing group g (0 for none); empty when unknown.
  const std::vector<std::size_t>& parents() const { return parents_; }

 protected:
  Program(std::string pattern, int flags, std::size_t groups,
          std::vector<std::pair<std::string, std::size_t>> names, std::vector<std::size_t> parents)
      : pattern_(std::move(pattern)),
        flags_(flags),
        groups_(groups),
        names_(std::move(names)),
        parents_(std::move(parents)) {
    heads_.reserve(names_.size());
    for (const auto& [name, g] : names_) heads_.push_back(head_of(name));
  }

 private:
  // A name's length and first bytes in one word: most names differ there, and short ones end there.
  static std::uint64_t head_of(std::string_view name) {
    std::uint64_t head = name.size();
    for (std::size_t k = 0; k < name.size() && k < 7; ++k)
      head |= std::uint64_t{static_cast<unsigned char>(name[k])} << (8 * (k + 1));
    return head;
  }

  std::string pattern_;
  int flags_;
  std::size_t groups_;
  std::vector<std::pair<std::string, std::size_t>> names_;
  std::vector<std::uint64_t> heads_;  // head_of each name, in the order of names_
  std::vector<std::size_t> parents_;
};

// Where a match attempt must start and end: anywhere (search), at the start position (match), or
// at the start position and at the end of the subject (fullmatch).
enum class Anchor : std::uint8_t { Search, Match, Full };

class Engine {
 public:
  virtual ~Engine() = default;
  // Compiles a pattern in the language's syntax; raises `error` when it is invalid, ValueError for
  // flags the language refuses.
  virtual std::shared_ptr<const Program> compile(std::string_view pattern, int flags) = 0;
  // One match attempt in `subject` (already cut at the end position) from byte `pos`; invalid UTF-8
  // in the subject matches nothing. With
  // `not_empty_at_start`, an empty match at `pos` does not count (the search goes on after it).
  // On success fills `spans` (2 * (groups + 1) entries: start and end byte of each group, npos for a
  // group that did not take part) and returns true.
  virtual bool exec(const Program& program, std::string_view subject, std::size_t pos, Anchor anchor,
                    bool not_empty_at_start, std::span<std::size_t> spans) = 0;
};

// Matching that is the framework's own work rather than a parser's (a session's prompts and
// dialogs, device error patterns, schema key patterns) runs inside an `InternalMatching` scope on
// its thread, so that an instrumented engine can leave it out of what it shows a developer.
class InternalMatching {
 public:
  InternalMatching() { ++depth_; }
  ~InternalMatching() { --depth_; }
  InternalMatching(const InternalMatching&) = delete;
  InternalMatching& operator=(const InternalMatching&) = delete;
  static bool active() { return depth_ > 0; }

 private:
  static inline thread_local int depth_ = 0;
};

// The engine every operation goes through, and the PCRE2 engine it is by default.
Engine& engine();
Engine& default_engine();
// Installs an engine (null puts the default back) and empties the pattern cache, so that later
// compiles reach it; returns the engine installed before (null for the default). Swap engines at
// start-up, while no other thread is matching.
std::shared_ptr<Engine> set_engine(std::shared_ptr<Engine> e);

class Pattern;

// A match as C++ callers see it: views into the subject, byte offsets. The subject must outlive the
// view; the view keeps its pattern alive. A default-made or failed view is false.
class MatchView {
 public:
  MatchView() = default;

  explicit operator bool() const { return matched_; }
  const Pattern& re() const { return *pattern_; }
  // The whole text given (not cut at the end position), and the positions given.
  std::string_view string() const { return subject_; }
  std::size_t pos() const { return pos_; }
  std::size_t endpos() const { return endpos_; }
  std::size_t groups() const { return spans_.size() / 2 - 1; }

  // Whether group g took part in the match. An unknown group raises IndexError "no such group".
  bool has(std::size_t g) const { return start(g) != npos; }
  // The text of a group; empty when it did not take part.
  std::string_view group(std::size_t g = 0) const {
    std::size_t b = spans_[checked(g) * 2];
    return b == npos ? std::string_view() : subject_.substr(b, spans_[g * 2 + 1] - b);
  }
  std::string_view group(std::string_view name) const { return group(index(name)); }
  std::string_view operator[](std::size_t g) const { return group(g); }
  std::string_view operator[](std::string_view name) const { return group(name); }
  // The number of a named group; IndexError "no such group" when there is none.
  std::size_t index(std::string_view name) const;
  // Byte offsets in string(); npos for a group that did not take part.
  std::size_t start(std::size_t g = 0) const { return spans_[checked(g) * 2]; }
  std::size_t end(std::size_t g = 0) const { return spans_[checked(g) * 2 + 1]; }
  std::pair<std::size_t, std::size_t> span(std::size_t g = 0) const { return {start(g), end(g)}; }
  // The language's lastindex: the capturing group that closed last, or 0 when none took part.
  std::size_t lastindex() const;

 private:
  friend class Pattern;
  friend class Finder;
  friend class Match;
  std::size_t checked(std::size_t g) const {
    if (g > groups()) [[unlikely]]
      no_such_group();
    return g;
  }
  [[noreturn]] static void no_such_group();

  std::shared_ptr<const Pattern> pattern_;
  std::string_view subject_;
  std::size_t pos_ = 0, endpos_ = 0;
  std::vector<std::size_t> spans_ = {npos, npos};
  bool matched_ = false;
};

// A lazy sequence of the non-overlapping matches of a pattern, found one at a time as the language's
// finditer finds them (an empty match right after a match is allowed; never two empty matches at
// one position). Usable with range-for: `for (const MatchView& m : pattern->finditer(text))`.
class Finder {
 public:
  Finder(std::shared_ptr<const Pattern> pattern, std::string_view subject, std::size_t pos = 0,
         std::size_t endpos = npos);

  // Moves to the next match; false when there is none left.
  bool next();
  const MatchView& current() const { return m_; }

  struct Sentinel {};
  class Iterator {
   public:
    explicit Iterator(Finder* f) : f_(f) {}
    const MatchView& operator*() const { return f_->current(); }
    const MatchView* operator->() const { return &f_->current(); }
    Iterator& operator++() {
      f_->next();
      return *this;
    }
    bool operator==(Sentinel) const { return !f_->current(); }

   private:
    Finder* f_;
  };
  Iterator begin() {
    next();
    return Iterator(this);
  }
  Sentinel end() const { return {}; }

 private:
  MatchView m_;
  std::size_t next_pos_;
  bool not_empty_at_start_ = false;
  bool done_ = false;
};

// Computes the replacement of one match (the language's callable replacement).
using Replacer = std::function<std::string(const MatchView&)>;

// A compiled pattern (the language's re.Pattern). Made by `compile`.
class Pattern : public Object {
  DYN_CLASS_DECL
 private:
  struct Key {};  // only `make` builds patterns, so that each is shared and can hand out itself

 public:
  Pattern(Key, std::shared_ptr<const Program> program) : program_(std::move(program)) {}
  static Ref<Pattern> make(std::shared_ptr<const Program> program) {
    return std::make_shared<Pattern>(Key{}, std::move(program));
  }

  const Program& program() const { return *program_; }
  const std::string& pattern() const { return program_->pattern(); }
  int flags() const { return program_->flags(); }
  std::size_t groups() const { return program_->groups(); }
  // The number of a named group, or npos.
  std::size_t group_number(std::string_view name) const;

  // The language's search, match and fullmatch, over bytes [pos, endpos) of `s` (positions past the
  // end are clamped; `^` and look-behinds still see the text before pos). The out-parameter forms
  // reuse the view's storage; they return whether there was a match.
  bool search(std::string_view s, MatchView& m, std::size_t pos = 0, std::size_t endpos = npos) const {
    return exec(s, m, pos, endpos, Anchor::Search);
  }
  bool match(std::string_view s, MatchView& m, std::size_t pos = 0, std::size_t endpos = npos) const {
    return exec(s, m, pos, endpos, Anchor::Match);
  }
  bool fullmatch(std::string_view s, MatchView& m, std::size_t pos = 0, std::size_t endpos = npos) const {
    return exec(s, m, pos, endpos, Anchor::Full);
  }
  MatchView search(std::string_view s, std::size_t pos = 0, std::size_t endpos = npos) const;
  MatchView match(std::string_view s, std::size_t pos = 0, std::size_t endpos = npos) const;
  MatchView fullmatch(std::string_view s, std::size_t pos = 0, std::size_t endpos = npos) const;

  Finder finditer(std::string_view s, std::size_t pos = 0, std::size_t endpos = npos) const;
  // The language's findall for patterns with at most one group: the matched texts, or the texts of
  // the group ("" when it did not take part). A pattern with several groups raises ValueError (use
  // finditer, or the dynamic form that makes tuples).
  std::vector<std::string_view> findall(std::string_view s, std::size_t pos = 0,
                                        std::size_t endpos = npos) const;

  // The language's sub and subn: `repl` is a template (\1, \g<name>, \g<1>, \n ...; `error` when
  // invalid) or a Replacer. `count` 0 replaces every match.
  std::string sub(std::string_view repl, std::string_view s, std::size_t count = 0) const;
  std::string sub(const Replacer& repl, std::string_view s, std::size_t count = 0) const;
  std::pair<std::string, std::size_t> subn(std::string_view repl, std::string_view s,
                                           std::size_t count = 0) const;
  std::pair<std::string, std::size_t> subn(const Replacer& repl, std::string_view s,
                                           std::size_t count = 0) const;
  // The language's match.expand: the template filled from one match.
  std::string expand(std::string_view repl, const MatchView& m) const;

  // The language's split: the pieces between matches, each match's groups in between (nullopt for
  // a group that did not take part); at most `maxsplit` splits when it is not 0.
  std::vector<std::optional<std::string_view>> split(std::string_view s, std::size_t maxsplit = 0) const;

  void repr_into(std::string& out) override;
  bool equals(const Value& other) override;
  std::size_t hash_value() override;
  bool has_own_attrs() const override { return false; }
  // Immutable: a copy is the pattern itself, as in the language.
  Value copy_shallow() override { return self(); }
  Value copy_deep(CopyMemo&) override { return self(); }

 private:
  bool exec(std::string_view s, MatchView& m, std::size_t pos, std::size_t endpos, Anchor anchor) const;
  std::shared_ptr<const Pattern> self_ref() const;

  std::shared_ptr<const Program> program_;
};

// A match as dynamic callers see it (the language's re.Match): a MatchView on a text Value it keeps.
// Its members give texts or None, and positions in characters.
class Match : public Object {
  DYN_CLASS_DECL
 public:
  // `view` must have been made on the text of `string` (a text Value).
  Match(MatchView view, Value string);

  const MatchView& view() const { return view_; }
  const Value& string() const { return string_; }

  // A group by number (int) or name (text): its text, or None when it did not take part.
  // IndexError "no such group" otherwise.
  Value group(const Value& g) const;
  Value groups(const Value& fallback = None) const;     // a tuple
  Value groupdict(const Value& fallback = None) const;  // a dict, in the order of the groups
  // Character positions; -1 for a group that did not take part.
  Int start(const Value& g) const;
  Int end(const Value& g) const;

  void repr_into(std::string& out) override;
  bool has_own_attrs() const override { return false; }
  Value copy_shallow() override { return self(); }
  Value copy_deep(CopyMemo&) override { return self(); }

 private:
  std::size_t index_of(const Value& g) const;

  MatchView view_;
  Value string_;
};

// --- The module's operations, with a pattern given as text ---------------------------------------
// Compiled patterns are kept in a bounded cache keyed by pattern and flags, as the language does.

Ref<Pattern> compile(std::string_view pattern, int flags = 0);
MatchView search(std::string_view pattern, std::string_view s, int flags = 0);
MatchView match(std::string_view pattern, std::string_view s, int flags = 0);
MatchView fullmatch(std::string_view pattern, std::string_view s, int flags = 0);
std::vector<std::string_view> findall(std::string_view pattern, std::string_view s, int flags = 0);
std::string sub(std::string_view pattern, std::string_view repl, std::string_view s, std::size_t count = 0,
                int flags = 0);
std::string sub(std::string_view pattern, const Replacer& repl, std::string_view s, std::size_t count = 0,
                int flags = 0);
std::vector<std::optional<std::string_view>> split(std::string_view pattern, std::string_view s,
                                                   std::size_t maxsplit = 0, int flags = 0);
// The language's re.escape: a backslash before each character that has a meaning in a pattern.
std::string escape(std::string_view text);
// Empties the pattern cache.
void purge();

// Registers the module "re" for the dynamic world: compile, search, match, fullmatch, findall,
// finditer, sub, subn, split, escape, purge, the flags, `error`, `Pattern` and `Match`.
void register_module();

}  // namespace dyn::re
