#include "dyn/json.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

#include "dyn/containers.hpp"
#include "dyn/files.hpp"
#include "dyn/numtext.hpp"
#include "dyn/text.hpp"
#include "dyn/unicode.hpp"

namespace dyn::json {

DYN_DEFINE_ERROR(JSONDecodeError, "json.decoder", ValueError)

namespace {

// Nesting deeper than this raises RecursionError, as the language's own limit does at about the
// same depth; it also bounds the stack both directions use.
constexpr int kMaxDepth = 1000;

constexpr char kHex[] = "0123456789abcdef";

// --- Files -------------------------------------------------------------------------------------

// --- Texts, both directions -----------------------------------------------------------------------

// --- Writer --------------------------------------------------------------------------------------

// The output fed by blocks: pieces are copied into a buffer, so that the many small ones
// (punctuation, short texts, numbers) cost no call each, and the destination (a string, or a file
// being written) grows a block at a time.
class Sink {
 public:
  static constexpr std::size_t kBlock = 16384;

  explicit Sink(std::string& out) : text_(&out) {}
  explicit Sink(AtomicFile& out) : file_(&out) {}
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  // Room for `n` bytes (at most a block) at the returned place; `commit` the end of what was written.
  char* room(std::size_t n) {
    if (n > kBlock - used_) flush();
    return buf_ + used_;
  }
  void commit(char* end) { used_ = static_cast<std::size_t>(end - buf_); }

  void put(char c) {
    if (used_ == kBlock) flush();
    buf_[used_++] = c;
  }
  template <std::size_t N>
  void put(const char (&literal)[N]) {
    char* d = room(N - 1);
    std::memcpy(d, literal, N - 1);
    commit(d + N - 1);
  }
  void put(std::string_view s) {
    if (s.size() > kBlock - used_) {
      flush();
      if (s.size() > kBlock) return deliver(s);
    }
    std::memcpy(buf_ + used_, s.data(), s.size());
    used_ += s.size();
  }
  void flush() {
    deliver(std::string_view(buf_, used_));
    used_ = 0;
  }
  // After an error: a string keeps what was written before it; a file is given up anyway.
  void keep_partial() {
    if (text_) flush();
  }

 private:
  void deliver(std::string_view bytes) {
    if (text_)
      text_->append(bytes);
    else
      file_->write(bytes);
  }

