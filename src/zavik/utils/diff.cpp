#include "zavik/utils/diff.hpp"

#include <algorithm>
#include <numeric>
#include <optional>
#include <string_view>
#include <typeinfo>
#include <unordered_set>

#include "dyn/errors.hpp"
#include "dyn/re.hpp"
#include "dyn/text.hpp"
#include "dyn/unicode.hpp"
#include "zavik/utils/config.hpp"

namespace zavik::utils {

using dyn::Value;

namespace {

// --- Kinds of compared objects -----------------------------------------------------------------

// The object model lies above this module: its classes are recognised by their module and name,
// which identify them however an object was made (through the module catalog or by C++ code).
bool derives_from_named(const Value& v, std::string_view module, std::string_view name) {
  dyn::Object* o = v.obj();
  if (!o) return false;
  for (const dyn::Class* c : o->cls()->mro())
    if (c->name() == name && c->module() == module) return true;
  return false;
}

bool is_sub_attributes_dict(const Value& v) {
  return derives_from_named(v, "zavik.conf.base.attributes", "SubAttributesDict");
}

// A dictionary of the language; the sub-attribute dictionaries, though built on it, are mappings of
// their own kind.
bool is_dict(const Value& v) {
  return v.is<dyn::Dict>() && !is_sub_attributes_dict(v);
}

// The language's plain dict (no subclass): its items are read from its table directly.
const dyn::Dict* plain_dict(const Value& v) {
  dyn::Object* o = v.obj();
  if (!o || typeid(*o) != typeid(dyn::Dict) || o->cls() != dyn::Dict::class_object()) return nullptr;
  return static_cast<const dyn::Dict*>(o);
}

bool is_list(const Value& v) {
  return v.is<dyn::List>();
}
bool is_tuple(const Value& v) {
  return v.is<dyn::Tuple>();
}
bool is_sequence(const Value& v) {
  return is_list(v) || is_tuple(v);
}

bool derives_from(const Value& v, const dyn::Class* cls) {
  dyn::Object* o = v.obj();
  return o && o->cls()->is_subclass_of(cls);
}
bool is_sub_attributes(const Value& v) {
  return derives_from_named(v, "zavik.conf.base.attributes", "SubAttributes");
}
bool is_base(const Value& v) {
  return derives_from_named(v, "zavik.conf.base.base", "Base");
}
// Feature, sub-attribute and base objects: their keys are the names of their own attributes.
bool is_attribute_object(const Value& v) {
  return derives_from_named(v, "zavik.conf.base.base", "FeatureBase") || is_sub_attributes(v) || is_base(v);
}
bool is_config(const Value& v) {
  return derives_from(v, Config::class_object());
}

[[noreturn]] void unsupported(const Value& obj) {
  throw dyn::TypeError("Type " + dyn::repr(Value(dyn::type_of(obj)->self())) + " is not supported");
}

Value config_dict(const Value& obj) {
  return dyn::getattr(obj, "config");
}

const std::string& attribute_name(const Value& name) {
  if (!name.is_str())
    throw dyn::TypeError("attribute name must be string, not '" + dyn::type_name(name) + "'");
  return name.as_str();
}

// "index[k]", the name of a list or tuple position.
Value position_label(const Value& position) {
  return Value("index[" + dyn::str(position) + "]");
}

// --- Keys of a level ------------------------------------------------------------------------------

// The keys of one side of a level, with a membership test that agrees with the language's sets: a
// dictionary's own table answers for the keys it lists, list positions are a range, and other key
// listings are hashed.
class KeyView {
 public:
  explicit KeyView(const Value& obj) {
    if (auto* d = obj.as<dyn::Dict>(); d && !is_sub_attributes_dict(obj)) {
      table_ = d;
      values_are_items_ = plain_dict(obj) != nullptr;
    } else if (is_sub_attributes_dict(obj)) {
      hash(obj.as<dyn::Dict>()->keys());
    } else if (is_attribute_object(obj)) {
      static const dyn::Dict no_attributes;
      dyn::Dict* own = obj.obj()->own_attrs();
      table_ = own ? own : &no_attributes;
    } else if (is_config(obj)) {
      Value tree = config_dict(obj);
      if (auto* tree_dict = tree.as<dyn::Dict>())
        table_ = tree_dict;
      else
        hash(dyn::iterate(tree));
      keep_alive_ = tree;
    } else if (is_sequence(obj)) {
      positions_ = dyn::len(obj);
    } else {
      unsupported(obj);
    }
  }

