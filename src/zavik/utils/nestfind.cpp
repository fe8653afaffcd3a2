#include "zavik/utils/nestfind.hpp"

#include <algorithm>
#include <bit>
#include <unordered_map>

#include "dyn/containers.hpp"
#include "dyn/copy.hpp"
#include "dyn/errors.hpp"
#include "dyn/logging.hpp"
#include "dyn/numtext.hpp"
#include "dyn/re.hpp"
#include "dyn/text.hpp"
#include "dyn/unicode.hpp"
#include "zavik/utils/nestfind_store.hpp"
#include "zavik/utils/pathfetch.hpp"

namespace zavik::utils {

using dyn::Int;
using nestfind_detail::kNoNode;
using nestfind_detail::Leaf;
using nestfind_detail::PathMemo;
using nestfind_detail::Store;
using nestfind_detail::Value;
using tolvar::datastructures::IndexMarker;
using tolvar::datastructures::ListDict;
using tolvar::datastructures::ListDictEntry;

namespace {

using Leaves = std::vector<std::uint32_t>;

// --- Matching -------------------------------------------------------------------------------------

// Whether path elements match a value: by equality (literal mode), or by a full match of their text
// form against a pattern, with no flags (pattern mode). One matcher serves one operation.
class Matcher {
 public:
  static Matcher literal(Value value) {
    Matcher m;
    m.value_ = std::move(value);
    return m;
  }
  // `value` itself is the pattern: a text, or a pattern already compiled.
  static Matcher pattern(const Value& value) {
    if (auto compiled = value.ref<dyn::re::Pattern>()) return of_pattern(value, std::move(compiled));
    if (!value.is_str()) throw dyn::TypeError("first argument must be string or compiled pattern");
    return of_pattern(value, dyn::re::compile(value.as_str()));
  }
  // The text form of `value` is the pattern.
  static Matcher pattern_of_text(const Value& value) {
    return of_pattern(value, dyn::re::compile(dyn::str(value)));
  }

  bool regex() const { return pattern_ != nullptr; }
  const Value& value() const { return value_; }

  bool operator()(const Value& element) const {
    if (!pattern_) return element == value_;
    if (!element.is_str()) return pattern_->fullmatch(dyn::str(element), view_);
    // Keys repeat across a table ("entries", "next_hop"): each distinct text is matched once.
    const std::string& text = element.as_str();
    auto [it, added] = seen_.try_emplace(text, false);
    if (added) it->second = pattern_->fullmatch(text, view_);
    return it->second;
  }

 private:
  static Matcher of_pattern(const Value& value, dyn::Ref<dyn::re::Pattern> compiled) {
    Matcher m;
    m.value_ = value;
    m.pattern_ = std::move(compiled);
    return m;
  }

  Value value_;
  dyn::Ref<dyn::re::Pattern> pattern_;
  mutable dyn::re::MatchView view_;
  // Views of texts held by the elements matched, which outlive the operation.
  mutable std::unordered_map<std::string_view, bool> seen_;
};

// A matcher made on first use, so that a pattern that does not compile fails only where it is
// first needed.
class LazyMatcher {
 public:
  LazyMatcher(Value value, bool regex) : value_(std::move(value)), regex_(regex) {}
  bool regex() const { return regex_; }
  const Value& value() const { return value_; }
  const Matcher& get() {
    if (!m_) m_ = regex_ ? Matcher::pattern_of_text(value_) : Matcher::literal(value_);
    return *m_;
  }

