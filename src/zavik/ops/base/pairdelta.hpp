// The pair delta: compares an old and a new state of one nested dictionary and lists every
// difference with the key path where it lies, as signed lines in the manner of a line-oriented
// text diff ("+" for what the new state holds, "-" for what the old one held).
//
//   auto delta = PairDelta::make(old_state, new_state);
//   delta->findDiff();
//   dyn::str(dyn::Value(delta));  // " +e: 4\n -a: 1\n +b['c']: 5\n -b['c']: 2"
//
// Only plain dictionaries (of exactly the dict class) are descended into; every other value,
// dictionary subclasses included, is compared whole by its own equality. A path is the key itself
// at the top level, and below it the text "{parent}['{key}']" (the quotes stand for keys of every
// kind: a['5'] for the number 5 below a).
//
// Order of the items: per level, the added keys, then the removed ones, then the common ones
// (each giving its nested block or one changed item), each group in the key order of the
// dictionary it comes from. `added`, `removed` and `modified` sort by path.
#pragma once

#include <optional>
#include <string>

#include "dyn/containers.hpp"

namespace dyn {
class Module;
}

namespace zavik::ops::base::pairdelta {

// One difference. The module makes only the three kinds below; the fields are filled once, by the
// constructors.
class DictDiffItem : public dyn::Object {
  DYN_CLASS_DECL
 public:
  DictDiffItem() = default;

  // Sets the key, the path given and the value.
  void init(dyn::Value value, dyn::Value path, dyn::Value item);

  // The entry's key; None for a changed entry.
  const dyn::Value& item() const { return item_; }
  // The path given to the constructor: the parent's path for an added or removed entry, the
  // entry's own for a changed one.
  const dyn::Value& given_path() const { return given_path_; }
  // The entry's value; AttributeError for a changed entry, which has `new_value` instead.
  const dyn::Value& value() const;
  // The item's own path; AttributeError for a bare item, whose kind never set one.
  const dyn::Value& path() const;

  // By path, with the values' own '<' (numbers numerically, texts by code points); TypeError for
  // paths of unrelated kinds. Equality stays identity.
  bool less_than(const dyn::Value& other) override;

 protected:
  // " {sign}{path}: {value}"
  void signed_line_into(std::string& out, char sign, const dyn::Value& value) const;
  // The path of an added or removed entry.
  void set_entry_path();

  dyn::Value item_, given_path_;
  std::optional<dyn::Value> value_, path_;
};

// An added or removed entry (CRTP: `Self` is the kind). Its path is the key itself below a false
// parent path (the root), else "{parent}['{key}']".
template <class Self, char Sign>
class DictDiffEntryItem : public DictDiffItem {
 public:
  static dyn::Ref<Self> make(dyn::Value value, dyn::Value path, dyn::Value item) {
    auto out = std::make_shared<Self>();
    out->init(std::move(value), std::move(path), std::move(item));
    return out;
  }
  void init(dyn::Value value, dyn::Value path, dyn::Value item) {
    DictDiffItem::init(std::move(value), std::move(path), std::move(item));
    set_entry_path();
  }
  // " {Sign}{path}: {value}"
  void str_into(std::string& out) override { signed_line_into(out, Sign, this->value()); }
};

// An entry only the new state has.
class DictDiffAddItem : public DictDiffEntryItem<DictDiffAddItem, '+'> {
  DYN_CLASS_DECL
};

// An entry only the old state has.
class DictDiffRemoveItem : public DictDiffEntryItem<DictDiffRemoveItem, '-'> {
  DYN_CLASS_DECL
};

// An entry both states have, with unequal values that are not both plain dictionaries. Its path
// is the one given, in full.
class DictDiffDiffItem : public DictDiffItem {
  DYN_CLASS_DECL
 public:
  DictDiffDiffItem() = default;
  static dyn::Ref<DictDiffDiffItem> make(dyn::Value old_value, dyn::Value value, dyn::Value path,
                                         dyn::Value item = dyn::None);
  void init(dyn::Value old_value, dyn::Value value, dyn::Value path, dyn::Value item);

  const dyn::Value& new_value() const { return new_value_; }
  const dyn::Value& old_value() const { return old_value_; }
  // " +{path}: {new_value}", a line feed, " -{path}: {old_value}"
  void str_into(std::string& out) override;

 private:
  dyn::Value new_value_, old_value_;
};

// The items of a comparison (a list), whose text is the items' texts joined by line feeds.
class DiffList : public dyn::List {
  DYN_CLASS_DECL
 public:
  using dyn::List::List;
  static dyn::Ref<DiffList> make(std::vector<dyn::Value> items = {});
  void str_into(std::string& out) override;
};

class PairDelta : public dyn::Object {
  DYN_CLASS_DECL
 public:
  PairDelta() = default;
  // Keeps the two states as they are (by reference): `d1` the old one, `d2` the new one.
  static dyn::Ref<PairDelta> make(dyn::Value d1, dyn::Value d2);
  void init(dyn::Value d1, dyn::Value d2);

  const dyn::Value& d1() const { return d1_; }
  const dyn::Value& d2() const { return d2_; }
  void set_d1(dyn::Value d1) { d1_ = std::move(d1); }
  void set_d2(dyn::Value d2) { d2_ = std::move(d2); }

  // Compares the states as they are now and keeps the items in `diffs`; `path` is put in front of
  // every path found (the empty text is the root). A comparison that fails keeps the earlier items.
  void findDiff(const dyn::Value& path = dyn::Value(""));
  // The items of the last comparison, in the order found; AttributeError before the first.
  const dyn::Ref<DiffList>& diffs() const;
  // New lists of the added, removed or changed items of `diffs`, stably sorted by path.
  dyn::Ref<DiffList> added() const;
  dyn::Ref<DiffList> removed() const;
  dyn::Ref<DiffList> modified() const;
  // The text of `diffs`; AttributeError before the first comparison.
  void str_into(std::string& out) override;

  // One comparison, from `newer` (note the order) and `older` down; `path` as for findDiff. The
  // two may be mappings of any kind with `keys()` and item lookup.
  dyn::Ref<DiffList> _findDiff(const dyn::Value& newer, const dyn::Value& older,
                               const dyn::Value& path = dyn::Value("")) const;

 private:
  template <class Item>
  dyn::Ref<DiffList> sorted_items_of() const;

  dyn::Value d1_, d2_;
  dyn::Ref<DiffList> diffs_;
};

}  // namespace zavik::ops::base::pairdelta

namespace zavik::ops::base {

// Fills the module `zavik.ops.base.pairdelta`.
void init_pairdelta_module(dyn::Module& m);

}  // namespace zavik::ops::base
