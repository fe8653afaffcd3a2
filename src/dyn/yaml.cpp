// The loader: yaml-cpp's parser delivers events, and the builder turns them into values as the
// language's safe loader constructs them, without an intermediate node tree.
#include "dyn/yaml.hpp"

#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <cerrno>
#include <cstring>
#include <istream>
#include <streambuf>
#include <unordered_map>
#include <vector>

#include "dyn/containers.hpp"
#include "dyn/files.hpp"
#include "dyn/text.hpp"
#include "dyn/unicode.hpp"
#include "dyn/yaml_scalar.hpp"

namespace dyn::yaml {

DYN_DEFINE_ERROR(YAMLError, "yaml", Exception)

namespace {

using detail::Tag;

constexpr std::string_view kCoreTags = "tag:yaml.org,2002:";

// --- Places in the text -------------------------------------------------------------------------

// The text being loaded and the name that error texts give it.
struct Source {
  std::string_view text;
  std::string name;
  // The offending line with a caret under the place; the language shows it for texts, not files.
  bool snippets;
  bool unique_keys = false;         // LoadOptions::unique_keys
  std::size_t max_alias_nodes = 0;  // LoadOptions::max_alias_nodes
};

bool is_break(char32_t c) {
  return c == '\0' || c == '\r' || c == '\n' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The line around byte offset `pos`, as code points, and the place of `pos` in it.
struct Line {
  std::u32string chars;
  std::size_t column = 0;
};

Line line_at(std::string_view text, std::size_t pos) {
  pos = std::min(pos, text.size());
  std::size_t start = text.rfind('\n', pos == 0 ? 0 : pos - 1);
  start = (start == std::string_view::npos || start >= pos) ? 0 : start + 1;
  std::size_t end = text.find('\n', pos);
  if (end == std::string_view::npos) end = text.size();
  Line line;
  line.column = unicode::length(text.substr(start, pos - start));
  line.chars = unicode::decode(text.substr(start, end - start));
  return line;
}

// The language's snippet: at most 75 characters around the place, cut with " ... ", indented by 4,
// and a caret under the place.
std::string snippet(const Line& line) {
  const std::u32string& s = line.chars;
  std::size_t p = std::min(line.column, s.size());
  std::size_t start = p, end = p;
  std::string head, tail;
  while (start > 0 && !is_break(s[start - 1])) {
    if (p - --start > 36) {
      head = " ... ";
      start += 5;
      break;
    }
  }
  while (end < s.size() && !is_break(s[end])) {
    if (++end - p > 36) {
      tail = " ... ";
      end -= 5;
      break;
    }
  }
  return "    " + head + unicode::encode(s.substr(start, end - start)) + tail + "\n" +
         std::string(4 + p - start + head.size(), ' ') + "^";
}

std::string where(const Source& src, const YAML::Mark& mark) {
  Line line = line_at(src.text, static_cast<std::size_t>(std::max(mark.pos, 0)));
  std::string out = "  in \"" + src.name + "\", line " + std::to_string(mark.line + 1) + ", column " +
                    std::to_string(line.column + 1);
  if (src.snippets) out += ":\n" + snippet(line);
  return out;
}

// The language's text of a marked error: the context and its place (left out when it is the
// problem's place), then the problem and its place.
[[noreturn]] void fail(const Source& src, std::string_view context, const YAML::Mark* context_mark,
                       std::string_view problem, const YAML::Mark& problem_mark) {
  std::string text;
  if (!context.empty()) text += std::string(context) + "\n";
  if (context_mark &&
      (context_mark->line != problem_mark.line || context_mark->column != problem_mark.column))
    text += where(src, *context_mark) + "\n";
  text += std::string(problem) + "\n" + where(src, problem_mark);
  throw YAMLError(text);
}

[[noreturn]] void fail(const Source& src, std::string_view problem, const YAML::Mark& mark) {
  fail(src, {}, nullptr, problem, mark);
}

// yaml-cpp's wording for the faults whose meaning is clear, in the language's words.
std::string syntax_problem(const Source& src, const YAML::Exception& e) {
  if (e.msg == YAML::ErrorMsg::MAP_VALUE) return "mapping values are not allowed here";
  if (e.msg == YAML::ErrorMsg::MAP_KEY) return "mapping keys are not allowed here";
  if (e.msg == YAML::ErrorMsg::BLOCK_ENTRY) return "sequence entries are not allowed here";
  if (e.msg == YAML::ErrorMsg::UNKNOWN_ANCHOR) {
    auto pos = static_cast<std::size_t>(std::max(e.mark.pos, 0));
    if (pos < src.text.size() && src.text[pos] == '*') {
      std::size_t end = src.text.find_first_of(" \t\r\n,[]{}", pos);
      std::string name(src.text.substr(pos + 1, end == std::string_view::npos ? end : end - pos - 1));
      return "found undefined alias " + repr_text(name);
    }
  }
  return e.msg;
}

// yaml-cpp decodes the escapes \N and \_ of double-quoted scalars to the single bytes 0x85 and
// 0xA0 instead of their UTF-8 forms; this puts the UTF-8 forms back. Bytes that belong to a valid
// UTF-8 sequence are left alone.
void repair_escapes(std::string& text) {
  if (text.find_first_of("\x85\xA0") == std::string::npos) return;
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    bool valid = len > 0 && i + len <= text.size();
    for (std::size_t k = 1; valid && k < len; ++k)
      valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    if (valid) {
      out.append(text, i, len);
      i += len;
      continue;
    }
    if (b == 0x85 || b == 0xA0) out += '\xC2';
    out += text[i++];
  }
  text = std::move(out);
}

// yaml-cpp reads a quoted scalar made of nothing but blanks and two or more line breaks as empty.
// Folded as YAML folds it, the first break vanishes and every further one stays.
std::string folded_blank_lines(std::string_view text, const YAML::Mark& mark) {
  auto pos = static_cast<std::size_t>(std::max(mark.pos, 0));
  while (pos < text.size() && (text[pos] == '!' || text[pos] == '&')) {  // past a tag or an anchor
    pos = text.find_first_of(" \t\r\n", pos);
    pos = pos == std::string_view::npos ? pos : text.find_first_not_of(" \t\r\n", pos);
  }
  if (pos >= text.size() || (text[pos] != '\'' && text[pos] != '"')) return {};
  std::size_t close = text.find_first_not_of(" \t\r\n", pos + 1);
  if (close == std::string_view::npos || text[close] != text[pos]) return {};
  std::size_t breaks = 0;
  for (std::size_t i = pos + 1; i < close; ++i)
    if (text[i] == '\n' || (text[i] == '\r' && text[i + 1] != '\n')) ++breaks;
  return std::string(breaks > 1 ? breaks - 1 : 0, '\n');
}

// --- Building values from events ---------------------------------------------------------------

[[noreturn]] void no_constructor(const Source& src, const std::string& tag, const YAML::Mark& mark) {
  fail(src, "could not determine a constructor for the tag " + repr_text(tag), mark);
}

const char* node_kind(const Value& v) {
  if (v.as<List>()) return "sequence";
  if (v.as<Dict>() || v.as<Set>()) return "mapping";
  return "scalar";
}

// A second document start, which ends the load: the language reads one document only.
struct AnotherDocument {
  YAML::Mark mark;
};

class Builder final : public YAML::EventHandler {
 public:
  explicit Builder(const Source& src) : src_(src) {}

