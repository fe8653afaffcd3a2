/*
 * Runs the language's regular expressions on PCRE2. A pattern goes through the cache to the
 * current engine, which translates it, compiles it and wraps the result in a program; errors are
 * mapped back to positions in the source pattern. Searches clamp their bounds, call the engine and
 * receive pairs of byte offsets, from which a match view reads its groups. Finding all matches,
 * splitting and substituting are loops over one Finder, which carries the position from match to
 * match. The cache and the choice of engine are shared between threads, while match buffers belong
 * to each thread.
 */
#include "dyn/re.hpp"

// Has to come before the include: it makes the unsuffixed pcre2 names mean the 8-bit library, so
// lengths and offsets are counted in bytes.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <atomic>
#include <list>
#include <mutex>
#include <unordered_map>

#include "dyn/re_syntax.hpp"
#include "dyn/text.hpp"

namespace dyn::re {

DYN_DEFINE_ERROR(error, "re", Exception)

// --- The PCRE2 engine ------------------------------------------------------------------------------

namespace {

struct CodeFree {
  void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
using Code = std::unique_ptr<pcre2_code, CodeFree>;

// Newlines are LF only, as in the language (`.`, `$` and `^` know no other line end).
pcre2_compile_context* compile_context() {
  // Built once at first use and only read afterwards, which is what lets threads compile with it
  // at the same time.
  static pcre2_compile_context* ctx = [] {
    pcre2_compile_context* c = pcre2_compile_context_create(nullptr);
    pcre2_set_newline(c, PCRE2_NEWLINE_LF);
    return c;
  }();
  return ctx;
}

// Turns the language's flags into PCRE2 options. ALT_CIRCUMFLEX makes a multiline ^ match also
// after a newline that ends the subject, which PCRE2 does not do by default. NEVER_BACKSLASH_C
// refuses \C, which could stop in the middle of a UTF-8 character.
uint32_t compile_options(int flags) {
  // Invalid UTF-8 in a subject never matches anything instead of being an error, and needs no
  // check of the whole subject at each call (which would make finditer quadratic). In this mode
  // PCRE2 10.42's JIT misreads \S, \W and \D without UCP; the translation writes them as classes.
  uint32_t o = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_NEVER_BACKSLASH_C | PCRE2_ALT_CIRCUMFLEX;
  // Without UCP, \d, \w and \b go by ASCII only; with it they go by Unicode properties.
  if (!(flags & ASCII)) o |= PCRE2_UCP;
  if (flags & IGNORECASE) o |= PCRE2_CASELESS;
  if (flags & MULTILINE) o |= PCRE2_MULTILINE;
  if (flags & DOTALL) o |= PCRE2_DOTALL;
  if (flags & VERBOSE) o |= PCRE2_EXTENDED;
  return o;
}

// Returns null when PCRE2 refuses the text; `code` and `offset` then describe the error. The
// offset counts in the translated text, so it needs source_offset before it is shown to a user.
Code compile_code(const std::string& text, uint32_t options, int& code, PCRE2_SIZE& offset) {
  Code c(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), options, &code, &offset,
                       compile_context()));
  if (c) pcre2_jit_compile(c.get(), PCRE2_JIT_COMPLETE);  // without JIT the interpreter runs
  return c;
}

std::string pcre2_message(int code) {
  PCRE2_UCHAR buf[256];
  // Negative for a code PCRE2 has no message for; the bare number is reported then.
  int n = pcre2_get_error_message(code, buf, sizeof buf);
  return n < 0 ? "error " + std::to_string(code)
               : std::string(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n));
}

// Looks at the last character of a quantifier, so '}' stands for a whole "{m,n}".
bool is_quantifier(char c) {
  return c == '*' || c == '+' || c == '?' || c == '}';
}