  std::string* text_ = nullptr;
  AtomicFile* file_ = nullptr;
  std::size_t used_ = 0;
  char buf_[kBlock];
};

// Bytes that stand for themselves inside a JSON text: printable ASCII other than '"' and '\\';
// without ensure_ascii also DEL and every non-ASCII byte.
struct PlainBytes {
  std::array<bool, 256> ascii{}, utf8{};
};
constexpr PlainBytes kPlainBytes = [] {
  PlainBytes t;
  for (int c = 0x20; c < 0x100; ++c) {
    bool plain = c != '"' && c != '\\';
    t.ascii[c] = plain && c < 0x7F;
    t.utf8[c] = plain;
  }
  return t;
}();

char* put_u_escape(char* d, char32_t unit) {
  d[0] = '\\';
  d[1] = 'u';
  d[2] = kHex[(unit >> 12) & 0xF];
  d[3] = kHex[(unit >> 8) & 0xF];
  d[4] = kHex[(unit >> 4) & 0xF];
  d[5] = kHex[unit & 0xF];
  return d + 6;
}

char* put_escape(char* d, unsigned char c) {
  char short_form = 0;
  switch (c) {
    case '"':
      short_form = '"';
      break;
    case '\\':
      short_form = '\\';
      break;
    case '\n':
      short_form = 'n';
      break;
    case '\r':
      short_form = 'r';
      break;
    case '\t':
      short_form = 't';
      break;
    case '\b':
      short_form = 'b';
      break;
    case '\f':
      short_form = 'f';
      break;
    default:
      return put_u_escape(d, c);
  }
  d[0] = '\\';
  d[1] = short_form;
  return d + 2;
}

// The escaped form of `s` at `d`, which has room for six bytes per byte of `s`.
char* put_text_body(char* d, std::string_view s, bool ensure_ascii) {
  const auto& plain = ensure_ascii ? kPlainBytes.ascii : kPlainBytes.utf8;
  std::size_t pos = 0;
  while (pos < s.size()) {
    auto c = static_cast<unsigned char>(s[pos]);
    if (plain[c]) {
      *d++ = static_cast<char>(c);
      ++pos;
    } else if (c < 0x80) {
      d = put_escape(d, c);
      ++pos;
    } else {
      // Only with ensure_ascii: a non-ASCII character (invalid bytes decode as U+FFFD).
      char32_t cp = unicode::decode_next(s, pos);
      if (cp >= 0x10000) {
        cp -= 0x10000;
        d = put_u_escape(d, 0xD800 + (cp >> 10));
        d = put_u_escape(d, 0xDC00 + (cp & 0x3FF));
      } else {
        d = put_u_escape(d, cp);
      }
    }
  }
  return d;
}

void put_text(Sink& out, std::string_view s, bool ensure_ascii) {
  constexpr std::size_t kPiece = Sink::kBlock / 6;
  out.put('"');
  while (!s.empty()) {
    // Pieces that fit a block, cut before a byte that starts a character.
    std::size_t n = std::min(s.size(), kPiece);
    while (n < s.size() && n > 1 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    out.commit(put_text_body(out.room(n * 6), s.substr(0, n), ensure_ascii));
    s.remove_prefix(n);
  }
  out.put('"');
}

// A member of a dict being written in sorted order, with the text of a text key at hand.
struct Member {
  const Value* key;
  const Value* value;
  std::string_view text;
  bool is_text;

  static Member of(const Value& key, const Value& value) {
    return key.is_str() ? Member{&key, &value, key.as_str(), true} : Member{&key, &value, {}, false};
  }
};

// Texts by code point (UTF-8 byte order), other keys as the language compares them.
bool member_less(const Member& a, const Member& b) {
  if (a.is_text && b.is_text) {
    if (!a.text.empty() && !b.text.empty() && a.text[0] != b.text[0])
      return static_cast<unsigned char>(a.text[0]) < static_cast<unsigned char>(b.text[0]);
    return a.text < b.text;
  }
  return less(*a.key, *b.key);
}

// A stable sort that stays within bounds whatever the keys (NaN orders with nothing): the many
// small dicts by binary insertion, which also allocates nothing.
void sort_members(Member* first, Member* last) {
  if (last - first > 32) return std::stable_sort(first, last, member_less);
  for (Member* i = first; i != last; ++i) {
    const Member item = *i;
    Member* place = std::upper_bound(first, i, item, member_less);
    std::move_backward(place, i, i + 1);
    *place = item;
  }
}

class Writer {
 public:
  template <class Destination>
  Writer(Destination& out, const DumpOptions& o) : out_(out), o_(o) {
    if (o.indent_text) {
      indented_ = true;
      unit_ = *o.indent_text;
    } else if (o.indent) {
      indented_ = true;
      unit_.assign(static_cast<std::size_t>(std::max(0, *o.indent)), ' ');
    }
    if (o.separators) {
      item_sep_ = o.separators->first;
      key_sep_ = o.separators->second;
    } else {
      item_sep_ = indented_ ? "," : ", ";
      key_sep_ = ": ";
    }
  }

  // Writes `v`; what was written reaches a string even when an error stops the writing.
  void write(const Value& v) {
    try {
      value(v);
    } catch (...) {
      out_.keep_partial();
      throw;
    }
    out_.flush();
  }

 private:
  void value(const Value& v) {
    switch (v.kind()) {
      case Value::Kind::None:
        return out_.put("null");
      case Value::Kind::Bool:
        return v.as_bool() ? out_.put("true") : out_.put("false");
      case Value::Kind::Int:
        return integer(v.as_int());
      case Value::Kind::Float:
        return number(v.as_float());
      case Value::Kind::Str:
        return put_text(out_, v.as_str(), o_.ensure_ascii);
      case Value::Kind::Object:
        return object(v);
    }
  }

  void object(const Value& v) {
    Object* o = v.obj();
    if (auto* d = dynamic_cast<Dict*>(o)) return dict(*d);
    if (auto* l = dynamic_cast<List*>(o)) return array(o, l->items);
    if (auto* t = dynamic_cast<Tuple*>(o)) return array(o, t->items());
    fallback(v);
  }

  void integer(Int i) {
    if (i >= std::numeric_limits<std::int64_t>::min() && i <= std::numeric_limits<std::int64_t>::max()) {
      char* d = out_.room(20);
      out_.commit(std::to_chars(d, d + 20, static_cast<std::int64_t>(i)).ptr);
      return;
    }
    scratch_.clear();
    int_text_into(scratch_, i);
    out_.put(scratch_);
  }

  void number(double f) {
    if (std::isfinite(f)) {
      scratch_.clear();
      float_repr_into(scratch_, f);
      return out_.put(scratch_);
    }
    const bool nan = std::isnan(f);
    if (!o_.allow_nan) {
      std::string text = "Out of range float values are not JSON compliant";
      // The indented form of the language's writer names the value.
      if (indented_) text += nan ? ": nan" : f > 0 ? ": inf" : ": -inf";
      throw ValueError(text);
    }
    if (nan) return out_.put("NaN");
    return f > 0 ? out_.put("Infinity") : out_.put("-Infinity");
  }

  // Entering a container or a value handed to `default_fn`: the depth limit and the circular check.
  void enter(const Object* o) {
    if (++depth_ > kMaxDepth)
      throw RecursionError("maximum recursion depth exceeded while encoding a JSON object");
    if (!o_.check_circular) return;
    if (std::find(open_.begin(), open_.end(), o) != open_.end())
      throw ValueError("Circular reference detected");
    open_.push_back(o);
  }
  void leave() {
    --depth_;
    if (o_.check_circular) open_.pop_back();
  }

  // Line break and indentation for the current level.
  void newline() {
    if (!indented_) return;
    std::size_t want = 1 + unit_.size() * level_;
    while (line_.size() < want) line_ += unit_;
    out_.put(std::string_view(line_).substr(0, want));
  }
  void separator() {
    out_.put(item_sep_);
    newline();
  }

  void array(const Object* o, const std::vector<Value>& items) {
    if (items.empty()) return out_.put("[]");
    enter(o);
    out_.put('[');
    ++level_;
    newline();
    // Indexes, not iterators: `default_fn` may change the list while it is being written, and then
    // each element is held while it is written.
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i) separator();
      if (o_.default_fn) {
        Value held = items[i];
        value(held);
      } else {
        value(items[i]);
      }
    }
    leave();
    --level_;
    newline();
    out_.put(']');
  }