  Value take_root() { return std::move(root_); }
  const YAML::Mark& root_mark() const { return root_mark_; }

  void OnDocumentStart(const YAML::Mark& mark) override {
    if (documents_++ > 0) throw AnotherDocument{mark};
  }
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override { add(None, mark, anchor); }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    if (anchor < open_.size() && open_[anchor])
      fail(src_,
           "found an alias of an enclosing node, " + repr_text(names_[anchor - 1]) +
               "; recursive structures are not supported",
           mark);
    // Only an anchor on a merge key `<<` has no value.
    if (anchor >= anchors_.size()) no_constructor(src_, std::string(kCoreTags) + "merge", mark);
    std::size_t nodes = anchor_nodes_[anchor];
    aliased_nodes_ = saturating_sum(aliased_nodes_, nodes);
    if (src_.max_alias_nodes && aliased_nodes_ > src_.max_alias_nodes)
      fail(src_, "the aliases bring in more than " + std::to_string(src_.max_alias_nodes) + " nodes", mark);
    add(anchors_[anchor], mark, 0, nodes);
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& text) override {
    bool key = at_key();
    if (key && ((tag == "?" && text == "<<") || is_core(tag, "merge"))) {
      Frame& f = stack_.back();
      f.pending_merge = true;
      f.has_key = true;
      return;
    }
    if (tag == "?") return add(plain(mark, text, key), mark, anchor);
    std::string repaired = text.empty() ? folded_blank_lines(src_.text, mark) : text;
    repair_escapes(repaired);
    add(scalar(mark, tag, repaired), mark, anchor);
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    Kind kind = Kind::Seq;
    if (is_core(tag, "omap") || is_core(tag, "pairs"))
      kind = Kind::Pairs;
    else if (!is_plain_tag(tag) && !is_core(tag, "seq"))
      wrong_node(tag, "sequence", mark);
    push(kind, mark, anchor);
  }

