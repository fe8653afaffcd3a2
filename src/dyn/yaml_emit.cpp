// The dumper, in the three steps of the language's safe dumper: values become nodes (objects met
// twice share one node), shared nodes get anchors, and the emitter writes the nodes in block style
// with the language's scalar styles, line folding and indentation rules.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <deque>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "dyn/containers.hpp"
#include "dyn/datetime.hpp"
#include "dyn/numtext.hpp"
#include "dyn/recursion.hpp"
#include "dyn/text.hpp"
#include "dyn/unicode.hpp"
#include "dyn/yaml.hpp"
#include "dyn/yaml_scalar.hpp"

namespace dyn::yaml {

namespace {

using detail::Tag;

// --- Values to nodes ----------------------------------------------------------------------------

struct Node {
  enum class Kind : std::uint8_t { Scalar, Sequence, Mapping };
  Kind kind = Kind::Scalar;
  Tag tag = Tag::Str;                 // scalars: the type the text stands for
  bool set = false;                   // a mapping written as `!!set`
  std::string text;                   // scalars
  // The pointers do not own anything: the Representer's deque holds the nodes, so it has to
  // outlive whatever reads them. A mapping has an even number of children, with the value for the
  // key at i standing at i + 1.
  std::vector<const Node*> children;  // sequence items, or mapping keys and values alternating
};

std::string tag_text(Tag tag) {
  switch (tag) {
    case Tag::Str:
      return "!!str";
    case Tag::Int:
      return "!!int";
    case Tag::Null:
      return "!!null";
    case Tag::Bool:
      return "!!bool";
    case Tag::Float:
      return "!!float";
    case Tag::Timestamp:
      return "!!timestamp";
    case Tag::Merge:
      return "!!merge";
    case Tag::Value:
      return "!!value";
  }
  return {};
}

// The length of a node's tag in its short form ("!!str"), which the emitter counts for simple
// keys even when the tag is not written.
std::size_t tag_length(const Node& n) {
  // Collections count 5, the size of "!!set", whether or not a tag is written for them.
  return n.kind == Node::Kind::Scalar ? tag_text(n.tag).size() : 5;
}

// The language's float form for YAML: its repr, with ".0" added to an exponent form without a
// point so that it reads back as a float.
std::string float_text(double f) {
  if (std::isnan(f)) return ".nan";
  if (std::isinf(f)) return f > 0 ? ".inf" : "-.inf";
  std::string s = float_repr(f);
  // The resolver accepts an exponent only in a number that has a point, so 1e+16 would read back
  // as a string; it is written as 1.0e+16. A form with a point, such as 1.5e+16, stays as it is.
  if (s.find('.') == std::string::npos) {
    if (auto e = s.find('e'); e != std::string::npos) s.insert(e, ".0");
  }
  return s;
}

// Compares the class itself, so an instance of a subclass does not match; in Representer::object
// it ends in the YAMLError.
bool is_exactly(const Object* o, Class* c) {
  return o->cls() == c;
}

// Builds the node graph and owns it: the pointers it hands out are good only while the Representer
// lives.
class Representer {
 public:
  explicit Representer(bool sort_keys) : sort_keys_(sort_keys) {}

  // The scalar kinds make a new node at each call, so two equal strings get separate nodes and no
  // anchor. Only the Object kind goes through memo_, where identity counts and not equality.
  const Node* represent(const Value& v) {
    switch (v.kind()) {
      case Value::Kind::None:
        return scalar(Tag::Null, "null");
      case Value::Kind::Bool:
        return scalar(Tag::Bool, v.as_bool() ? "true" : "false");
      case Value::Kind::Int:
        return scalar(Tag::Int, int_text(v.as_int()));
      case Value::Kind::Float:
        return scalar(Tag::Float, float_text(v.as_float()));
      case Value::Kind::Str:
        return scalar(Tag::Str, v.as_str());
      case Value::Kind::Object:
        break;
    }
    return object(v);
  }

 private:
  Node* fresh(Node::Kind kind) {
    nodes_.emplace_back();
    nodes_.back().kind = kind;
    return &nodes_.back();
  }
  const Node* scalar(Tag tag, std::string text) {
    Node* n = fresh(Node::Kind::Scalar);
    n->tag = tag;
    n->text = std::move(text);
    return n;
  }

