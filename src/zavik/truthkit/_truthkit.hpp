// Truth predicates (module zavik.truthkit._truthkit): objects whose truth is computed afresh each
// time they are tested, remembered as their last result, explained in text and enforced by raising
// a signal. This header holds the base every predicate rests on; the family is declared in
// logic.hpp (AND, OR, NOT, membership, ranges), timed.hpp (timed re-testing, prerequisites),
// call.hpp (function results), collections.hpp (equality, subsets) and sequence.hpp (ordered
// sequences with a diff listing).
//
// Contract of a predicate. Every class here keeps it; a class deriving from Predicate (another
// subsystem's checker, or a class made at run time) must keep it too.
//
//  - `test()` computes the truth. It returns a value whose truth decides (a bool, or any value
//    the language would test). Whatever it raises passes out of every caller unchanged. Calling
//    `test()` directly never changes `last_result()`.
//  - The truth test `truth()` runs the most derived `test` once (a run-time class's own `test`
//    included), stores true or false in `last_result()` and returns it. `operator bool`,
//    `operator()`, dyn::truthy of the predicate as a value and a call of it from the dynamic
//    world are all this same truth test. Nothing is cached: each truth test runs `test` again. A
//    test that raises leaves `last_result()` as it was.
//  - `dump()` explains the predicate. It never tests: it reads `last_result()` and whatever the
//    last test left behind, so it may be called at any time, before the first test included.
//  - `assert_test(texts)` runs the truth test; when it gives false, it raises
//    PredicateTestedFalseSignal carrying the texts and then the most derived dump, joined by line
//    breaks.
//  - `last_result()` is empty before the first truth test, then true or false.
//
// Deriving in C++: override `test()` and `dump()`; declare the class with DYN_CLASS_DECL and give
// it a class object whose base is the C++ base's class object, so that dumps that name the class
// (`cls()->name()`) and the dynamic world see it. Keep constructors empty (run-time subclasses are
// allocated bare) and fill the object in an `init` called by a static `make`.
//
// Objects inside predicates. The combinators (AND, OR, NOT, prerequisites) hold any dyn::Value:
// a predicate, any object with a `dump` member, or a plain value. dyn::truthy(v) tests any of them
// (a predicate by its truth test), and explain(v) explains any of them (the dump where there is
// one, else the text form).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "dyn/errors.hpp"

namespace dyn::logging {
class Logger;
}

namespace zavik::truthkit {

// Seconds between two attempts of a timed predicate, unless it is given another interval.
inline constexpr int DEFAULT_INTERVAL = 2;

// The module's logger, "zavik.truthkit._truthkit".
dyn::logging::Logger& logger();

// Raised by assert_test when a predicate tests false; also ends the re-test loop of
// PrerequisiteWhile with false. Its one argument is its texts joined by line breaks.
class PredicateTestedFalseSignal : public dyn::AssertionError {
  DYN_CLASS_DECL
 public:
  PredicateTestedFalseSignal() : PredicateTestedFalseSignal(std::vector<std::string>{}) {}
  explicit PredicateTestedFalseSignal(const std::vector<std::string>& texts);
  // The signal made from values of the dynamic world; one that is not a text raises the TypeError
  // of the join ("sequence item 1: expected str instance, int found").
  static PredicateTestedFalseSignal from_values(const dyn::Args& values);
  dyn::Ref<dyn::BaseException> clone() const override {
    return std::make_shared<PredicateTestedFalseSignal>(*this);
  }
  [[noreturn]] void raise() const override { throw *this; }
};

// Ends the re-test loop of Prerequisite with true.
DYN_ERROR(PredicateTestedTrueSignal, dyn::AssertionError)

// Whether `s` is a text string.
bool isstr(const dyn::Value& s);

// Whether `v` offers iteration of its own: texts, lists, tuples, dicts, sets, ranges, iterators and
// objects whose class has `__iter__`. An object that can only be indexed does not.
bool offers_iteration(const dyn::Value& v);

// The leaf items of a series, depth first, produced one by one: every element that offers
// iteration (a text excepted) is replaced by its own leaf items, every other element is one item.
// The series itself is always iterated, so a text given as the series yields its characters. A
// mapping yields its keys. Nothing is read before the first item is asked for; a series that
// cannot be iterated raises TypeError at that first request. Nesting deeper than kMaxDepth (a
// collection that contains itself) raises RecursionError.
class Flatten {
 public:
  static constexpr std::size_t kMaxDepth = 1000;
  explicit Flatten(dyn::Value seq);
  ~Flatten();
  Flatten(Flatten&&) noexcept;
  Flatten& operator=(Flatten&&) noexcept;
  // The next leaf item; nothing once the series is exhausted.
  std::optional<dyn::Value> next();

 private:
  struct Level;
  std::vector<Level> levels_;
  bool started_ = false;
  dyn::Value seq_;
};
inline Flatten flatten(dyn::Value seq) {
  return Flatten(std::move(seq));
}
// Every leaf item of `seq`, collected at once.
std::vector<dyn::Value> flatten_all(const dyn::Value& seq);

// How a predicate explains an object it holds: the text of the object's `dump()` when it has a
// `dump` member (a predicate's most derived dump), else its text form.
std::string explain(const dyn::Value& object);

class Predicate : public dyn::Object {
  DYN_CLASS_DECL
 public:
  // The truth hook: the base's is false.
  virtual dyn::Value test();
  // "Predicate (last_result = None)", with True or False once tested.
  virtual std::string dump();

  bool truth();
  explicit operator bool() { return truth(); }
  bool operator()() { return truth(); }
  void assert_test(const std::vector<std::string>& texts = {});
  // assert_test with values of the dynamic world (each must be a text).
  void assert_test_values(const dyn::Args& texts);
  const std::optional<bool>& last_result() const { return last_result_; }

  // The most derived `test` and `dump`: those of a run-time class when the object has one, else
  // the C++ overrides.
  dyn::Value run_test();
  std::string run_dump();

  bool truthy() override { return truth(); }
  // A call with no arguments is the truth test; any argument is a TypeError.
  dyn::Value call(dyn::Args args, dyn::Kwargs kwargs) override;
  bool is_callable() override { return true; }

 protected:
  // Calls the operation `name` as the object's run-time class defines it; false (and nothing
  // called) when the object has no run-time class, so the caller runs its C++ operation.
  bool call_run_time_member(const char* name, const dyn::Args& args, dyn::Value* result = nullptr);

 private:
  std::optional<bool> last_result_;
};

// Registers the modules zavik.truthkit._truthkit and the package zavik.truthkit in the catalog.
void register_modules();

}  // namespace zavik::truthkit