  void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    Kind kind = Kind::Map;
    if (is_core(tag, "set"))
      kind = Kind::Set;
    else if (!is_plain_tag(tag) && !is_core(tag, "map"))
      wrong_node(tag, "mapping", mark);
    push(kind, mark, anchor);
  }

  void OnSequenceEnd() override { pop(); }
  void OnMapEnd() override { pop(); }

  void OnAnchor(const YAML::Mark& mark, const std::string& name) override {
    auto [it, fresh] = anchor_marks_.emplace(name, mark);
    if (!fresh)
      fail(src_, {}, nullptr,
           "found duplicate anchor " + repr_text(name) + "; first occurrence\n" + where(src_, it->second) +
               "\nsecond occurrence",
           mark);
    names_.push_back(name);  // yaml-cpp numbers the anchors of a document 1, 2, ... in this order
  }

 private:
  enum class Kind : std::uint8_t { Seq, Pairs, Map, Set };

  struct Frame {
    Kind kind;
    YAML::Mark mark;
    YAML::anchor_t anchor;
    Ref<List> list;
    Ref<Dict> dict;
    Value key;
    bool has_key = false;
    bool pending_merge = false;
    // Entries brought in by merge keys, in the order the language applies them (before the
    // mapping's own entries, which override them).
    std::vector<std::pair<Value, Value>> merged;
    bool merges = false;
    // With unique keys: where each key of the mapping was given.
    std::vector<YAML::Mark> key_marks;
    // The nodes this collection stands for, itself included, those behind its aliases included.
    std::size_t nodes = 1;
  };

  // Node counts grow as fast as aliases of aliases multiply them; they stop at a bound that no
  // document reaches otherwise.
  static std::size_t saturating_sum(std::size_t a, std::size_t b) {
    constexpr std::size_t kTop = std::size_t(1) << 62;
    return a + b > kTop ? kTop : a + b;
  }

  static bool is_plain_tag(const std::string& tag) { return tag == "?" || tag == "!"; }
  static bool is_core(std::string_view tag, std::string_view name) {
    return tag.size() == kCoreTags.size() + name.size() && tag.starts_with(kCoreTags) && tag.ends_with(name);
  }

  bool at_key() const {
    if (stack_.empty()) return false;
    const Frame& f = stack_.back();
    return (f.kind == Kind::Map || f.kind == Kind::Set) && !f.has_key;
  }