  std::size_t size() const {
    if (table_) return table_->size();
    return positions_ != kNoPositions ? positions_ : keys_.size();
  }
  bool has(const Value& key) const {
    if (table_) return table_->find(key) != nullptr;
    if (positions_ != kNoPositions)
      return key.is_int() && key.as_int() >= 0 && key.as_int() < dyn::Int(positions_);
    return hashed_.contains(key);
  }
  // The table's entry under `key`, or null (also when the keys are not a table's).
  const Value* find(const Value& key) const { return table_ ? table_->find(key) : nullptr; }
  // Whether the table's values are what reading an item gives (a plain dictionary).
  bool values_are_items() const { return values_are_items_; }
  // Positions are listed in ascending order already.
  bool ordered() const { return positions_ != kNoPositions; }

  // Calls f(key, value) for every key in listing order; `value` is the table's entry, or null.
  template <class F>
  void for_each(F f) const {
    if (table_) {
      for (auto [k, v] : table_->items()) f(k, &v);
    } else if (positions_ != kNoPositions) {
      for (std::size_t i = 0; i < positions_; ++i) f(Value(i), nullptr);
    } else {
      for (const Value& k : keys_) f(k, nullptr);
    }
  }
  std::vector<Value> keys() const {
    std::vector<Value> out;
    for_each([&out](const Value& k, const Value*) { out.push_back(k); });
    return out;
  }

 private:
  static constexpr std::size_t kNoPositions = static_cast<std::size_t>(-1);

  void hash(std::vector<Value> keys) {
    keys_ = std::move(keys);
    hashed_ = std::unordered_set<Value, dyn::ValueHash>(keys_.begin(), keys_.end());
  }

  const dyn::Dict* table_ = nullptr;
  bool values_are_items_ = false;
  Value keep_alive_;
  std::size_t positions_ = kNoPositions;
  std::vector<Value> keys_;
  std::unordered_set<Value, dyn::ValueHash> hashed_;
};

// The order in which a group of keys is visited: ascending order of the keys themselves (list
// positions are so already). Keys that cannot be ordered against one another (a text and a number)
// raise the language's TypeError.
std::vector<std::size_t> visiting_order(const std::vector<Value>& keys, bool ordered) {
  std::vector<std::size_t> order(keys.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (ordered) return order;
  bool all_text = std::all_of(keys.begin(), keys.end(), [](const Value& k) { return k.is_str(); });
  if (all_text) {
    std::vector<std::string_view> texts;
    texts.reserve(keys.size());
    for (const Value& k : keys) texts.emplace_back(k.as_str());
    std::sort(order.begin(), order.end(),
              [&texts](std::size_t a, std::size_t b) { return texts[a] < texts[b]; });
  } else {
    std::sort(order.begin(), order.end(),
              [&keys](std::size_t a, std::size_t b) { return dyn::less(keys[a], keys[b]); });
  }
  return order;
}

// --- Text --------------------------------------------------------------------------------------

void indent_into(std::string& out, std::string_view sign, std::size_t depth) {
  out += sign;
  out.append(depth, ' ');
}

void expand_into(std::string& out, const Value& d, std::size_t indent, std::string_view sign, bool colon) {
  auto key_line = [&](const std::string& key) {
    out += '\n';
    indent_into(out, sign, indent);
    out += key;
    if (colon) out += ':';
    out += ' ';
  };
  if (is_dict(d)) {
    // Entries go in the order of the representations of their (key, value) pairs; as keys are
    // unique, the key's representation followed by ", " alone decides that order.
    struct Entry {
      std::string order;
      Value key, value;
    };
    std::vector<Entry> entries;
    for (auto [k, v] : d.as<dyn::Dict>()->items()) entries.push_back({dyn::repr(k) + ", ", k, v});
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.order < b.order; });
    for (const Entry& e : entries) {
      key_line(dyn::str(e.key));
      expand_into(out, e.value, indent + 1, sign, colon);
    }
  } else if (is_sequence(d)) {
    std::vector<Value> items = dyn::iterate(d);
    for (std::size_t k = 0; k < items.size(); ++k) {
      key_line("index[" + std::to_string(k) + "]");
      expand_into(out, items[k], indent + 1, sign, colon);
    }
  } else {
    dyn::str_into(out, d);
  }
}

std::string join_lines(const std::vector<std::string>& lines, std::size_t from = 0) {
  std::string out;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (i > from) out += '\n';
    out += lines[i];
  }
  return out;
}