  // Objects keep their node, so that an object met again is written as an alias (the empty tuple
  // excepted, as in the language). The node is known before its children are made, which lets a
  // container that holds itself be written too. The nodes nest as deep as the objects do, and every
  // later pass over them recurses as deep: the recursion limit is kept here.
  const Node* object(const Value& v) {
    RecursionGuard level;
    Object* o = v.obj();
    auto* tuple = v.as<Tuple>();
    bool shared = !(tuple && tuple->size() == 0);
    if (shared) {
      if (auto it = memo_.find(o); it != memo_.end()) return it->second;
    }
    // Scalar is provisional: sequence() and mapping() overwrite the kind, and only the date branch
    // leaves it as it is.
    Node* n = fresh(Node::Kind::Scalar);
    if (shared) memo_.emplace(o, n);
    if (is_exactly(o, List::class_object())) {
      sequence(*n, v.as<List>()->items);
    } else if (tuple && is_exactly(o, Tuple::class_object())) {
      sequence(*n, tuple->items());
    } else if (is_exactly(o, Dict::class_object())) {
      mapping(*n, *v.as<Dict>());
    } else if (is_exactly(o, Set::class_object())) {
      // A set goes through mapping() as a dict with None for each value, so that key sorting
      // applies to it as well. The flag set afterwards makes the emitter put the tag in front.
      Dict keys;
      for (const Value& k : v.as<Set>()->values()) keys.set(k, None);
      mapping(*n, keys);
      n->set = true;
    } else if (is_exactly(o, Date::class_object()) || is_exactly(o, DateTime::class_object())) {
      // Dates are in memo_ like containers, so one date object held in two places is written once
      // with an anchor and then as an alias.
      n->tag = Tag::Timestamp;
      n->text = str(v);
    } else {
      // The unfinished node stays in memo_. In safe_dump this has no effect, because the exception
      // ends the Representer too.
      throw YAMLError(Args{Value("cannot represent an object"), v});
    }
    return n;
  }

  void sequence(Node& n, const std::vector<Value>& items) {
    n.kind = Node::Kind::Sequence;
    n.children.reserve(items.size());
    for (const Value& item : items) n.children.push_back(represent(item));
  }

  // Keys in ascending order when asked, unless two of them do not compare: then as they are.
  void mapping(Node& n, const Dict& d) {
    n.kind = Node::Kind::Mapping;
    std::vector<std::pair<Value, Value>> entries;
    entries.reserve(d.size());
    for (auto [k, v] : d.items()) entries.emplace_back(k, v);
    if (sort_keys_) {
      // The sort works on a copy because less() may throw midway and leave the range partly
      // rearranged; entries is replaced only after the sort has finished. It is stable, so keys
      // that compare equal keep the dict's order.
      auto sorted = entries;
      try {
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const auto& a, const auto& b) { return less(a.first, b.first); });
        entries = std::move(sorted);
      } catch (const TypeError&) {
        // left in the mapping's own order
      }
    }
    n.children.reserve(entries.size() * 2);
    for (auto& [k, v] : entries) {
      n.children.push_back(represent(k));
      n.children.push_back(represent(v));
    }
  }

  bool sort_keys_;
  // A deque, because emplace_back leaves the addresses of existing elements valid. memo_, the
  // children lists and the callers up the recursion all hold such addresses while new nodes are
  // added; a vector would move the nodes.
  std::deque<Node> nodes_;
  // Keyed by address, so the objects have to stay alive while the graph is built; the value passed
  // to represent() holds them.
  std::unordered_map<const Object*, Node*> memo_;
};

// --- Anchors ------------------------------------------------------------------------------------

// Nodes reached more than once get anchors "id001", "id002", ... in the order of their second
// meeting, as the language's serializer numbers them.
class Anchors {
 public:
  // The whole walk is done here, before any output, since the emitter has to know at a node's
  // first appearance whether it will come up again.
  explicit Anchors(const Node* root) { visit(root); }
  // The anchor of a node, or null.
  const std::string* find(const Node* n) const {
    auto it = names_.find(n);
    // An empty name marks a node that was met just once; it needs no anchor and is reported as
    // null.
    return it == names_.end() || it->second.empty() ? nullptr : &it->second;
  }