// The offset of the last character before `pos` that is not a comment (nor white space in verbose
// mode), or npos.
std::size_t item_before(std::string_view pattern, std::size_t pos, bool verbose) {
  // In "a*(?#x)+" with `pos` at the '+' (7), the ')' at 6 ends the comment opened at 2, so the
  // walk jumps to 2 and returns 1, the '*'. A ')' counts as a comment's end only if it is the
  // first one after "(?#"; otherwise it closes a group and is itself the item.
  while (pos > 0) {
    char c = pattern[pos - 1];
    if (verbose && (c == ' ' || (c >= '\t' && c <= '\r'))) {
      --pos;
    } else if (std::size_t open = c == ')' ? pattern.rfind("(?#", pos) : npos;
               open != npos && pattern.find(')', open) == pos - 1) {
      pos = open;
    } else {
      return pos - 1;
    }
  }
  return npos;
}

// The source text of the range "x-y" whose dash is the last one before `pos`, and where it starts.
std::pair<std::string_view, std::size_t> bad_range(std::string_view pattern, std::size_t pos) {
  // For "[z-a]" the dash is at 2, and the result is "z-a" starting at 1. Without a dash, or with
  // one at the very start, the text is empty and the position is left as given.
  std::size_t dash = pattern.rfind('-', pos);
  if (dash == npos || dash == 0) return {{}, pos};
  // A byte whose top two bits are 10 continues a UTF-8 character, so the start backs up to the
  // character's first byte, then over a backslash before it.
  std::size_t from = dash - 1;
  while (from > 0 && (static_cast<unsigned char>(pattern[from]) & 0xC0) == 0x80) --from;
  if (from > 0 && pattern[from - 1] == '\\') --from;
  std::size_t to = dash + 1;
  // Takes the right end whole too: a backslash if there is one, the next byte, and the
  // continuation bytes after it.
  if (to < pattern.size() && pattern[to] == '\\') ++to;
  if (to < pattern.size()) ++to;
  while (to < pattern.size() && (static_cast<unsigned char>(pattern[to]) & 0xC0) == 0x80) ++to;
  return {pattern.substr(from, to - from), from};
}

// Raises `error` for a pattern PCRE2 refused, in the language's words and at the language's
// position where they are known. PCRE2 points at the end of a "{m,n}" repeat and after a range.
[[noreturn]] void compile_failed(std::string_view pattern, const syntax::Translation& t, int code,
                                 std::size_t offset) {
  std::size_t pos = t.source_offset(offset);
  // No case falls through, because raise_error does not return.
  switch (code) {
    case PCRE2_ERROR_MISSING_CLOSING_PARENTHESIS:
      syntax::raise_error("missing ), unterminated subpattern", pattern, t.unclosed_paren);
    case PCRE2_ERROR_MISSING_SQUARE_BRACKET:
      syntax::raise_error("unterminated character set", pattern, t.unclosed_bracket);
    case PCRE2_ERROR_UNMATCHED_CLOSING_PARENTHESIS:
      syntax::raise_error("unbalanced parenthesis", pattern, pos);
    case PCRE2_ERROR_QUANTIFIER_INVALID: {
      // Moves from the end of a repeat to its start: in "a*{2}" from 4 to 2. The item before it is
      // then the '*', so the message is "multiple repeat". If there is no '{', rfind gives npos
      // and the minimum keeps `pos`.
      if (pos < pattern.size() && pattern[pos] == '}') pos = std::min(pos, pattern.rfind('{', pos));
      std::size_t before = item_before(pattern, pos, t.flags & VERBOSE);
      bool repeated = before != npos && is_quantifier(pattern[before]);
      syntax::raise_error(repeated ? "multiple repeat" : "nothing to repeat", pattern, pos);
    }
    case PCRE2_ERROR_QUANTIFIER_OUT_OF_ORDER: {
      // The error is placed at the first number: for "a{3,2}" the brace is at 1 and the position
      // is 2.
      std::size_t brace = pattern.rfind('{', pos);
      syntax::raise_error("min repeat greater than max repeat", pattern, brace == npos ? pos : brace + 1);
    }
    case PCRE2_ERROR_CLASS_RANGE_ORDER:
    case PCRE2_ERROR_CLASS_INVALID_RANGE: {
      auto [range, at] = bad_range(pattern, pos);
      syntax::raise_error("bad character range " + std::string(range), pattern, at);
    }
    case PCRE2_ERROR_LOOKBEHIND_NOT_FIXED_LENGTH:
      syntax::raise_error("look-behind requires fixed-width pattern", pattern, npos);
    default:
      syntax::raise_error(pcre2_message(code), pattern, pos);
  }
}

