// The structure diff: compares two dictionaries, lists, tuples, configuration trees (`Config`) or
// object-model objects (features, sub-attribute objects and dictionaries, `Base` objects) level by
// level and describes the difference as signed, indented text lines.
//
//   auto d = Diff::make(old_snapshot, new_snapshot);
//   d->findDiff();
//   std::string text = dyn::str(dyn::Value(d));   // "+f: 7\n-b: 7"
//
// Direction: the second object is the newer side. Keys only in it are added ("+"), keys only in the
// first are removed ("-"), and a changed value shows as the old value removed and the new one added.
// Differences below a key present on both sides are grouped under that key's path.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dyn/containers.hpp"

namespace dyn {
class Module;
}

namespace zavik::utils {

// --- Items ------------------------------------------------------------------------------------

// One entry of a difference: a key (`item`) with its `value`, at the level named by `path` (the keys
// from the top down to that level, one per line; empty at the top). `config` drops the colons so
// that a configuration difference reads as configuration text.
class BaseItem : public dyn::Object {
  DYN_CLASS_DECL
 public:
  BaseItem() = default;

  dyn::Value value;
  std::string path;
  dyn::Value item;
  bool config = false;
  // The exclusion list of the comparison that made the item (a new empty list when none was given).
  dyn::Value exclude;
  // " ", "+" or "-"; set by the derived classes.
  std::string sign;

  // The signed listing: the path lines, then "{sign}{indent}{item}: {value}" with nested values
  // expanded below it.
  void str_into(std::string& out) override;
  // The same listing without the sign column and without colons.
  std::string diff_string() const;

 protected:
  void init(dyn::Value value, std::string path, dyn::Value item, bool config, const dyn::Value& exclude);
};

class UnchangedItem : public BaseItem {
  DYN_CLASS_DECL
 public:
  UnchangedItem() { sign = " "; }
  UnchangedItem(dyn::Value value, std::string path, dyn::Value item, bool config,
                const dyn::Value& exclude = dyn::None);
};

class AddedItem : public BaseItem {
  DYN_CLASS_DECL
 public:
  AddedItem() { sign = "+"; }
  AddedItem(dyn::Value value, std::string path, dyn::Value item, bool config,
            const dyn::Value& exclude = dyn::None);
};

class RemovedItem : public BaseItem {
  DYN_CLASS_DECL
 public:
  RemovedItem() { sign = "-"; }
  RemovedItem(dyn::Value value, std::string path, dyn::Value item, bool config,
              const dyn::Value& exclude = dyn::None);
};

// A group of items printed under one shared path: the two halves of a changed entry, or the items
// of a nested level. Its path is derived from the children when it is made; its item is always "".
class ModifiedItem : public dyn::Object {
  DYN_CLASS_DECL
 public:
  ModifiedItem() = default;
  // `items` is kept as given (the same list object); it must be a list.
  explicit ModifiedItem(dyn::Value items, const dyn::Value& exclude = dyn::None, bool config = false,
                        bool keep_order = false);

  dyn::Value items;
  dyn::Value exclude;
  bool config = false;
  // Children in the order of `items` rather than sorted by the text of their items.
  bool keep_order = false;
  std::string path;

  // The header lines of the path (blank sign), then each child's listing less those lines.
  void str_into(std::string& out) override;

 private:
  void init(dyn::Value items, const dyn::Value& exclude, bool config, bool keep_order);
};

// The text of a value below its key: dictionary entries (ordered by their keys' representations)
// and list or tuple positions ("index[k]") one per line, each line starting with a line break,
// `sign` and `indent` blanks, nested values one blank deeper; any other value as its text form.
std::string expand(const dyn::Value& d, std::size_t indent, std::string_view sign = "", bool colon = true);

// --- Lists ------------------------------------------------------------------------------------

// The items of one compared level, in the order they were found.
class DiffList : public dyn::List {
  DYN_CLASS_DECL
 public:
  using dyn::List::List;
  static dyn::Ref<DiffList> make(std::vector<dyn::Value> items = {});

  // The listings of the items, one after the other, joined by line breaks.
  void str_into(std::string& out) override;
  // The unsigned listings of the entries of this level with the sign `diff_type` ("+" or "-";
  // ValueError otherwise). Groups never show here.
  std::string diff_string(std::string_view diff_type) const;
};

// The exclusions of a diff: plain keys (texts), compiled patterns and callables.
class ExcludeList : public dyn::List {
  DYN_CLASS_DECL
 public:
  using dyn::List::List;
  static dyn::Ref<ExcludeList> make(std::vector<dyn::Value> items = {});

