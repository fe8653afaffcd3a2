// Predicates over other objects: the ordered AND and OR of a series, the NOT of one object,
// membership of a candidate in a sequence, and membership of a number in half-open ranges.
#pragma once

#include "dyn/containers.hpp"
#include "zavik/truthkit/_truthkit.hpp"

namespace zavik::truthkit {

// The walk shared by AND and OR: the objects are tested in order until one decides the outcome;
// afterwards the three result lists say which passed, which failed and which were not reached.
// Every test rebuilds the lists from a copy of `object_list`.
class SeriesPredicate : public Predicate {
 public:
  // `object_list` becomes the arguments, flattened; before the first test, `last_untested` is
  // that very list.
  void init(const dyn::Args& test_args);

  const dyn::Ref<dyn::List>& object_list() const { return object_list_; }
  const dyn::Ref<dyn::List>& last_passed() const { return last_passed_; }
  const dyn::Ref<dyn::List>& last_failed() const { return last_failed_; }
  const dyn::Ref<dyn::List>& last_untested() const { return last_untested_; }

  // "{Name} (\npassed  : ...,\n\nfailed  : ...,\n\nuntested: ...)": each group's objects
  // explained (explain()) and joined by a line break and ten blanks.
  std::string dump() override;

 protected:
  // Tests the objects in order; stops at the first whose truth is `decisive` and returns it, or
  // returns the opposite when none is. Each object is announced on the debug log (with its dump,
  // taken before it is tested) under the class's fixed name.
  bool walk(bool decisive);
  virtual const char* series_name() const = 0;

  dyn::Ref<dyn::List> object_list_, last_passed_, last_failed_, last_untested_;
};

// Logical AND of a series of objects.
class AndPredicate : public SeriesPredicate {
  DYN_CLASS_DECL
 public:
  static dyn::Ref<AndPredicate> make(const dyn::Args& test_args);
  dyn::Value test() override { return dyn::Value(walk(false)); }
  // Drops from `object_list` the first element equal to each object that passed in the last test
  // (predicates compare by identity); objects no longer there are passed over.
  void remove_last_passed();

 protected:
  const char* series_name() const override { return "AndPredicate"; }
};

// Logical OR of a series of objects.
class OrPredicate : public SeriesPredicate {
  DYN_CLASS_DECL
 public:
  static dyn::Ref<OrPredicate> make(const dyn::Args& test_args);
  dyn::Value test() override { return dyn::Value(walk(true)); }

 protected:
  const char* series_name() const override { return "OrPredicate"; }
};

// Logical NOT of an object.
class NotPredicate : public Predicate {
  DYN_CLASS_DECL
 public:
  static dyn::Ref<NotPredicate> make(dyn::Value object_to_test);
  void init(dyn::Value object_to_test) { object_to_test_ = std::move(object_to_test); }
  const dyn::Value& object_to_test() const { return object_to_test_; }
  dyn::Value test() override { return dyn::Value(!dyn::truthy(object_to_test_)); }
  // "NotPredicate ({explanation of the object})".
  std::string dump() override;

 private:
  dyn::Value object_to_test_;
};

// Membership of a candidate object in a sequence, by the sequence's own membership test (a
// substring of a text, an element of a list, a key of a dict).
class InPredicate : public Predicate {
  DYN_CLASS_DECL
 public:
  static dyn::Ref<InPredicate> make(dyn::Value candidate_member_object, dyn::Value sequence);
  void init(dyn::Value candidate_member_object, dyn::Value sequence);
  const dyn::Value& candidate_member_object() const { return candidate_; }
  const dyn::Value& sequence() const { return sequence_; }
  dyn::Value test() override;
  // "InPredicate ({candidate}, {sequence})" in their text forms.
  std::string dump() override;

 private:
  dyn::Value candidate_, sequence_;
};

// Whether a number lies in at least one of several ranges (half-open, so the stop is outside; the
// step counts). Arguments that are not ranges are asked by their own membership test.
class InRangePredicate : public Predicate {
  DYN_CLASS_DECL
 public:
  static dyn::Ref<InRangePredicate> make(dyn::Value number, dyn::Args ranges);
  void init(dyn::Value number, dyn::Args ranges);
  const dyn::Value& number() const { return number_; }
  const dyn::Ref<dyn::Tuple>& args() const { return args_; }
  dyn::Value test() override;
  // "InRangePredicate (({number} in (start, stop), ...)" and the outcome: " , \nNotTestedYet",
  // ", \nInRange" or ", \nNotInRange", then ")". A range shows its start and stop; any other
  // argument its first element and its last element plus one.
  std::string dump() override;

 private:
  dyn::Value number_;
  dyn::Ref<dyn::Tuple> args_;
};

}  // namespace zavik::truthkit