 private:
  // The first meeting stores an empty name and goes on to the children, the second gives the
  // number, and further ones find the name and change nothing. A repeated node returns before its
  // children are visited, which also ends the walk in a container that holds itself.
  void visit(const Node* n) {
    auto [it, fresh] = names_.emplace(n, std::string());
    if (!fresh) {
      if (it->second.empty()) {
        char buf[16];
        // Three digits are a minimum, not a limit: after id999 comes id1000.
        std::snprintf(buf, sizeof buf, "id%03d", ++last_);
        it->second = buf;
      }
      return;
    }
    for (const Node* child : n->children) visit(child);
  }
  std::unordered_map<const Node*, std::string> names_;
  int last_ = 0;
};

// --- Scalar analysis ----------------------------------------------------------------------------

bool is_break(char32_t c) {
  // '\r' is not in this list, so the analyzer takes it for a special character. That forces double
  // quotes, where escape() writes it as \r.
  return c == '\n' || c == 0x85 || c == 0x2028 || c == 0x2029;
}
bool is_blank_or_break(char32_t c) {
  return c == 0 || c == ' ' || c == '\t' || c == '\r' || is_break(c);
}

// Which scalar styles can carry a text unchanged.
struct Analysis {
  // multiline says that the text has a line break; choose_style and simple_key use it to keep such
  // a text out of keys written on one line.
  bool empty = false, multiline = false;
  bool flow_plain = true, block_plain = true, single_quoted = true;
};

class ScalarAnalyzer {
 public:
  explicit ScalarAnalyzer(bool allow_unicode) : allow_unicode_(allow_unicode) {}

