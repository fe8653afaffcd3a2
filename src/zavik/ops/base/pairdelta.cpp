#include "zavik/ops/base/pairdelta.hpp"

#include <algorithm>
#include <typeinfo>

#include "dyn/errors.hpp"
#include "dyn/text.hpp"

namespace zavik::ops::base::pairdelta {

using dyn::Value;

namespace {

[[noreturn]] void no_attribute(const dyn::Object& o, const char* name) {
  throw dyn::AttributeError("'" + o.cls()->name() + "' object has no attribute '" + name + "'");
}

// Whether `v` is a dictionary of exactly the plain dict class, not of a class derived from it.
bool is_plain_dict(const Value& v) {
  const dyn::Object* o = v.obj();
  return o && typeid(*o) == typeid(dyn::Dict) && !o->cls_override();
}

const dyn::Dict& as_dict(const Value& plain_dict) {
  return static_cast<const dyn::Dict&>(*plain_dict.obj());
}

// "{parent}['{key}']", with the text forms of both.
Value child_path(const Value& parent, const Value& key) {
  std::string out;
  dyn::str_into(out, parent);
  out += "['";
  dyn::str_into(out, key);
  out += "']";
  return Value(std::move(out));
}

// The path of a common key: the key itself at the root (the empty text), else its child path.
// Entries added or removed use another root test (see `set_entry_path`); the two differ below a
// false top-level key such as 0.
Value common_path(const Value& parent, const Value& key) {
  return parent.is_str() && parent.as_str().empty() ? key : child_path(parent, key);
}

// The entries of a mapping as a plain dictionary: a plain dictionary is taken as it is; any other
// mapping is read through its `keys()` and its item lookup, whose errors pass out unchanged.
dyn::Ref<dyn::Dict> entries_of(const Value& mapping) {
  if (is_plain_dict(mapping)) return std::static_pointer_cast<dyn::Dict>(mapping.object());
  std::vector<Value> keys = dyn::iterate(dyn::call_method(mapping, "keys"));
  auto entries = dyn::Dict::make(keys.size());
  for (Value& key : keys) {
    Value value = dyn::getitem(mapping, key);
    entries->set(std::move(key), std::move(value));
  }
  return entries;
}

// Appends the items of one level, and those of the levels below it, to `out`.
class Walk {
 public:
  explicit Walk(std::vector<Value>& out) : out_(out) {}

  void level(const dyn::Dict& newer, const dyn::Dict& older, const Value& path) {
    // Copies, not pointers into the tables: the values' own equality may run code of theirs.
    struct Common {
      Value key, newer, older;
    };
    std::vector<Common> common;
    common.reserve(newer.size());
    for (const auto& [key, value] : newer.items()) {
      if (const Value* old = older.find(key))
        common.push_back({key, value, *old});
      else
        out_.emplace_back(DictDiffAddItem::make(value, path, key));
    }
    if (older.size() > common.size())
      for (const auto& [key, value] : older.items())
        if (!newer.find(key)) out_.emplace_back(DictDiffRemoveItem::make(value, path, key));
    for (const Common& c : common) {
      if (is_plain_dict(c.newer) && is_plain_dict(c.older))
        level(as_dict(c.newer), as_dict(c.older), common_path(path, c.key));
      else if (!(c.newer == c.older))
        out_.emplace_back(DictDiffDiffItem::make(c.older, c.newer, common_path(path, c.key)));
    }
  }

 private:
  std::vector<Value>& out_;
};

}  // namespace

// --- Items ------------------------------------------------------------------------------------

void DictDiffItem::init(Value value, Value path, Value item) {
  item_ = std::move(item);
  given_path_ = std::move(path);
  value_ = std::move(value);
}

const Value& DictDiffItem::value() const {
  if (!value_) no_attribute(*this, "value");
  return *value_;
}

const Value& DictDiffItem::path() const {
  if (!path_) no_attribute(*this, "path");
  return *path_;
}

bool DictDiffItem::less_than(const Value& other) {
  if (const auto* item = other.as<DictDiffItem>()) return dyn::less(path(), item->path());
  return dyn::less(path(), dyn::getattr(other, "path"));
}

void DictDiffItem::signed_line_into(std::string& out, char sign, const Value& value) const {
  out += ' ';
  out += sign;
  dyn::str_into(out, path());
  out += ": ";
  dyn::str_into(out, value);
}

void DictDiffItem::set_entry_path() {
  path_ = dyn::truthy(given_path_) ? child_path(given_path_, item_) : item_;
}

dyn::Ref<DictDiffDiffItem> DictDiffDiffItem::make(Value old_value, Value value, Value path, Value item) {
  auto out = std::make_shared<DictDiffDiffItem>();
  out->init(std::move(old_value), std::move(value), std::move(path), std::move(item));
  return out;
}

void DictDiffDiffItem::init(Value old_value, Value value, Value path, Value item) {
  DictDiffItem::init(std::move(value), std::move(path), std::move(item));
  new_value_ = std::move(*value_);
  value_.reset();
  old_value_ = std::move(old_value);
  path_ = given_path_;
}

void DictDiffDiffItem::str_into(std::string& out) {
  signed_line_into(out, '+', new_value_);
  out += '\n';
  signed_line_into(out, '-', old_value_);
}

// --- The list and the comparison --------------------------------------------------------------

dyn::Ref<DiffList> DiffList::make(std::vector<Value> items) {
  return std::make_shared<DiffList>(std::move(items));
}

void DiffList::str_into(std::string& out) {
  dyn::join_str_into(out, items, "\n");
}

dyn::Ref<PairDelta> PairDelta::make(Value d1, Value d2) {
  auto out = std::make_shared<PairDelta>();
  out->init(std::move(d1), std::move(d2));
  return out;
}

void PairDelta::init(Value d1, Value d2) {
  d1_ = std::move(d1);
  d2_ = std::move(d2);
}

void PairDelta::findDiff(const Value& path) {
  diffs_ = _findDiff(d2_, d1_, path);
}

const dyn::Ref<DiffList>& PairDelta::diffs() const {
  if (!diffs_) no_attribute(*this, "diffs");
  return diffs_;
}

template <class Item>
dyn::Ref<DiffList> PairDelta::sorted_items_of() const {
  auto out = DiffList::make();
  for (const Value& v : diffs()->items)
    if (v.as<Item>()) out->items.push_back(v);
  std::stable_sort(out->items.begin(), out->items.end(),
                   [](const Value& a, const Value& b) { return dyn::less(a, b); });
  return out;
}

dyn::Ref<DiffList> PairDelta::added() const {
  return sorted_items_of<DictDiffAddItem>();
}

dyn::Ref<DiffList> PairDelta::removed() const {
  return sorted_items_of<DictDiffRemoveItem>();
}

dyn::Ref<DiffList> PairDelta::modified() const {
  return sorted_items_of<DictDiffDiffItem>();
}

void PairDelta::str_into(std::string& out) {
  diffs()->str_into(out);
}

dyn::Ref<DiffList> PairDelta::_findDiff(const Value& newer, const Value& older, const Value& path) const {
  dyn::Ref<dyn::Dict> newer_entries = entries_of(newer);
  dyn::Ref<dyn::Dict> older_entries = entries_of(older);
  auto out = DiffList::make();
  Walk(out->items).level(*newer_entries, *older_entries, path);
  return out;
}

}  // namespace zavik::ops::base::pairdelta