// The listing of one entry: the path lines, then the item line with the value expanded below it.
// `sign` empty and `colon` false give the unsigned listing.
std::string entry_listing(const BaseItem& e, std::string_view sign, bool colon) {
  std::vector<std::string> lines;
  std::size_t depth = 0;
  for (const std::string& step : dyn::unicode::splitlines(e.path)) {
    std::string line;
    indent_into(line, sign, depth++);
    line += step;
    if (colon) line += ':';
    lines.push_back(std::move(line));
  }
  std::string line;
  indent_into(line, sign, depth);
  dyn::str_into(line, e.item);
  if (colon) line += ':';
  line += ' ';
  expand_into(line, e.value, depth + 1, sign, colon);
  lines.push_back(std::move(line));
  return join_lines(lines);
}

// The path and the item of a child of a group, for the group's header and order.
std::string path_of(const Value& child) {
  if (auto* e = child.as<BaseItem>()) return e->path;
  if (auto* g = child.as<ModifiedItem>()) return g->path;
  return dyn::getattr(child, "path").as_str();
}
std::string item_text_of(const Value& child) {
  if (auto* e = child.as<BaseItem>()) return dyn::str(e->item);
  if (child.as<ModifiedItem>()) return "";
  return dyn::str(dyn::getattr(child, "item"));
}

// The exclusion list an item keeps: the one given, unless that is none or empty.
Value kept_exclude(const Value& exclude) {
  return dyn::truthy(exclude) ? exclude : Value(dyn::List::make());
}

}  // namespace

std::string expand(const Value& d, std::size_t indent, std::string_view sign, bool colon) {
  std::string out;
  expand_into(out, d, indent, sign, colon);
  return out;
}

// --- Items -------------------------------------------------------------------------------------

void BaseItem::init(Value value_, std::string path_, Value item_, bool config_, const Value& exclude_) {
  value = std::move(value_);
  path = std::move(path_);
  item = std::move(item_);
  config = config_;
  exclude = kept_exclude(exclude_);
}

void BaseItem::str_into(std::string& out) {
  if (sign.empty()) throw dyn::AttributeError("'" + cls()->name() + "' object has no attribute 'sign'");
  out += entry_listing(*this, sign, !config);
}

std::string BaseItem::diff_string() const {
  return entry_listing(*this, "", false);
}

UnchangedItem::UnchangedItem(Value value_, std::string path_, Value item_, bool config_,
                             const Value& exclude_)
    : UnchangedItem() {
  init(std::move(value_), std::move(path_), std::move(item_), config_, exclude_);
}
AddedItem::AddedItem(Value value_, std::string path_, Value item_, bool config_, const Value& exclude_)
    : AddedItem() {
  init(std::move(value_), std::move(path_), std::move(item_), config_, exclude_);
}
RemovedItem::RemovedItem(Value value_, std::string path_, Value item_, bool config_, const Value& exclude_)
    : RemovedItem() {
  init(std::move(value_), std::move(path_), std::move(item_), config_, exclude_);
}

ModifiedItem::ModifiedItem(Value items_, const Value& exclude_, bool config_, bool keep_order_) {
  init(std::move(items_), exclude_, config_, keep_order_);
}

void ModifiedItem::init(Value items_, const Value& exclude_, bool config_, bool keep_order_) {
  auto* children = items_.as<dyn::List>();
  if (!children) throw dyn::TypeError("items must be a list, not '" + dyn::type_name(items_) + "'");
  items = std::move(items_);
  config = config_;
  keep_order = keep_order_;
  // The shared path of the children; when they differ, the first child's path less its last line.
  path.clear();
  if (!children->items.empty()) {
    path = path_of(children->items.front());
    bool shared = std::all_of(children->items.begin() + 1, children->items.end(),
                              [this](const Value& c) { return path_of(c) == path; });
    if (!shared) {
      std::size_t cut = path.rfind('\n');
      if (cut != std::string::npos) path.resize(cut);
    }
  }
  exclude = kept_exclude(exclude_);
}