  void dict(const Dict& d) {
    if (d.empty()) return out_.put("{}");
    enter(&d);
    out_.put('{');
    ++level_;
    newline();
    bool first = true;
    auto member = [&](const Value& key, const Value& v) {
      if (!key_fits(key)) return;
      if (!first) separator();
      first = false;
      key_text(key);
      out_.put(key_sep_);
      value(v);
    };
    if (!o_.sort_keys && !o_.default_fn) {
      for (auto [k, v] : d.items()) member(k, v);
    } else {
      // The members go to a stack that nested dicts share, to be sorted there. With `default_fn`
      // they are a snapshot: it may change the dict while it is being written.
      std::vector<std::pair<Value, Value>> snapshot;
      const std::size_t mark = members_.size();
      if (o_.default_fn) {
        snapshot.reserve(d.size());
        for (auto [k, v] : d.items()) snapshot.emplace_back(k, v);
        for (auto& [k, v] : snapshot) members_.push_back(Member::of(k, v));
      } else {
        for (auto [k, v] : d.items()) members_.push_back(Member::of(k, v));
      }
      const std::size_t end = members_.size();
      if (o_.sort_keys) sort_members(members_.data() + mark, members_.data() + end);
      for (std::size_t i = mark; i < end; ++i) {
        const Member m = members_[i];
        member(*m.key, *m.value);
      }
      members_.resize(mark);
    }
    leave();
    --level_;
    newline();
    out_.put('}');
  }

