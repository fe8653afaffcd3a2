// The language's containers: list, tuple, dict and set, shared by reference. Dict and Set keep
// insertion order; assigning an existing key keeps its place. Freeing a container frees what it
// alone holds without one level of the C++ stack per level of nesting, so a value of any depth can
// be dropped.
#pragma once

#include <initializer_list>
#include <optional>
#include <span>
#include <vector>

#include "dyn/object.hpp"

namespace dyn {

class List : public Object {
  DYN_CLASS_DECL
 public:
  List() = default;
  explicit List(std::vector<Value> items) : items(std::move(items)) {}
  ~List() override;
  static Ref<List> make(std::vector<Value> items = {}) { return std::make_shared<List>(std::move(items)); }
  static Ref<List> of(std::initializer_list<Value> items) { return make(std::vector<Value>(items)); }

  std::vector<Value> items;

  std::size_t size() const { return items.size(); }
  // Index with the language's negative indexes; out of range raises IndexError "list index out of range".
  Value& at(Int index);
  void append(Value v) { items.push_back(std::move(v)); }

  bool has_own_attrs() const override { return false; }
  void repr_into(std::string& out) override;
  bool truthy() override { return !items.empty(); }
  bool equals(const Value& other) override;
  std::size_t hash_value() override;  // TypeError: unhashable type: 'list'
  bool less_than(const Value& other) override;
  Value copy_shallow() override;
  Value copy_deep(CopyMemo& memo) override;
};

class Tuple : public Object {
  DYN_CLASS_DECL
 public:
  Tuple() = default;
  explicit Tuple(std::vector<Value> items) : items_(std::move(items)) {}
  ~Tuple() override;
  static Ref<Tuple> make(std::vector<Value> items = {}) { return std::make_shared<Tuple>(std::move(items)); }
  static Ref<Tuple> of(std::initializer_list<Value> items) { return make(std::vector<Value>(items)); }

  const std::vector<Value>& items() const { return items_; }
  std::size_t size() const { return items_.size(); }
  const Value& at(Int index) const;  // IndexError "tuple index out of range"

  bool has_own_attrs() const override { return false; }
  void repr_into(std::string& out) override;
  bool truthy() override { return !items_.empty(); }
  bool equals(const Value& other) override;
  std::size_t hash_value() override;
  bool less_than(const Value& other) override;
  Value copy_deep(CopyMemo& memo) override;

 private:
  std::vector<Value> items_;
};

namespace detail {
// Insertion-ordered hash table of keys (and values): entries in order, holes where deleted,
// an open-addressing index into them. Compacts itself when holes pile up.
//
// Most dicts of parsed output hold one entry ({"entries": {1: ...}}), so the first entry lives
// inside the table itself and such a dict costs no allocation besides its own. Large buffers are
// mapped with a request for huge pages: a table of a million entries then touches a few hundred
// pages instead of tens of thousands.
class OrderedTable {
 public:
  // Hashes are kept to their low 63 bits, so that the all-ones hash can mark a deleted entry
  // without a flag of its own (an entry is then seven words, not eight).
  static constexpr std::size_t kHashBits = ~std::size_t(0) >> 1;
  static constexpr std::size_t kDeleted = ~std::size_t(0);
  struct Entry {
    Value key;
    Value value;
    std::size_t hash = kDeleted;
    bool live() const { return hash != kDeleted; }
  };

  OrderedTable() noexcept {}
  OrderedTable(const OrderedTable& other);
  OrderedTable& operator=(const OrderedTable& other);
  ~OrderedTable();
  // Lets an empty table keep its first `capacity` entries in space it does not own (behind its
  // dict, in the dict's own allocation); the space must outlive the table.
  void adopt(Entry* space, std::size_t capacity) noexcept;

  std::size_t size() const { return live_; }
  // Position of the entry with this key, or -1.
  std::ptrdiff_t find(const Value& key, std::size_t h) const;
  // Inserts or replaces; returns the entry's position.
  std::size_t put(Value&& key, std::size_t h, Value&& value);
  // Inserts when the key is absent (only then are `key` and `value` moved from); returns the
  // entry's position and whether it was inserted.
  std::pair<std::size_t, bool> insert(Value&& key, std::size_t h, Value&& value);
  void erase_at(std::size_t pos);
  void clear();
  void reserve(std::size_t n);

  // The entries in order, holes included.
  std::span<Entry> entries() { return {data(), count_}; }
  std::span<const Entry> entries() const { return {data(), count_}; }
  // Position of the first live entry at or after `pos` (entries().size() when none).
  std::size_t next_live(std::size_t pos) const {
    const Entry* e = data();
    while (pos < count_ && !e[pos].live()) ++pos;
    return pos;
  }