  // One pass over the characters collects facts in Flags, then decide() turns them into the
  // permitted styles. Only the shape of the text is judged here; whether a plain text would read
  // back with the right type is settled in Emitter::scalar by the resolver.
  Analysis analyze(const std::u32string& s) const {
    Analysis a;
    if (s.empty()) {
      a.empty = true;
      a.flow_plain = false;
      return a;
    }
    Flags f;
    std::u32string_view v(s);
    // These are the document markers of YAML. A text that starts with one, even "---x", is kept
    // out of plain style.
    if (v.starts_with(U"---") || v.starts_with(U"...")) f.block_indicators = f.flow_indicators = true;
    bool preceded_by_whitespace = true;
    bool followed_by_whitespace = s.size() == 1 || is_blank_or_break(s[1]);
    bool previous_space = false, previous_break = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
      char32_t ch = s[i];
      indicators(f, ch, i == 0, preceded_by_whitespace, followed_by_whitespace);
      if (is_break(ch)) f.line_breaks = true;
      // Everything but "\n" and printable ASCII gets here. With allow_unicode the usual non-ASCII
      // ranges pass; without it a single é makes the text special, and only double quotes have the
      // escapes for it. A tab is special in both cases.
      if (!(ch == '\n' || (ch >= 0x20 && ch <= 0x7E))) {
        bool unicode = (ch == 0x85 || (ch >= 0xA0 && ch <= 0xD7FF) || (ch >= 0xE000 && ch <= 0xFFFD) ||
                        (ch >= 0x10000 && ch < 0x10FFFF)) &&
                       ch != 0xFEFF;
        if (!unicode || !allow_unicode_) f.special_characters = true;
      }
      if (ch == ' ') {
        if (i == 0) f.leading_space = true;
        if (i == s.size() - 1) f.trailing_space = true;
        if (previous_break) f.break_space = true;
        previous_space = true;
        previous_break = false;
      } else if (is_break(ch)) {
        if (i == 0) f.leading_break = true;
        if (i == s.size() - 1) f.trailing_break = true;
        if (previous_space) f.space_break = true;
        previous_space = false;
        previous_break = true;
      } else {
        previous_space = previous_break = false;
      }
      preceded_by_whitespace = is_blank_or_break(ch);
      // Prepared for the next round, where the character is i + 1 and its neighbour i + 2. The end
      // of the text counts as whitespace, so the colon that ends "a:" is treated like the one in
      // "a: b".
      followed_by_whitespace = i + 2 >= s.size() || is_blank_or_break(s[i + 2]);
    }
    return decide(f);
  }

 private:
  struct Flags {
    bool block_indicators = false, flow_indicators = false, line_breaks = false, special_characters = false;
    bool leading_space = false, leading_break = false, trailing_space = false, trailing_break = false;
    bool break_space = false, space_break = false;
  };

  // Many indicators matter only by their place. For block style a '-' at the start or a ':' counts
  // when whitespace follows, so "-x" and "a:b" can stay plain while "- x" and "a: b" cannot. After
  // the first character a '#' counts only behind whitespace: "a#b" is fine, "a #b" would start a
  // comment.
  static void indicators(Flags& f, char32_t ch, bool first, bool preceded_by_whitespace,
                         bool followed_by_whitespace) {
    if (first) {
      if (std::u32string_view(U"#,[]{}&*!|>'\"%@`").find(ch) != std::u32string_view::npos)
        f.flow_indicators = f.block_indicators = true;
      if (ch == '?' || ch == ':') {
        f.flow_indicators = true;
        if (followed_by_whitespace) f.block_indicators = true;
      }
      if (ch == '-' && followed_by_whitespace) f.flow_indicators = f.block_indicators = true;
      return;
    }
    if (std::u32string_view(U",?[]{}").find(ch) != std::u32string_view::npos) f.flow_indicators = true;
    if (ch == ':') {
      f.flow_indicators = true;
      if (followed_by_whitespace) f.block_indicators = true;
    }
    if (ch == '#' && preceded_by_whitespace) f.flow_indicators = f.block_indicators = true;
  }

  static Analysis decide(const Flags& f) {
    Analysis a;
    a.multiline = f.line_breaks;
    // A reader strips whitespace from the ends of a plain scalar but keeps it between quotes, so
    // single_quoted is left alone here.
    if (f.leading_space || f.leading_break || f.trailing_space || f.trailing_break)
      a.flow_plain = a.block_plain = false;
    // Folding drops the spaces around a line break, so "a\n b" and, by the next test, "a \nb"
    // cannot be carried by single quotes. Double quotes write the break as \n and lose nothing.
    if (f.break_space) a.flow_plain = a.block_plain = a.single_quoted = false;
    if (f.space_break || f.special_characters) a.flow_plain = a.block_plain = a.single_quoted = false;
    if (f.line_breaks) a.flow_plain = a.block_plain = false;
    if (f.flow_indicators) a.flow_plain = false;
    if (f.block_indicators) a.block_plain = false;
    return a;
  }

  bool allow_unicode_;
};

// --- The emitter --------------------------------------------------------------------------------

class Emitter {
 public:
  // An indent outside 2 to 9 becomes 2, and a width not above twice the indent becomes 80: with
  // indent 4, width 8 is replaced and width 9 is kept. best_width_ is computed from best_indent_,
  // so best_indent_ has to stay the earlier of the two members.
  Emitter(const DumpOptions& o, const Anchors& anchors)
      : anchors_(anchors),
        analyzer_(o.allow_unicode),
        best_indent_(o.indent > 1 && o.indent < 10 ? o.indent : 2),
        best_width_(o.width > best_indent_ * 2 ? o.width : 80),
        allow_unicode_(o.allow_unicode),
        explicit_start_(o.explicit_start) {}

  // Good for one document: the output is moved out at the end, and the position state is not
  // reset.
  std::string run(const Node* root) {
    if (explicit_start_) {
      write_indent();
      write_indicator(U"---", true);
    }
    node(root, Context{.root = true});
    write_indent();
    // Still set only when the root was a plain scalar, since write_indicator clears the flag. The
    // string abc is therefore written as "abc" and then a line "...", which tells the reader that
    // the scalar has ended.
    if (open_ended_) {
      write_indicator(U"...", true);
      write_indent();
    }
    return std::move(out_);
  }

 private:
  struct Context {
    bool root = false, sequence = false, mapping = false, simple_key = false;
  };
  enum class Style : std::uint8_t { Plain, Single, Double };