  // False for a key to skip; TypeError for a key with no text form.
  bool key_fits(const Value& key) const {
    if (!key.is_object()) return true;
    if (o_.skipkeys) return false;
    throw TypeError("keys must be str, int, float, bool or None, not " + type_name(key));
  }

  void key_text(const Value& key) {
    switch (key.kind()) {
      case Value::Kind::Str:
        return put_text(out_, key.as_str(), o_.ensure_ascii);
      case Value::Kind::None:
        return out_.put("\"null\"");
      case Value::Kind::Bool:
        return key.as_bool() ? out_.put("\"true\"") : out_.put("\"false\"");
      case Value::Kind::Int:
        out_.put('"');
        integer(key.as_int());
        return out_.put('"');
      case Value::Kind::Float:
        out_.put('"');
        number(key.as_float());
        return out_.put('"');
      case Value::Kind::Object:
        return;  // refused by key_fits
    }
  }

  void fallback(const Value& v) {
    if (!o_.default_fn) throw TypeError("Object of type " + type_name(v) + " is not JSON serializable");
    enter(v.obj());
    Value replacement = o_.default_fn(v);
    value(replacement);
    leave();
  }

  Sink out_;
  const DumpOptions& o_;
  bool indented_ = false;
  std::string unit_, item_sep_, key_sep_;
  std::string line_ = "\n";          // a line break and the indentation of the deepest level so far
  std::string scratch_;              // the text of a number
  int depth_ = 0;                    // containers and `default_fn` results being written
  std::size_t level_ = 0;            // containers being written: the indentation
  std::vector<const Object*> open_;  // containers being written, for the circular check
  std::vector<Member> members_;      // members of the dicts being written in sorted order
};

// --- Reader --------------------------------------------------------------------------------------

// Bytes a text holds as they are: printable ASCII other than '"' and '\\'. Others need a look:
// the end, an escape, a control character (refused) or the start of a UTF-8 sequence (checked).
constexpr std::array<bool, 256> kPlainTextBytes = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
  return t;
}();