 private:
  void swap(OrderedTable& other) noexcept;
  bool inline_storage() const { return capacity_ <= 1; }
  Entry* data() { return inline_storage() ? &store_.one : store_.many; }
  const Entry* data() const { return inline_storage() ? &store_.one : store_.many; }
  // Builds the entry in place: a table is filled without moving its keys and values around.
  void append(Value&& key, Value&& value, std::size_t h);
  void grow_to(std::size_t capacity);
  void destroy_entries() noexcept;
  void release_index() noexcept;
  void rebuild(std::size_t min_capacity);
  // Up to this many entries a table has no index: lookups compare the entries' hashes in turn.
  static constexpr std::size_t kLinearLimit = 16;

  // The entry itself while the capacity is one, else a buffer of `capacity_` entries (the
  // table's own, or space behind its dict).
  union Storage {
    Storage() noexcept {}
    ~Storage() {}
    Entry one;
    Entry* many;
  } store_;
  std::uint64_t* index_ = nullptr;  // slots of entry positions and hash tags; null while linear
  std::uint32_t index_size_ = 0;
  std::uint32_t count_ = 0;  // entries constructed, holes included
  std::uint32_t capacity_ = 1;
  std::uint32_t live_ = 0;
  std::uint32_t used_slots_ = 0;
  bool owned_ = true;  // whether a heap buffer is this table's to release
};

// Space for a dict's first entries, in the dict's own allocation (see Dict::make(capacity)).
struct TableSpace {
  OrderedTable::Entry* entries;
  std::size_t capacity;
};
}  // namespace detail

// The language's dict. Item read, write, delete, membership, length, key iteration and the
// missing-key hook are virtual so subclasses behave as true dicts; the C++ helpers (`get`, `find`,
// `set`, `erase`) work on the table directly, as the language's dict methods do.
class Dict : public Object {
  DYN_CLASS_DECL
 public:
  Dict() = default;
  static Ref<Dict> make();
  // A dict made for `capacity` entries. Up to a few dozen live in the dict's own allocation (a
  // parser that knows the size of a record saves the allocation of its entries); it grows past them
  // as any dict does.
  static Ref<Dict> make(std::size_t capacity);
  // A record: a dict of these entries (keys by address, values moved from), made at its final size.
  static Ref<Dict> make(std::span<std::pair<const Value*, Value>> entries);
  explicit Dict(detail::TableSpace space) { table_.adopt(space.entries, space.capacity); }
  static Ref<Dict> of(std::initializer_list<std::pair<Value, Value>> items);

  // The language's d[key]: missing keys go to `missing`, which raises KeyError(key) by default.
  virtual Value getitem(const Value& key);
  virtual void setitem(const Value& key, Value value);
  virtual void delitem(const Value& key);  // KeyError when absent
  virtual bool contains(const Value& key);
  virtual std::size_t len() { return table_.size(); }
  virtual std::vector<Value> keys();
  virtual Value missing(const Value& key);

  // Direct table access (the language's dict.get, dict.pop, ...).
  const Value* find(const Value& key) const;
  Value* find(const Value& key);
  Value get(const Value& key, Value fallback = None) const;
  void set(Value key, Value value);
  // Adds the entry when the key is absent: the value under the key, and whether it was added (one
  // lookup where a find and a set would take two).
  std::pair<Value*, bool> insert(Value key, Value value);
  bool erase(const Value& key);
  std::optional<Value> pop(const Value& key);
  std::pair<Value, Value> popitem();  // the last entry; KeyError "'popitem(): dictionary is empty'"
  Value setdefault(const Value& key, Value fallback = None);
  void update(Dict& other);
  void clear() { table_.clear(); }
  std::size_t size() const { return table_.size(); }
  bool empty() const { return table_.size() == 0; }
  void reserve(std::size_t n) { table_.reserve(n); }
  // Shallow copy with the same class.
  Ref<Dict> copy() const;

  // Ordered iteration over the live entries: for (auto& [k, v] : dict.items()) ...
  class Iter {
   public:
    Iter(const detail::OrderedTable* t, std::size_t pos) : t_(t), pos_(t->next_live(pos)) {}
    std::pair<const Value&, Value&> operator*() const {
      auto& e = const_cast<detail::OrderedTable::Entry&>(t_->entries()[pos_]);
      return {e.key, e.value};
    }
    Iter& operator++() {
      pos_ = t_->next_live(pos_ + 1);
      return *this;
    }
    bool operator!=(const Iter& o) const { return pos_ != o.pos_; }