 private:
  Value value_;
  bool regex_;
  std::optional<Matcher> m_;
};

bool same_or_equal(const Value& a, const Value& b) {
  return a.is(b) || a == b;
}

std::vector<std::size_t> index_collector(const Value& value, std::span<const Value> full_path) {
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < full_path.size(); ++i)
    if (same_or_equal(full_path[i], value)) positions.push_back(i);
  return positions;
}

std::vector<std::size_t> matched_positions(const Matcher& m, std::span<const Value> full_path) {
  std::vector<std::size_t> positions;
  for (const Value& element : full_path)
    if (m(element)) {
      auto same = index_collector(element, full_path);
      positions.insert(positions.end(), same.begin(), same.end());
    }
  return positions;
}

template <class Position>
bool key_value_at(const Matcher& value_m, std::span<const Value> full_path,
                  std::span<const Position> key_indices, bool contains) {
  auto value_positions = matched_positions(value_m, full_path);
  for (Position k : key_indices)
    for (std::size_t v : value_positions)
      if (k + 1 == static_cast<Position>(v)) return contains;
  return !contains;
}

// --- Entries given from outside -------------------------------------------------------------------

// The path and value of an entry object, or of any object with `path` and `value` attributes.
std::pair<std::vector<Value>, Value> entry_parts(const Value& item) {
  if (auto* e = item.as<ListDictEntry>()) return {e->path_tuple().items(), e->value()};
  return {dyn::iterate(dyn::getattr(item, "path")), dyn::getattr(item, "value")};
}

std::vector<Value> full_path_of(const Value& item) {
  auto [path, value] = entry_parts(item);
  path.push_back(std::move(value));
  return path;
}

// --- What lies under a key ------------------------------------------------------------------------

// The first key of a dict, the first item of a list, or any other value itself; IndexError for an
// empty dict or list.
Value first_within(const Value& v) {
  if (auto* d = v.as<dyn::Dict>()) {
    std::vector<Value> keys = d->keys();
    if (keys.empty()) throw dyn::IndexError("list index out of range");
    return keys.front();
  }
  if (auto* l = v.as<dyn::List>()) {
    if (l->items.empty()) throw dyn::IndexError("list index out of range");
    return l->items.front();
  }
  return v;
}

// The rebuild of one entry from path position `from` down: containers holding just that path.
template <class At>
Value one_entry_from(At at, std::size_t length, const Value& value, std::size_t from) {
  Value built = nestfind_detail::placed(value);
  for (std::size_t i = length; i-- > from;) {
    const Value& key = at(i);
    built = key.as<IndexMarker>() ? Value(dyn::List::make({built})) : Value(dyn::Dict::of({{key, built}}));
  }
  return built;
}

// What lies directly under the key at position `k` of a path in the rebuild of its entry alone:
// the next key, the entry's element of a list under the key, or (for the last key) the leaf.
template <class At>
Value item_under(At at, std::size_t length, const Value& value, std::size_t k) {
  if (k + 1 == length) return first_within(nestfind_detail::placed(value));
  const Value& next = at(k + 1);
  if (!next.as<IndexMarker>()) return next;
  return one_entry_from(at, length, value, k + 2);
}

Value item_under_leaf(const Store& s, const Leaf& leaf, std::size_t k) {
  auto at = [&](std::size_t i) -> const Value& {
    return s.nodes[s.ancestor(leaf.node, static_cast<std::uint32_t>(i))].key;
  };
  return item_under(at, s.path_length(leaf), leaf.value, k);
}

// The first position of each node's path prefix that holds `key`, -1 when none does.
PathMemo<std::int32_t> first_positions(const Store& s, const Value& key) {
  return PathMemo<std::int32_t>(s, -1, [&s, key](std::int32_t parent, std::uint32_t n) {
    const auto& node = s.nodes[n];
    return parent >= 0 ? parent : same_or_equal(node.key, key) ? static_cast<std::int32_t>(node.depth) : -1;
  });
}

// --- Kinds of elements, for the key-value filter's shortcut -----------------------------------------

// An element matches when it equals one that matches. For texts, markers and None, equal elements
// have the same text form and are equal to the same things, so testing each element alone gives
// the same answer; so does it for numbers in literal mode, equality of numbers being transitive.
// Numbers of different kinds (1, 1.0, True) or floats (0.0 and -0.0) in pattern mode, and any other
// kind of element or literal, are taken the long way.
constexpr std::uint8_t kBool = 1, kInt = 2, kFloat = 4, kOther = 8;

std::uint8_t kind_bits(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::None:
    case Value::Kind::Str:
      return 0;
    case Value::Kind::Bool:
      return kBool;
    case Value::Kind::Int:
      return kInt;
    case Value::Kind::Float:
      return kFloat;
    case Value::Kind::Object:
      return v.as<IndexMarker>() ? 0 : kOther;
  }
  return kOther;
}

