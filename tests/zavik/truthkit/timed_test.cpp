/*
 * Runs TimedPredicate, Prerequisite and PrerequisiteWhile on a fake clock, so that waits of many
 * seconds cost no real time and attempts fall at exact seconds. The fixture's helpers give the
 * predicates and the scripted conditions the same clock: a sleep or a slow test moves `t`, and the
 * next condition reads the moved value. What a run did is then read from the clock, the test
 * counters, the captured log and the dump. Since `t` outlasts a run, tests set it back to 0 where
 * a later run depends on the second it starts at.
 */
#include "zavik/truthkit/timed.hpp"

#include <gtest/gtest.h>

#include "dyn/logging.hpp"
#include "dyn/text.hpp"
#include "error_text.hpp"
#include "zavik/truthkit/logic.hpp"
#include "zavik/utils/fake_clock.hpp"

using namespace dyn;
using namespace zavik::truthkit;
using zavik::utils::FakeClock;

namespace {

using Lines = std::vector<std::string>;

// A condition that holds from a given second of the clock on (and, when `until` is set, only before
// that second); testing it can take time.
class Condition : public Predicate {
 public:
  // The default `until` of 1e9 lies beyond the seconds reached here, so it stands for no end; a
  // `from` of 1e9 in turn makes a condition that never holds.
  Condition(std::string name, FakeClock& clock, double from, double until = 1e9, double takes = 0)
      : name_(std::move(name)), clock_(clock), from_(from), until_(until), takes_(takes) {}
  Value test() override {
    ++tests;
    // The time is spent before the comparison: with `takes` 2 and `from` 1, a test begun at second
    // 0 already passes, as the clock reads 2 by then.
    clock_.t += takes_;
    return Value(clock_.t >= from_ && clock_.t < until_);
  }
  std::string dump() override { return name_; }
  int tests = 0;

