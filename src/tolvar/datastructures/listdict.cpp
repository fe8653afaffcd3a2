#include "tolvar/datastructures/listdict.hpp"

#include <algorithm>
#include <unordered_map>

#include "dyn/copy.hpp"
#include "dyn/errors.hpp"
#include "dyn/generator.hpp"
#include "dyn/module.hpp"
#include "dyn/numtext.hpp"
#include "dyn/text.hpp"

namespace tolvar::datastructures {

using dyn::Int;
using dyn::Value;

namespace {

constexpr const char* kModule = "tolvar.datastructures.listdict";

// Deeper nesting than this is refused rather than risking the stack; a structure that contains
// itself reaches it too.
constexpr std::size_t kMaxDepth = 1000;

// Depth-first walk of a nested structure, telling a visitor what it finds. Each value's kind is
// asked once: the type test is a large part of the walk of a large structure.
class Walker {
 public:
  explicit Walker(FlattenVisitor& visitor) : visitor_(visitor) {}

  void walk(const dyn::Dict& dict) {
    Deeper deeper(depth_);
    for (auto [key, child] : dict.items()) visit(key, child);
  }

  void walk(const dyn::List& list) {
    Deeper deeper(depth_);
    for (std::size_t i = 0; i < list.items.size(); ++i)
      visit(Value(IndexMarker::make(static_cast<Int>(i))), list.items[i]);
  }

 private:
  struct Deeper {
    explicit Deeper(std::size_t& depth) : depth_(depth) {
      if (depth_ >= kMaxDepth)
        throw dyn::RecursionError("ListDict: structure nested deeper than " + std::to_string(kMaxDepth) +
                                  " levels (or containing itself)");
      ++depth_;
    }
    ~Deeper() { --depth_; }
    std::size_t& depth_;
  };

  void visit(const Value& key, const Value& child) {
    visitor_.enter(key);
    if (auto* d = child.as<dyn::Dict>(); d && d->size() != 0)
      walk(*d);
    else if (auto* l = child.as<dyn::List>(); l && !l->items.empty())
      walk(*l);
    else
      visitor_.leaf(child);
    visitor_.leave();
  }

  FlattenVisitor& visitor_;
  std::size_t depth_ = 0;
};

// Makes one entry per leaf.
class EntryMaker : public FlattenVisitor {
 public:
  explicit EntryMaker(ListDict::Entries& out) : out_(out) {}
  void enter(const Value& key) override { path_.push_back(key); }
  void leaf(const Value& value) override {
    out_.push_back(std::make_shared<ListDictEntry>(Value(dyn::Tuple::make(path_)), value));
  }
  void leave() override { path_.pop_back(); }

 private:
  ListDict::Entries& out_;
  std::vector<Value> path_;  // the keys from the root to the value being visited
};

struct IntHash {
  std::size_t operator()(Int i) const { return dyn::hash(Value(i)); }
};

// Builds a nested structure from entries, one path at a time.
class Rebuilder {
 public:
  Value run(const ListDict::Entries& entries) {
    for (const auto& e : entries) place(*e);
    return root_.is_none() ? Value(dyn::Dict::make()) : root_;
  }

 private:
  // A container made here. For a list, the position of the element that each marker index reached
  // first. Holding the container keeps it alive for the whole rebuild, so a replaced one never
  // leaves its address to a newer one.
  struct Made {
    Value container;
    std::unordered_map<Int, std::size_t, IntHash> positions;
  };

  Value make_container(bool list) {
    Value c = list ? Value(dyn::List::make()) : Value(dyn::Dict::make());
    made_.emplace(c.obj(), Made{c, {}});
    return c;
  }

  void place(const ListDictEntry& entry) {
    const auto& path = entry.path_tuple().items();
    if (root_.is_none()) {
      root_ = make_container(path.front().as<IndexMarker>() != nullptr);
      nodes_.push_back(root_);
    }
    nodes_.resize(reusable_depth(path) + 1);
    for (std::size_t i = nodes_.size() - 1;; ++i) {
      bool fresh = false;
      Value& slot = slot_of(nodes_[i], path[i], fresh, entry);
      if (i + 1 == path.size()) {
        slot = leaf(entry.value());
        break;
      }
      if (fresh)
        slot = make_container(path[i + 1].as<IndexMarker>() != nullptr);
      else if (!made_.contains(slot.obj()))
        fail(entry, "goes through a leaf value");
      nodes_.push_back(slot);
    }
    previous_ = &path;
  }

  // How many containers along `path` are those of the previous path: consecutive entries mostly
  // share all but their last keys, and the walk starts below the shared part. A container known
  // here is never replaced while it is known: placing a leaf replaces only the last slot of a path.
  std::size_t reusable_depth(const std::vector<Value>& path) const {
    if (!previous_) return 0;
    std::size_t limit = std::min(nodes_.size(), path.size()) - 1;
    std::size_t i = 0;
    while (i < limit && path[i].is((*previous_)[i])) ++i;
    return i;
  }