// The end of the run of plain bytes at `p`.
const char* skip_plain(const char* p, const char* end) {
  while (p != end && kPlainTextBytes[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Texts repeat across a document, member names above all: a text met again shortly is shared
// instead of made anew. Direct-mapped: a text replaces the one in its slot.
class TextCache {
 public:
  // Sized by the document: a small one gets a small table.
  explicit TextCache(std::size_t document_size)
      : slots_(std::clamp<std::size_t>(std::bit_ceil(document_size / 64 + 1), 64, 4096)) {}

  Value get(std::string_view s) {
    auto& slot = slots_[index(s) & (slots_.size() - 1)];
    if (!slot || slot->text != s) slot = std::make_shared<const Str>(std::string(s));
    return Value(slot);
  }

 private:
  // A cheap mix of the length and the first and last eight bytes.
  static std::size_t index(std::string_view s) {
    std::uint64_t head = 0, tail = 0;
    std::memcpy(&head, s.data(), std::min<std::size_t>(s.size(), 8));
    if (s.size() > 8) std::memcpy(&tail, s.data() + s.size() - 8, 8);
    std::uint64_t h = (head * 0x9E3779B97F4A7C15ULL) ^ (tail + s.size()) * 0xC2B2AE3D27D4EB4FULL;
    return static_cast<std::size_t>(h ^ (h >> 29) ^ (h >> 47));
  }

  std::vector<std::shared_ptr<const Str>> slots_;
};

// Text values up to this size go through the cache as well (short values repeat: states, flags).
constexpr std::size_t kSharedValueSize = 16;

class Reader {
 public:
  explicit Reader(std::string_view text)
      : begin_(text.data()), p_(begin_), end_(begin_ + text.size()), texts_(text.size()) {}

  Value document() {
    if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0)
      fail("Unexpected UTF-8 BOM (decode using utf-8-sig)", p_);
    skip_space();
    Value v = value(0);
    skip_space();
    if (p_ != end_) fail("Extra data", p_);
    return v;
  }

 private:
  void skip_space() {
    while (p_ != end_ && is_space(*p_)) ++p_;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0)
      return false;
    p_ += word.size();
    return true;
  }

  // A value starting at p_ (white space already skipped).
  Value value(int depth) {
    if (p_ == end_) fail("Expecting value", p_);
    switch (*p_) {
      case '"': {
        std::string_view t = text();
        return t.size() <= kSharedValueSize ? texts_.get(t) : Value(std::string(t));
      }
      case '{':
        return object(depth + 1);
      case '[':
        return array(depth + 1);
      case 'n':
        if (literal("null")) return None;
        break;
      case 't':
        if (literal("true")) return true;
        break;
      case 'f':
        if (literal("false")) return false;
        break;
      case 'N':
        if (literal("NaN")) return std::numeric_limits<double>::quiet_NaN();
        break;
      case 'I':
        if (literal("Infinity")) return std::numeric_limits<double>::infinity();
        break;
      case '-':
        if (literal("-Infinity")) return -std::numeric_limits<double>::infinity();
        break;
    }
    return number();
  }

  void check_depth(int depth, const char* what) {
    if (depth > kMaxDepth)
      throw RecursionError(std::string("maximum recursion depth exceeded while decoding a JSON ") + what +
                           " from a unicode string");
  }

  Value array(int depth) {
    check_depth(depth, "array");
    ++p_;
    skip_space();
    const std::size_t mark = stack_.size();
    if (p_ == end_ || *p_ != ']') {
      for (;;) {
        stack_.push_back(value(depth));
        skip_space();
        if (p_ != end_ && *p_ == ']') break;
        if (p_ == end_ || *p_ != ',') fail("Expecting ',' delimiter", p_);
        ++p_;
        skip_space();
      }
    }
    ++p_;
    std::vector<Value> items(std::make_move_iterator(stack_.begin() + mark),
                             std::make_move_iterator(stack_.end()));
    stack_.resize(mark);
    return List::make(std::move(items));
  }

  Value object(int depth) {
    check_depth(depth, "object");
    ++p_;
    skip_space();
    const std::size_t mark = stack_.size();
    if (p_ == end_ || *p_ != '}') {
      for (;;) {
        if (p_ == end_ || *p_ != '"') fail("Expecting property name enclosed in double quotes", p_);
        stack_.push_back(key());
        skip_space();
        if (p_ == end_ || *p_ != ':') fail("Expecting ':' delimiter", p_);
        ++p_;
        skip_space();
        stack_.push_back(value(depth));
        skip_space();
        if (p_ != end_ && *p_ == '}') break;
        if (p_ == end_ || *p_ != ',') fail("Expecting ',' delimiter", p_);
        ++p_;
        skip_space();
      }
    }
    ++p_;
    auto d = Dict::make((stack_.size() - mark) / 2);  // its entries in its own allocation
    // A key given twice keeps its first place and takes its last value, as the language's dict does.
    for (std::size_t i = mark; i < stack_.size(); i += 2)
      d->set(std::move(stack_[i]), std::move(stack_[i + 1]));
    stack_.resize(mark);
    return d;
  }

  Value key() { return texts_.get(text()); }

  // The text whose opening quote is at p_: a view of the input when it has no escapes, else of
  // the decoded text in `scratch_`. Valid until the next call.
  std::string_view text() {
    const char* quote = p_;
    const char* start = ++p_;
    for (;;) {
      p_ = skip_plain(p_, end_);
      if (p_ == end_) fail("Unterminated string starting at", quote);
      const char c = *p_;
      if (c == '"') {
        std::string_view raw(start, static_cast<std::size_t>(p_ - start));
        ++p_;
        return raw;
      }
      if (c == '\\') break;
      if (static_cast<unsigned char>(c) < 0x20) fail("Invalid control character at", p_);
      check_utf8();
    }
    scratch_.assign(start, p_);
    return escaped_text(quote);
  }

  // The rest of a text from its first escape (at p_), decoded into `scratch_`.
  std::string_view escaped_text(const char* quote) {
    for (;;) {
      const char* run = p_;
      p_ = skip_plain(p_, end_);
      scratch_.append(run, p_);
      if (p_ == end_) fail("Unterminated string starting at", quote);
      const char c = *p_;
      if (c == '"') {
        ++p_;
        return scratch_;
      }
      if (c == '\\') {
        escape(quote);
      } else if (static_cast<unsigned char>(c) < 0x20) {
        fail("Invalid control character at", p_);
      } else {
        const char* seq = p_;
        check_utf8();
        scratch_.append(seq, p_);
      }
    }
  }

  // One escape at p_ (the backslash), appended to `scratch_`.
  void escape(const char* quote) {
    const char* backslash = p_++;
    if (p_ == end_) fail("Unterminated string starting at", quote);
    char c = *p_++;
    switch (c) {
      case '"':
      case '\\':
      case '/':
        scratch_ += c;
        return;
      case 'b':
        scratch_ += '\b';
        return;
      case 'f':
        scratch_ += '\f';
        return;
      case 'n':
        scratch_ += '\n';
        return;
      case 'r':
        scratch_ += '\r';
        return;
      case 't':
        scratch_ += '\t';
        return;
      case 'u':
        break;
      default:
        fail("Invalid \\escape", backslash);
    }
    // As the language reads it: four hex digits and at least one character after them.
    if (end_ - p_ <= 4) fail("Invalid \\uXXXX escape", p_ - 1);
    char32_t cp = hex4(p_);
    p_ += 4;
    // A high surrogate joins a low one in the escape right after it; a lone surrogate has no
    // UTF-8 form and becomes U+FFFD.
    if (cp >= 0xD800 && cp <= 0xDBFF && end_ - p_ > 6 && p_[0] == '\\' && p_[1] == 'u') {
      char32_t low = hex4(p_ + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        p_ += 6;
      }
    }
    unicode::append_utf8(scratch_, cp);
  }

  // The four hex digits at `at`, just after a "\u".
  char32_t hex4(const char* at) {
    char32_t cp = 0;
    for (int i = 0; i < 4; ++i) {
      int d = hex_value(at[i]);
      if (d < 0) fail("Invalid \\uXXXX escape", at - 1);
      cp = (cp << 4) | static_cast<char32_t>(d);
    }
    return cp;
  }

  // Checks the UTF-8 sequence starting at p_ and moves past it; raises UnicodeError with the
  // language's decoder texts.
  void check_utf8() {
    const auto b0 = static_cast<unsigned char>(*p_);
    int more;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      more = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      more = 2;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      more = 3;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    } else {
      utf8_error(1, "invalid start byte");
    }
    for (int i = 1; i <= more; ++i) {
      if (p_ + i == end_) utf8_error(i, "unexpected end of data");
      auto b = static_cast<unsigned char>(p_[i]);
      if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) utf8_error(i, "invalid continuation byte");
    }
    p_ += more + 1;
  }

  [[noreturn]] void utf8_error(int length, const char* reason) {
    const auto pos = static_cast<std::size_t>(p_ - begin_);
    std::string text = "'utf-8' codec can't decode ";
    if (length == 1) {
      const auto b = static_cast<unsigned char>(*p_);
      text += "byte 0x";
      text += kHex[b >> 4];
      text += kHex[b & 0xF];
      text += " in position " + std::to_string(pos);
    } else {
      text += "bytes in position " + std::to_string(pos) + "-" + std::to_string(pos + length - 1);
    }
    throw UnicodeError(text + ": " + reason);
  }

  // A number at p_ in the language's JSON grammar; anything else is no value at all.
  Value number() {
    const char* start = p_;
    const char* q = p_;
    if (*q == '-' && ++q == end_) fail("Expecting value", start);
    if (*q >= '1' && *q <= '9') {
      while (++q != end_ && is_digit(*q)) {
      }
    } else if (*q == '0') {
      ++q;
    } else {
      fail("Expecting value", start);
    }
    bool is_float = false;
    if (end_ - q > 1 && *q == '.' && is_digit(q[1])) {
      is_float = true;
      q += 2;
      while (q != end_ && is_digit(*q)) ++q;
    }
    if (end_ - q > 1 && (*q == 'e' || *q == 'E')) {
      const char* digits = q + 1;
      if (*digits == '+' || *digits == '-') ++digits;
      if (digits != end_ && is_digit(*digits)) {
        is_float = true;
        q = digits;
        while (q != end_ && is_digit(*q)) ++q;
      }
    }
    p_ = q;
    return is_float ? Value(real(start, q)) : Value(integer(start, q));
  }

  Int integer(const char* start, const char* end) {
    const bool negative = *start == '-';
    const char* digits = start + negative;
    if (end - digits <= 18) {  // cannot overflow 64 bits
      std::uint64_t n = 0;
      for (const char* q = digits; q != end; ++q) n = n * 10 + static_cast<unsigned>(*q - '0');
      return negative ? -static_cast<Int>(n) : static_cast<Int>(n);
    }
    using U = unsigned __int128;
    const U limit = negative ? U(1) << 127 : (U(1) << 127) - 1;
    U n = 0;
    for (const char* q = digits; q != end; ++q) {
      auto digit = static_cast<unsigned>(*q - '0');
      if (n > limit / 10 || (n == limit / 10 && digit > limit % 10))
        fail<OverflowError>("int too big to convert", start);
      n = n * 10 + digit;
    }
    return negative ? static_cast<Int>(~n + 1) : static_cast<Int>(n);
  }

  static double real(const char* start, const char* end) {
    double f = 0;
    auto [ptr, ec] = std::from_chars(start, end, f);
    if (ec != std::errc::result_out_of_range) return f;
    // Beyond the double range: infinity or zero, as the language's float() gives, by the decimal
    // place of the first significant digit plus the exponent.
    const bool negative = *start == '-';
    long whole = -1, first = -1, index = 0;  // digits before the point; first significant digit
    const char* q = start + negative;
    for (; q != end && *q != 'e' && *q != 'E'; ++q) {
      if (*q == '.') {
        whole = index;
      } else {
        if (first < 0 && *q != '0') first = index;
        ++index;
      }
    }
    if (whole < 0) whole = index;
    long exponent = 0;
    if (q != end) {
      const bool exponent_negative = q[1] == '-';
      for (q += 1 + (q[1] == '+' || q[1] == '-'); q != end && exponent < 1000000; ++q)
        exponent = exponent * 10 + (*q - '0');
      if (exponent_negative) exponent = -exponent;
    }
    const double huge = whole - 1 - first + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -huge : huge;
  }

  template <class Error = JSONDecodeError>
  [[noreturn]] void fail(const std::string& what, const char* at) {
    // The language counts characters: every byte but UTF-8 continuation bytes.
    std::size_t pos = 0, line = 1, column_start = 0;
    for (const char* q = begin_; q != at; ++q) {
      if ((static_cast<unsigned char>(*q) & 0xC0) == 0x80) continue;
      ++pos;
      if (*q == '\n') {
        ++line;
        column_start = pos;
      }
    }
    Error error(what + ": line " + std::to_string(line) + " column " +
                std::to_string(pos - column_start + 1) + " (char " + std::to_string(pos) + ")");
    error.setattr("msg", what);
    error.setattr("pos", pos);
    error.setattr("lineno", line);
    error.setattr("colno", pos - column_start + 1);
    throw error;
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  std::vector<Value> stack_;  // members of the containers being read, innermost last
  std::string scratch_;
  TextCache texts_;
};

}  // namespace