void ModifiedItem::str_into(std::string& out) {
  std::vector<std::string> entries;
  std::vector<std::string> header = dyn::unicode::splitlines(path);
  for (std::size_t depth = 0; depth < header.size(); ++depth) {
    std::string line(" ");
    line.append(depth, ' ');
    line += header[depth];
    if (!config) line += ':';
    entries.push_back(std::move(line));
  }
  std::vector<Value> children = items.as<dyn::List>()->items;
  if (!keep_order) {
    std::vector<std::pair<std::string, Value>> keyed;
    for (Value& c : children) keyed.emplace_back(item_text_of(c), std::move(c));
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    children.clear();
    for (auto& [text, c] : keyed) children.push_back(std::move(c));
  }
  // Each child prints only its lines below the shared header.
  for (const Value& c : children)
    entries.push_back(join_lines(dyn::unicode::splitlines(dyn::str(c)), header.size()));
  out += join_lines(entries);
}

// --- Lists -------------------------------------------------------------------------------------

dyn::Ref<DiffList> DiffList::make(std::vector<Value> items) {
  return std::make_shared<DiffList>(std::move(items));
}

void DiffList::str_into(std::string& out) {
  dyn::join_str_into(out, items, "\n");
}

std::string DiffList::diff_string(std::string_view diff_type) const {
  if (diff_type != "+" && diff_type != "-") throw dyn::ValueError("diff_type must be either '+' or '-'.");
  std::vector<std::string> kept;
  for (const Value& v : items)
    if (auto* e = v.as<BaseItem>(); e && e->sign == diff_type) kept.push_back(e->diff_string());
  return join_lines(kept);
}

dyn::Ref<ExcludeList> ExcludeList::make(std::vector<Value> items) {
  return std::make_shared<ExcludeList>(std::move(items));
}

bool ExcludeList::excludes(const Value& key) const {
  std::optional<std::string> text;  // the key's text form, made once when a pattern needs it
  dyn::re::MatchView m;
  for (const Value& entry : items) {
    auto* pattern = entry.as<dyn::re::Pattern>();
    if (!pattern) continue;
    try {
      if (key.is_str()) {
        if (pattern->match(key.as_str(), m)) return true;
        continue;
      }
      if (!text) text = dyn::str(key);
      if (pattern->match(*text, m)) return true;
    } catch (const dyn::Exception&) {
      // A key whose text cannot be made or matched is not excluded by this pattern.
    }
  }
  return std::any_of(items.begin(), items.end(),
                     [&key](const Value& entry) { return entry.is(key) || entry == key; });
}

// --- The diff ------------------------------------------------------------------------------------

dyn::Ref<Diff> Diff::make(Value obj1_, Value obj2_, const Value& mode_, const Value& exclude_,
                          Value verbose_) {
  auto d = std::make_shared<Diff>();
  d->init(std::move(obj1_), std::move(obj2_), mode_, exclude_, std::move(verbose_));
  return d;
}

Value Diff::allowed_mode() {
  return dyn::list({"add", "remove", "modified", dyn::None});
}

void Diff::init(Value obj1_, Value obj2_, const Value& mode_, const Value& exclude_, Value verbose_) {
  dyn::Class* older_class = dyn::type_of(obj2_);
  // A sub-attribute dictionary is a mapping of its own kind, not a dictionary.
  bool same_kind = dyn::isinstance(obj1_, older_class) &&
                   !(is_sub_attributes_dict(obj1_) && !is_sub_attributes_dict(obj2_));
  if (!same_kind)
    throw dyn::TypeError("Both object are not of the same type, cannot be compared\n " +
                         dyn::repr(Value(dyn::type_of(obj1_)->self())) + "\n" +
                         dyn::repr(Value(older_class->self())));
  Value allowed = allowed_mode();
  if (!mode_.is_none() && !(mode_.is_str() && dyn::contains(allowed, mode_)))
    throw dyn::ValueError("'" + dyn::str(mode_) + "' is not part of the available mode " + dyn::str(allowed));
  mode = mode_.is_none() ? "" : mode_.as_str();
  obj1 = std::move(obj1_);
  obj2 = std::move(obj2_);
  verbose = std::move(verbose_);
  config = is_config(obj1);
  exclude = ExcludeList::make({Value("_parent"), Value("parent")});
  _callables = dyn::List::make();
  add_exclusions(exclude_);
}

