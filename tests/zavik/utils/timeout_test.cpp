/*
 * Drives a polling timeout and a deferred test verdict, checking their state, their log lines and
 * the calls they make on others. The timeout tests share a fake clock that moves only when a test
 * sets it or the timeout sleeps, so remaining times and messages can be compared exactly. A
 * polling loop calls iterate to ask whether to try again and then sleep to wait and count the
 * attempt; a sleep cut short by the deadline leaves a flag that grants one last iterate. The
 * verdict tests record an outcome first and apply it later with result, against a spy or a real
 * section.
 */
#include "zavik/utils/timeout.hpp"
#include "zavik/modules.hpp"

#include <gtest/gtest.h>

#include "dyn/containers.hpp"
#include "dyn/logging.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "tolvar/kadret/result.hpp"
#include "zavik/utils/fake_clock.hpp"

using namespace dyn;
using zavik::utils::Clock;
using zavik::utils::FakeClock;
using zavik::utils::TempResult;
using zavik::utils::Timeout;

namespace {

class TimeoutLog : public ::testing::Test {
 protected:
  // The lines logged since the last call.
  std::vector<std::string> lines() {
    // The messages are copied before the handler is cleared, so each call returns only what is new
    // and a test can check one step at a time.
    auto out = capture_.messages();
    capture_.handler().clear();
    return out;
  }
  // The timeout shares the fixture's clock, so a test that writes clock_->t changes the time the
  // timeout sees.
  Timeout make(Value max_time, Value interval) {
    return Timeout(std::move(max_time), std::move(interval), clock_);
  }

  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  logging::CaptureLogs capture_{"zavik.utils.timeout", logging::DEBUG};
};

using Lines = std::vector<std::string>;

TEST_F(TimeoutLog, PollingUpToTheDeadlineEndsWithALastAttemptAtIt) {
  Timeout t = make(10, 4);
  EXPECT_EQ(lines(),
            Lines{"Starting a timeout with maximum time of 10 seconds with interval of 4 seconds, Test case "
                  "will fail after the maximum time set"});
  // The count starts at 1 and rises in sleep, not in iterate, so the first sleep already reports
  // one attempt.
  EXPECT_EQ(t.count, 1);

  EXPECT_TRUE(t.iterate());
  t.sleep();
  EXPECT_EQ(lines(),
            Lines{"10.00 seconds remaining; Sleeping for 4.00 seconds. '1' attempt(s) have been performed"});
  EXPECT_EQ(t.count, 2);

  EXPECT_TRUE(t.iterate());
  t.sleep();
  EXPECT_EQ(lines(),
            Lines{"6.00 seconds remaining; Sleeping for 4.00 seconds. '2' attempt(s) have been performed"});

  // The clock is at 8, so 2 seconds remain, less than the interval of 4. The sleep is cut to 2 to
  // land on the deadline, and one_more_time is set.
  EXPECT_TRUE(t.iterate());
  t.sleep();
  EXPECT_EQ(lines(),
            Lines{"2.00 seconds remaining; Sleeping for 2.00 seconds. '3' attempt(s) have been performed"});
  EXPECT_TRUE(t.one_more_time);
  EXPECT_EQ(t.count, 4);
  EXPECT_EQ(clock_->t, 10);

  // The time is used up, yet the flag lets this call return true. Reading it also clears it, so
  // the extra attempt is granted once.
  EXPECT_TRUE(t.iterate());
  EXPECT_FALSE(t.one_more_time);
  EXPECT_EQ(lines(), Lines{"Performing the last attempt"});

  // A moment past the deadline, sleep only logs: the recorded sleeps stay at 4, 4 and 2, and the
  // count stays at 4.
  clock_->t = 10.001;
  t.sleep();
  EXPECT_EQ(lines(), Lines{"0 second remaining; Will not sleep"});
  EXPECT_FALSE(t.iterate());
  EXPECT_EQ(lines(), Lines{"Ran out of time for this timeout"});

  EXPECT_EQ(clock_->slept, (std::vector<double>{4, 4, 2}));
  EXPECT_EQ(t.count, 4);
}

TEST_F(TimeoutLog, StartLineShowsTheNumbersAsTheyWereGiven) {
  struct Case {
    Value max_time, interval;
    const char* mt;
    const char* i;
  } cases[] = {{10, 4, "10", "4"}, {2.5, 10.0, "2.5", "10.0"}, {1e20, 0.1, "1e+20", "0.1"}};
  // Only the constructor's log line matters here. The numbers keep the language's own text form:
  // 10.0 keeps its fraction, and 1e20 gains a plus sign.
  for (const auto& c : cases) {
    make(c.max_time, c.interval);
    EXPECT_EQ(lines(), Lines{std::string("Starting a timeout with maximum time of ") + c.mt +
                             " seconds with interval of " + c.i +
                             " seconds, Test case will fail after the maximum time set"});
  }
}

TEST_F(TimeoutLog, WithoutLimitsNothingHappens) {
  // With both limits None there is no deadline to compute: iterate returns false without reporting
  // an expiry, and sleep returns without waiting or counting.
  Timeout t = make(None, None);
  EXPECT_FALSE(t.iterate());
  t.sleep();
  EXPECT_FALSE(t.iterate());
  EXPECT_EQ(lines(), Lines{});
  EXPECT_EQ(t.count, 1);
  EXPECT_TRUE(clock_->slept.empty());
}

TEST_F(TimeoutLog, ZeroIsALimitButNotAnnounced) {
  Timeout t = make(0, 5);
  EXPECT_EQ(lines(), Lines{});
  // The clock stands at 0 and so does the deadline. For iterate, reaching the deadline is already
  // expiry, unless a last attempt is owed.
  EXPECT_FALSE(t.iterate());
  EXPECT_EQ(lines(), Lines{"Ran out of time for this timeout"});

  // A zero interval suppresses the start line just as a zero maximum does.
  make(5, 0.0);
  EXPECT_EQ(lines(), Lines{});
}

TEST_F(TimeoutLog, RemainingEqualToTheIntervalSleepsTheFullInterval) {
  Timeout t = make(8, 4);
  // At 4 of 8, the remaining 4 seconds equal the interval. Only a smaller remainder shortens the
  // sleep, so this one is full and no last attempt is owed.
  clock_->t = 4;
  t.sleep();
  EXPECT_FALSE(t.one_more_time);
  EXPECT_EQ(clock_->slept, std::vector<double>{4});
}

TEST_F(TimeoutLog, NoTimeRemainingIsNotPastTheDeadline) {
  Timeout t = make(10, 4);
  t.count = 3;
  // Drops the start line, so the next check sees only what sleep logs.
  lines();
  // Exactly at the deadline 0 seconds remain, which is less than 4 but not negative. It therefore
  // counts as a shortened sleep: zero seconds are slept, the count rises from 3 to 4 and a last
  // attempt is owed.
  clock_->t = 10;
  t.sleep();
  EXPECT_EQ(lines(),
            Lines{"0.00 seconds remaining; Sleeping for 0.00 seconds. '3' attempt(s) have been performed"});
  EXPECT_TRUE(t.one_more_time);
  EXPECT_EQ(clock_->slept, std::vector<double>{0});
  EXPECT_EQ(t.count, 4);
}

TEST_F(TimeoutLog, PastTheDeadlineNeitherWaitsNorCounts) {
  Timeout t = make(10, 4);
  clock_->t = 12;
  t.sleep();
  EXPECT_TRUE(clock_->slept.empty());
  EXPECT_EQ(t.count, 1);
  EXPECT_FALSE(t.one_more_time);
}

TEST_F(TimeoutLog, TwoShortenedSleepsOweOneLastAttempt) {
  Timeout t = make(10, 4);
  // From 7 the sleep is cut to 3. The clock is then put back to 9, where the next is cut to 1.
  // Both set the same flag, which is not a counter, so a single iterate uses it up.
  clock_->t = 7;
  t.sleep();
  clock_->t = 9;
  t.sleep();
  EXPECT_EQ(clock_->slept, (std::vector<double>{3, 1}));
  EXPECT_TRUE(t.iterate());
  EXPECT_FALSE(t.iterate());
}

TEST_F(TimeoutLog, EveryIterateAfterExpiryReportsIt) {
  Timeout t = make(1, 1);
  lines();
  // The deadline was 1 and no sleep has set the flag, so expiry is reported on each call rather
  // than just the first.
  clock_->t = 5;
  EXPECT_FALSE(t.iterate());
  EXPECT_FALSE(t.iterate());
  EXPECT_EQ(lines(), (Lines{"Ran out of time for this timeout", "Ran out of time for this timeout"}));
}

TEST_F(TimeoutLog, TheDeadlineFollowsTheFields) {
  clock_->t = 100;
  Timeout t = make(10, 4);
  // The deadline is worked out anew from snapshot_time plus max_time: 100 + 10 here, and 100 + 30
  // once max_time changes. An expired timeout can thus come back to life.
  EXPECT_EQ(t.timeout(), 110);
  clock_->t = 120;
  EXPECT_FALSE(t.iterate());
  t.max_time = 30;
  EXPECT_EQ(t.timeout(), 130);
  EXPECT_TRUE(t.iterate());
  // The deadline drops to 0 + 30 while the clock is at 120, so the timeout has expired again.
  t.snapshot_time = 0;
  EXPECT_FALSE(t.iterate());
}

TEST_F(TimeoutLog, OneLimitUnsetIsATypeErrorWhereItIsNeeded) {
  // One limit is set, so this is not the case where nothing happens: the operations below need the
  // deadline, and adding None to the snapshot time fails. Construction itself succeeds.
  Timeout no_max = make(None, 4);
  EXPECT_EQ(lines(), Lines{});
  // The unary plus turns each lambda into a plain function pointer, giving the list one element
  // type to deduce.
  for (auto op :
       {+[](Timeout& t) { t.timeout(); }, +[](Timeout& t) { t.iterate(); }, +[](Timeout& t) { t.sleep(); }}) {
    try {
      op(no_max);
      ADD_FAILURE() << "no error";
    } catch (const TypeError& e) {
      EXPECT_EQ(e.text(), "unsupported operand type(s) for +: 'float' and 'NoneType'");
    }
  }

  Timeout no_interval = make(10, None);
  // Only max_time is needed to tell whether time is left. The interval first matters in sleep,
  // where the remaining time is compared with it.
  EXPECT_TRUE(no_interval.iterate());
  try {
    no_interval.sleep();
    ADD_FAILURE() << "slept";
  } catch (const TypeError& e) {
    EXPECT_EQ(e.text(), "'<' not supported between instances of 'float' and 'NoneType'");
  }
  // Past the deadline, sleep returns before it reaches that comparison, so the missing interval
  // raises no error.
  clock_->t = 11;
  lines();
  no_interval.sleep();
  EXPECT_EQ(lines(), Lines{"0 second remaining; Will not sleep"});
}

TEST(Timeout, SystemClockStartsNow) {
  Timeout t(60, 1);
  EXPECT_TRUE(t.iterate());
  // The bound fits wall-clock seconds counted from 1970, but not a clock that starts near zero.
  EXPECT_GT(t.snapshot_time, 1.6e9);
}

// A section that records the result operations called on it, with their keywords.
class SectionSpy {
 public:
  SectionSpy() {
    // The recording functions share ownership of the list, so they hold no pointer back to the spy
    // itself.
    auto calls = calls_;
    std::vector<std::pair<std::string, Value>> members;
    for (const char* name : {"passed", "failed", "aborted", "errored", "skipped", "blocked", "passx"})
      members.emplace_back(name, Value(Function::raw(name, [calls, name](Args& args, Kwargs& kwargs) {
                             auto keywords = Dict::make();
                             // The keywords are copied into a Dict so that tests can compare
                             // names, values and order through one repr.
                             for (const auto& [k, v] : kwargs) keywords->set(Value(k), v);
                             calls->push_back({name, Value(keywords), args.size()});
                             return Value();
                           })));
    // Calling the class makes an instance, so its functions run as methods and receive the section
    // as their first argument.
    section = call(Value(Class::make("SpySection", {}, "tests", std::move(members))->self()));
  }

