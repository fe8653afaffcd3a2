// Queries over a nested dictionary (module zavik.utils.nestfind).
//
// A Nestfind holds a dictionary flattened into entries, one per leaf: the path of keys from the
// root down to the leaf (a list position shows as an IndexMarker) and the leaf's value. The path
// followed by the value is the entry's full path, so a leaf value counts as much as any key on the
// way to it. Filters keep the entries whose full path holds something and return a new Nestfind
// sharing those entries; extraction reads values out; `reconstruct` rebuilds the narrowed dict.
//
//   auto found = Nestfind::make(learned)->contains_key_value("oper_status", "down");
//   Value names = found->get_values("interfaces");            // ['eth1', ...]
//   Value same = Nestfind::str_to_nestfind_query(
//       learned, "contains_key_value('oper_status', 'down').get_values('interfaces')");
//
// Matching modes: literal compares elements with the value by equality (type-sensitive: the text
// '1' is not the integer 1); pattern mode fully matches the value, taken as a regular expression,
// against each element's text form (str(), with a list position shown as "IndexMarker(3)").
//
// How entries are held. A learned table holds hundreds of thousands of leaves whose paths share
// most of their keys, so the dictionary is flattened once into a tree of path nodes (one per
// distinct path prefix, each holding its last key) and a list of leaves (a node and a value),
// shared by every Nestfind filtered from it; a Nestfind is a selection of those leaves. Tests on
// keys are made once per node rather than once per leaf and key, and filtering copies nothing but
// leaf numbers. The entry objects (`ListDictEntry`) are made on first request and then kept, so a
// filter's result holds the very entry objects of its receiver. `paths()` makes the entry list on
// first request; from then on that list is what the Nestfind holds, even when a caller changes it.
//
// Errors: the query's own checks raise dyn::Exception (the general kind) with one message; the key,
// index, type and value errors of lookups and conversions pass as they are. Finding nothing is not
// an error: filters return an empty Nestfind, get_values an empty list. A Nestfind is never changed
// by an operation, and may be read and filtered from several threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dyn/object.hpp"
#include "tolvar/datastructures/listdict.hpp"

namespace zavik::utils {

namespace nestfind_detail {
struct Store;
}

class Nestfind : public dyn::Object {
  DYN_CLASS_DECL
 public:
  Nestfind();
  ~Nestfind() override;
  // The entries of `var`: none, or any false value, gives none; a dict gives one per leaf (as
  // ListDict flattens it); anything else fails with ListDict's TypeError.
  static dyn::Ref<Nestfind> make(const dyn::Value& var = dyn::None);
  // The initialiser of the language's `Nestfind(var=None)`.
  void init(const dyn::Value& var);

  // The dictionary given, the very object, when it was not empty; else a new empty dict (also for
  // every filter's result).
  const dyn::Value& var() const { return var_; }
  // The entry list (see the top of this file).
  dyn::Ref<tolvar::datastructures::ListDict> paths();
  // The number of entries.
  std::size_t count() const;
  // The entry at a position (negative ones count from the end); IndexError past either end.
  dyn::Value entry(dyn::Int index) const;
  // The entries in order.
  std::vector<dyn::Value> entries() const;
  // The entries from `start` to `stop` by `step`, as a list slices, in a new ListDict.
  dyn::Ref<tolvar::datastructures::ListDict> slice(std::optional<dyn::Int> start,
                                                   std::optional<dyn::Int> stop,
                                                   std::optional<dyn::Int> step = std::nullopt) const;
  // A new nested dict rebuilt from the entries (ListDict.reconstruct).
  dyn::Value reconstruct() const;

  // --- Containment ------------------------------------------------------------------------------
  // The entries in whose full path some element matches `value` (with `_contains` false, those in
  // which none does). Pattern mode needs a text (or compiled pattern): TypeError otherwise, and the
  // facility's error for a pattern that does not compile; neither is raised without entries.
  dyn::Ref<Nestfind> contains(const dyn::Value& value, bool regex = false, bool _contains = true) const;
  dyn::Ref<Nestfind> not_contains(const dyn::Value& value, bool regex = false) const;
  // The test of one entry (`item`, an entry or a (path, value) pair); note the default of `_contains`.
  static bool _contains(const dyn::Value& value, const dyn::Value& item, bool _contains = false,
                        bool regex = false);
  // Pattern mode over one full path: whether an element matches, agreeing with `_contains`.
  static bool _item_in_full_path_regex(const dyn::Value& value, std::span<const dyn::Value> full_path,
                                       bool _contains);