   private:
    const detail::OrderedTable* t_;
    std::size_t pos_;
  };
  struct Items {
    const detail::OrderedTable* t;
    Iter begin() const { return Iter(t, 0); }
    Iter end() const { return Iter(t, t->entries().size()); }
  };
  Items items() const { return Items{&table_}; }

  bool has_own_attrs() const override { return false; }
  void repr_into(std::string& out) override;
  bool truthy() override { return len() != 0; }
  bool equals(const Value& other) override;
  std::size_t hash_value() override;  // unhashable
  // Copies keep the class; a C++ subclass with state of its own overrides these.
  Value copy_shallow() override;
  Value copy_deep(CopyMemo& memo) override;

 private:
  detail::OrderedTable table_;
};

class Set : public Object {
  DYN_CLASS_DECL
 public:
  Set() = default;
  Set(std::initializer_list<Value> items);
  static Ref<Set> make() { return std::make_shared<Set>(); }
  static Ref<Set> of(std::initializer_list<Value> items) { return std::make_shared<Set>(items); }

  bool add(Value v);  // false when already present
  bool contains(const Value& v) const;
  bool discard(const Value& v);
  std::size_t size() const { return table_.size(); }
  std::vector<Value> values() const;

  bool has_own_attrs() const override { return false; }
  void repr_into(std::string& out) override;  // "{1, 2}" or "set()"
  bool truthy() override { return table_.size() != 0; }
  bool equals(const Value& other) override;
  std::size_t hash_value() override;  // unhashable
  Value copy_shallow() override;
  Value copy_deep(CopyMemo& memo) override;

 private:
  detail::OrderedTable table_;
};

// Convenience constructors of container values.
inline Value list(std::initializer_list<Value> items) {
  return List::of(items);
}
inline Value tuple(std::initializer_list<Value> items) {
  return Tuple::of(items);
}
inline Value dict(std::initializer_list<std::pair<Value, Value>> items) {
  return Dict::of(items);
}

// --- Generic container operations ------------------------------------------------------------

Value getitem(const Value& container, const Value& key);
void setitem(const Value& container, const Value& key, Value value);
void delitem(const Value& container, const Value& key);
// The language's `item in container`.
bool contains(const Value& container, const Value& item);
// The language's len(); TypeError "object of type 'int' has no len()".
std::size_t len(const Value& v);
// The positions that the slice [start:stop:step] selects from a sequence of `length` items, in
// the order it selects them, as the language computes them: missing bounds are the ends (walked
// from the far end with a negative step), negative bounds count from the end, bounds past the ends
// are clipped, and the step defaults to 1. ValueError "slice step cannot be zero".
std::vector<std::size_t> slice_positions(std::optional<Int> start, std::optional<Int> stop,
                                         std::optional<Int> step, std::size_t length);
// The items the language's iteration yields (dict keys, list and tuple items, set items, the
// characters of a text, the results of an iterator object).
std::vector<Value> iterate(const Value& v);
// The language's `a, b, ... = v` for `n` names: the items of `v`, which must be exactly `n`
// (ValueError "not enough values to unpack (expected 2, got 1)", "too many values to unpack
// (expected 2)").
std::vector<Value> unpack(const Value& v, std::size_t n);

// The language's mapping methods on any mapping: a dict's own table directly (as the language's
// dict methods read it), any other object through its methods of the same names.
// mapping.items(), each item unpacked into a (key, value) pair.
std::vector<std::pair<Value, Value>> mapping_items(const Value& mapping);
// mapping.get(key, fallback).
Value mapping_get(const Value& mapping, const Value& key, Value fallback = None);
// mapping.setdefault(key, fallback).
Value mapping_setdefault(const Value& mapping, const Value& key, Value fallback = None);

// Item reads of outside data, whose kind is not known. The two differ on a value of another kind:
// - dict_get: `value[key]` when `value` is a dict holding the key; the fallback when it lacks the
//   key or is no dict at all (None, a list, a text, any other object).
// - item_or: `container[key]` when `key in container`, else the fallback, on any container; a value
//   that has no membership test (None, a number) is the language's TypeError.
// Both read through the dict's own item operations, so a dict subclass answers as it does to
// `key in d` and `d[key]`.
Value dict_get(const Value& value, const Value& key, Value fallback = None);
Value item_or(const Value& container, const Value& key, Value fallback = None);

}  // namespace dyn
