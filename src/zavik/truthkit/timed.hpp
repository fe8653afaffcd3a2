// Predicates re-tested at a fixed interval until a timeout or an iteration count runs out, on a
// clock that only moves forward (a step of the wall clock neither stretches nor cuts a wait).
//
// A timed run (timed_iterate) makes its first attempt at once and each later one at the end of the
// previous attempt's interval (at once when an attempt took the whole interval). It ends when an
// attempt raises (the error passes out: that is how a prerequisite is decided) or when the clock
// read after a sleep has reached the timeout; the last sleep is never shortened, so a run can
// last one interval past the timeout.
#pragma once

#include <functional>
#include <memory>

#include "dyn/containers.hpp"
#include "zavik/truthkit/_truthkit.hpp"
#include "zavik/utils/timeout.hpp"

namespace zavik::truthkit {

class AndPredicate;

class TimedPredicate : public Predicate {
  DYN_CLASS_DECL
 public:
  // `test_args` are the objects to test (flattened into `object_list`); `options` may hold
  // `timeout`, `iterations` (turned into iterations * interval seconds) and `interval` (default
  // DEFAULT_INTERVAL); other names are ignored. A zero or absent timeout or iteration count counts
  // as not given: both given, or neither, raises ValueError. A timeout below the interval warns,
  // and replaces an interval equal to the default by the timeout. Time is read from `clock`.
  void init(const dyn::Args& test_args, const dyn::Kwargs& options,
            std::shared_ptr<utils::Clock> clock = utils::monotonic_clock());

  // Calls `testFunction` at each attempt until it raises (which passes out) or the time is up
  // (which returns `valToReturnOnTimeout`). An empty function raises ValueError.
  dyn::Value timed_iterate(const std::function<void()>& testFunction, dyn::Value valToReturnOnTimeout);
  // Sleeps to the end of the interval that started at `cstime`, if that is still ahead; returns a
  // fresh reading of `clock`.
  static double sleepUntilCheckIntervalExpired(double cstime, double interval, utils::Clock& clock);
  // The seconds left of the timeout after the last recorded elapsed time (0 once overrun); the
  // timeout itself before any attempt.
  dyn::Value time_remaining() const;

  const dyn::Ref<dyn::List>& object_list() const { return object_list_; }
  // The timeout and interval in the form given or computed (10, 2.5).
  const dyn::Value& timeout() const { return timeout_; }
  const dyn::Value& interval() const { return interval_; }
  // Seconds from the start of the current or last run to its last update; none before a run.
  const std::optional<double>& last_elapsed_time() const { return last_elapsed_time_; }
  // The clock the runs read and sleep on: the monotonic clock unless another was given.
  const std::shared_ptr<utils::Clock>& clock() const { return clock_; }

 private:
  void record_elapsed(double start) { last_elapsed_time_ = clock_->now() - start; }

  dyn::Ref<dyn::List> object_list_ = dyn::List::make();
  dyn::Value timeout_, interval_;
  std::optional<double> last_elapsed_time_;
  std::shared_ptr<utils::Clock> clock_ = utils::monotonic_clock();
};

// Waits until all its objects have tested true. Each attempt tests, in order, the objects that
// have not passed yet in this test, up to the first that tests false; the objects that passed are
// not tested again. It tests true in the first attempt in which all the rest pass, false when the
// time runs out first.
class Prerequisite : public TimedPredicate {
  DYN_CLASS_DECL
 public:
  static dyn::Ref<Prerequisite> make(const dyn::Args& test_args, const dyn::Kwargs& options,
                                     std::shared_ptr<utils::Clock> clock = utils::monotonic_clock());

  // One attempt: raises PredicateTestedTrueSignal when the AND of the remaining objects holds;
  // otherwise logs its dump at info level and drops the objects that passed.
  virtual void test_during_iteration();
  dyn::Value test() override;
  // "{Class} (max wait time: {timeout}, last elapsed: {seconds})", and after a test ", \n" with the
  // dump of the last attempt's AND predicate before the closing parenthesis.
  std::string dump() override;

  // The AND predicate of the current or last test; null before the first.
  const dyn::Ref<AndPredicate>& andPredicate() const { return and_; }

 protected:
  // Runs the timed loop over a new AND of all the objects; the signal `Decisive` ends it with
  // `decided`, running out of time with the opposite.
  template <class Decisive>
  dyn::Value run(bool decided);
  void attempt();

  dyn::Ref<AndPredicate> and_;
};

// Requires its objects to keep testing true: every attempt tests all of them. It tests false as
// soon as one tests false, true when the time runs out with every attempt true.
class PrerequisiteWhile : public Prerequisite {
  DYN_CLASS_DECL
 public:
  static dyn::Ref<PrerequisiteWhile> make(const dyn::Args& test_args, const dyn::Kwargs& options,
                                          std::shared_ptr<utils::Clock> clock = utils::monotonic_clock());
  // One attempt: raises PredicateTestedFalseSignal (with no text) when the AND of all the objects
  // does not hold.
  void test_during_iteration() override;
  dyn::Value test() override;
};

}  // namespace zavik::truthkit