  // --- Key-value --------------------------------------------------------------------------------
  // The entries in whose full path an element matching `key` is directly followed by one matching
  // `value` (with `_contains` false, the others), where an element also matches when it equals one
  // that matches. The value's pattern is compiled only once the key has matched somewhere.
  dyn::Ref<Nestfind> contains_key_value(const dyn::Value& key, const dyn::Value& value,
                                        bool key_regex = false, bool value_regex = false,
                                        bool _contains = true) const;
  dyn::Ref<Nestfind> not_contains_key_value(const dyn::Value& key, const dyn::Value& value,
                                            bool key_regex = false, bool value_regex = false) const;
  // The positions of the elements of `full_path` that match `value`, each widened to every position
  // holding an element equal to it (so a position may come more than once).
  static std::vector<std::size_t> _item_matched_full_path(const dyn::Value& value,
                                                          std::span<const dyn::Value> full_path, bool _regex);
  // The distinct positions holding `value` itself or an element equal to it, in ascending order.
  static std::vector<std::size_t> _index_collector(const dyn::Value& value,
                                                   std::span<const dyn::Value> full_path);
  // Whether some key position k has k + 1 among the positions matching `value`, agreeing with
  // `_contains`.
  static bool _contains_key_value(const dyn::Value& value, std::span<const dyn::Value> full_path,
                                  std::span<const dyn::Int> key_indices, bool value_regex, bool _contains);

  // --- Numeric comparison -----------------------------------------------------------------------
  // The entries whose item under `key` (as _find_item_value finds it), read as an integer, compares
  // true with `value` by `op` (">", "<", ">=", "<=", "==", "!="). Errors: "{value} must be of type
  // int" before any entry; for an item that is no integer numeral the debug line "{item} is not of
  // type int" on the root logger, then "{item} must be of type int"; "Operator {op} is not
  // supported" at the first entry that gets that far. Entries without the key are left out.
  dyn::Ref<Nestfind> value_operator(const dyn::Value& key, const dyn::Value& op,
                                    const dyn::Value& value) const;
  static bool _evaluate_operator(const dyn::Value& value_left, const dyn::Value& value_right,
                                 const dyn::Value& op);

  // --- Extraction -------------------------------------------------------------------------------
  // What lies directly under `key` wherever it occurs, in entry order: the keys of a dict (once per
  // place), a leaf, the elements of a list of leaves, the elements of a list of containers (whole,
  // once). `key` "[n]" names depth n instead. `index` picks one value (a number, "[1]"; a list
  // when out of range) or a slice ("[1:3]", "::-1").
  dyn::Value get_values(const dyn::Value& key, const dyn::Value& index = dyn::None) const;
  // The object that a bracketed key path ("a[b][0]") reaches in a fresh rebuild. A missing key
  // raises KeyError "'{k} does not exists in the dictionary".
  dyn::Value raw(const dyn::Value& key) const;
  // What lies directly under `key` on one entry's path (the next key, the entry's element of a
  // list, or the leaf); ValueError when the path does not hold `key`.
  static dyn::Value _find_item_value(const dyn::Value& item, const dyn::Value& key);

  // --- Textual query chains ---------------------------------------------------------------------
  // A chain is calls written one after the other, "contains('x').get_values('y')", or separated by
  // ";". Arguments are literals only (see dyn/literal.hpp); nothing in a chain is ever evaluated,
  // and only the operations of `operation_names()` can be called.
  //
  // The calls of a chain, cut at each ";" and at each "." that has ")" before it and a letter after
  // it (quotes are not looked at); pieces are not trimmed.
  static std::vector<std::string> _splitted_query_list(std::string_view query);
  // Whether every call of the chain is a name of `operation_names()`, "(", at least one character
  // and ")". Arguments are not read. Never raises.
  static bool query_validator(std::string_view query);
  // Runs the chain on a Nestfind of `output`: the dict rebuilt from the last result when that is a
  // Nestfind, else the last result itself. A call after one that returned no Nestfind fails with
  // "The output of the previous function does not provide the appropriate input for the next
  // function ==> {previous call}".
  static dyn::Value str_to_nestfind_query(const dyn::Value& output, std::string_view query);
  // The operations a chain may name.
  static const std::vector<std::string_view>& operation_names();

  // --- The language's protocol ----------------------------------------------------------------
  bool has_own_attrs() const override { return false; }
  // "Nestfind(paths=[(('a', 'b'), 1)])"
  void repr_into(std::string& out) override;
  bool truthy() override { return count() != 0; }
  // Equal entry lists. An object without `paths` raises AttributeError rather than being unequal.
  bool equals(const dyn::Value& other) override;
  std::size_t hash_value() override;  // unhashable: it defines equality
  dyn::Value copy_shallow() override;
  dyn::Value copy_deep(dyn::CopyMemo& memo) override;

  // The store and the leaves selected from it: the Nestfind's own, or those of `paths` once it
  // has been handed out.
  struct View {
    std::shared_ptr<const nestfind_detail::Store> store;
    std::shared_ptr<const std::vector<std::uint32_t>> leaves;
  };

 private:
  View view() const;
  static dyn::Ref<Nestfind> of(View v);

  View own_;
  dyn::Value var_;
  mutable std::mutex paths_mutex_;
  dyn::Ref<tolvar::datastructures::ListDict> paths_;
};

// Registers the module `zavik.utils.nestfind` (the class `Nestfind`, and `log`, the root logger).
void register_nestfind_module();

}  // namespace zavik::utils
