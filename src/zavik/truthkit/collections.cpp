/*
 * Reduces both arguments to flat sets of items at construction and answers the tests from those
 * sets. The equality predicates keep the two sets and their intersection, from which dump works
 * out what is missing on either side; the dictionary variant adds the shared keys whose values
 * differ and reports them through a hook in the base's dump. The subset and superset predicates
 * share init and dump, and differ in the direction of the test and in their words. Init has to run
 * before a test or dump means anything, since a bare object holds empty sets.
 */
#include "zavik/truthkit/collections.hpp"

#include "dyn/text.hpp"
#include "zavik/truthkit/detail.hpp"

namespace zavik::truthkit {

using dyn::Args;
using dyn::Ref;
using dyn::Set;
using dyn::Value;

namespace {

// Gives a ValueError naming the argument, ahead of the TypeError that Flatten would raise on its
// first item. A text passes, and is then read as its characters.
void require_iterable(const Value& v, const char* name) {
  if (!offers_iteration(v)) throw dyn::ValueError(std::string(name) + " is not an iterable");
}

// Nesting and duplicates disappear here: [1, [2, (1, 3)]] becomes the set 1, 2, 3. A text inside
// the series stays whole, so "ab" gives a and b but ["ab"] gives one item. A dict contributes its
// keys.
Ref<Set> item_set(const Value& iterable) {
  auto set = Set::make();
  Flatten walk(iterable);
  while (auto item = walk.next()) set->add(std::move(*item));
  return set;
}

// The items of `from` that `other` holds (`keep` true) or lacks (false), in `from`'s order.
Ref<Set> filtered(const Set& from, const Set& other, bool keep) {
  auto out = Set::make();
  for (const Value& item : from.values())
    if (other.contains(item) == keep) out->add(item);
  return out;
}

// Stops at the first missing item. An empty `part` is a subset of any set, the empty one included.
bool is_subset(const Set& part, const Set& whole) {
  for (const Value& item : part.values())
    if (!whole.contains(item)) return false;
  return true;
}

// Written as a list, so an empty set reads "[]".
std::string set_text(const Set& set) {
  return detail::list_text(set.values());
}

}  // namespace

// --- Equality of iterables and lists --------------------------------------------------------------

Ref<IterableEqualPredicate> IterableEqualPredicate::make(Value actual_iterable, Value expected_iterable) {
  return detail::made<IterableEqualPredicate>(std::move(actual_iterable), std::move(expected_iterable));
}

void IterableEqualPredicate::init(Value actual_iterable, Value expected_iterable) {
  actual_ = std::move(actual_iterable);
  expected_ = std::move(expected_iterable);
  // The checks use the members because the parameters have been moved from. Both arguments are
  // checked before either is walked, so a rejected one leaves the item sets untouched.
  require_iterable(actual_, "actual_iterable");
  require_iterable(expected_, "expected_iterable");
  actual_set_ = item_set(actual_);
  expected_set_ = item_set(expected_);
  // Filtering the actual set makes the intersection follow that set's order. It is computed once
  // and serves both one-sided differences.
  intersect_ = filtered(*actual_set_, *expected_set_, true);
}

Ref<Set> IterableEqualPredicate::items_only_in_actual_set() const {
  // Taking away the intersection leaves what the other side lacks: for actual 1, 2 and expected 2,
  // 3 the intersection is 2, so this gives 1 and its counterpart gives 3.
  return filtered(*actual_set_, *intersect_, false);
}

Ref<Set> IterableEqualPredicate::items_only_in_expected_set() const {
  return filtered(*expected_set_, *intersect_, false);
}

Value IterableEqualPredicate::test() {
  // Sets hold no duplicates, so equal size plus inclusion one way proves equality. Without the
  // size check, 1 against 1, 2 would pass. [1, 1, 2] and [2, 1] are equal, as are two empty
  // iterables.
  return Value(actual_set_->size() == expected_set_->size() && is_subset(*actual_set_, *expected_set_));
}

void IterableEqualPredicate::dump_additional_data_on_test_failure(dyn::List&, bool) {}

void IterableEqualPredicate::run_hook(dyn::List& dumpList, bool printComma) {
  // The hook gets the very list that dump is filling, so what a run-time class appends lands in
  // the dump. shared_from_this requires that list to be owned by a shared pointer, as one from
  // List::make is.
  Args args{Value(std::static_pointer_cast<dyn::List>(dumpList.shared_from_this())), Value(printComma)};
  // A hook defined by a run-time class replaces the C++ one; the virtual call runs only when there
  // is none.
  if (!call_run_time_member("dump_additional_data_on_test_failure", args))
    dump_additional_data_on_test_failure(dumpList, printComma);
}

std::string IterableEqualPredicate::dump() {
  // Pieces are gathered in a list rather than a string because the hook may be run-time code that
  // has to append to it. A piece that is not a text makes the final join raise TypeError.
  auto pieces = dyn::List::make();
  pieces->append(Value(cls()->name() + " (\n"));
  pieces->append(Value("(test if actual " + set_text(*actual_set_) + " \n== expected " +
                       set_text(*expected_set_) + ")"));
  const auto& outcome = last_result();
  if (!outcome) {
    pieces->append(Value(", \nNotTestedYet"));
  } else if (*outcome) {
    pieces->append(Value(", \nAreEqual"));
  } else {
    // Both sets can be empty here: dictionaries with the same keys but different values fail
    // without any one-sided item, and the hook then supplies the whole explanation.
    Ref<Set> only_actual = items_only_in_actual_set(), only_expected = items_only_in_expected_set();
    pieces->append(Value(", \nAreNotEqual : (\n"));
    if (only_actual->size()) {
      pieces->append(Value("ItemsInActualButNotInExpected : " + set_text(*only_actual)));
      if (only_expected->size()) pieces->append(Value(", \n"));
    }
    if (only_expected->size())
      pieces->append(Value("ItemsInExpectedButNotInActual : " + set_text(*only_expected)));
    // True when an item line was written above, which tells the hook to begin with a separator.
    run_hook(*pieces, only_actual->size() || only_expected->size());
    pieces->append(Value(")"));
  }
  pieces->append(Value(")"));
  return detail::join_pieces(pieces->items);
}

Ref<ListEqualPredicate> ListEqualPredicate::make(Value actual_list, Value expected_list) {
  // ListEqualPredicate has no init of its own, so the base's runs: any iterable is accepted, and a
  // rejected argument is reported as "actual_iterable" or "expected_iterable".
  return detail::made<ListEqualPredicate>(std::move(actual_list), std::move(expected_list));
}

// --- Equality of dictionaries ---------------------------------------------------------------------

Ref<DictEqualPredicate> DictEqualPredicate::make(Value actual_dict, Value expected_dict) {
  return detail::made<DictEqualPredicate>(std::move(actual_dict), std::move(expected_dict));
}

void DictEqualPredicate::init(Value actual_dict, Value expected_dict) {
  // The types are checked before the base init, which would accept any iterable and takes the
  // arguments by move.
  if (!actual_dict.as<dyn::Dict>()) throw dyn::ValueError("actual_dict is not a dictionary");
  if (!expected_dict.as<dyn::Dict>()) throw dyn::ValueError("expected_dict is not a dictionary");
  IterableEqualPredicate::init(std::move(actual_dict), std::move(expected_dict));
  // Must follow the base init, which stores the dictionaries and the intersection that this reads.
  changed_keys_ = keys_with_changed_values();
}

Ref<Set> DictEqualPredicate::keys_with_changed_values() const {
  auto changed = Set::make();
  // Only shared keys are looked up, since a key on one side has no value to compare. For {a: 1, b:
  // 2} against {a: 1, b: 3} the result is b.
  for (const Value& key : items_in_both_sets()->values())
    if (!(dyn::getitem(actual_iterable(), key) == dyn::getitem(expected_iterable(), key))) changed->add(key);
  return changed;
}

Value DictEqualPredicate::test() {
  // The qualified call runs the base's key comparison; an unqualified one would recurse into this
  // method. The value check relies on the keys found at construction, so a value changed later
  // does not alter the result.
  return Value(dyn::truthy(IterableEqualPredicate::test()) && changed_keys_->size() == 0);
}

void DictEqualPredicate::dump_additional_data_on_test_failure(dyn::List& dumpList, bool printComma) {
  // Nothing is added when the failure comes from the keys alone.
  if (changed_keys_->size() == 0) return;
  if (printComma) dumpList.append(Value(", \n"));
  dumpList.append(Value("UnexpectedValue ("));
  const char* separator = "";
  for (const Value& key : changed_keys_->values()) {
    // The inner parentheses build a std::string first; without them the separator and "Item "
    // would be two character pointers, which cannot be added.
    dumpList.append(Value(separator + ("Item " + dyn::str(key) + " has value " +
                                       dyn::str(dyn::getitem(actual_iterable(), key)) + " (expected " +
                                       dyn::str(dyn::getitem(expected_iterable(), key)) + ")")));
    separator = ", \n";
  }
  dumpList.append(Value(")"));
}

// --- Subsets and supersets ------------------------------------------------------------------------

void InclusionPredicate::init(const Value& first_iterable, const Value& second_iterable) {
  require_iterable(first_iterable, "first_iterable");
  // words() is virtual and pure in this class, so it can be asked here only because init runs on a
  // fully constructed object; a constructor of this class could not do so.
  require_iterable(second_iterable, words().second_argument);
  first_set_ = item_set(first_iterable);
  second_set_ = item_set(second_iterable);
}

std::string InclusionPredicate::dump() {
  const Words& w = words();
  // The first set stands on the left for both directions, and the relation word tells them apart:
  // "IsSubsetPredicate ((test if [1] is a subset of [1, 2])".
  std::string text = cls()->name() + " ((test if " + set_text(*first_set_) + " is a " + w.relation + " of " +
                     set_text(*second_set_) + ")";
  const auto& outcome = last_result();
  if (!outcome) return text + ", \nNotTestedYet)";
  return text + ", \n" + (*outcome ? w.holds : w.fails) + ")";
}

Ref<IsSubsetPredicate> IsSubsetPredicate::make(const Value& first_iterable,
                                               const Value& is_subset_of_iterable) {
  return detail::made<IsSubsetPredicate>(first_iterable, is_subset_of_iterable);
}

Value IsSubsetPredicate::test() {
  // Inclusion is not strict: equal sets pass, and so does an empty first iterable.
  return Value(is_subset(*first_set_, *second_set_));
}

const InclusionPredicate::Words& IsSubsetPredicate::words() const {
  // The first word must match the parameter name registered in class_object, so that the error
  // names the argument as the caller knows it. The static object outlives the returned reference.
  static const Words w{"is_subset_of_iterable", "subset", "IsSubset", "IsNotSubset"};
  return w;
}

Ref<IsSupersetPredicate> IsSupersetPredicate::make(const Value& first_iterable,
                                                   const Value& is_superset_of_iterable) {
  return detail::made<IsSupersetPredicate>(first_iterable, is_superset_of_iterable);
}

Value IsSupersetPredicate::test() {
  // The same check with the sides exchanged: first 1, 2 and second 2 pass, and an empty second
  // iterable is accepted for any first.
  return Value(is_subset(*second_set_, *first_set_));
}

const InclusionPredicate::Words& IsSupersetPredicate::words() const {
  static const Words w{"is_superset_of_iterable", "superset", "IsSuperset", "IsNotSuperset"};
  return w;
}

// --- Class objects --------------------------------------------------------------------------------

namespace {

// init is not virtual, so T decides which one `__init__` runs. DictEqualPredicate therefore
// registers its own; the inherited one would skip the dictionary checks and leave the changed keys
// empty.
template <class T>
void two_argument_init(dyn::Class* k, const char* first, const char* second) {
  k->def("__init__", {{"self"}, {first}, {second}}, [](Args& a) {
    detail::self<T>(a[0]).init(a[1], a[2]);
    return Value();
  });
}

}  // namespace

dyn::Class* IterableEqualPredicate::class_object() {
  static dyn::Class* c = [] {
    using P = IterableEqualPredicate;
    auto* k = detail::predicate_class<P>("IterableEqualPredicate", Predicate::class_object());
    two_argument_init<P>(k, "actual_iterable", "expected_iterable");
    // The one-sided differences are computed at each read, whereas the attributes for the two sets
    // and their intersection hand out the stored sets.
    detail::attribute<P>(k, "items_only_in_actual_set", [](P& p) { return p.items_only_in_actual_set(); });
    detail::attribute<P>(k, "items_only_in_expected_set",
                         [](P& p) { return p.items_only_in_expected_set(); });
    detail::attribute<P>(k, "items_in_both_sets", [](P& p) { return p.items_in_both_sets(); });
    k->def("dump_additional_data_on_test_failure", {{"self"}, {"dumpList"}, {"printComma"}}, [](Args& a) {
      auto* list = a[1].as<dyn::List>();
      if (!list) throw dyn::TypeError("dumpList must be a list, not " + dyn::type_name(a[1]));
      // The call is virtual, so a dictionary predicate that inherits this member runs its own
      // hook, also when a run-time subclass calls up to it.
      detail::self<P>(a[0]).dump_additional_data_on_test_failure(*list, dyn::truthy(a[2]));
      return Value();
    });
    detail::attribute<P>(k, "actual_iterable", [](P& p) { return p.actual_iterable(); });
    detail::attribute<P>(k, "expected_iterable", [](P& p) { return p.expected_iterable(); });
    detail::attribute<P>(k, "actual_set", [](P& p) { return p.actual_set(); });
    detail::attribute<P>(k, "expected_set", [](P& p) { return p.expected_set(); });
    // A second name for the set that items_in_both_sets gives.
    detail::attribute<P>(k, "intersect", [](P& p) { return p.items_in_both_sets(); });
    return k;
  }();
  return c;
}

dyn::Class* ListEqualPredicate::class_object() {
  static dyn::Class* c = [] {
    auto* k = detail::predicate_class<ListEqualPredicate>("ListEqualPredicate",
                                                          IterableEqualPredicate::class_object());
    // Registered again only for the parameter names; the init behind it is the base's.
    two_argument_init<ListEqualPredicate>(k, "actual_list", "expected_list");
    return k;
  }();
  return c;
}

dyn::Class* DictEqualPredicate::class_object() {
  static dyn::Class* c = [] {
    using P = DictEqualPredicate;
    auto* k = detail::predicate_class<P>("DictEqualPredicate", IterableEqualPredicate::class_object());
    two_argument_init<P>(k, "actual_dict", "expected_dict");
    // This method compares the current values at each call, while changedKeys below gives the keys
    // fixed at construction, which the test and the dump use.
    k->def("keys_with_changed_values", {{"self"}},
           [](Args& a) { return Value(detail::self<P>(a[0]).keys_with_changed_values()); });
    detail::attribute<P>(k, "changedKeys", [](P& p) { return p.changedKeys(); });
    return k;
  }();
  return c;
}

dyn::Class* IsSubsetPredicate::class_object() {
  static dyn::Class* c = [] {
    using P = IsSubsetPredicate;
    // The base here is Predicate because InclusionPredicate has no class object, so the dynamic
    // world sees no common class for subset and superset beyond Predicate.
    auto* k = detail::predicate_class<P>("IsSubsetPredicate", Predicate::class_object());
    two_argument_init<P>(k, "first_iterable", "is_subset_of_iterable");
    detail::attribute<P>(k, "first_set", [](P& p) { return p.first_set(); });
    detail::attribute<P>(k, "is_subset_of_set", [](P& p) { return p.second_set(); });
    return k;
  }();
  return c;
}

dyn::Class* IsSupersetPredicate::class_object() {
  static dyn::Class* c = [] {
    using P = IsSupersetPredicate;
    auto* k = detail::predicate_class<P>("IsSupersetPredicate", Predicate::class_object());
    two_argument_init<P>(k, "first_iterable", "is_superset_of_iterable");
    detail::attribute<P>(k, "first_set", [](P& p) { return p.first_set(); });
    // The second set is published under a name that states the direction, unlike the neutral
    // accessor in C++.
    detail::attribute<P>(k, "is_superset_of_set", [](P& p) { return p.second_set(); });
    return k;
  }();
  return c;
}

}  // namespace zavik::truthkit