// One compiled pattern in up to three anchorings. The search form arrives ready made; the other
// two are compiled from the kept text and options when first asked for. Programs are shared as
// const between threads, so that late compilation is the part that needs a lock.
class PcreProgram final : public Program {
 public:
  // The nesting of groups is kept only if the translation counted as many groups as PCRE2 did.
  // Otherwise the list is left empty, which lastindex reads as no known nesting.
  PcreProgram(std::string_view pattern, syntax::Translation t, std::size_t groups, uint32_t options,
              Code code)
      : Program(std::string(pattern), t.flags, groups, std::move(t.names),
                groups == t.groups ? std::move(t.parents) : std::vector<std::size_t>{}),
        text_(std::move(t.text)),
        options_(options),
        search_(std::move(code)) {}

  // The code for an anchoring. The anchored forms are compiled on first use: PCRE2's JIT serves
  // only anchoring fixed at compile time.
  const pcre2_code* code(Anchor a) const {
    // Set at construction and never replaced, so it needs no lock.
    if (a == Anchor::Search) return search_.get();
    Variant& v = a == Anchor::Match ? match_ : full_;
    // The acquire pairs with the release store below: a thread that sees the pointer also sees the
    // finished code behind it. Once a form is ready, callers skip the lock.
    if (const pcre2_code* ready = v.code.load(std::memory_order_acquire)) return ready;
    std::lock_guard guard(variant_lock_);
    // Checked again under the lock, since another thread may have compiled the form while this one
    // waited.
    if (!v.owned) {
      v.owned = variant(a == Anchor::Match ? PCRE2_ANCHORED : PCRE2_ANCHORED | PCRE2_ENDANCHORED);
      // Stored last, so that no reader gets the pointer before compilation is complete.
      v.code.store(v.owned.get(), std::memory_order_release);
    }
    return v.owned.get();
  }

 private:
  // An anchored form, compiled once; `code` is set when it is ready.
  struct Variant {
    std::atomic<const pcre2_code*> code{nullptr};
    Code owned;
  };

  Code variant(uint32_t extra) const {
    int code = 0;
    PCRE2_SIZE offset = 0;
    // The same text has already compiled without the anchor, so a failure here is not reported as
    // an error in the user's pattern.
    Code c = compile_code(text_, options_ | extra, code, offset);
    if (!c) throw RuntimeError("cannot compile the anchored form of " + repr_text(pattern()));
    return c;
  }

  std::string text_;
  uint32_t options_;
  Code search_;
  // One lock serves both forms. The members are mutable because code() is const and still fills
  // them in.
  mutable std::mutex variant_lock_;
  mutable Variant match_, full_;
};

// Per-thread match data, grown to the largest pattern met, and a JIT stack larger than PCRE2's
// default so that long device outputs do not exhaust it.
struct Scratch {
  pcre2_match_data* data = nullptr;
  // Capacity of `data`, in offset pairs.
  std::size_t pairs = 0;
  pcre2_match_context* context = nullptr;
  pcre2_jit_stack* stack = nullptr;