void Diff::add_exclusions(const Value& given) {
  if (!dyn::truthy(given)) return;
  std::vector<Value> entries =
      given.as<dyn::List>() ? given.as<dyn::List>()->items : std::vector<Value>{given};
  for (const Value& entry : entries) {
    if (dyn::callable(entry)) {
      _callables->append(entry);
      exclude->append(entry);
    } else if (!entry.is_str()) {
      throw dyn::AttributeError("'" + dyn::type_name(entry) + "' object has no attribute 'startswith'");
    } else if (entry.as_str().starts_with('(')) {
      try {
        exclude->append(Value(dyn::re::compile(entry.as_str())));
      } catch (const dyn::Exception& e) {
        dyn::raise_from(dyn::ValueError("'" + entry.as_str() + "' is not a valid regex expression"), e);
      }
    } else {
      exclude->append(entry);
    }
  }
}

void Diff::findDiff() {
  diffs_ = _findDiff_obj(obj2, obj1, "");
}

const dyn::Ref<DiffList>& Diff::diffs() const {
  if (!diffs_) throw dyn::AttributeError("'Diff' object has no attribute 'diffs'");
  return diffs_;
}

std::string Diff::diff_string(std::string_view diff_type) const {
  return diffs_ ? diffs_->diff_string(diff_type) : std::string();
}

void Diff::str_into(std::string& out) {
  diffs()->str_into(out);
}

bool Diff::keeps(std::string_view kind) const {
  return mode.empty() || mode.find(kind) != std::string::npos;
}

bool Diff::skipped(const Value& key, const std::string& path) const {
  if (exclude->excludes(key)) return true;
  if (_callables->items.empty()) return false;
  Value path_value(path);
  for (const Value& f : _callables->items)
    if (dyn::truthy(dyn::call(f, {key}, dyn::Kwargs{{"_path", path_value}}))) return true;
  return false;
}

std::vector<Value> Diff::_get_keys(const Value& obj) const {
  return KeyView(obj).keys();
}

Value Diff::_get_attr(const Value& obj, const Value& name) const {
  if (const dyn::Dict* d = plain_dict(obj)) {
    if (const Value* v = d->find(name)) return *v;
  }
  if (auto* d = obj.as<dyn::Dict>()) return d->getitem(name);
  if (auto* l = obj.as<dyn::List>()) return l->at(name.as_int());
  if (auto* t = obj.as<dyn::Tuple>()) return t->at(name.as_int());
  if (is_attribute_object(obj)) return dyn::getattr(obj, attribute_name(name));
  if (is_config(obj)) return dyn::getitem(config_dict(obj), name);
  unsupported(obj);
}

std::string Diff::_get_path(const Value& obj, const std::string& path, const Value& key) const {
  if (path.empty()) return dyn::str(key);
  if (is_dict(obj) || is_sub_attributes_dict(obj) || is_attribute_object(obj) || is_config(obj))
    return path + "\n" + dyn::str(key);
  if (is_sequence(obj)) return path + "\n" + position_label(key).as_str();
  unsupported(obj);
}

bool Diff::_is_recursive(const Value& a, const Value& b) const {
  if (!a.obj() || !b.obj()) return false;
  auto both = [&](auto test) { return test(a) && test(b); };
  return both(is_sub_attributes_dict) || both(is_sub_attributes) || both(is_dict) || both(is_base) ||
         both(is_list) || both(is_tuple);
}

Value Diff::_convert(const Value& obj, const Value& var) const {
  if (!var.is_str() || !var.as_str().starts_with('_') || !is_attribute_object(obj)) return var;
  std::string short_name = var.as_str().substr(1);
  return dyn::hasattr(Value(_find_parent_class(obj)->self()), short_name) ? Value(short_name) : var;
}

dyn::Class* Diff::_find_parent_class(const Value& obj) {
  Value at = obj;
  while (dyn::hasattr(at, "parent")) at = dyn::getattr(at, "parent");
  return dyn::type_of(at);
}

// The keys of a level in three groups: only in the newer object, only in the older one, in both.
// When both objects are plain dictionaries the values under the common keys come along, read once.
struct Diff::Keys {
  Keys(const Value& newer, const Value& older);

  std::vector<Value> added, removed, common;
  std::vector<Value> newer_values, older_values;  // parallel to `common`, or empty
  bool ordered = false;                           // list positions, ascending already
};

