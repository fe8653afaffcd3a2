// Predicates that compare collections as sets of items, ignoring order, nesting and duplicates:
// equality of two iterables or lists, equality of two dictionaries (keys and values), and
// inclusion of one iterable's items in another's.
//
// Every item set is a snapshot taken at construction from the argument's flattened items (see
// Flatten); later changes to the arguments do not reach the tests. Items must be hashable. The
// dumps list a set's items in the set's own order (insertion order here); nothing may rely on it.
#pragma once

#include "dyn/containers.hpp"
#include "zavik/truthkit/_truthkit.hpp"

namespace zavik::truthkit {

// Equality of two iterables as sets of items.
class IterableEqualPredicate : public Predicate {
  DYN_CLASS_DECL
 public:
  static dyn::Ref<IterableEqualPredicate> make(dyn::Value actual_iterable, dyn::Value expected_iterable);
  // An argument that does not offer iteration raises ValueError "actual_iterable is not an
  // iterable" (the actual one is examined first) or "expected_iterable is not an iterable".
  void init(dyn::Value actual_iterable, dyn::Value expected_iterable);

  dyn::Value test() override;
  // "{Class} (\n(test if actual [...] \n== expected [...])" and the outcome: ", \nNotTestedYet",
  // ", \nAreEqual", or ", \nAreNotEqual : (\n" with the items found on one side only, what the
  // hook adds, and ")"; then ")".
  std::string dump() override;
  // Appends pieces of text to the dump of a false result; `printComma` says an item line stands
  // before, so the pieces must start with ", \n". The base appends nothing.
  virtual void dump_additional_data_on_test_failure(dyn::List& dumpList, bool printComma);

  const dyn::Value& actual_iterable() const { return actual_; }
  const dyn::Value& expected_iterable() const { return expected_; }
  const dyn::Ref<dyn::Set>& actual_set() const { return actual_set_; }
  const dyn::Ref<dyn::Set>& expected_set() const { return expected_set_; }
  // The stored set of the items on both sides (not a copy).
  const dyn::Ref<dyn::Set>& items_in_both_sets() const { return intersect_; }
  // New sets of the items on one side only.
  dyn::Ref<dyn::Set> items_only_in_actual_set() const;
  dyn::Ref<dyn::Set> items_only_in_expected_set() const;

 private:
  void run_hook(dyn::List& dumpList, bool printComma);

  dyn::Value actual_, expected_;
  dyn::Ref<dyn::Set> actual_set_ = dyn::Set::make(), expected_set_ = dyn::Set::make(),
                     intersect_ = dyn::Set::make();
};

// List equality ignoring order and duplicates: the same comparison as its base, offered for lists.
class ListEqualPredicate : public IterableEqualPredicate {
  DYN_CLASS_DECL
 public:
  static dyn::Ref<ListEqualPredicate> make(dyn::Value actual_list, dyn::Value expected_list);
};

// Dictionary equality: the same keys, and equal values under every key. The keys whose values
// differ are found once, at construction; the dump reads the values when it is made.
class DictEqualPredicate : public IterableEqualPredicate {
  DYN_CLASS_DECL
 public:
  static dyn::Ref<DictEqualPredicate> make(dyn::Value actual_dict, dyn::Value expected_dict);
  // An argument that is no dict raises ValueError "actual_dict is not a dictionary" or
  // "expected_dict is not a dictionary".
  void init(dyn::Value actual_dict, dyn::Value expected_dict);

  // The keys on both sides whose values differ now (the values are read at the call).
  dyn::Ref<dyn::Set> keys_with_changed_values() const;
  dyn::Value test() override;
  // "UnexpectedValue (Item {key} has value {actual} (expected {expected}), \n...)".
  void dump_additional_data_on_test_failure(dyn::List& dumpList, bool printComma) override;

  const dyn::Ref<dyn::Set>& changedKeys() const { return changed_keys_; }

 private:
  dyn::Ref<dyn::Set> changed_keys_ = dyn::Set::make();
};

// Inclusion between the items of two iterables; the subset and superset predicates differ only in
// the direction and the words of their messages.
class InclusionPredicate : public Predicate {
 public:
  // An argument that does not offer iteration raises ValueError "first_iterable is not an
  // iterable", or the same with the second argument's name.
  void init(const dyn::Value& first_iterable, const dyn::Value& second_iterable);
  // "{Class} ((test if [...] is a subset of [...])" and ", \nNotTestedYet", ", \nIsSubset" or
  // ", \nIsNotSubset" (superset alike), then ")".
  std::string dump() override;

  const dyn::Ref<dyn::Set>& first_set() const { return first_set_; }
  const dyn::Ref<dyn::Set>& second_set() const { return second_set_; }

 protected:
  struct Words {
    const char* second_argument;  // "is_subset_of_iterable"
    const char* relation;         // "subset"
    const char* holds;            // "IsSubset"
    const char* fails;            // "IsNotSubset"
  };
  virtual const Words& words() const = 0;

  dyn::Ref<dyn::Set> first_set_ = dyn::Set::make(), second_set_ = dyn::Set::make();
};

// Whether every item of the first iterable is an item of the second.
class IsSubsetPredicate : public InclusionPredicate {
  DYN_CLASS_DECL
 public:
  static dyn::Ref<IsSubsetPredicate> make(const dyn::Value& first_iterable,
                                          const dyn::Value& is_subset_of_iterable);
  dyn::Value test() override;

 protected:
  const Words& words() const override;
};

// Whether every item of the second iterable is an item of the first.
class IsSupersetPredicate : public InclusionPredicate {
  DYN_CLASS_DECL
 public:
  static dyn::Ref<IsSupersetPredicate> make(const dyn::Value& first_iterable,
                                            const dyn::Value& is_superset_of_iterable);
  dyn::Value test() override;

 protected:
  const Words& words() const override;
};

}  // namespace zavik::truthkit