  // --- Nodes

  void node(const Node* n, Context ctx) {
    // ctx_ describes the node being written and is overwritten by every child, so a collection has
    // to read it before it writes its items.
    ctx_ = ctx;
    const std::string* anchor = anchors_.find(n);
    // The insert succeeds on the first visit, which writes "&id001" and goes on to the content;
    // later visits write "*id001" and stop. The node is registered before its children, so a list
    // that holds itself comes out as "&id001" and then "- *id001" instead of recursing without
    // end.
    if (anchor && !written_.insert(n).second) {
      write_indicator(prefixed(U'*', *anchor), true);
      return;
    }
    if (anchor) write_indicator(prefixed(U'&', *anchor), true);
    switch (n->kind) {
      case Node::Kind::Scalar:
        return scalar(*n);
      case Node::Kind::Sequence:
        if (n->children.empty()) return empty_collection(U"[", U"]");
        return block_sequence(*n);
      case Node::Kind::Mapping:
        // Written before the test for emptiness, so that an empty set becomes "!!set {}" and not a
        // plain empty mapping.
        if (n->set) write_indicator(U"!!set", true);
        if (n->children.empty()) return empty_collection(U"{", U"}");
        return block_mapping(*n);
    }
  }

  // "&id001" or "*id001" (built by appending: operator+ on these strings trips a false warning of
  // the compiler at -O3).
  static std::u32string prefixed(char32_t indicator, const std::string& anchor) {
    std::u32string out(1, indicator);
    out.append(anchor.begin(), anchor.end());
    return out;
  }

  void empty_collection(std::u32string_view open, std::u32string_view close) {
    write_indicator(open, true, true);
    write_indicator(close, false);
  }

  void block_sequence(const Node& n) {
    // A sequence that is the value of a one-line key keeps the key's indentation, so its dashes
    // stand right below the key. After "? ", or the ":" that belongs to it, indention_ is still
    // true and the sequence is indented like any other.
    increase_indent(false, ctx_.mapping && !indention_);
    for (const Node* item : n.children) {
      write_indent();
      // The last argument keeps indention_ true after the dash. The write_indent of a nested
      // collection then only pads the line instead of breaking it, which gives "- - a" and "- k:
      // v".
      write_indicator(U"-", true, false, true);
      node(item, Context{.sequence = true});
    }
    pop_indent();
  }

  void block_mapping(const Node& n) {
    increase_indent(false, false);
    for (std::size_t i = 0; i < n.children.size(); i += 2) {
      const Node* key = n.children[i];
      const Node* value = n.children[i + 1];
      write_indent();
      if (simple_key(key)) {
        // An alias key is followed by a blank: readers that allow ':' in anchor names would
        // otherwise read "*id001:" as the name of an anchor.
        bool alias = anchors_.find(key) && written_.count(key);
        // Writing the key adds it to written_, so alias has to be worked out before this call;
        // afterwards an anchored key at its first appearance would count as an alias too.
        node(key, Context{.mapping = true, .simple_key = true});
        write_indicator(U":", alias);
      } else {
        write_indicator(U"?", true, false, true);
        node(key, Context{.mapping = true});
        // The ":" of a long key starts a line of its own, in the same column as the "?".
        write_indent();
        write_indicator(U":", true, false, true);
      }
      node(value, Context{.mapping = true});
    }
    pop_indent();
  }

  // A key written on one line as `key: value`, rather than after `? `.
  bool simple_key(const Node* key) {
    std::size_t length = 0;
    const std::string* anchor = anchors_.find(key);
    if (anchor) {
      length += anchor->size();
      if (written_.count(key)) return length < 128;  // an alias
    }
    length += tag_length(*key);
    // Only an empty collection, written as [] or {}, fits on one line; the others are always in
    // block style.
    if (key->kind != Node::Kind::Scalar) return length < 128 && key->children.empty();
    std::u32string text = unicode::decode(key->text);
    length += text.size();
    Analysis a = analyzer_.analyze(text);
    // The limit counts code points, the tag and the anchor name. A string key without an anchor
    // starts at 5, so 122 characters make 127 and stay on the line, while 123 make 128 and need "?
    // ". The empty string also takes the "? " form.
    return length < 128 && !a.empty && !a.multiline;
  }