  [[noreturn]] void wrong_node(const std::string& tag, const char* found, const YAML::Mark& mark) {
    static constexpr std::pair<std::string_view, const char*> expected[] = {
        {"str", "scalar"},     {"int", "scalar"},       {"float", "scalar"}, {"bool", "scalar"},
        {"null", "scalar"},    {"timestamp", "scalar"}, {"seq", "sequence"}, {"omap", "sequence"},
        {"pairs", "sequence"}, {"map", "mapping"},      {"set", "mapping"}};
    for (auto [name, kind] : expected)
      if (is_core(tag, name))
        fail(src_, std::string("expected a ") + kind + " node, but found " + found, mark);
    no_constructor(src_, tag, mark);
  }

  Value scalar(const YAML::Mark& mark, const std::string& tag, std::string& text) {
    if (tag == "!" || is_core(tag, "str")) return Value(std::move(text));
    if (is_core(tag, "int")) return detail::construct_int(text);
    if (is_core(tag, "float")) return detail::construct_float(text);
    if (is_core(tag, "bool")) return detail::construct_bool(text);
    if (is_core(tag, "null")) return None;
    if (is_core(tag, "timestamp")) {
      if (auto v = detail::construct_timestamp(text)) return *v;
      fail(src_, "could not read a timestamp from " + repr_text(text), mark);
    }
    wrong_node(tag, "scalar", mark);
  }

  Value plain(const YAML::Mark& mark, const std::string& text, bool key) {
    switch (detail::resolve_plain(text)) {
      case Tag::Str:
        return Value(text);
      case Tag::Null:
        return None;
      case Tag::Bool:
        return detail::construct_bool(text);
      case Tag::Int:
        return detail::construct_int(text);
      case Tag::Float:
        return detail::construct_float(text);
      case Tag::Timestamp:
        return *detail::construct_timestamp(text);
      case Tag::Value:
        if (key) return Value(text);
        no_constructor(src_, std::string(kCoreTags) + "value", mark);
      case Tag::Merge:
        break;
    }
    no_constructor(src_, std::string(kCoreTags) + "merge", mark);
  }

  void push(Kind kind, const YAML::Mark& mark, YAML::anchor_t anchor) {
    Frame f{kind, mark, anchor, nullptr, nullptr, Value(), false, false, {}, false, {}, 1};
    if (kind == Kind::Seq || kind == Kind::Pairs)
      f.list = List::make();
    else
      f.dict = Dict::make();
    if (anchor) {
      if (open_.size() <= anchor) open_.resize(anchor + 1);
      open_[anchor] = true;
    }
    stack_.push_back(std::move(f));
  }

  void pop() {
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    Value v;
    switch (f.kind) {
      case Kind::Seq:
        v = Value(std::move(f.list));
        break;
      case Kind::Pairs:
        v = pairs(f);
        break;
      case Kind::Map:
        v = Value(f.merges ? merged(f) : std::move(f.dict));
        break;
      case Kind::Set:
        v = to_set(f);
        break;
    }
    if (f.anchor) open_[f.anchor] = false;
    add(std::move(v), f.mark, f.anchor, f.nodes);
  }

  // `!!omap` and `!!pairs`: a sequence of one-entry mappings, read as a list of (key, value) tuples.
  Value pairs(const Frame& f) {
    auto out = List::make();
    out->items.reserve(f.list->items.size());
    for (const Value& item : f.list->items) {
      auto* d = item.as<Dict>();
      if (!d)
        fail(src_, "while constructing an ordered map", &f.mark,
             std::string("expected a mapping of length 1, but found ") + node_kind(item), f.mark);
      if (d->size() != 1)
        fail(src_, "while constructing an ordered map", &f.mark,
             "expected a single mapping item, but found " + std::to_string(d->size()) + " items", f.mark);
      for (auto [k, val] : d->items()) out->append(tuple({k, val}));
    }
    return out;
  }

  Ref<Dict> merged(Frame& f) {
    auto out = Dict::make();
    out->reserve(f.merged.size() + f.dict->size());
    for (auto& [k, v] : f.merged) out->set(std::move(k), std::move(v));
    for (auto [k, v] : f.dict->items()) out->set(k, v);
    return out;
  }