  // The place of `key` inside `node`, added (as None) when absent. The reference is used before
  // anything else is added to `node`.
  Value& slot_of(const Value& node, const Value& key, bool& fresh, const ListDictEntry& entry) {
    auto* marker = key.as<IndexMarker>();
    if (auto* list = node.as<dyn::List>()) {
      if (!marker) fail(entry, "uses a key where a list was rebuilt");
      auto [it, added] = made_.at(list).positions.try_emplace(marker->index(), list->items.size());
      if (added) list->items.emplace_back();
      fresh = added;
      return list->items[it->second];
    }
    if (marker) fail(entry, "uses a list position where a dict was rebuilt");
    auto* dict = node.as<dyn::Dict>();
    if (Value* v = dict->find(key)) return *v;
    fresh = true;
    dict->set(key, Value());
    return *dict->find(key);
  }

  // Empty containers are structure, not data: each rebuild gets its own.
  static Value leaf(const Value& v) {
    auto* d = v.as<dyn::Dict>();
    auto* l = v.as<dyn::List>();
    if ((d && d->size() == 0) || (l && l->items.empty())) return dyn::copy(v);
    return v;
  }

  [[noreturn]] static void fail(const ListDictEntry& entry, const std::string& what) {
    throw dyn::TypeError("ListDict.reconstruct(): the path " + dyn::repr(entry.path()) + " " + what);
  }

  Value root_;
  std::unordered_map<const dyn::Object*, Made> made_;
  // The containers along the previous path: nodes_[i] holds the slot of its key i.
  std::vector<Value> nodes_;
  const std::vector<Value>* previous_ = nullptr;
};

}  // namespace

// --- IndexMarker --------------------------------------------------------------------------------

dyn::Class* IndexMarker::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("IndexMarker", kModule, {dyn::Object::class_object()},
                                  [] { return std::make_shared<IndexMarker>(); });
    k->def("__init__", {{"self"}, {"index"}}, [](dyn::Args& a) {
      dyn::self_as<IndexMarker>(a[0])->init(a[1]);
      return Value();
    });
    k->set_member("index", Value(dyn::Property::make([](const Value& self) {
                    return Value(dyn::self_as<IndexMarker>(self)->index());
                  })));
    return k;
  }();
  return c;
}

void IndexMarker::init(const Value& index) {
  if (!index.is_int() && !index.is_bool())
    throw dyn::TypeError("IndexMarker index must be an integer, not '" + dyn::type_name(index) + "'");
  index_ = index.as_int();
}

void IndexMarker::repr_into(std::string& out) {
  out += "IndexMarker(";
  dyn::int_text_into(out, index_);
  out += ')';
}

bool IndexMarker::equals(const Value& other) {
  auto* o = other.as<IndexMarker>();
  return o && o->index_ == index_;
}

std::size_t IndexMarker::hash_value() {
  // Apart from the integer's own hash, so that markers and the plain positions they stand for do
  // not crowd the same slots of a table holding both.
  return dyn::hash(Value(index_)) ^ 0x1d3e5a7c9b2f4681ULL;
}

// --- ListDictEntry ------------------------------------------------------------------------------

dyn::Class* ListDictEntry::class_object() {
  static dyn::Class* c = [] {
    // Entries come from ListDict only; without an allocator of its own the class would inherit the
    // tuple's and make plain tuples posing as entries.
    auto* k =
        dyn::Class::builtin("ListDictEntry", kModule, {dyn::Tuple::class_object()}, []() -> dyn::ObjRef {
          throw dyn::TypeError("cannot create '" + std::string(kModule) + ".ListDictEntry' instances");
        });
    k->set_member("path", Value(dyn::Property::make(
                              [](const Value& self) { return dyn::self_as<ListDictEntry>(self)->path(); })));
    k->set_member("value", Value(dyn::Property::make([](const Value& self) {
                    return dyn::self_as<ListDictEntry>(self)->value();
                  })));
    return k;
  }();
  return c;
}

Value ListDictEntry::copy_deep(dyn::CopyMemo& memo) {
  Value path = dyn::deepcopy(this->path(), memo);
  Value value = dyn::deepcopy(this->value(), memo);
  if (path.is(this->path()) && value.is(this->value())) return self();
  auto copy = std::make_shared<ListDictEntry>(std::move(path), std::move(value));
  memo.remember(this, Value(copy));
  return Value(copy);
}

// --- ListDict -----------------------------------------------------------------------------------