  // --- Scalars

  void scalar(const Node& n) {
    std::u32string text = unicode::decode(n.text);
    Analysis a = analyzer_.analyze(text);
    // Plain style is right only if the reader gets the same type back: the string "12" resolves to
    // Int and needs quotes, the integer 12 does not. Quoted text reads as a string, so a scalar of
    // another type that has to be quoted gets its tag in front.
    bool implicit_plain = detail::resolve_plain(n.text) == n.tag;
    bool implicit_quoted = n.tag == Tag::Str;
    Style style = choose_style(a, implicit_plain);
    if (!(style == Style::Plain ? implicit_plain : implicit_quoted))
      write_indicator(unicode::decode(tag_text(n.tag)), true);
    // Sets the column for continuation lines of a folded scalar. At the root the level goes from
    // -1 to best_indent_, so that they are indented even there.
    increase_indent(true, false);
    bool split = !ctx_.simple_key;
    if (style == Style::Double)
      write_double_quoted(text, split);
    else if (style == Style::Single)
      write_single_quoted(text, split);
    else
      write_plain(text, split);
    pop_indent();
  }

  // Tries plain, then single quotes, and falls back to double quotes, whose escapes can carry what
  // the others cannot. The string "a: b" gets single quotes, a text with a tab double ones.
  Style choose_style(const Analysis& a, bool implicit_plain) const {
    if (implicit_plain && !(ctx_.simple_key && (a.empty || a.multiline)) && a.block_plain)
      return Style::Plain;
    if (a.single_quoted && !(ctx_.simple_key && a.multiline)) return Style::Single;
    return Style::Double;
  }

  // Plain scalars are never multi-line here (texts with line breaks are quoted), so only spaces
  // can fold them.
  void write_plain(const std::u32string& text, bool split) {
    if (ctx_.root) open_ended_ = true;
    if (text.empty()) return;
    if (!whitespace_) write_text(U" ");
    whitespace_ = indention_ = false;
    bool spaces = false;
    std::size_t start = 0;
    // The loop runs one step past the last character, so that the final run of text or spaces is
    // flushed as well.
    for (std::size_t end = 0; end <= text.size(); ++end) {
      char32_t ch = end < text.size() ? text[end] : 0;
      bool at_end = end == text.size();
      if (spaces) {
        if (ch != ' ' || at_end) {
          // Only a lone space may turn into a line break, because the reader folds the break back
          // into one space; longer runs are written out. The test looks at the column already
          // reached, so a line ends at the first such space beyond the width, not before it.
          if (start + 1 == end && column_ > best_width_ && split) {
            write_indent();
            whitespace_ = indention_ = false;
          } else {
            write_text(substr(text, start, end));
          }
          start = end;
        }
      } else if (at_end || ch == ' ') {
        write_text(substr(text, start, end));
        start = end;
      }
      spaces = !at_end && ch == ' ';
    }
  }

  // The text is cut into runs of spaces, runs of breaks and the rest; text[start:end] is the run
  // not yet written. A quote flushes its run and is doubled: for "it's" the pieces are "it", "''"
  // and "s", and start skips the quote itself.
  void write_single_quoted(const std::u32string& text, bool split) {
    write_indicator(U"'", true);
    bool spaces = false, breaks = false;
    std::size_t start = 0;
    for (std::size_t end = 0; end <= text.size(); ++end) {
      bool at_end = end == text.size();
      char32_t ch = at_end ? 0 : text[end];
      if (spaces) {
        if (at_end || ch != ' ') {
          // A space next to either quote is not folded, so leading and trailing blanks stay on the
          // line with their quote.
          if (start + 1 == end && column_ > best_width_ && split && start != 0 && end != text.size())
            write_indent();
          else
            write_text(substr(text, start, end));
          start = end;
        }
      } else if (breaks) {
        if (at_end || !is_break(ch)) {
          write_breaks(text, start, end);
          write_indent();
          start = end;
        }
      } else if ((at_end || ch == ' ' || is_break(ch) || ch == '\'') && start < end) {
        write_text(substr(text, start, end));
        start = end;
      }
      if (ch == '\'' && !at_end) {
        write_text(U"''");
        start = end + 1;
      }
      if (!at_end) {
        spaces = ch == ' ';
        breaks = is_break(ch);
      }
    }
    write_indicator(U"'", false);
  }