  Scratch() {
    context = pcre2_match_context_create(nullptr);
    // Starts at 32 KiB and may grow to 8 MiB. A JIT stack must not serve two matches at once,
    // which is why each thread has its own.
    stack = pcre2_jit_stack_create(32 * 1024, 8 * 1024 * 1024, nullptr);
    pcre2_jit_stack_assign(context, nullptr, stack);
  }
  ~Scratch() {
    pcre2_match_data_free(data);
    pcre2_jit_stack_free(stack);
    pcre2_match_context_free(context);
  }
  // A copy would free the same PCRE2 objects a second time.
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  // `need` counts pairs: the whole match plus one for each group. A first need of 3 allocates 16,
  // a later need of 20 reallocates, and a need of 5 after that reuses the 20. Growing discards the
  // old results, which is harmless because exec copies them out before it returns.
  pcre2_match_data* match_data(std::size_t need) {
    if (need > pairs) {
      pcre2_match_data_free(data);
      pairs = std::max<std::size_t>(need, 16);
      data = pcre2_match_data_create(static_cast<uint32_t>(pairs), nullptr);
    }
    return data;
  }
};

class PcreEngine final : public Engine {
 public:
  std::shared_ptr<const Program> compile(std::string_view pattern, int flags) override {
    syntax::Translation t = syntax::translate(pattern, flags);
    uint32_t options = compile_options(t.flags);
    int code = 0;
    PCRE2_SIZE offset = 0;
    Code c = compile_code(t.text, options, code, offset);
    // The text produced before the translation failed is compiled all the same, since an error
    // PCRE2 finds inside it comes earlier in the pattern and is the one to report. Failing that,
    // the translation's own error is raised.
    if (t.failure) {
      // Errors that PCRE2 sees only because the text stops early do not count.
      bool earlier = !c && offset < t.text.size() && code != PCRE2_ERROR_MISSING_CLOSING_PARENTHESIS &&
                     code != PCRE2_ERROR_MISSING_SQUARE_BRACKET &&
                     code != PCRE2_ERROR_BAD_SUBPATTERN_REFERENCE;
      if (earlier) compile_failed(pattern, t, code, offset);
      syntax::raise_error(t.failure->msg, pattern, t.failure->pos);
    }
    if (!c) compile_failed(pattern, t, code, offset);
    // PCRE2's own count decides how many offset pairs a match view reserves.
    uint32_t groups = 0;
    pcre2_pattern_info(c.get(), PCRE2_INFO_CAPTURECOUNT, &groups);
    return std::make_shared<PcreProgram>(pattern, std::move(t), groups, options, std::move(c));
  }

  bool exec(const Program& program, std::string_view subject, std::size_t pos, Anchor anchor,
            bool not_empty_at_start, std::span<std::size_t> spans) override {
    thread_local Scratch scratch;
    // The cast is unchecked: the program must be one that this engine compiled.
    const auto& p = static_cast<const PcreProgram&>(program);
    pcre2_match_data* md = scratch.match_data(spans.size() / 2);
    // A default-made string_view has a null pointer; PCRE2 is given an empty string in its place.
    auto* text = reinterpret_cast<PCRE2_SPTR>(subject.data() ? subject.data() : "");
    const pcre2_code* code = p.code(anchor);
    // Refuses only an empty match exactly at `pos`; an empty one further on still counts.
    uint32_t options = not_empty_at_start ? PCRE2_NOTEMPTY_ATSTART : 0;
    // Has to precede the match call, as the JIT entry does not check the start offset itself.
    if (pos > subject.size()) return false;
    // The JIT's own entry skips the checks the general one repeats on every call (our callers keep
    // the position inside the subject); code that the JIT could not take runs the interpreter.
    int rc = pcre2_jit_match(code, text, subject.size(), pos, options, md, scratch.context);
    if (rc == PCRE2_ERROR_JIT_BADOPTION)
      rc = pcre2_match(code, text, subject.size(), pos, options, md, scratch.context);
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    // Running out of a match limit or of JIT stack ends up here, so it is raised and not mistaken
    // for "no match".
    if (rc < 0) throw RuntimeError("regular expression matching failed: " + pcre2_message(rc));
    // Pairs from rc on were not set by this match; PCRE2_UNSET is npos.
    std::size_t set = rc == 0 ? spans.size() : 2 * static_cast<std::size_t>(rc);
    // rc is one more than the highest group that took part. For "(a)|(b)|(c)" on "b" it is 3, so
    // six offsets are copied and group 3 gets npos; group 1 is already unset in PCRE2's own
    // vector. The copy is needed because this thread's next match overwrites the vector.
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    for (std::size_t k = 0; k < spans.size(); ++k) spans[k] = k < set ? ov[k] : npos;
    return true;
  }
};