  // Whether `key` is excluded: a pattern matching the start of the key's text (list positions as
  // their digits), else an entry equal to the key. Callables take no part here.
  bool excludes(const dyn::Value& key) const;
};

// --- The diff ---------------------------------------------------------------------------------

class Diff : public dyn::Object {
  DYN_CLASS_DECL
 public:
  Diff() = default;
  // Checks and stores the two objects (`obj1` must be an instance of the class of `obj2`: TypeError
  // otherwise), the mode ("add", "remove", "modified" or none: ValueError otherwise) and the
  // exclusions: one entry or a list of entries, each a callable, a pattern text starting with "("
  // (ValueError when it does not compile) or a plain key text (AttributeError for anything else).
  static dyn::Ref<Diff> make(dyn::Value obj1, dyn::Value obj2, const dyn::Value& mode = dyn::None,
                             const dyn::Value& exclude = dyn::None, dyn::Value verbose = false);

  // The accepted modes: ['add', 'remove', 'modified', None].
  static dyn::Value allowed_mode();

  std::string mode;  // "" keeps every kind of difference
  dyn::Value obj1, obj2;
  dyn::Value verbose;
  bool config = false;  // obj1 is a configuration tree
  dyn::Ref<ExcludeList> exclude;
  dyn::Ref<dyn::List> _callables;

  // Compares the two objects afresh and keeps the result in `diffs`; a failure keeps the earlier one.
  void findDiff();
  // The result of the last findDiff; AttributeError before the first.
  const dyn::Ref<DiffList>& diffs() const;
  bool has_diffs() const { return diffs_ != nullptr; }
  // "" before findDiff, whatever `diff_type`; then `diffs().diff_string(diff_type)`.
  std::string diff_string(std::string_view diff_type) const;
  // The text of `diffs`; AttributeError before findDiff.
  void str_into(std::string& out) override;

  // --- The walk -------------------------------------------------------------------------------
  // One level: keys only in `newer` (added), only in `older` (removed), then common keys, each
  // group in the keys' ascending order. Values walked further make nested groups.
  dyn::Ref<DiffList> _findDiff_obj(const dyn::Value& newer, const dyn::Value& older,
                                   const std::string& path = "", bool iterable_parent = false);
  // The keys of an object: dictionary keys, attribute names as stored, the keys of a configuration
  // tree, or list positions. TypeError "Type {t} is not supported" for anything else.
  std::vector<dyn::Value> _get_keys(const dyn::Value& obj) const;
  dyn::Value _get_attr(const dyn::Value& obj, const dyn::Value& name) const;
  // `path` extended by the line of `key`: its text, or "index[k]" for a list position below the top.
  std::string _get_path(const dyn::Value& obj, const std::string& path, const dyn::Value& key) const;
  // Whether two values are walked further rather than compared whole.
  bool _is_recursive(const dyn::Value& a, const dyn::Value& b) const;
  // The name shown for a stored attribute name: "_x" is shown as "x" when the class at the top of
  // the object's parent chain has an attribute "x". Only the attributes of feature, sub-attribute
  // and base objects are converted; dictionary keys and list positions are shown as they are.
  dyn::Value _convert(const dyn::Value& obj, const dyn::Value& var) const;
  // The class of the object at the top of the chain of `parent` attributes.
  static dyn::Class* _find_parent_class(const dyn::Value& obj);

 private:
  void init(dyn::Value obj1, dyn::Value obj2, const dyn::Value& mode, const dyn::Value& exclude,
            dyn::Value verbose);
  void add_exclusions(const dyn::Value& exclude);
  bool skipped(const dyn::Value& key, const std::string& path) const;
  bool keeps(std::string_view kind) const;

  struct Level;
  struct Keys;
  void report_only(Level& level, const dyn::Value& obj, const std::vector<dyn::Value>& keys, bool ordered,
                   bool added);
  void compare_common(Level& level, const Keys& keys);

  dyn::Ref<DiffList> diffs_;
};

// Registers the module `zavik.utils.diff` (the classes above and `expand`) in the module catalog.
void register_diff_module();

}  // namespace zavik::utils