Diff::Keys::Keys(const Value& newer_obj, const Value& older_obj) {
  KeyView newer(newer_obj), older(older_obj);
  ordered = newer.ordered();
  bool read_values = newer.values_are_items() && older.values_are_items();
  common.reserve(newer.size());
  if (read_values) {
    newer_values.reserve(newer.size());
    older_values.reserve(newer.size());
  }
  newer.for_each([&](const Value& key, const Value* value) {
    const Value* older_value = read_values ? older.find(key) : nullptr;
    if (read_values ? !older_value : !older.has(key)) {
      added.push_back(key);
      return;
    }
    common.push_back(key);
    if (read_values) {
      newer_values.push_back(*value);
      older_values.push_back(*older_value);
    }
  });
  // With unique keys on both sides, the older side has keys of its own only when it has more than the
  // common ones.
  if (common.size() < older.size())
    older.for_each([&](const Value& key, const Value*) {
      if (!newer.has(key)) removed.push_back(key);
    });
}

// The state of one level of the walk.
struct Diff::Level {
  const Value& newer;
  const Value& older;
  const std::string& path;
  bool iterable_parent;
  dyn::Ref<DiffList> result = DiffList::make();
  bool changed = false;
};

dyn::Ref<DiffList> Diff::_findDiff_obj(const Value& newer, const Value& older, const std::string& path,
                                       bool iterable_parent) {
  Level level{newer, older, path, iterable_parent};
  if (newer.obj() && newer.obj() == older.obj()) return level.result;
  Keys keys(newer, older);
  report_only(level, newer, keys.added, keys.ordered, true);
  report_only(level, older, keys.removed, keys.ordered, false);
  compare_common(level, keys);
  // Unchanged values are listed only next to a changed one.
  if (dyn::truthy(verbose) && !level.changed)
    std::erase_if(level.result->items, [](const Value& v) { return v.as<UnchangedItem>() != nullptr; });
  return level.result;
}

void Diff::report_only(Level& level, const Value& obj, const std::vector<Value>& keys, bool ordered,
                       bool added) {
  if (!keeps(added ? "add" : "remove")) return;
  for (std::size_t i : visiting_order(keys, ordered)) {
    const Value& key = keys[i];
    if (skipped(key, level.path)) continue;
    Value name = _convert(obj, key);
    Value shown = is_sequence(obj) ? position_label(name) : name;
    Value value = _get_attr(obj, name);
    if (added)
      level.result->append(std::make_shared<AddedItem>(value, level.path, shown, config, Value(exclude)));
    else
      level.result->append(std::make_shared<RemovedItem>(value, level.path, shown, config, Value(exclude)));
  }
}

void Diff::compare_common(Level& level, const Keys& keys) {
  bool on_positions = is_sequence(level.newer);
  bool values_read = !keys.newer_values.empty();
  for (std::size_t i : visiting_order(keys.common, keys.ordered)) {
    const Value& key = keys.common[i];
    if (skipped(key, level.path)) continue;
    Value newer = values_read ? keys.newer_values[i] : _get_attr(level.newer, key);
    Value older = values_read ? keys.older_values[i] : _get_attr(level.older, key);
    if (_is_recursive(newer, older)) {
      std::string child_path = _get_path(level.newer, level.path, _convert(level.newer, key));
      // Once a list or tuple value has been walked, it stays so for the later keys of this level.
      if (is_sequence(newer)) level.iterable_parent = true;
      auto children = _findDiff_obj(newer, older, child_path, level.iterable_parent);
      // A walk that found nothing leaves no trace. (Keeping the groups that hold something also
      // keeps those below a key whose text is empty, whose path is empty too.)
      if (children->items.empty()) continue;
      bool keep_order = dyn::truthy(verbose) && level.iterable_parent;
      level.result->append(
          std::make_shared<ModifiedItem>(Value(children), Value(exclude), config, keep_order));
    } else if (!(newer == older)) {
      if (!keeps("modified")) continue;
      Value shown1 = on_positions ? position_label(key) : _convert(level.newer, key);
      Value shown2 = on_positions ? position_label(key) : _convert(level.older, key);
      auto added = std::make_shared<AddedItem>(newer, level.path, shown1, config);
      auto removed = std::make_shared<RemovedItem>(older, level.path, shown2, config, Value(exclude));
      Value pair(dyn::List::make({Value(removed), Value(added)}));
      level.result->append(std::make_shared<ModifiedItem>(pair, Value(exclude), config));
      level.changed = true;
    } else if (dyn::truthy(verbose) && level.iterable_parent) {
      Value shown = on_positions ? position_label(key) : _convert(level.newer, key);
      level.result->append(std::make_shared<UnchangedItem>(newer, level.path, shown, config));
    }
  }
}

}  // namespace zavik::utils
