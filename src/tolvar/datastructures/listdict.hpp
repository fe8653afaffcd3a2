// A nested structure of dicts and lists as a flat list of entries, one per leaf, and back.
//
// Flattening walks a dict depth first, in dict insertion order and list order. Every value that
// is not a non-empty dict or a non-empty list is a leaf: texts, numbers, None, tuples, sets, other
// objects, and empty dicts and empty lists nested inside. Each leaf gives one entry, a pair
// (`path`, `value`): `path` is a tuple of the keys from the root down to the leaf, in which a list
// position stands as an `IndexMarker` holding the 0-based position.
//
// Entries are never changed once made; lists, filters and copies share them.
#pragma once

#include <optional>
#include <vector>

#include "dyn/containers.hpp"

namespace dyn {
class Module;
}

namespace tolvar::datastructures {

// A list position inside a path. Told from a key by its type: it equals another marker with the
// same index and never equals a plain integer. Shown as "IndexMarker(3)".
class IndexMarker : public dyn::Object {
  DYN_CLASS_DECL
 public:
  IndexMarker() = default;
  explicit IndexMarker(dyn::Int index) : index_(index) {}
  static dyn::Ref<IndexMarker> make(dyn::Int index) { return std::make_shared<IndexMarker>(index); }

  dyn::Int index() const { return index_; }
  // The initialiser of the language's `IndexMarker(index)`: TypeError unless `index` is an integer.
  void init(const dyn::Value& index);

  bool has_own_attrs() const override { return false; }
  void repr_into(std::string& out) override;
  bool equals(const dyn::Value& other) override;
  std::size_t hash_value() override;
  // Immutable: copies are the marker itself.
  dyn::Value copy_shallow() override { return self(); }
  dyn::Value copy_deep(dyn::CopyMemo&) override { return self(); }

 private:
  dyn::Int index_ = 0;
};

// One entry: a 2-tuple (path, value) that also names its two items `path` and `value`. Being a
// tuple, it unpacks, indexes and compares as the pair does (an entry equals the plain tuple with
// the same path and value) and is shown as that tuple. Entries are made by ListDict only.
class ListDictEntry : public dyn::Tuple {
  DYN_CLASS_DECL
 public:
  // `path` must be a tuple.
  ListDictEntry(dyn::Value path, dyn::Value value)
      : dyn::Tuple(std::vector<dyn::Value>{std::move(path), std::move(value)}) {}

  const dyn::Value& path() const { return items()[0]; }
  const dyn::Tuple& path_tuple() const { return *items()[0].as<dyn::Tuple>(); }
  const dyn::Value& value() const { return items()[1]; }

  dyn::Value copy_deep(dyn::CopyMemo& memo) override;
};

class ListDict : public dyn::Object {
  DYN_CLASS_DECL
 public:
  using Entries = std::vector<dyn::Ref<ListDictEntry>>;

  ListDict() = default;
  static dyn::Ref<ListDict> make() { return std::make_shared<ListDict>(); }
  // The entries of `nested`, a dict (None gives an empty list). TypeError for any other value;
  // ValueError for a structure that contains itself.
  static dyn::Ref<ListDict> from(const dyn::Value& nested);

  // Replaces the entries with those of `nested` (the initialiser of the language's `ListDict(nested)`).
  void init(const dyn::Value& nested);

  const Entries& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }

  // Adds the entry object itself at the end.
  void append(dyn::Ref<ListDictEntry> entry) { entries_.push_back(std::move(entry)); }
  // Adds a new entry. `path` is a tuple or a list (kept as a tuple) and must not be empty.
  void append(const dyn::Value& path, dyn::Value value);
  // Adds an entry given as an entry object (kept as it is) or as a (path, value) pair.
  void append_item(const dyn::Value& item);

  // The entry at a position; negative positions count from the end. IndexError when out of range.
  const dyn::Ref<ListDictEntry>& at(dyn::Int index) const;
  // Item access by a value: an integer position as `at` does; TypeError for any other key.
  dyn::Value getitem(const dyn::Value& index) const;
  // The entries from `start` to `stop` by `step`, as the language slices a list (bounds clamped,
  // negative ones from the end, a negative step walks backwards), in a new ListDict sharing the
  // entries. ValueError for a zero step.
  dyn::Ref<ListDict> slice(std::optional<dyn::Int> start, std::optional<dyn::Int> stop,
                           std::optional<dyn::Int> step = std::nullopt) const;

  // A new nested structure built from the entries; the list is not changed. The root is a dict
  // (a list when the first entry's path starts with a marker); an empty list gives an empty dict.
  // Following an entry's path leads to its value. Every list holds the elements that some entry
  // reaches, in the order of their first appearance: entries whose markers carry the same index
  // under the same parent share one element, so a whole flattened list rebuilds the original and
  // a single entry rebuilds lists of exactly one element. The value of a later entry at the same
  // path replaces the earlier one. Leaf values are placed as they are, except that empty dicts and
  // lists are placed as new ones, so the result never aliases containers of the entries. TypeError
  // when a path goes through a leaf or uses a key where an earlier path placed a list (or a marker
  // where it placed a dict).
  dyn::Value reconstruct() const;

  bool has_own_attrs() const override { return false; }
  // The entries as a list of pairs: "[(('a', IndexMarker(0)), 1)]".
  void repr_into(std::string& out) override;
  bool truthy() override { return !entries_.empty(); }
  // Equal to another ListDict holding equal entries in the same order.
  bool equals(const dyn::Value& other) override;
  std::size_t hash_value() override;  // unhashable, as a list is
  dyn::Value copy_shallow() override;
  dyn::Value copy_deep(dyn::CopyMemo& memo) override;

 private:
  Entries entries_;
};

// The walk that flattening makes, for callers that keep what it finds in a form of their own. Keys
// come root first: `enter(key)` before the branch or leaf under a key (a list position as an
// IndexMarker, one object per position of each list), `leaf(value)` at each leaf, `leave()` after.
class FlattenVisitor {
 public:
  virtual ~FlattenVisitor() = default;
  virtual void enter(const dyn::Value& key) = 0;
  virtual void leaf(const dyn::Value& value) = 0;
  virtual void leave() = 0;
};

// Walks `nested` as ListDict(nested) flattens it, with the same errors: None walks nothing, a
// value other than a dict raises TypeError, and nesting deeper than 1000 levels RecursionError.
void flatten(const dyn::Value& nested, FlattenVisitor& visitor);

// Fills the module `tolvar.datastructures.listdict`.
void init_listdict_module(dyn::Module& m);

}  // namespace tolvar::datastructures