// Per node: whether its key matches the key, whether some key of its prefix does, the kinds met.
struct KeyState {
  std::uint8_t here = 0;
  std::uint8_t seen = 0;
  std::uint8_t kinds = 0;
};

class KeyValueScan {
 public:
  KeyValueScan(const Store& s, const Matcher& key_m, LazyMatcher& value_m, bool contains)
      : s_(s),
        key_m_(key_m),
        value_m_(value_m),
        contains_(contains),
        regex_(key_m.regex() || value_m.regex()),
        always_long_((!key_m.regex() && kind_bits(key_m.value()) == kOther) ||
                     (!value_m.regex() && kind_bits(value_m.value()) == kOther)),
        keys_(s, {}, [this](const KeyState& parent, std::uint32_t n) { return key_step(parent, n); }),
        pairs_(s, 0, [this](std::uint8_t parent, std::uint32_t n) { return pair_step(parent, n); }) {}

  bool keeps(const Leaf& leaf) {
    const KeyState& path = keys_.at(leaf.node);
    std::uint8_t kinds = path.kinds | kind_bits(leaf.value);
    if (always_long_ || !simple(kinds)) return long_way(leaf);
    bool value_is_key = key_m_(leaf.value);
    if (!path.seen && !value_is_key) return !contains_;
    bool pair = pairs_.at(leaf.node) || (path.here && value_m_.get()(leaf.value));
    return pair == contains_;
  }

 private:
  KeyState key_step(const KeyState& parent, std::uint32_t n) const {
    const Value& key = s_.nodes[n].key;
    KeyState st;
    st.here = key_m_(key);
    st.seen = parent.seen || st.here;
    st.kinds = parent.kinds | kind_bits(key);
    return st;
  }

  // Whether the prefix of `n` holds a key match directly followed by a value match.
  std::uint8_t pair_step(std::uint8_t parent, std::uint32_t n) {
    if (parent) return 1;
    std::uint32_t before = s_.nodes[n].parent;
    return before != kNoNode && keys_.at(before).here && value_m_.get()(s_.nodes[n].key);
  }

  bool simple(std::uint8_t kinds) const {
    if (kinds & kOther) return false;
    return !regex_ || (!(kinds & kFloat) && std::popcount(static_cast<unsigned>(kinds)) <= 1);
  }

  bool long_way(const Leaf& leaf) {
    std::vector<Value> full_path = s_.full_path(leaf);
    auto key_positions = matched_positions(key_m_, full_path);
    if (key_positions.empty()) return !contains_;
    return key_value_at<std::size_t>(value_m_.get(), full_path, key_positions, contains_);
  }

  const Store& s_;
  const Matcher& key_m_;
  LazyMatcher& value_m_;
  bool contains_, regex_, always_long_;
  PathMemo<KeyState> keys_;
  PathMemo<std::uint8_t> pairs_;
};

// --- Integers ---------------------------------------------------------------------------------------

enum class Op { Greater, Less, GreaterEqual, LessEqual, Equal, NotEqual };

Op operator_of(const Value& op) {
  static const std::pair<const char*, Op> table[] = {{">", Op::Greater},       {"<", Op::Less},
                                                     {">=", Op::GreaterEqual}, {"<=", Op::LessEqual},
                                                     {"==", Op::Equal},        {"!=", Op::NotEqual}};
  if (op.is_str())
    for (auto [text, o] : table)
      if (op.as_str() == text) return o;
  throw dyn::Exception("Operator " + dyn::str(op) + " is not supported");
}