// Null stands for the default engine. The pointer does not own; set_engine holds the owner.
std::atomic<Engine*> current_engine{nullptr};

}  // namespace

Engine& default_engine() {
  static PcreEngine e;
  return e;
}

Engine& engine() {
  Engine* e = current_engine.load(std::memory_order_acquire);
  return e ? *e : default_engine();
}

// Installing null brings the default engine back. The previous engine is handed to the caller, who
// thereby decides how long it lives; the result is null if none was installed.
std::shared_ptr<Engine> set_engine(std::shared_ptr<Engine> e) {
  static std::mutex lock;
  static std::shared_ptr<Engine> installed;
  std::shared_ptr<Engine> before;
  {
    std::lock_guard guard(lock);
    before = std::exchange(installed, std::move(e));
    current_engine.store(installed.get(), std::memory_order_release);
  }
  // Cached programs belong to the engine just replaced and may mean nothing to the new one. The
  // purge follows the store, so compilations begun after it use the new engine.
  purge();
  return before;
}

// --- MatchView -------------------------------------------------------------------------------------

void MatchView::no_such_group() {
  throw IndexError("no such group");
}

std::size_t MatchView::index(std::string_view name) const {
  // A view not tied to a pattern knows no names, so any name raises the error.
  std::size_t g = pattern_ ? pattern_->group_number(name) : npos;
  if (g == npos) throw IndexError("no such group");
  return g;
}

// The group that closed last: the one ending last; of two ending together, the enclosing one, or
// else the later one.
std::size_t MatchView::lastindex() const {
  static const std::vector<std::size_t> unknown;
  const auto& parents = pattern_ ? pattern_->program().parents() : unknown;
  // Climbs from `g` through its enclosing groups; parent 0 ends the walk.
  auto encloses = [&](std::size_t outer, std::size_t g) {
    if (parents.empty()) return false;
    for (std::size_t p = parents[g]; p; p = parents[p])
      if (p == outer) return true;
    return false;
  };
  // For "((a)(b))" on "ab", groups 1 and 3 both end at 2, but 1 encloses 3 and is kept. For
  // "(a)(x?)" on "a", both end at 1 without nesting, so 2 wins. Stays 0 when no group took part.
  std::size_t best = 0;
  for (std::size_t g = 1; g <= groups(); ++g) {
    if (!has(g)) continue;
    if (!best || end(g) > end(best) || (end(g) == end(best) && !encloses(best, g))) best = g;
  }
  return best;
}

// --- Finder ----------------------------------------------------------------------------------------

Finder::Finder(std::shared_ptr<const Pattern> pattern, std::string_view subject, std::size_t pos,
               std::size_t endpos) {
  // Reads the group count before the next line moves the pattern away. Pair 0 is the whole match.
  m_.spans_.assign(2 * (pattern->groups() + 1), npos);
  m_.pattern_ = std::move(pattern);
  m_.subject_ = subject;
  m_.endpos_ = std::min(endpos, subject.size());
  m_.pos_ = std::min(pos, subject.size());
  next_pos_ = m_.pos_;
  // A start beyond the end gives no match at all, not even an empty one.
  done_ = m_.pos_ > m_.endpos_;
}