  // Line breaks inside a quoted scalar: a leading "\n" is written twice, since a single break
  // would read back as a space.
  void write_breaks(const std::u32string& text, std::size_t start, std::size_t end) {
    // Further breaks are written once each: "a\n\nb" gets three line ends between a and b, which
    // fold back into two.
    if (text[start] == '\n') write_line_break(U'\n');
    for (std::size_t i = start; i < end; ++i) write_line_break(text[i]);
  }

  // Quotes, backslashes, the non-ASCII line breaks and 0xFEFF are escaped whatever allow_unicode
  // says. So are characters above 0xFFFF, which no range in the last line covers.
  static bool needs_escape(char32_t ch, bool allow_unicode) {
    if (ch == '"' || ch == '\\' || ch == 0x85 || ch == 0x2028 || ch == 0x2029 || ch == 0xFEFF) return true;
    if (ch >= 0x20 && ch <= 0x7E) return false;
    return !(allow_unicode && ((ch >= 0xA0 && ch <= 0xD7FF) || (ch >= 0xE000 && ch <= 0xFFFD)));
  }

  static std::u32string escape(char32_t ch) {
    static constexpr std::pair<char32_t, char> named[] = {
        {0, '0'},     {7, 'a'},    {8, 'b'},    {9, 't'},      {10, 'n'},
        {11, 'v'},    {12, 'f'},   {13, 'r'},   {0x1B, 'e'},   {'"', '"'},
        {'\\', '\\'}, {0x85, 'N'}, {0xA0, '_'}, {0x2028, 'L'}, {0x2029, 'P'}};
    for (auto [c, name] : named)
      if (c == ch) return std::u32string{U'\\', static_cast<char32_t>(name)};
    char buf[16];
    if (ch <= 0xFF)
      std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(ch));
    else if (ch <= 0xFFFF)
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(ch));
    else
      std::snprintf(buf, sizeof buf, "\\U%08X", static_cast<unsigned>(ch));
    return unicode::decode(buf);
  }

  // Unescaped characters gather in text[start:end] and are written when an escape, a fold or the
  // end is reached. After an escape start is end + 1, one past the current character.
  void write_double_quoted(const std::u32string& text, bool split) {
    write_indicator(U"\"", true);
    std::size_t start = 0;
    for (std::size_t end = 0; end <= text.size(); ++end) {
      bool at_end = end == text.size();
      char32_t ch = at_end ? 0 : text[end];
      if (at_end || needs_escape(ch, allow_unicode_)) {
        if (start < end) {
          write_text(substr(text, start, end));
          start = end;
        }
        if (!at_end) {
          write_text(escape(ch));
          start = end + 1;
        }
      }
      // A fold may come at a space or right after an escape. In the latter case end - start wraps
      // around and the cast makes it -1, so the sum stays meaningful. Because end + 1 is below the
      // size, text[start] further down is in range.
      if (end > 0 && end + 1 < text.size() && (ch == ' ' || start >= end) &&
          column_ + static_cast<long>(end - start) > best_width_ && split) {
        write_text(substr(text, start, end));
        // The backslash at the end of the line cancels the break, so the reader adds no space for
        // it. Blanks that open the next line would be skipped, hence a second backslash in front
        // of a leading space.
        write_text(U"\\");
        if (start < end) start = end;
        write_indent();
        whitespace_ = indention_ = false;
        if (text[start] == ' ') write_text(U"\\");
      }
    }
    write_indicator(U"\"", false);
  }

  // text[start:end] of the language: empty when start is past end.
  static std::u32string substr(const std::u32string& s, std::size_t start, std::size_t end) {
    return start < end ? s.substr(start, end - start) : std::u32string();
  }

  // --- Output with the emitter's position state

  void write_text(std::u32string_view data) {
    // Columns count code points, not bytes. Line breaks must not pass through here, since only
    // write_line_break sets the column back to 0; the two position flags are left to the caller.
    column_ += static_cast<long>(data.size());
    out_ += unicode::encode(data);
  }

  // need_whitespace puts a blank in front unless one is there already. whitespace tells whether
  // the indicator itself counts as a blank for what follows, and indention keeps indention_ true
  // only if it was true before.
  void write_indicator(std::u32string_view indicator, bool need_whitespace, bool whitespace = false,
                       bool indention = false) {
    if (!whitespace_ && need_whitespace) {
      out_ += ' ';
      ++column_;
    }
    column_ += static_cast<long>(indicator.size());
    out_ += unicode::encode(indicator);
    whitespace_ = whitespace;
    indention_ = indention_ && indention;
    open_ended_ = false;
  }

  void write_indent() {
    long indent = std::max(indent_, 0L);
    // Stays on the line when only indentation and indicators such as "-" stand on it and the
    // target column is not passed. After "-" in column 0 with indent 2, column_ is 1, so one blank
    // is added; after "key:" indention_ is false and a new line begins.
    if (!indention_ || column_ > indent || (column_ == indent && !whitespace_)) write_line_break(U'\n');
    if (column_ < indent) {
      whitespace_ = true;
      out_.append(static_cast<std::size_t>(indent - column_), ' ');
      column_ = indent;
    }
  }

  void write_line_break(char32_t br) {
    unicode::append_utf8(out_, br);
    whitespace_ = indention_ = true;
    column_ = 0;
  }

  // The indentation stack; -1 stands for "none yet" (the document level).
  void increase_indent(bool flow, bool indentless) {
    indents_.push_back(indent_);
    if (indent_ < 0)
      indent_ = flow ? best_indent_ : 0;
    else if (!indentless)
      indent_ += best_indent_;
  }
  void pop_indent() {
    indent_ = indents_.back();
    indents_.pop_back();
  }

  const Anchors& anchors_;
  ScalarAnalyzer analyzer_;
  long best_indent_, best_width_;
  bool allow_unicode_, explicit_start_;

  std::string out_;
  Context ctx_;
  std::vector<long> indents_;
  long indent_ = -1;
  long column_ = 0;
  // whitespace_: the last thing written serves as a blank. indention_: the line holds nothing but
  // indentation and indicators so far. Both start true, so the first write_indent adds no empty
  // line.
  bool whitespace_ = true, indention_ = true, open_ended_ = false;
  std::unordered_set<const Node*> written_;
};

}  // namespace