bool compare(const Value& left, const Value& right, Op op) {
  switch (op) {
    case Op::Greater:
      return dyn::derived_greater(left, right);
    case Op::Less:
      return dyn::less(left, right);
    case Op::GreaterEqual:
      return dyn::derived_greater_equal(left, right);
    case Op::LessEqual:
      return dyn::derived_less_equal(left, right);
    case Op::Equal:
      return left == right;
    case Op::NotEqual:
      return !(left == right);
  }
  return false;
}

// An item read as an integer; a text that is no integer numeral is reported as the filter's own
// error (with a debug line first, for an item of an entry).
Int int_of(const Value& v, bool item) {
  try {
    return dyn::to_int(v);
  } catch (const dyn::ValueError&) {
    std::string text = dyn::str(v);
    if (item) dyn::logging::root().debug("%s is not of type int", {Value(text)});
    throw dyn::Exception(text + " must be of type int");
  }
}

// --- get_values ----------------------------------------------------------------------------------

// The depth that a key "[n]" names; nothing for an ordinary key. Like the language's key[0] and
// key[-1], an empty text raises IndexError and a number TypeError.
std::optional<Int> bracketed_depth(const Value& key) {
  if (!key.is_str()) {
    dyn::getitem(key, Value(0));
    return std::nullopt;
  }
  const std::string& text = key.as_str();
  if (text.empty()) throw dyn::IndexError("string index out of range");
  if (text.size() < 3 || text.front() != '[' || text.back() != ']') return std::nullopt;
  std::string_view digits = std::string_view(text).substr(1, text.size() - 2);
  for (std::size_t pos = 0; pos < digits.size();)
    if (!dyn::unicode::is_decimal(dyn::unicode::decode_next(digits, pos))) return std::nullopt;
  try {
    return dyn::parse_int(digits);
  } catch (const dyn::OverflowError&) {
    return std::numeric_limits<Int>::max();  // deeper than any path
  }
}

// The path prefixes recorded by get_values: an entry under one of them is not collected again.
class Exclusions {
 public:
  explicit Exclusions(const Store& s) : s_(s) {}

  void record(const Leaf& leaf, std::uint32_t length) {
    std::uint32_t node = s_.ancestor(leaf.node, length - 1);
    if (s_.canonical) {
      if (marked_.empty()) marked_.resize(s_.nodes.size());
      marked_[node] = 1;
      min_depth_ = std::min(min_depth_, length - 1);
    } else {
      pairs_.push_back(node);
    }
  }

  bool excludes(const Leaf& leaf) const {
    // In a canonical store an equal prefix is the same node.
    for (std::uint32_t n = leaf.node; n != kNoNode && !marked_.empty() && s_.nodes[n].depth >= min_depth_;
         n = s_.nodes[n].parent)
      if (marked_[n]) return true;
    for (std::uint32_t p : pairs_) {
      std::uint32_t depth = s_.nodes[p].depth;
      if (s_.nodes[leaf.node].depth >= depth && equal_prefixes(s_.ancestor(leaf.node, depth), p)) return true;
    }
    return false;
  }

 private:
  bool equal_prefixes(std::uint32_t a, std::uint32_t b) const {
    for (; a != kNoNode; a = s_.nodes[a].parent, b = s_.nodes[b].parent)
      if (a != b && !same_or_equal(s_.nodes[a].key, s_.nodes[b].key)) return false;
    return true;
  }

  const Store& s_;
  std::vector<std::uint8_t> marked_;
  std::uint32_t min_depth_ = kNoNode;
  std::vector<std::uint32_t> pairs_;
};

// The first position of a leaf's path that holds `item`.
std::optional<std::uint32_t> first_position(const Store& s, const Leaf& leaf, const Value& item) {
  std::optional<std::uint32_t> found;
  for (std::uint32_t n = leaf.node; n != kNoNode; n = s.nodes[n].parent)
    if (same_or_equal(s.nodes[n].key, item)) found = s.nodes[n].depth;
  return found;
}