  Value to_set(Frame& f) {
    if (f.merges) f.dict = merged(f);
    auto out = Set::make();
    for (auto [k, v] : f.dict->items()) out->add(k);
    return out;
  }

  // Adds a node that stands for `nodes` nodes to the collection being built (or makes it the root).
  void add(Value v, const YAML::Mark& mark, YAML::anchor_t anchor, std::size_t nodes = 1) {
    if (anchor) {
      if (anchors_.size() <= anchor) {
        anchors_.resize(anchor + 1);
        anchor_nodes_.resize(anchor + 1);
      }
      anchors_[anchor] = v;
      anchor_nodes_[anchor] = nodes;
    }
    if (stack_.empty()) {
      root_ = std::move(v);
      root_mark_ = mark;
      return;
    }
    Frame& f = stack_.back();
    f.nodes = saturating_sum(f.nodes, nodes);
    if (f.list) {
      f.list->append(std::move(v));
    } else if (!f.has_key) {
      check_hashable(f, v, mark);
      if (src_.unique_keys) check_unique(f, v, mark);
      f.key = std::move(v);
      f.has_key = true;
    } else {
      f.has_key = false;
      if (f.pending_merge) {
        f.pending_merge = false;
        take_merge(f, v, mark);
      } else {
        f.dict->set(std::move(f.key), std::move(v));
      }
    }
  }

  void check_hashable(const Frame& f, const Value& key, const YAML::Mark& mark) {
    if (!key.is_object()) return;
    try {
      hash(key);
    } catch (const TypeError&) {
      fail(src_, "while constructing a mapping", &f.mark, "found unhashable key", mark);
    }
  }

  // A key met again in the mapping's own entries (merged ones may be overridden) names both places.
  void check_unique(Frame& f, const Value& key, const YAML::Mark& mark) {
    if (!f.dict->contains(key)) {
      f.key_marks.push_back(mark);
      return;
    }
    std::size_t index = 0;
    for (auto [k, v] : f.dict->items()) {
      if (k == key) break;
      ++index;
    }
    const YAML::Mark& first = f.key_marks.at(index);
    fail(src_, "while constructing a mapping", &f.mark,
         "key " + repr(key) + " given twice (first on line " + std::to_string(first.line + 1) + ", column " +
             std::to_string(first.column + 1) + ")",
         mark);
  }

  // The value of a merge key: a mapping, or a sequence of mappings of which the earlier ones win.
  void take_merge(Frame& f, const Value& v, const YAML::Mark& mark) {
    f.merges = true;
    if (auto* d = v.as<Dict>()) {
      for (auto [k, val] : d->items()) f.merged.emplace_back(k, val);
      return;
    }
    auto* l = v.as<List>();
    if (!l)
      fail(src_, "while constructing a mapping", &f.mark,
           std::string("expected a mapping or list of mappings for merging, but found ") + node_kind(v),
           mark);
    for (const Value& item : l->items)
      if (!item.as<Dict>())
        fail(src_, "while constructing a mapping", &f.mark,
             std::string("expected a mapping for merging, but found ") + node_kind(item), mark);
    for (auto it = l->items.rbegin(); it != l->items.rend(); ++it)
      for (auto [k, val] : it->as<Dict>()->items()) f.merged.emplace_back(k, val);
  }

  const Source& src_;
  std::vector<Frame> stack_;
  std::vector<Value> anchors_;             // by yaml-cpp's anchor number
  std::vector<std::size_t> anchor_nodes_;  // the nodes each anchor's node stands for
  std::size_t aliased_nodes_ = 0;          // the nodes that the aliases so far stand for
  std::vector<std::string> names_;         // anchor number - 1
  std::vector<bool> open_;                 // anchored collections still being built
  std::unordered_map<std::string, YAML::Mark> anchor_marks_;
  Value root_;
  YAML::Mark root_mark_;
  int documents_ = 0;
};