DumpOptions dump_options(const Kwargs& kwargs) {
  DumpOptions o;
  for (const auto& [name, value] : kwargs) {
    if (name == "indent") {
      o.indent = value.is_none() ? 2 : static_cast<int>(value.as_int());
    } else if (name == "width") {
      if (value.is_none()) continue;
      // Read as a double so that an infinite width can be given; whatever reaches INT_MAX is cut
      // to it, since converting a larger double to int is undefined.
      double w = value.as_float();
      o.width = w >= INT_MAX ? INT_MAX : static_cast<int>(w);
    } else if (name == "sort_keys") {
      o.sort_keys = truthy(value);
    } else if (name == "allow_unicode") {
      o.allow_unicode = truthy(value);
    } else if (name == "explicit_start") {
      o.explicit_start = truthy(value);
    } else if (name == "default_flow_style") {
      // Only the boolean False passes; None and 0 are rejected as well.
      if (!(value.is_bool() && !value.as_bool()))
        throw ValueError("only block style (default_flow_style=False) is written");
    } else {
      throw TypeError("safe_dump() got an unexpected keyword argument " + repr_text(name));
    }
  }
  return o;
}

std::string safe_dump(const Value& v, const DumpOptions& options) {
  // The order of these locals matters: the nodes belong to the Representer, and Anchors and
  // Emitter only point to them.
  Representer representer(options.sort_keys);
  const Node* root = representer.represent(v);
  Anchors anchors(root);
  return Emitter(options, anchors).run(root);
}

std::string safe_dump(const Value& v, const Kwargs& kwargs) {
  // The options are checked first, so a bad keyword is reported before any value is looked at.
  return safe_dump(v, dump_options(kwargs));
}

}  // namespace dyn::yaml
