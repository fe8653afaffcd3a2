/*
 * Repeats a check at intervals until it is decided or its time runs out. timed_iterate() is the
 * shared loop: a test function that returns normally asks for another round, and one that throws
 * ends the loop. The prerequisites build on this by throwing a signal when their AND predicate
 * settles the matter, which run() catches and turns into a result. init() must come first, as it
 * supplies the clock, the timeout and the interval that the loop reads.
 */
#include "zavik/truthkit/timed.hpp"

#include "dyn/format.hpp"
#include "dyn/logging.hpp"
#include "dyn/numtext.hpp"
#include "dyn/text.hpp"
#include "zavik/truthkit/detail.hpp"
#include "zavik/truthkit/logic.hpp"

namespace zavik::truthkit {

using dyn::Args;
using dyn::Value;

namespace {

// `a * b` for the numbers of the timing options, with the language's result kind (int * int is an
// int, anything with a float a float).
Value product(const Value& a, const Value& b) {
  if (!a.is_number() || !b.is_number())
    throw dyn::TypeError("unsupported operand type(s) for *: '" + dyn::type_name(a) + "' and '" +
                         dyn::type_name(b) + "'");
  // 3 * 2 stays the integer 6, while 3 * 0.5 becomes the float 1.5.
  if (a.is_float() || b.is_float()) return Value(a.as_float() * b.as_float());
  return Value(a.as_int() * b.as_int());
}

// Seconds for the clock's arithmetic; the language's TypeError for anything but a number.
double seconds(const Value& v) {
  // The message speaks of adding to a float because the timeout is added to a clock reading.
  if (!v.is_number())
    throw dyn::TypeError("unsupported operand type(s) for +: 'float' and '" + dyn::type_name(v) + "'");
  return v.as_float();
}

std::string one_decimal(const Value& v) {
  return dyn::format(v, "0.1f");
}

}  // namespace

// --- TimedPredicate -------------------------------------------------------------------------------

void TimedPredicate::init(const Args& test_args, const dyn::Kwargs& options,
                          std::shared_ptr<utils::Clock> clock) {
  clock_ = std::move(clock);
  last_elapsed_time_.reset();
  Value timeout = options.get("timeout"), iterations = options.get("iterations");
  Value interval = options.get("interval", Value(DEFAULT_INTERVAL));
  // Presence is judged by truth, so a timeout of 0 or None counts as not given and may accompany
  // iterations.
  bool has_timeout = dyn::truthy(timeout), has_iterations = dyn::truthy(iterations);
  if (has_timeout && has_iterations)
    throw dyn::ValueError("timeout and iterations are mutually exclusive, yet they were both specified.");
  if (!has_timeout && !has_iterations)
    throw dyn::ValueError("Neither timeout nor iterations were specified.  Please specify at least one.");
  if (has_iterations) {
    // Iterations are turned into a time budget, not counted: 3 iterations at an interval of 2 give
    // a timeout of 6. Tests that outlast the interval therefore leave fewer rounds.
    timeout_ = product(iterations, interval);
  } else {
    if (dyn::less(timeout, interval)) {
      logger().warning("The timeout was specified as " + dyn::str(timeout) +
                       ", which being less than the interval value " + dyn::str(interval) +
                       " could lead to unnecessary waiting.");
      // Compared by value, so an interval passed explicitly but equal to the default is shortened
      // as well. Any other interval is kept, and a round may then sleep past the timeout.
      if (interval == Value(DEFAULT_INTERVAL)) {
        logger().warning("Reassigning the default interval value to " + dyn::str(timeout) + ".");
        interval = timeout;
      }
    }
    timeout_ = timeout;
  }
  interval_ = interval;
  object_list_ = dyn::List::make(flatten_all(Value(dyn::Tuple::make(test_args))));
}

// Returns valToReturnOnTimeout when time runs out; the only earlier way out is an exception from
// testFunction.
Value TimedPredicate::timed_iterate(const std::function<void()>& testFunction, Value valToReturnOnTimeout) {
  if (!testFunction) throw dyn::ValueError("testFunction must be a callable.");
  logger().debug(cls()->name() + " is checking predicates over " + one_decimal(timeout_) + "s at " +
                 one_decimal(interval_) + "s intervals.");
  double interval = seconds(interval_);
  double start = clock_->now();
  double end = start + seconds(timeout_);
  double current = start;
  // With a timeout of 6, an interval of 2 and quick tests, rounds start at about 0, 2 and 4, and
  // none starts once 6 is reached. A positive timeout gives at least one round. The end is checked
  // only between rounds, so a slow test is not cut short.
  while (current < end) {
    double cstime = current;
    // Must precede the message, which dereferences last_elapsed_time_.
    record_elapsed(start);
    logger().debug("Elapsed time [" + one_decimal(Value(*last_elapsed_time_)) + "s of " +
                   one_decimal(timeout_) + "s] ");
    try {
      testFunction();
    } catch (...) {
      // The signals that end a prerequisite pass through here too, so the time of the decision is
      // recorded. The bare rethrow keeps the exception's type, on which the handler in run()
      // depends.
      record_elapsed(start);
      throw;
    }
    record_elapsed(start);
    // cstime is when the round began, so time spent in the test counts towards the interval.
    current = sleepUntilCheckIntervalExpired(cstime, interval, *clock_);
    // Uses the reading that the loop condition is about to check, and so includes the sleep.
    last_elapsed_time_ = current - start;
  }
  return valToReturnOnTimeout;
}

double TimedPredicate::sleepUntilCheckIntervalExpired(double cstime, double interval, utils::Clock& clock) {
  // With an interval of 2, a test that took 0.5 seconds is followed by a sleep of 1.5, and one
  // that took 3 by none.
  double elapsed = clock.now() - cstime;
  if (elapsed < interval) {
    double rest = interval - elapsed;
    logger().debug("Sleeping remaining " + one_decimal(Value(rest)) + " seconds in interval");
    clock.sleep(rest);
  }
  // Read again after the sleep, so the caller sees the time that really passed.
  return clock.now();
}

Value TimedPredicate::time_remaining() const {
  // Before any time has been measured the timeout is returned as it was given, so an integer stays
  // an integer.
  if (!last_elapsed_time_ || *last_elapsed_time_ == 0) return timeout_;
  double left = seconds(timeout_) - *last_elapsed_time_;
  // Never negative: with a timeout of 6, an elapsed time of 4.5 leaves 1.5, and 7 leaves 0.
  return left < 0 ? Value(0) : Value(left);
}

// --- Prerequisites --------------------------------------------------------------------------------

dyn::Ref<Prerequisite> Prerequisite::make(const Args& test_args, const dyn::Kwargs& options,
                                          std::shared_ptr<utils::Clock> clock) {
  return detail::made<Prerequisite>(test_args, options, std::move(clock));
}

void Prerequisite::attempt() {
  // A member supplied at run time under this name goes first; the C++ method runs only if that
  // call reports false.
  if (!call_run_time_member("test_during_iteration", {})) test_during_iteration();
}

// The Decisive signal is ordinary control flow here: it yields `decided`, and running out of time
// yields the opposite. Other exceptions pass through to the caller.
template <class Decisive>
Value Prerequisite::run(bool decided) {
  // Made afresh for each run because rounds may remove objects from it, while object_list() has to
  // stay complete for the next test. It is kept afterwards so that dump() can show the last round.
  and_ = AndPredicate::make(object_list()->items);
  try {
    return timed_iterate([this] { attempt(); }, Value(!decided));
  } catch (const Decisive&) {
    return Value(decided);
  }
}

void Prerequisite::test_during_iteration() {
  // The signal leaves timed_iterate() at once, without sleeping out the interval.
  if (and_->truth()) throw PredicateTestedTrueSignal();
  logger().info(and_->run_dump());
  // What has passed is not tested again in this run. If a passes and b fails in [a, b, c], the
  // next round starts with [b, c], so the objects need not all hold at the same moment.
  and_->remove_last_passed();
}

Value Prerequisite::test() {
  // True as soon as everything has passed, false on timeout.
  return run<PredicateTestedTrueSignal>(true);
}

std::string Prerequisite::dump() {
  std::string elapsed = "None";
  // An elapsed time of zero reads "None", just like no measurement. Others are rounded to two
  // decimals and parsed back, which drops trailing zeros: 1.5 becomes "1.50" and then "1.5".
  if (last_elapsed_time() && *last_elapsed_time() != 0)
    elapsed = dyn::float_repr(dyn::parse_float(dyn::format(Value(*last_elapsed_time()), ".2f")));
  std::string text = cls()->name() + " (max wait time: " + dyn::str(timeout()) + ", last elapsed: " + elapsed;
  // There is no AND predicate until the first test.
  if (!and_) return text + ")";
  return text + ", \n" + and_->run_dump() + ")";
}

dyn::Ref<PrerequisiteWhile> PrerequisiteWhile::make(const Args& test_args, const dyn::Kwargs& options,
                                                    std::shared_ptr<utils::Clock> clock) {
  return detail::made<PrerequisiteWhile>(test_args, options, std::move(clock));
}

void PrerequisiteWhile::test_during_iteration() {
  // Nothing is removed between rounds, since an object that held earlier may fail later and must
  // be asked each time.
  if (!and_->truth()) throw PredicateTestedFalseSignal();
}

Value PrerequisiteWhile::test() {
  // False as soon as one object fails, true if they all hold until the timeout.
  return run<PredicateTestedFalseSignal>(false);
}

// --- Class objects --------------------------------------------------------------------------------

dyn::Class* TimedPredicate::class_object() {
  static dyn::Class* c = [] {
    auto* k = detail::predicate_class<TimedPredicate>("TimedPredicate", Predicate::class_object());
    k->def("__init__",
           {{"self"},
            {"test_args", std::nullopt, dyn::Param::Kind::VarPositional},
            {"kwargs", std::nullopt, dyn::Param::Kind::VarKeyword}},
           [](Args& a) {
             // No clock is passed, so dynamic callers get the default of init().
             detail::self<TimedPredicate>(a[0]).init(a[1].as<dyn::Tuple>()->items(),
                                                     dyn::Kwargs::from_dict(a[2]));
             return Value();
           });
    k->def("timed_iterate", {{"self"}, {"testFunction"}, {"valToReturnOnTimeout"}}, [](Args& a) {
      // Needed in addition to the check in timed_iterate(): the lambda below makes a non-empty
      // function out of any value, so that check could not catch this case.
      if (!dyn::callable(a[1])) throw dyn::ValueError("testFunction must be a callable.");
      Value function = a[1];
      return detail::self<TimedPredicate>(a[0]).timed_iterate([function] { dyn::call(function); }, a[2]);
    });
    // Being static, it has no instance whose clock it could use and takes the monotonic clock
    // instead. The qualified name is set by hand because the function is made outside the class.
    auto sleep =
        dyn::Function::make("sleepUntilCheckIntervalExpired", {{"cstime"}, {"interval"}}, [](Args& a) {
          return Value(
              sleepUntilCheckIntervalExpired(seconds(a[0]), seconds(a[1]), *utils::monotonic_clock()));
        });
    sleep->set_qualname("TimedPredicate.sleepUntilCheckIntervalExpired");
    k->set_member("sleepUntilCheckIntervalExpired", Value(std::make_shared<dyn::StaticMethod>(Value(sleep))));
    detail::attribute<TimedPredicate>(k, "time_remaining",
                                      [](TimedPredicate& p) { return p.time_remaining(); });
    detail::attribute<TimedPredicate>(k, "object_list", [](TimedPredicate& p) { return p.object_list(); });
    detail::attribute<TimedPredicate>(k, "_timeout", [](TimedPredicate& p) { return p.timeout(); });
    detail::attribute<TimedPredicate>(k, "_interval", [](TimedPredicate& p) { return p.interval(); });
    detail::attribute<TimedPredicate>(k, "last_elapsed_time", [](TimedPredicate& p) {
      // Gives None until a run has recorded a time.
      return p.last_elapsed_time() ? Value(*p.last_elapsed_time()) : Value();
    });
    return k;
  }();
  return c;
}

dyn::Class* Prerequisite::class_object() {
  static dyn::Class* c = [] {
    // No __init__ is defined here; construction comes from the TimedPredicate class.
    auto* k = detail::predicate_class<Prerequisite>("Prerequisite", TimedPredicate::class_object());
    k->def("test_during_iteration", {{"self"}}, [](Args& a) {
      detail::self<Prerequisite>(a[0]).test_during_iteration();
      return Value();
    });
    detail::attribute<Prerequisite>(k, "andPredicate", [](Prerequisite& p) {
      // An empty reference becomes None, which is what callers see before the first test.
      return p.andPredicate() ? Value(p.andPredicate()) : Value();
    });
    return k;
  }();
  return c;
}

// Adds no members of its own and takes them from the Prerequisite class.
dyn::Class* PrerequisiteWhile::class_object() {
  static dyn::Class* c =
      detail::predicate_class<PrerequisiteWhile>("PrerequisiteWhile", Prerequisite::class_object());
  return c;
}

}  // namespace zavik::truthkit