bool Finder::next() {
  // The subject is cut at the end position, so $ and lookahead treat that as the end of the text.
  // The front is not cut: the start goes in separately, so lookbehind still sees what precedes it
  // and offsets count from the subject's beginning.
  m_.matched_ = !done_ && engine().exec(m_.pattern_->program(), m_.subject_.substr(0, m_.endpos_), next_pos_,
                                        Anchor::Search, not_empty_at_start_, m_.spans_);
  if (!m_.matched_) {
    // Remembered, so further calls return false without running the engine again.
    done_ = true;
    return false;
  }
  // The next match may be empty right after a non-empty one, never at the place of an empty one.
  next_pos_ = m_.spans_[1];
  // "a*" on "baac" gives 0-0, 1-3, 3-3 and 4-4: after the empty match at 0 the search restarts
  // there but must not be empty at that place, while after 1-3 an empty match at 3 is allowed.
  not_empty_at_start_ = m_.spans_[0] == m_.spans_[1];
  return true;
}

// --- Pattern ---------------------------------------------------------------------------------------

std::shared_ptr<const Pattern> Pattern::self_ref() const {
  // Works only for a pattern owned by a shared_ptr; otherwise shared_from_this throws. Views and
  // finders keep the pattern alive through this reference.
  return std::static_pointer_cast<const Pattern>(shared_from_this());
}

std::size_t Program::number_of(std::string_view name) const {
  // Comparing the precomputed heads is enough for names under 8 bytes; longer ones are also
  // compared in full. An unknown name gives npos.
  std::uint64_t head = head_of(name);
  for (std::size_t i = 0; i < heads_.size(); ++i)
    if (heads_[i] == head && (name.size() < 8 || names_[i].first == name)) return names_[i].second;
  return npos;
}

std::size_t Pattern::group_number(std::string_view name) const {
  return program_->number_of(name);
}

bool Pattern::exec(std::string_view s, MatchView& m, std::size_t pos, std::size_t endpos,
                   Anchor anchor) const {
  endpos = std::min(endpos, s.size());
  pos = std::min(pos, s.size());
  // A view reused with the same pattern keeps its reference and its span storage, so repeated
  // calls avoid the reference count and the allocation.
  if (m.pattern_.get() != this) m.pattern_ = self_ref();
  m.subject_ = s;
  m.pos_ = pos;
  m.endpos_ = endpos;
  m.spans_.resize(2 * (groups() + 1));
  // When the bounds leave nothing to search the engine is not called and the spans may be stale;
  // `matched_` tells whether they count.
  m.matched_ = pos <= endpos && engine().exec(*program_, s.substr(0, endpos), pos, anchor, false, m.spans_);
  return m.matched_;
}

// The view refers to `s` without copying it, so the text has to outlive the result.
MatchView Pattern::search(std::string_view s, std::size_t pos, std::size_t endpos) const {
  MatchView m;
  search(s, m, pos, endpos);
  return m;
}

MatchView Pattern::match(std::string_view s, std::size_t pos, std::size_t endpos) const {
  MatchView m;
  match(s, m, pos, endpos);
  return m;
}

MatchView Pattern::fullmatch(std::string_view s, std::size_t pos, std::size_t endpos) const {
  MatchView m;
  fullmatch(s, m, pos, endpos);
  return m;
}

Finder Pattern::finditer(std::string_view s, std::size_t pos, std::size_t endpos) const {
  return Finder(self_ref(), s, pos, endpos);
}

std::vector<std::string_view> Pattern::findall(std::string_view s, std::size_t pos,
                                               std::size_t endpos) const {
  if (groups() > 1)
    throw ValueError("findall() of a pattern with several groups makes tuples; use finditer()");
  std::vector<std::string_view> out;
  // With no groups this is group 0, the whole match; with one it is group 1. The collected views
  // point into `s`, not into the finder, and so remain valid after the loop.
  for (Finder f = finditer(s, pos, endpos); f.next();) out.push_back(f.current().group(groups()));
  return out;
}