dyn::Class* ListDict::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("ListDict", kModule, {dyn::Object::class_object()},
                                  [] { return std::make_shared<ListDict>(); });
    k->def("__init__", {{"self"}, {"nested", Value()}}, [](dyn::Args& a) {
      dyn::self_as<ListDict>(a[0])->init(a[1]);
      return Value();
    });
    k->def("append", {{"self"}, {"entry"}}, [](dyn::Args& a) {
      dyn::self_as<ListDict>(a[0])->append_item(a[1]);
      return Value();
    });
    k->def("reconstruct", {{"self"}},
           [](dyn::Args& a) { return dyn::self_as<ListDict>(a[0])->reconstruct(); });
    k->def("__getitem__", {{"self"}, {"index"}},
           [](dyn::Args& a) { return dyn::self_as<ListDict>(a[0])->getitem(a[1]); });
    k->def("__len__", {{"self"}}, [](dyn::Args& a) { return Value(dyn::self_as<ListDict>(a[0])->size()); });
    k->def("__iter__", {{"self"}}, [](dyn::Args& a) {
      dyn::self_as<ListDict>(a[0]);
      // Reads the list as it stands at each step, as the language's list iteration does.
      return Value(dyn::Iterator::from([list = a[0].ref<ListDict>(), i = std::size_t{0}]() mutable {
        return i < list->size() ? std::optional<Value>(list->entries_[i++]) : std::nullopt;
      }));
    });
    return k;
  }();
  return c;
}

dyn::Ref<ListDict> ListDict::from(const Value& nested) {
  auto list = make();
  list->init(nested);
  return list;
}

void flatten(const Value& nested, FlattenVisitor& visitor) {
  if (nested.is_none()) return;
  if (!nested.as<dyn::Dict>())
    throw dyn::TypeError("ListDict() argument must be a dict, not '" + dyn::type_name(nested) + "'");
  if (auto* d = nested.as<dyn::Dict>(); d->size() != 0) Walker(visitor).walk(*d);
}

void ListDict::init(const Value& nested) {
  entries_.clear();
  EntryMaker maker(entries_);
  flatten(nested, maker);
}

void ListDict::append(const Value& path, Value value) {
  Value tuple = path;
  if (auto* l = path.as<dyn::List>())
    tuple = Value(dyn::Tuple::make(l->items));
  else if (!path.as<dyn::Tuple>())
    throw dyn::TypeError("ListDict entry path must be a tuple, not '" + dyn::type_name(path) + "'");
  if (tuple.as<dyn::Tuple>()->size() == 0) throw dyn::ValueError("ListDict entry path must not be empty");
  entries_.push_back(std::make_shared<ListDictEntry>(std::move(tuple), std::move(value)));
}

void ListDict::append_item(const Value& item) {
  if (auto entry = item.ref<ListDictEntry>()) return append(std::move(entry));
  const std::vector<Value>* pair = nullptr;
  if (auto* t = item.as<dyn::Tuple>()) pair = &t->items();
  if (auto* l = item.as<dyn::List>()) pair = &l->items;
  if (!pair)
    throw dyn::TypeError("ListDict entry must be a (path, value) pair, not '" + dyn::type_name(item) + "'");
  if (pair->size() != 2)
    throw dyn::ValueError("ListDict entry must be a (path, value) pair, got " + std::to_string(pair->size()) +
                          " items");
  append((*pair)[0], (*pair)[1]);
}

const dyn::Ref<ListDictEntry>& ListDict::at(Int index) const {
  auto n = static_cast<Int>(entries_.size());
  Int i = index < 0 ? index + n : index;
  if (i < 0 || i >= n) throw dyn::IndexError("ListDict index out of range");
  return entries_[static_cast<std::size_t>(i)];
}

Value ListDict::getitem(const Value& index) const {
  if (!index.is_int() && !index.is_bool())
    throw dyn::TypeError("ListDict indices must be integers or slices, not " + dyn::type_name(index));
  return Value(at(index.as_int()));
}

dyn::Ref<ListDict> ListDict::slice(std::optional<Int> start, std::optional<Int> stop,
                                   std::optional<Int> step) const {
  auto out = make();
  for (std::size_t i : dyn::slice_positions(start, stop, step, entries_.size()))
    out->entries_.push_back(entries_[i]);
  return out;
}

Value ListDict::reconstruct() const {
  return Rebuilder().run(entries_);
}

void ListDict::repr_into(std::string& out) {
  out += '[';
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (i) out += ", ";
    entries_[i]->repr_into(out);
  }
  out += ']';
}

bool ListDict::equals(const Value& other) {
  auto* o = other.as<ListDict>();
  if (!o || o->entries_.size() != entries_.size()) return false;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const auto& a = entries_[i];
    const auto& b = o->entries_[i];
    if (a != b && !a->equals(Value(b))) return false;
  }
  return true;
}

std::size_t ListDict::hash_value() {
  throw dyn::TypeError("unhashable type: '" + cls()->name() + "'");
}

Value ListDict::copy_shallow() {
  auto copy = make();
  copy->set_class(cls_override());
  copy->entries_ = entries_;
  return Value(copy);
}

Value ListDict::copy_deep(dyn::CopyMemo& memo) {
  auto copy = make();
  copy->set_class(cls_override());
  memo.remember(this, Value(copy));
  copy->entries_.reserve(entries_.size());
  for (const auto& e : entries_) copy->entries_.push_back(dyn::deepcopy(Value(e), memo).ref<ListDictEntry>());
  return Value(copy);
}

void init_listdict_module(dyn::Module& m) {
  for (dyn::Class* c : {IndexMarker::class_object(), ListDictEntry::class_object(), ListDict::class_object()})
    m.set(c->name(), c->self());
}

}  // namespace tolvar::datastructures