 private:
  std::string name_;
  FakeClock& clock_;
  double from_, until_, takes_;
};

class Timed : public ::testing::Test {
 protected:
  Ref<Condition> condition(std::string name, double from, double until = 1e9, double takes = 0) {
    return std::make_shared<Condition>(std::move(name), *clock_, from, until, takes);
  }
  Ref<TimedPredicate> timed(Args objects, Kwargs options) {
    auto p = std::make_shared<TimedPredicate>();
    p->init(objects, options, clock_);
    return p;
  }
  // The lines logged since the last call, without the AND predicate's announcements of each object.
  Lines lines() {
    Lines out;
    for (const std::string& m : capture_.messages())
      if (!m.starts_with("AndPredicate is checking")) out.push_back(m);
    // Each call starts from an empty capture, so tests also call this just to drop what the set-up
    // logged.
    capture_.handler().clear();
    return out;
  }

  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  logging::CaptureLogs capture_{"zavik.truthkit._truthkit", logging::DEBUG};
};

// The default interval is 2, so 3 iterations give a timeout of 3 * 2 = 6, and 3 at 0.5 give 1.5. A
// timeout of 0 counts as not given, so it may stand beside iterations. A timeout below the
// interval warns; the interval is lowered to it if it equals the default, even when passed as 2.0,
// while an interval of 5 stays.
TEST_F(Timed, OptionsAreCheckedAndSettled) {
  struct Case {
    Kwargs options;
    std::string timeout, interval;
    Lines warnings;
  } cases[] = {
      {{{"iterations", 3}}, "6", "2", {}},
      {{{"iterations", 3}, {"interval", 0.5}}, "1.5", "0.5", {}},
      {{{"iterations", 3}, {"interval", 0}}, "0", "0", {}},
      {{{"timeout", 0}, {"iterations", 2}}, "4", "2", {}},
      {{{"timeout", 2}}, "2", "2", {}},
      {{{"timeout", 10}}, "10", "2", {}},
      {{{"timeout", 1}},
       "1",
       "1",
       {"The timeout was specified as 1, which being less than the interval value 2 could lead to "
        "unnecessary "
        "waiting.",
        "Reassigning the default interval value to 1."}},
      {{{"timeout", 1}, {"interval", 2.0}},
       "1",
       "1",
       {"The timeout was specified as 1, which being less than the interval value 2.0 could lead to "
        "unnecessary "
        "waiting.",
        "Reassigning the default interval value to 1."}},
      {{{"timeout", 1}, {"interval", 5}},
       "1",
       "5",
       {"The timeout was specified as 1, which being less than the interval value 5 could lead to "
        "unnecessary "
        "waiting."}},
  };
  for (const Case& c : cases) {
    auto p = timed({}, c.options);
    EXPECT_EQ(str(p->timeout()), c.timeout);
    EXPECT_EQ(str(p->interval()), c.interval);
    EXPECT_EQ(lines(), c.warnings);
  }
  EXPECT_EQ(error_text([&] {
              timed({}, {{"timeout", 5}, {"iterations", 2}});
            }),
            "ValueError: timeout and iterations are mutually exclusive, yet they were both specified.");
  // The misspelt key `timout` is not reported by itself; it ends in the same error as giving no
  // options.
  for (const Kwargs& neither : {Kwargs{{"timeout", 0}}, Kwargs{{"timout", 5}}, Kwargs{}})
    EXPECT_EQ(error_text([&] { timed({}, neither); }),
              "ValueError: Neither timeout nor iterations were specified.  Please specify at least one.");
}

TEST_F(Timed, TheObjectsAreFlattened) {
  auto p = timed({Value("a"), list({"b", list({"c", "d"})}), Value("t")}, {{"timeout", 1}});
  EXPECT_EQ(repr(Value(p->object_list())), "['a', 'b', 'c', 'd', 't']");
}

// Compares the clock pointers without starting a run, so no real time passes.
TEST_F(Timed, WithoutAClockGivenRunsUseTheMonotonicClock) {
  auto p = std::make_shared<TimedPredicate>();
  p->init({}, {{"timeout", 1}});
  EXPECT_EQ(p->clock(), zavik::utils::monotonic_clock());
}

TEST_F(Timed, AttemptsStartAtEachIntervalUntilTheTimeIsUp) {
  auto p = timed({}, {{"iterations", 3}});
  lines();
  std::vector<double> attempts;
  // After the attempt at 4 the run sleeps on to 6, where the elapsed time is no longer below the
  // timeout. No fourth attempt is made, and the second argument comes back as the result.
  EXPECT_EQ(repr(p->timed_iterate([&] { attempts.push_back(clock_->t); }, Value("late"))), "'late'");
  EXPECT_EQ(attempts, (std::vector<double>{0, 2, 4}));
  EXPECT_EQ(clock_->t, 6);
  EXPECT_EQ(*p->last_elapsed_time(), 6);
  EXPECT_EQ(lines(), (Lines{"TimedPredicate is checking predicates over 6.0s at 2.0s intervals.",
                            "Elapsed time [0.0s of 6.0s] ", "Sleeping remaining 2.0 seconds in interval",
                            "Elapsed time [2.0s of 6.0s] ", "Sleeping remaining 2.0 seconds in interval",
                            "Elapsed time [4.0s of 6.0s] ", "Sleeping remaining 2.0 seconds in interval"}));
}

TEST_F(Timed, TheLastSleepIsNotShortened) {
  auto p = timed({}, {{"timeout", 1}, {"interval", 5}});
  int attempts = 0;
  // The attempt at 0 is followed by the full interval of 5 seconds although 1 second of the
  // timeout was left, so a run can end later than its timeout.
  p->timed_iterate([&] { ++attempts; }, Value());
  EXPECT_EQ(attempts, 1);
  EXPECT_EQ(clock_->slept, std::vector<double>{5});
}

TEST_F(Timed, AnAttemptLongerThanTheIntervalIsFollowedAtOnce) {
  auto p = timed({}, {{"timeout", 5}});
  std::vector<double> attempts;
  // The interval is the default 2, so an attempt of 3 seconds leaves nothing to sleep. The next
  // one starts at 3, not at the multiple 4, and at 6 the timeout of 5 is over.
  p->timed_iterate(
      [&] {
        attempts.push_back(clock_->t);
        clock_->t += 3;
      },
      Value());
  EXPECT_EQ(attempts, (std::vector<double>{0, 3}));
  EXPECT_TRUE(clock_->slept.empty());
}

TEST_F(Timed, AZeroTimeoutMakesNoAttempt) {
  auto p = timed({}, {{"iterations", 3}, {"interval", 0}});
  lines();
  bool attempted = false;
  // The time is compared before the first attempt, so the function is not called, the fallback 7
  // is returned and no elapsed time is recorded. The opening line is logged all the same.
  EXPECT_EQ(repr(p->timed_iterate([&] { attempted = true; }, Value(7))), "7");
  EXPECT_FALSE(attempted);
  EXPECT_FALSE(p->last_elapsed_time());
  EXPECT_EQ(lines(), Lines{"TimedPredicate is checking predicates over 0.0s at 0.0s intervals."});
}

TEST_F(Timed, AnErrorOfTheTestFunctionEndsTheRunAtOnce) {
  auto p = timed({}, {{"timeout", 10}});
  EXPECT_EQ(error_text([&] {
              // timed_iterate gives signals no meaning of its own: they pass to the caller, with
              // the elapsed time stored and without the sleep for the rest of the interval.
              p->timed_iterate(
                  [&] {
                    clock_->t += 0.25;
                    throw PredicateTestedTrueSignal();
                  },
                  Value());
            }),
            "PredicateTestedTrueSignal");
  EXPECT_EQ(*p->last_elapsed_time(), 0.25);
  EXPECT_TRUE(clock_->slept.empty());
  EXPECT_EQ(error_text([&] { p->timed_iterate(nullptr, Value()); }),
            "ValueError: testFunction must be a callable.");
}

TEST_F(Timed, TimeRemainingIsWhatIsLeftOfTheTimeout) {
  auto p = timed({}, {{"timeout", 10}});
  EXPECT_EQ(repr(p->time_remaining()), "10");
  try {
    p->timed_iterate(
        [&] {
          clock_->t += 3.2;
          throw ValueError("stop");
        },
        Value());
  } catch (const ValueError&) {
  }
  EXPECT_NEAR(p->time_remaining().as_float(), 6.8, 1e-9);
  // This run measures from its own start, at 3.2 on the clock. Attempts begin at elapsed 0, 3, 6
  // and 9 and end at 12; 10 - 12 is negative, so the remainder stops at 0.
  p->timed_iterate([&] { clock_->t += 3; }, Value());  // overruns the timeout by 2 seconds
  EXPECT_EQ(repr(p->time_remaining()), "0");
}

TEST_F(Timed, APrerequisiteWaitsForEachObjectInTurn) {
  auto a = condition("a", 0), b = condition("b", 3), c = condition("c", 5);
  auto p = Prerequisite::make({Value(a), Value(b), Value(c)}, {{"timeout", 10}}, clock_);
  EXPECT_EQ(p->dump(), "Prerequisite (max wait time: 10, last elapsed: None)");
  lines();
  // At 0 a passes and b fails; at 2 b fails again; at 4 b passes and c, due at 5, fails; at 6 c
  // passes. An object that passed is dropped from later attempts, hence the counts 1, 3 and 2 and
  // the empty `passed` list at second 2.
  EXPECT_TRUE(p->truth());
  EXPECT_EQ(clock_->t, 6);
  EXPECT_EQ((std::vector<int>{a->tests, b->tests, c->tests}), (std::vector<int>{1, 3, 2}));
  EXPECT_EQ(lines(), (Lines{"Prerequisite is checking predicates over 10.0s at 2.0s intervals.",
                            "Elapsed time [0.0s of 10.0s] ",
                            "AndPredicate (\npassed  : a,\n\nfailed  : b,\n\nuntested: c)",
                            "Sleeping remaining 2.0 seconds in interval", "Elapsed time [2.0s of 10.0s] ",
                            "AndPredicate (\npassed  : ,\n\nfailed  : b,\n\nuntested: c)",
                            "Sleeping remaining 2.0 seconds in interval", "Elapsed time [4.0s of 10.0s] ",
                            "AndPredicate (\npassed  : b,\n\nfailed  : c,\n\nuntested: )",
                            "Sleeping remaining 2.0 seconds in interval", "Elapsed time [6.0s of 10.0s] "}));
  EXPECT_EQ(p->dump(),
            "Prerequisite (max wait time: 10, last elapsed: 6.0, \n"
            "AndPredicate (\npassed  : c,\n\nfailed  : ,\n\nuntested: ))");

  // A second test starts again from all the objects.
  clock_->t = 0;
  EXPECT_TRUE(p->truth());
  EXPECT_EQ(a->tests, 2);
}

TEST_F(Timed, APassedObjectIsNotTestedAgainByAPrerequisiteButIsByAWhile) {
  auto once = condition("once", 0, 1);
  auto later = condition("later", 3);
  EXPECT_TRUE(Prerequisite::make({Value(once), Value(later)}, {{"timeout", 10}}, clock_)->truth());
  EXPECT_EQ(once->tests, 1);

  clock_->t = 0;
  auto keep = PrerequisiteWhile::make({Value(once)}, {{"timeout", 10}}, clock_);
  // The condition ended at 1, so the repeated test at 2 fails and stops the run there, with no
  // further sleep.
  EXPECT_FALSE(keep->truth());
  EXPECT_EQ(clock_->t, 2);
  EXPECT_EQ(keep->dump(),
            "PrerequisiteWhile (max wait time: 10, last elapsed: 2.0, \n"
            "AndPredicate (\npassed  : ,\n\nfailed  : once,\n\nuntested: ))");
}

TEST_F(Timed, APrerequisiteThatNeverHoldsGivesUpAfterItsLastInterval) {
  auto never = condition("never", 1e9);
  auto p = Prerequisite::make({Value(never)}, {{"timeout", 5}}, clock_);
  lines();
  // Attempts at 0, 2 and 4 fail. The sleep after the last one carries the clock to 6, past the
  // timeout of 5, and the dump reports that 6.0.
  EXPECT_FALSE(p->truth());
  EXPECT_EQ(never->tests, 3);
  EXPECT_EQ(clock_->t, 6);
  Lines logged = lines();
  EXPECT_EQ(std::count(logged.begin(), logged.end(),
                       "AndPredicate (\npassed  : ,\n\nfailed  : never,\n\nuntested: )"),
            3);
  EXPECT_EQ(p->dump(),
            "Prerequisite (max wait time: 5, last elapsed: 6.0, \n"
            "AndPredicate (\npassed  : ,\n\nfailed  : never,\n\nuntested: ))");
}

TEST_F(Timed, AWhileHoldsWhenItsObjectsKeepHoldingToTheEnd) {
  auto always = condition("always", 0);
  auto p = PrerequisiteWhile::make({Value(always)}, {{"iterations", 3}}, clock_);
  lines();
  // Reaching the timeout is success here, so the result is known at 6, after the attempts at 0, 2
  // and 4.
  EXPECT_TRUE(p->truth());
  EXPECT_EQ(always->tests, 3);
  EXPECT_EQ(clock_->t, 6);
  for (const std::string& line : lines()) EXPECT_FALSE(line.starts_with("AndPredicate (")) << line;

  clock_->t = 0;
  // Drops the sleeps of the first run, so that the check below sees those of the second alone.
  clock_->slept.clear();
  auto broken = condition("broken", 1e9);
  EXPECT_FALSE(PrerequisiteWhile::make({Value(always), Value(broken)}, {{"timeout", 10}}, clock_)->truth());
  EXPECT_TRUE(clock_->slept.empty());
}

TEST_F(Timed, WithNoTimeNeitherPrerequisiteAttempts) {
  auto never = condition("never", 1e9);
  Kwargs no_time{{"iterations", 3}, {"interval", 0}};
  // The fallback differs by kind: running out of time is false for Prerequisite and true for
  // PrerequisiteWhile. The object would fail if tested, so the true result rests on its never
  // being asked.
  EXPECT_FALSE(Prerequisite::make({Value(never)}, no_time, clock_)->truth());
  EXPECT_TRUE(PrerequisiteWhile::make({Value(never)}, no_time, clock_)->truth());
  EXPECT_EQ(never->tests, 0);
}

TEST_F(Timed, SignalsFromInsideAnObjectDecideAtOnceAndOtherErrorsPassOut) {
  // Prerequisite takes a PredicateTestedTrueSignal from an object as its own success, and
  // PrerequisiteWhile a PredicateTestedFalseSignal as its own failure. The opposite signal reaches
  // the caller as an error, as KeyError does.
  class Raising : public Predicate {
   public:
    explicit Raising(std::function<void()> raise) : raise_(std::move(raise)) {}
    Value test() override {
      raise_();
      return Value(true);
    }

   private:
    std::function<void()> raise_;
  };
  auto true_signal = std::make_shared<Raising>([] { throw PredicateTestedTrueSignal(); });
  auto false_signal = std::make_shared<Raising>([] { throw PredicateTestedFalseSignal({"inner"}); });
  auto error = std::make_shared<Raising>([] { throw KeyError(Value("k")); });
  auto never = condition("never", 1e9);

  // Testing stops at the first failing object, so `never` keeps the signal behind it from being
  // raised. In the reverse order below the signal decides at second 0.
  EXPECT_FALSE(Prerequisite::make({Value(never), Value(true_signal)}, {{"timeout", 10}}, clock_)->truth());
  clock_->t = 0;
  EXPECT_TRUE(Prerequisite::make({Value(true_signal), Value(never)}, {{"timeout", 10}}, clock_)->truth());
  EXPECT_EQ(clock_->t, 0);
  EXPECT_FALSE(PrerequisiteWhile::make({Value(false_signal)}, {{"timeout", 10}}, clock_)->truth());
  EXPECT_EQ(error_text([&] {
              Prerequisite::make({Value(false_signal)}, {{"timeout", 10}}, clock_)->truth();
            }),
            "PredicateTestedFalseSignal: inner");
  EXPECT_EQ(error_text([&] {
              PrerequisiteWhile::make({Value(true_signal)}, {{"timeout", 10}}, clock_)->truth();
            }),
            "PredicateTestedTrueSignal");
  auto failing = Prerequisite::make({Value(error)}, {{"timeout", 10}}, clock_);
  clock_->t = 0;
  EXPECT_EQ(error_text([&] { failing->truth(); }), "KeyError: 'k'");
  EXPECT_FALSE(failing->last_result());
  EXPECT_EQ(*failing->last_elapsed_time(), 0);
}

TEST_F(Timed, NestedPrerequisitesKeepTheirSignalsToThemselves) {
  auto inner = Prerequisite::make({Value(condition("soon", 1))}, {{"timeout", 4}}, clock_);
  auto outer = PrerequisiteWhile::make({Value(inner)}, {{"iterations", 2}}, clock_);
  // The first outer attempt takes 2 seconds, as the inner predicate fails at 0 and passes at 2;
  // the second finds it true at once. A PredicateTestedTrueSignal escaping from the inner one
  // would leave the outer While as an error.
  EXPECT_TRUE(outer->truth());
}

TEST_F(Timed, TheDumpShowsTheElapsedTimeWithAtMostTwoDecimals) {
  auto slow = condition("slow", 0, 1e9, 6.0041);
  auto p = Prerequisite::make({Value(slow)}, {{"timeout", 10}}, clock_);
  p->truth();
  // The elapsed 6.0041 is rounded to two decimals and loses its second zero, while the maximum
  // keeps the form it was given, 10.
  EXPECT_EQ(p->dump(),
            "Prerequisite (max wait time: 10, last elapsed: 6.0, \n"
            "AndPredicate (\npassed  : slow,\n\nfailed  : ,\n\nuntested: ))");
  EXPECT_EQ(Prerequisite::make({}, {{"iterations", 3}, {"interval", 0.5}}, clock_)->dump(),
            "Prerequisite (max wait time: 1.5, last elapsed: None)");
  EXPECT_EQ(PrerequisiteWhile::make({}, {{"timeout", 2.5}}, clock_)->dump(),
            "PrerequisiteWhile (max wait time: 2.5, last elapsed: None)");
}

TEST_F(Timed, AssertTestRaisesWithTheTextAndThePrerequisitesDump) {
  auto p = Prerequisite::make({Value(condition("never", 1e9))}, {{"timeout", 2}}, clock_);
  // The caller's text comes first, then the dump on a new line. The dump must be taken after the
  // run, as it shows the elapsed 2.0 and the failed object.
  EXPECT_EQ(error_text([&] { p->assert_test({"not ready"}); }),
            "PredicateTestedFalseSignal: not ready\nPrerequisite (max wait time: 2, last elapsed: 2.0, \n"
            "AndPredicate (\npassed  : ,\n\nfailed  : never,\n\nuntested: ))");
}

}  // namespace