class ValueCollector {
 public:
  ValueCollector(const Store& s, const Leaves& leaves, const Value& key)
      : s_(s), leaves_(leaves), key_(key), depth_(bracketed_depth(key)), exclusions_(s) {}

  std::vector<Value> run() {
    std::optional<PathMemo<std::int32_t>> first;
    if (!depth_) first.emplace(first_positions(s_, key_));
    for (std::uint32_t i : leaves_) {
      const Leaf& leaf = s_.leaves[i];
      if (exclusions_.excludes(leaf)) continue;
      std::uint32_t length = s_.path_length(leaf);
      Value item;
      std::uint32_t k = 0;
      if (depth_) {
        if (*depth_ >= length) continue;
        item = s_.nodes[s_.ancestor(leaf.node, static_cast<std::uint32_t>(*depth_))].key;
      } else {
        std::int32_t at = first->at(leaf.node);
        if (at < 0) continue;
        k = static_cast<std::uint32_t>(at);
        item = item_under_leaf(s_, leaf, k);
      }
      collect(leaf, k, std::move(item));
    }
    return std::move(values_);
  }

 private:
  void collect(const Leaf& leaf, std::uint32_t k, Value item) {
    if (leaf.value == item) {
      values_.push_back(std::move(item));
      return;
    }
    Value found = item;
    std::uint32_t length;
    if (auto p = first_position(s_, leaf, item)) {
      length = *p + 1;
    } else {
      length = k + 1;
      found = whole_value(leaf, k);
    }
    exclusions_.record(leaf, length);
    if (auto* l = found.as<dyn::List>())
      values_.insert(values_.end(), l->items.begin(), l->items.end());
    else if (auto* t = found.as<dyn::Tuple>())
      values_.insert(values_.end(), t->items().begin(), t->items().end());
    else
      values_.push_back(std::move(found));
  }

  // What the key at position `k` of the leaf's path holds in the rebuild of the whole receiver. In a
  // canonical store that is the leaf's own element of it, whatever a filter left out before it.
  Value whole_value(const Leaf& leaf, std::uint32_t k) {
    if (s_.canonical) {
      if (!whole_) whole_.emplace(s_, leaves_);
      return whole_->under(s_.ancestor(leaf.node, k));
    }
    if (!rebuilt_) rebuilt_ = s_.entry_list(leaves_)->reconstruct();
    Value at = *rebuilt_;
    std::vector<Value> path = s_.path(leaf);
    for (std::uint32_t i = 0; i <= k; ++i) {
      auto* marker = path[i].as<IndexMarker>();
      at = dyn::getitem(at, marker ? Value(marker->index()) : path[i]);
    }
    return at;
  }

  const Store& s_;
  const Leaves& leaves_;
  const Value& key_;
  std::optional<Int> depth_;
  Exclusions exclusions_;
  std::vector<Value> values_;
  std::optional<nestfind_detail::Rebuild> whole_;
  std::optional<Value> rebuilt_;
};

std::optional<Int> slice_part(const std::string& part) {
  if (part.empty()) return std::nullopt;
  return dyn::parse_int(part);
}