  struct Call {
    std::string operation;
    Value kwargs;
    std::size_t positional;  // the section itself only
  };
  const std::vector<Call>& calls() const { return *calls_; }

  Value section;

 private:
  std::shared_ptr<std::vector<Call>> calls_ = std::make_shared<std::vector<Call>>();
};

class TempResultTest : public ::testing::Test {
 protected:
  SectionSpy spy_;
  logging::CaptureLogs capture_{"zavik.utils.timeout", logging::DEBUG};
};

TEST_F(TempResultTest, FreshResultPasses) {
  TempResult r(spy_.section);
  EXPECT_TRUE(capture_.messages().empty());
  // A result on which nothing was recorded counts as passed. Both keywords are handed over even
  // when None, while goto is left out.
  r.result();
  ASSERT_EQ(spy_.calls().size(), 1u);
  EXPECT_EQ(spy_.calls()[0].operation, "passed");
  EXPECT_EQ(repr(spy_.calls()[0].kwargs), "{'reason': None, 'from_exception': None}");
  EXPECT_EQ(spy_.calls()[0].positional, 1u);
}

TEST_F(TempResultTest, TheLastRecordingWinsWhole) {
  TempResult r(spy_.section);
  r.failed("first", Value(std::make_shared<ValueError>("boom")), list({"common_cleanup"}));
  // Recording without arguments puts None over the earlier reason, exception and goto, so nothing
  // of the failure leaks into the pass.
  r.passed();
  EXPECT_TRUE(r.reason.is_none());
  EXPECT_TRUE(r.goto_.is_none());
  r.result();
  ASSERT_EQ(spy_.calls().size(), 1u);
  EXPECT_EQ(spy_.calls()[0].operation, "passed");
  EXPECT_EQ(repr(spy_.calls()[0].kwargs), "{'reason': None, 'from_exception': None}");
}

TEST_F(TempResultTest, GotoReachesTheSectionOnlyWhenNotEmpty) {
  Value go = list({"common_cleanup"});
  Value error(std::make_shared<ValueError>("boom"));
  TempResult r(spy_.section);
  // An empty goto list is treated like none at all: the keyword is missing from the first call and
  // present in the second.
  r.failed("bad", error, list({}));
  r.result();
  r.failed("bad", error, go);
  r.result();
  ASSERT_EQ(spy_.calls().size(), 2u);
  EXPECT_EQ(repr(spy_.calls()[0].kwargs), "{'reason': 'bad', 'from_exception': ValueError('boom')}");
  Value second = spy_.calls()[1].kwargs;
  EXPECT_EQ(repr(second),
            "{'reason': 'bad', 'from_exception': ValueError('boom'), 'goto': ['common_cleanup']}");
  // Identity is checked, not equality: the section must receive the very objects that were
  // recorded.
  EXPECT_TRUE(getitem(second, Value("goto")).is(go));
  EXPECT_TRUE(getitem(second, Value("from_exception")).is(error));
}

TEST_F(TempResultTest, EachVerdictGoesToItsOwnOperation) {
  using Record = void (TempResult::*)(Value, Value, Value);
  struct Case {
    Record record;
    const char* operation;
  } cases[] = {{&TempResult::passed, "passed"},   {&TempResult::failed, "failed"},
               {&TempResult::aborted, "aborted"}, {&TempResult::errored, "errored"},
               {&TempResult::skipped, "skipped"}, {&TempResult::blocked, "blocked"},
               {&TempResult::passx, "passx"}};
  // One result is reused for all the verdicts, so this also shows that each recording replaces the
  // one before.
  TempResult r(spy_.section);
  for (const auto& c : cases) {
    (r.*c.record)(Value(c.operation), None, list({"x"}));
    r.result();
    ASSERT_FALSE(spy_.calls().empty());
    EXPECT_EQ(spy_.calls().back().operation, c.operation);
    EXPECT_EQ(repr(spy_.calls().back().kwargs),
              std::string("{'reason': '") + c.operation + "', 'from_exception': None, 'goto': ['x']}");
  }
  EXPECT_EQ(spy_.calls().size(), 7u);
}

TEST_F(TempResultTest, EachRecordingLogsItsReasonAlone) {
  TempResult r;
  // The percent signs must come out unchanged, which shows that the reason is not expanded as a
  // format string. No container is needed to record, only to apply.
  r.failed("100% %s broken");
  r.blocked();
  r.passx(42);
  EXPECT_EQ(capture_.messages(), (std::vector<std::string>{"100% %s broken", "None", "42"}));
  for (const auto& rec : capture_.records()) EXPECT_EQ(rec.levelno, logging::INFO);
}

TEST_F(TempResultTest, ApplyingDoesNotReset) {
  TempResult r(spy_.section);
  r.skipped("later");
  r.result();
  // Applying keeps the recorded verdict, so a second call repeats the same operation.
  r.result();
  ASSERT_EQ(spy_.calls().size(), 2u);
  EXPECT_EQ(spy_.calls()[1].operation, "skipped");
  EXPECT_EQ(r.temp_result, tolvar::kadret::Skipped());
}

TEST_F(TempResultTest, WithoutContainerApplyingFails) {
  TempResult r;
  try {
    // The operation is looked up on the container, which is None here, so the lookup itself fails.
    r.result();
    ADD_FAILURE() << "applied";
  } catch (const AttributeError& e) {
    EXPECT_EQ(e.text(), "'NoneType' object has no attribute 'passed'");
  }
}

TEST_F(TempResultTest, AnUnknownVerdictIsNotApplied) {
  TempResult r(spy_.section);
  // This stores the text "passed" instead of a verdict object. It matches no known verdict, so no
  // operation is called.
  r._update_result(Value("passed"), None, None, None);
  r.result();
  EXPECT_TRUE(spy_.calls().empty());
  TempResult no_container;
  // Without a matching verdict the container is not touched, so even a missing one raises nothing.
  no_container.temp_result = None;
  EXPECT_NO_THROW(no_container.result());
}

TEST_F(TempResultTest, AHostSectionEndsWithTheVerdict) {
  auto section = tolvar::kadret::Section::make("test_one");
  TempResult r{Value(section)};
  r.failed("it broke", None, list({"common_cleanup"}));
  try {
    // A real section ends by throwing, so result does not return; the signal carries the verdict,
    // reason and goto.
    r.result();
    ADD_FAILURE() << "the section went on";
  } catch (const tolvar::kadret::ResultSignal& signal) {
    EXPECT_EQ(signal.result, tolvar::kadret::Failed());
    EXPECT_EQ(signal.reason, Value("it broke"));
    EXPECT_EQ(repr(signal.goto_), "['common_cleanup']");
  }
}

TEST(TimeoutModule, BindsTheClassesAndTheLogger) {
  zavik::register_modules();
  Value module(import_module("zavik.utils.timeout"));
  // The module must expose the same class objects that the C++ side uses, not equal copies.
  EXPECT_TRUE(getattr(module, "Timeout").is(Value(Timeout::class_object()->self())));
  EXPECT_TRUE(getattr(module, "TempResult").is(Value(TempResult::class_object()->self())));
  EXPECT_TRUE(getattr(module, "logger").is(Value(logging::getLogger("zavik.utils.timeout"))));
}

}  // namespace