namespace {

// The text with the first `count` matches (all when 0) replaced by what `append` adds.
template <class Append>
std::pair<std::string, std::size_t> substitute(const Pattern& p, std::string_view s, std::size_t count,
                                               Append&& append) {
  std::string out;
  std::size_t n = 0, last = 0;
  // The limit is tested before next(), so no search runs once it is reached. Replacing "a" by "x"
  // in "banana" with a count of 2 appends "b", "x", "n", "x" and then the rest "na": "bxnxna", 2.
  for (Finder f = p.finditer(s); (count == 0 || n < count) && f.next(); ++n) {
    const MatchView& m = f.current();
    out.append(s.substr(last, m.start() - last));
    append(out, m);
    last = m.end();
  }
  out.append(s.substr(last));
  return {std::move(out), n};
}

}  // namespace

std::pair<std::string, std::size_t> Pattern::subn(std::string_view repl, std::string_view s,
                                                  std::size_t count) const {
  // Built once before the scan and then applied to each match.
  syntax::Template t(repl, *program_);
  return substitute(*this, s, count, [&](std::string& out, const MatchView& m) { t.append(out, m); });
}

std::pair<std::string, std::size_t> Pattern::subn(const Replacer& repl, std::string_view s,
                                                  std::size_t count) const {
  // What the callback returns is appended as it is, with no group references expanded.
  return substitute(*this, s, count, [&](std::string& out, const MatchView& m) { out += repl(m); });
}

std::string Pattern::sub(std::string_view repl, std::string_view s, std::size_t count) const {
  return subn(repl, s, count).first;
}

std::string Pattern::sub(const Replacer& repl, std::string_view s, std::size_t count) const {
  return subn(repl, s, count).first;
}

std::string Pattern::expand(std::string_view repl, const MatchView& m) const {
  std::string out;
  // Group names and numbers are resolved against this pattern, so `m` should come from it.
  syntax::Template(repl, *program_).append(out, m);
  return out;
}

// Each match adds the text before it and then one entry for each group, nullopt for a group that
// took no part. "(,)|;" on "a,b;c" gives a, ",", b, nullopt, c. The tail is added even when empty,
// so a text without matches comes back as one piece.
std::vector<std::optional<std::string_view>> Pattern::split(std::string_view s, std::size_t maxsplit) const {
  std::vector<std::optional<std::string_view>> out;
  std::size_t n = 0, last = 0;
  for (Finder f = finditer(s); (maxsplit == 0 || n < maxsplit) && f.next(); ++n) {
    const MatchView& m = f.current();
    out.emplace_back(s.substr(last, m.start() - last));
    for (std::size_t g = 1; g <= groups(); ++g)
      out.push_back(m.has(g) ? std::optional<std::string_view>(m.group(g)) : std::nullopt);
    last = m.end();
  }
  out.emplace_back(s.substr(last));
  return out;
}

void Pattern::repr_into(std::string& out) {
  static constexpr std::pair<int, const char*> kNames[] = {
      {IGNORECASE, "re.IGNORECASE"}, {LOCALE, "re.LOCALE"},   {MULTILINE, "re.MULTILINE"},
      {DOTALL, "re.DOTALL"},         {VERBOSE, "re.VERBOSE"}, {ASCII, "re.ASCII"}};
  out += "re.compile(";
  syntax::repr_cut_into(out, pattern(), 200);
  // The first flag follows a comma and later ones a bar, as in ", re.IGNORECASE|re.DOTALL".
  const char* sep = ", ";
  for (auto [flag, name] : kNames) {
    if (!(flags() & flag)) continue;
    out += sep;
    out += name;
    sep = "|";
  }
  out += ')';
}

bool Pattern::equals(const Value& other) {
  auto* p = other.as<Pattern>();
  return p && p->pattern() == pattern() && p->flags() == flags();
}

std::size_t Pattern::hash_value() {
  // Built from the same two values that equals compares, so equal patterns hash alike.
  return std::hash<std::string>{}(pattern()) ^ static_cast<std::size_t>(flags());
}

// --- The module's operations and the pattern cache -------------------------------------------------

namespace {

// Compiled patterns by (pattern, flags), least recently used dropped first, as many as the
// language keeps.
class PatternCache {
 public:
  static constexpr std::size_t kSize = 512;