// `values`, one of them, or a slice of them, as `index` selects.
Value select(std::vector<Value> values, const Value& index) {
  if (index.is_none()) return Value(dyn::List::make(std::move(values)));
  std::string text = dyn::str(index);
  std::size_t first = text.find_first_not_of("[]");
  text = first == std::string::npos ? "" : text.substr(first, text.find_last_not_of("[]") - first + 1);
  std::vector<std::string> parts;
  for (std::size_t start = 0;;) {
    std::size_t colon = text.find(':', start);
    parts.push_back(text.substr(start, colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  if (parts.size() == 1) {
    Int n = dyn::parse_int(parts[0]);
    auto size = static_cast<Int>(values.size());
    if (n < 0) n += size;
    if (n < 0 || n >= size) return Value(dyn::List::make());
    return values[static_cast<std::size_t>(n)];
  }
  // Every part is read before their number is checked, so a part that is no number is the
  // ValueError even where there are too many parts.
  std::vector<std::optional<Int>> bounds;
  for (const std::string& part : parts) bounds.push_back(slice_part(part));
  if (bounds.size() > 3)
    throw dyn::TypeError("slice expected at most 3 arguments, got " + std::to_string(bounds.size()));
  std::optional<Int> step = bounds.size() == 3 ? bounds[2] : std::nullopt;
  auto picked = dyn::List::make();
  for (std::size_t i : dyn::slice_positions(bounds[0], bounds[1], step, values.size()))
    picked->append(values[i]);
  return Value(picked);
}

// The entries of a Nestfind with none, shared: a store without leaves is never changed.
Nestfind::View empty_view() {
  static const Nestfind::View empty{std::make_shared<const Store>(), std::make_shared<const Leaves>()};
  return empty;
}

[[noreturn]] void not_in_dictionary(const Value& key) {
  throw dyn::KeyError(Value("'" + dyn::str(key) + " does not exists in the dictionary"));
}

}  // namespace

// --- The object ---------------------------------------------------------------------------------------

Nestfind::Nestfind() : own_(empty_view()), var_(dyn::Dict::make()) {}

Nestfind::~Nestfind() = default;

dyn::Ref<Nestfind> Nestfind::make(const Value& var) {
  auto n = std::make_shared<Nestfind>();
  n->init(var);
  return n;
}

void Nestfind::init(const Value& var) {
  if (!dyn::truthy(var)) {
    own_ = empty_view();
    var_ = Value(dyn::Dict::make());
  } else {
    std::shared_ptr<const Store> store = Store::flatten(var);
    Leaves all(store->leaves.size());
    for (std::uint32_t i = 0; i < all.size(); ++i) all[i] = i;
    own_ = {std::move(store), std::make_shared<const Leaves>(std::move(all))};
    var_ = var;
  }
  std::lock_guard lock(paths_mutex_);
  paths_ = nullptr;
}

dyn::Ref<Nestfind> Nestfind::of(View v) {
  auto n = std::make_shared<Nestfind>();
  n->own_ = std::move(v);
  return n;
}

Nestfind::View Nestfind::view() const {
  std::lock_guard lock(paths_mutex_);
  if (!paths_) return own_;
  auto store = Store::read(*paths_);
  Leaves all(store->leaves.size());
  for (std::uint32_t i = 0; i < all.size(); ++i) all[i] = i;
  return {std::move(store), std::make_shared<const Leaves>(std::move(all))};
}

dyn::Ref<ListDict> Nestfind::paths() {
  std::lock_guard lock(paths_mutex_);
  if (!paths_) paths_ = own_.store->entry_list(*own_.leaves);
  return paths_;
}

std::size_t Nestfind::count() const {
  return view().leaves->size();
}

Value Nestfind::entry(Int index) const {
  View v = view();
  auto n = static_cast<Int>(v.leaves->size());
  Int i = index < 0 ? index + n : index;
  if (i < 0 || i >= n) throw dyn::IndexError("ListDict index out of range");
  return Value(v.store->entry((*v.leaves)[static_cast<std::size_t>(i)]));
}

std::vector<Value> Nestfind::entries() const {
  View v = view();
  std::vector<Value> out;
  out.reserve(v.leaves->size());
  for (std::uint32_t leaf : *v.leaves) out.emplace_back(v.store->entry(leaf));
  return out;
}

dyn::Ref<ListDict> Nestfind::slice(std::optional<Int> start, std::optional<Int> stop,
                                   std::optional<Int> step) const {
  View v = view();
  return v.store->entry_list(*v.leaves)->slice(start, stop, step);
}

Value Nestfind::reconstruct() const {
  View v = view();
  if (v.store->canonical) return nestfind_detail::Rebuild(*v.store, *v.leaves).result();
  return v.store->entry_list(*v.leaves)->reconstruct();
}

// --- Containment ----------------------------------------------------------------------------------------

dyn::Ref<Nestfind> Nestfind::contains(const Value& value, bool regex, bool _contains) const {
  View v = view();
  Leaves kept;
  if (!v.leaves->empty()) {
    const Store& s = *v.store;
    Matcher m = regex ? Matcher::pattern(value) : Matcher::literal(value);
    PathMemo<std::uint8_t> found(s, 0, [&](std::uint8_t parent, std::uint32_t n) -> std::uint8_t {
      return parent || m(s.nodes[n].key);
    });
    for (std::uint32_t i : *v.leaves) {
      const Leaf& leaf = s.leaves[i];
      if ((found.at(leaf.node) || m(leaf.value)) == _contains) kept.push_back(i);
    }
  }
  return of({v.store, std::make_shared<const Leaves>(std::move(kept))});
}

dyn::Ref<Nestfind> Nestfind::not_contains(const Value& value, bool regex) const {
  return contains(value, regex, false);
}

bool Nestfind::_contains(const Value& value, const Value& item, bool _contains, bool regex) {
  std::vector<Value> full_path = full_path_of(item);
  if (regex) return _item_in_full_path_regex(value, full_path, _contains);
  bool found = std::any_of(full_path.begin(), full_path.end(), [&](const Value& e) { return e == value; });
  return found == _contains;
}

bool Nestfind::_item_in_full_path_regex(const Value& value, std::span<const Value> full_path,
                                        bool _contains) {
  if (full_path.empty()) return !_contains;
  Matcher m = Matcher::pattern(value);
  for (const Value& element : full_path)
    if (m(element)) return _contains;
  return !_contains;
}

// --- Key-value --------------------------------------------------------------------------------------------

dyn::Ref<Nestfind> Nestfind::contains_key_value(const Value& key, const Value& value, bool key_regex,
                                                bool value_regex, bool _contains) const {
  View v = view();
  Leaves kept;
  if (!v.leaves->empty()) {
    Matcher key_m = key_regex ? Matcher::pattern_of_text(key) : Matcher::literal(key);
    LazyMatcher value_m(value, value_regex);
    KeyValueScan scan(*v.store, key_m, value_m, _contains);
    for (std::uint32_t i : *v.leaves)
      if (scan.keeps(v.store->leaves[i])) kept.push_back(i);
  }
  return of({v.store, std::make_shared<const Leaves>(std::move(kept))});
}

dyn::Ref<Nestfind> Nestfind::not_contains_key_value(const Value& key, const Value& value, bool key_regex,
                                                    bool value_regex) const {
  return contains_key_value(key, value, key_regex, value_regex, false);
}

std::vector<std::size_t> Nestfind::_item_matched_full_path(const Value& value,
                                                           std::span<const Value> full_path, bool _regex) {
  return matched_positions(_regex ? Matcher::pattern_of_text(value) : Matcher::literal(value), full_path);
}

std::vector<std::size_t> Nestfind::_index_collector(const Value& value, std::span<const Value> full_path) {
  return index_collector(value, full_path);
}

bool Nestfind::_contains_key_value(const Value& value, std::span<const Value> full_path,
                                   std::span<const Int> key_indices, bool value_regex, bool _contains) {
  Matcher m = value_regex ? Matcher::pattern_of_text(value) : Matcher::literal(value);
  return key_value_at<Int>(m, full_path, key_indices, _contains);
}

// --- Numeric comparison ------------------------------------------------------------------------------------

dyn::Ref<Nestfind> Nestfind::value_operator(const Value& key, const Value& op, const Value& value) const {
  Value right(int_of(value, false));
  View v = view();
  const Store& s = *v.store;
  Leaves kept;
  if (!v.leaves->empty()) {
    std::optional<Op> resolved;
    PathMemo<std::int32_t> first = first_positions(s, key);
    for (std::uint32_t i : *v.leaves) {
      const Leaf& leaf = s.leaves[i];
      std::int32_t k = first.at(leaf.node);
      if (k < 0) continue;
      Value left(int_of(item_under_leaf(s, leaf, static_cast<std::size_t>(k)), true));
      if (!resolved) resolved = operator_of(op);
      if (compare(left, right, *resolved)) kept.push_back(i);
    }
  }
  return of({v.store, std::make_shared<const Leaves>(std::move(kept))});
}

bool Nestfind::_evaluate_operator(const Value& value_left, const Value& value_right, const Value& op) {
  return compare(value_left, value_right, operator_of(op));
}

// --- Extraction ------------------------------------------------------------------------------------------

Value Nestfind::get_values(const Value& key, const Value& index) const {
  View v = view();
  std::vector<Value> values;
  if (!v.leaves->empty()) values = ValueCollector(*v.store, *v.leaves, key).run();
  return select(std::move(values), index);
}

Value Nestfind::raw(const Value& key) const {
  std::deque<Value> keys = str_to_list(key.as_str());
  Value at = reconstruct();
  for (const Value& k : keys) {
    try {
      at = dyn::getitem(at, Value(dyn::str(k)));
      continue;
    } catch (const dyn::KeyError&) {
    } catch (const dyn::TypeError&) {
    }
    Int n;
    try {
      n = dyn::to_int(k);
    } catch (const dyn::ValueError&) {
      not_in_dictionary(k);
    }
    try {
      at = dyn::getitem(at, Value(n));
    } catch (const dyn::KeyError&) {
      not_in_dictionary(k);
    }
  }
  return at;
}

Value Nestfind::_find_item_value(const Value& item, const Value& key) {
  auto [path, value] = entry_parts(item);
  auto k = std::find_if(path.begin(), path.end(), [&](const Value& e) { return same_or_equal(e, key); });
  if (k == path.end()) throw dyn::ValueError("tuple.index(x): x not in tuple");
  auto at = [&path = path](std::size_t i) -> const Value& { return path[i]; };
  return item_under(at, path.size(), value, static_cast<std::size_t>(k - path.begin()));
}

// --- The language's protocol ------------------------------------------------------------------------------

void Nestfind::repr_into(std::string& out) {
  View v = view();
  out += "Nestfind(paths=";
  v.store->entry_list(*v.leaves)->repr_into(out);
  out += ')';
}

bool Nestfind::equals(const Value& other) {
  auto* o = other.as<Nestfind>();
  if (!o) return Value(paths()) == dyn::getattr(other, "paths");
  View a = view(), b = o->view();
  if (a.leaves->size() != b.leaves->size()) return false;
  for (std::size_t i = 0; i < a.leaves->size(); ++i) {
    std::uint32_t la = (*a.leaves)[i], lb = (*b.leaves)[i];
    if (a.store == b.store && la == lb) continue;
    const Leaf& x = a.store->leaves[la];
    const Leaf& y = b.store->leaves[lb];
    if (a.store->path_length(x) != b.store->path_length(y) || !same_or_equal(x.value, y.value)) return false;
    for (std::uint32_t m = x.node, n = y.node; m != kNoNode;
         m = a.store->nodes[m].parent, n = b.store->nodes[n].parent)
      if (!same_or_equal(a.store->nodes[m].key, b.store->nodes[n].key)) return false;
  }
  return true;
}

std::size_t Nestfind::hash_value() {
  throw dyn::TypeError("unhashable type: '" + cls()->name() + "'");
}

Value Nestfind::copy_shallow() {
  auto copy = std::make_shared<Nestfind>();
  copy->set_class(cls_override());
  copy->paths_ = paths();
  copy->var_ = var_;
  return Value(copy);
}

Value Nestfind::copy_deep(dyn::CopyMemo& memo) {
  auto copy = std::make_shared<Nestfind>();
  copy->set_class(cls_override());
  memo.remember(this, Value(copy));
  copy->paths_ = dyn::deepcopy(Value(paths()), memo).ref<ListDict>();
  copy->var_ = dyn::deepcopy(var_, memo);
  return Value(copy);
}

}  // namespace zavik::utils