// --- Public entries -----------------------------------------------------------------------------

namespace {

void set_indent(DumpOptions& o, const Value& indent) {
  if (indent.is_none()) return;
  if (indent.is_str()) {
    o.indent_text = indent.as_str();
    return;
  }
  if (!indent.is_int() && !indent.is_bool())
    throw TypeError("can't multiply sequence by non-int of type '" + type_name(indent) + "'");
  Int n = indent.as_int();
  if (n > std::numeric_limits<int>::max())
    throw OverflowError("cannot fit 'int' into an index-sized integer");
  o.indent = static_cast<int>(std::max<Int>(n, -1));
}

void set_separators(DumpOptions& o, const Value& separators) {
  if (separators.is_none()) return;
  std::vector<Value> parts = iterate(separators);
  if (parts.size() > 2) throw ValueError("too many values to unpack (expected 2)");
  if (parts.size() < 2)
    throw ValueError("not enough values to unpack (expected 2, got " + std::to_string(parts.size()) + ")");
  for (const Value& part : parts)
    if (!part.is_str()) throw TypeError("separators must be str, not " + type_name(part));
  o.separators.emplace(parts[0].as_str(), parts[1].as_str());
}

}  // namespace

DumpOptions dump_options(const Kwargs& kwargs) {
  DumpOptions o;
  for (const auto& [name, value] : kwargs) {
    if (name == "skipkeys") {
      o.skipkeys = truthy(value);
    } else if (name == "ensure_ascii") {
      o.ensure_ascii = truthy(value);
    } else if (name == "check_circular") {
      o.check_circular = truthy(value);
    } else if (name == "allow_nan") {
      o.allow_nan = truthy(value);
    } else if (name == "sort_keys") {
      o.sort_keys = truthy(value);
    } else if (name == "indent") {
      set_indent(o, value);
    } else if (name == "separators") {
      set_separators(o, value);
    } else if (name == "default") {
      if (!value.is_none()) o.default_fn = [f = value](const Value& x) { return call(f, {x}); };
    } else {
      throw TypeError("JSONEncoder.__init__() got an unexpected keyword argument '" + name + "'");
    }
  }
  return o;
}

void dumps_into(std::string& out, const Value& v, const DumpOptions& options) {
  Writer(out, options).write(v);
}

std::string dumps(const Value& v, const DumpOptions& options) {
  std::string out;
  dumps_into(out, v, options);
  return out;
}

std::string dumps(const Value& v, const Kwargs& kwargs) {
  return dumps(v, dump_options(kwargs));
}

void dump(const Value& v, const std::string& path, const DumpOptions& options) {
  // Straight to the new file, a block at a time: a large document is never held whole. An error
  // while writing it leaves `path` as it was.
  AtomicFile file(path);
  Writer(file, options).write(v);
  file.commit();
}

void dump(const Value& v, const std::string& path, const Kwargs& kwargs) {
  dump(v, path, dump_options(kwargs));
}

Value loads(std::string_view text) {
  return Reader(text).document();
}

Value load(const std::string& path) {
  return loads(read_file(path));
}

}  // namespace dyn::json