  // The lock is not held during compilation, so a slow pattern does not hold up other threads'
  // lookups.
  Ref<Pattern> get(std::string_view pattern, int flags) {
    {
      std::lock_guard guard(lock_);
      if (auto it = index_.find(KeyView{pattern, flags}); it != index_.end()) {
        // Splicing relinks the node without moving it, so the iterators and views in the index
        // stay valid.
        order_.splice(order_.begin(), order_, it->second);
        return it->second->second;
      }
    }
    Ref<Pattern> p = Pattern::make(engine().compile(pattern, flags));  // errors are not cached
    std::lock_guard guard(lock_);
    // Another thread may have added the same pattern meanwhile; its copy is returned and this one
    // dropped, so the cache has one entry per key.
    if (auto it = index_.find(KeyView{pattern, flags}); it != index_.end()) return it->second->second;
    // The list node gets its own copy of the text first, and the index key is then a view of that
    // copy. A view of the caller's text could dangle after this call.
    order_.emplace_front(Key{std::string(pattern), flags}, p);
    index_.emplace(KeyView{order_.front().first.pattern, flags}, order_.begin());
    if (order_.size() > kSize) {
      // Erased before the node is popped, because the index key points into the node's string.
      // Callers still holding the dropped pattern keep it alive.
      index_.erase(KeyView{order_.back().first.pattern, order_.back().first.flags});
      order_.pop_back();
    }
    return p;
  }

  void clear() {
    std::lock_guard guard(lock_);
    // The index goes first, since its keys are views into the list.
    index_.clear();
    order_.clear();
  }

 private:
  struct Key {
    std::string pattern;
    int flags;
  };
  // Views into the keys held by `order_`, whose nodes never move.
  struct KeyView {
    std::string_view pattern;
    int flags;
    bool operator==(const KeyView&) const = default;
  };
  struct Hash {
    std::size_t operator()(const KeyView& k) const {
      return std::hash<std::string_view>{}(k.pattern) * 31 + static_cast<std::size_t>(k.flags);
    }
  };
  using Order = std::list<std::pair<Key, Ref<Pattern>>>;

  // Guards both the list and the index, which have to change together.
  std::mutex lock_;
  Order order_;
  std::unordered_map<KeyView, Order::iterator, Hash> index_;
};

PatternCache& cache() {
  static PatternCache c;
  return c;
}

}  // namespace

Ref<Pattern> compile(std::string_view pattern, int flags) {
  return cache().get(pattern, flags);
}

void purge() {
  cache().clear();
}

// The returned view holds a reference to the pattern, so it outlasts even the pattern's removal
// from the cache.
MatchView search(std::string_view pattern, std::string_view s, int flags) {
  return compile(pattern, flags)->search(s);
}

MatchView match(std::string_view pattern, std::string_view s, int flags) {
  return compile(pattern, flags)->match(s);
}

MatchView fullmatch(std::string_view pattern, std::string_view s, int flags) {
  return compile(pattern, flags)->fullmatch(s);
}

std::vector<std::string_view> findall(std::string_view pattern, std::string_view s, int flags) {
  return compile(pattern, flags)->findall(s);
}

std::string sub(std::string_view pattern, std::string_view repl, std::string_view s, std::size_t count,
                int flags) {
  return compile(pattern, flags)->sub(repl, s, count);
}

// The cache lock is released before the callback runs, so the callback may itself compile
// patterns.
std::string sub(std::string_view pattern, const Replacer& repl, std::string_view s, std::size_t count,
                int flags) {
  return compile(pattern, flags)->sub(repl, s, count);
}

std::vector<std::optional<std::string_view>> split(std::string_view pattern, std::string_view s,
                                                   std::size_t maxsplit, int flags) {
  return compile(pattern, flags)->split(s, maxsplit);
}

std::string escape(std::string_view text) {
  static constexpr std::string_view kSpecial = "()[]{}?*+-|^$\\.&~# \t\n\r\v\f";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (kSpecial.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace dyn::re