// An input stream over text in memory, so that the parser reads it without a copy.
class MemoryBuffer : public std::streambuf {
 public:
  explicit MemoryBuffer(std::string_view text) {
    char* p = const_cast<char*>(text.data());
    setg(p, p, p + text.size());
  }
};

// The reader takes only well-formed UTF-8 made of the characters a YAML stream may hold; anything
// else is refused before parsing, as the language's reader does (and NUL bytes never make the
// parser guess another encoding).
bool acceptable(char32_t c) {
  return c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c <= 0x7E) || c == 0x85 ||
         (c >= 0xA0 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// The length of the UTF-8 sequence at `pos`, or the reason it is malformed.
std::size_t utf8_length(std::string_view text, std::size_t pos, const char*& reason) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(pos);
  std::size_t n = lead < 0x80                    ? 1
                  : lead >= 0xC2 && lead <= 0xDF ? 2
                  : lead >= 0xE0 && lead <= 0xEF ? 3
                  : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                 : 0;
  if (n == 0) {
    reason = "invalid start byte";
    return 0;
  }
  for (std::size_t i = 1; i < n; ++i) {
    if (pos + i >= text.size()) {
      reason = "unexpected end of data";
      return 0;
    }
    unsigned char c = byte(pos + i);
    bool ok = (c & 0xC0) == 0x80;
    if (i == 1 && lead == 0xE0) ok = ok && c >= 0xA0;
    if (i == 1 && lead == 0xED) ok = ok && c < 0xA0;
    if (i == 1 && lead == 0xF0) ok = ok && c >= 0x90;
    if (i == 1 && lead == 0xF4) ok = ok && c < 0x90;
    if (!ok) {
      reason = "invalid continuation byte";
      return 0;
    }
  }
  return n;
}

void check_characters(const Source& src) {
  std::size_t index = 0;
  for (std::size_t pos = 0; pos < src.text.size(); ++index) {
    const char* reason = "special characters are not allowed";
    std::size_t n = utf8_length(src.text, pos, reason);
    char32_t c = static_cast<unsigned char>(src.text[pos]);
    if (n > 0) {
      std::size_t next = pos;
      c = unicode::decode_next(src.text, next);
    }
    if (n == 0 || !acceptable(c)) {
      char code[16];
      std::snprintf(code, sizeof code, "#x%04x", static_cast<unsigned>(c));
      throw YAMLError("unacceptable character " + std::string(code) + ": " + reason + "\n  in \"" + src.name +
                      "\", position " + std::to_string(index));
    }
    pos += n;
  }
}

Value load(const Source& src) {
  check_characters(src);
  MemoryBuffer buffer(src.text);
  std::istream in(&buffer);
  Builder builder(src);
  try {
    YAML::Parser parser(in);
    while (parser.HandleNextDocument(builder)) {
    }
  } catch (const YAML::Exception& e) {
    fail(src, syntax_problem(src, e), e.mark);
  } catch (const AnotherDocument& d) {
    // yaml-cpp also starts a new document at content that cannot continue the first one.
    if (!src.text.substr(static_cast<std::size_t>(std::max(d.mark.pos, 0))).starts_with("---"))
      fail(src, "expected '<document start>', but found more content", d.mark);
    fail(src, "expected a single document in the stream", &builder.root_mark(), "but found another document",
         d.mark);
  }
  return builder.take_root();
}

std::string_view without_bom(std::string_view text) {
  return text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text;
}

}  // namespace

Value safe_load(std::string_view text, const LoadOptions& options) {
  return load(
      Source{without_bom(text), "<unicode string>", true, options.unique_keys, options.max_alias_nodes});
}

Value safe_load_file(const std::string& path, const LoadOptions& options) {
  std::string data = read_file(path);
  return load(Source{without_bom(data), path, false, options.unique_keys, options.max_alias_nodes});
}

}  // namespace dyn::yaml
