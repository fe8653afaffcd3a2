/*
 * Paces a retry loop against a deadline and holds back a test verdict until the loop is over. The
 * caller alternates iterate, which says whether another attempt may run, with sleep, which waits
 * between attempts; sleep can also set a flag that makes iterate grant one last attempt. Time is
 * read and spent through a clock object, so the loop does not depend on one time source.
 * Separately, a temporary result keeps the latest verdict and its details, and passes them to its
 * container only when result is called.
 */
#include "zavik/utils/timeout.hpp"

#include <chrono>
#include <thread>

#include "dyn/logging.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "tolvar/kadret/result.hpp"

namespace zavik::utils {

using dyn::Value;

namespace {

constexpr const char* kModule = "zavik.utils.timeout";

dyn::logging::Logger& log() {
  static const dyn::Ref<dyn::logging::Logger> logger = dyn::logging::getLogger(kModule);
  return *logger;
}

// Wall-clock time: it follows adjustments of the system clock, so a deadline measured with it can
// move nearer or further away.
class SystemClock final : public Clock {
 public:
  double now() override {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  }
  void sleep(double seconds) override { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }
};

// Steady time never runs backwards, but its starting point is unspecified, so only differences
// between two readings mean anything.
class MonotonicClock final : public Clock {
 public:
  double now() override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
  void sleep(double seconds) override { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }
};

// `seconds` as a float, for arithmetic with a float of the clock; the language's TypeError for
// anything that is no number ("unsupported operand type(s) for +: 'float' and 'NoneType'").
double seconds(const Value& seconds, char op) {
  if (!seconds.is_number())
    throw dyn::TypeError(std::string("unsupported operand type(s) for ") + op + ": 'float' and '" +
                         dyn::type_name(seconds) + "'");
  return seconds.as_float();
}

}  // namespace

// All callers share one clock object; it holds no state of its own, so timeouts cannot disturb
// each other through it.
std::shared_ptr<Clock> system_clock() {
  static const auto clock = std::make_shared<SystemClock>();
  return clock;
}

std::shared_ptr<Clock> monotonic_clock() {
  static const auto clock = std::make_shared<MonotonicClock>();
  return clock;
}

dyn::Class* Timeout::class_object() {
  static dyn::Class* c = dyn::Class::builtin("Timeout", kModule, {dyn::Object::class_object()});
  return c;
}
dyn::Class* TempResult::class_object() {
  static dyn::Class* c = dyn::Class::builtin("TempResult", kModule, {dyn::Object::class_object()});
  return c;
}

Timeout::Timeout(Value max_time_, Value interval_, std::shared_ptr<Clock> clock)
    : max_time(std::move(max_time_)), interval(std::move(interval_)), clock_(std::move(clock)) {
  // The deadline counts from construction, not from the first iterate, so work done in between
  // uses up the time. The clock is called at once and must not be null.
  snapshot_time = clock_->now();
  if (dyn::truthy(max_time) && dyn::truthy(interval))
    log().info(
        "Starting a timeout with maximum time of %s seconds with interval of %s seconds, Test case will fail "
        "after "
        "the maximum time set",
        {max_time, interval});
}

// Worked out anew at each call; a `max_time` that is no number is therefore refused here, not in
// the constructor.
double Timeout::timeout() const {
  return snapshot_time + seconds(max_time, '+');
}

bool Timeout::iterate() {
  // With neither value set there is no loop at all. If only `max_time` is None, the deadline
  // calculation below raises TypeError.
  if (max_time.is_none() && interval.is_none()) return false;
  // The flag is tested before the clock because the shortened sleep ends at or after the deadline,
  // where the time test would refuse the attempt. Clearing it limits the grant to one pass.
  if (one_more_time) {
    log().info("Performing the last attempt");
    one_more_time = false;
    return true;
  }
  double now = clock_->now();
  bool in_time = now < timeout();
  if (!in_time) log().info("Ran out of time for this timeout");
  return in_time;
}

void Timeout::sleep() {
  if (max_time.is_none() && interval.is_none()) return;
  double deadline = timeout();
  double remaining = deadline - clock_->now();
  if (remaining < 0) {
    log().info("0 second remaining; Will not sleep");
    return;
  }
  Value sleep_time = interval;
  // Less time is left than one interval, so the sleep is cut to end at the deadline. With a
  // maximum of 10, an interval of 4 and instant attempts, these run at 0, 4 and 8; then 2 seconds
  // remain, the sleep lasts 2, and the flag allows a last attempt at about 10.
  if (dyn::less(Value(remaining), interval)) {
    sleep_time = Value(remaining);
    one_more_time = true;
  }
  log().info("%.2f seconds remaining; Sleeping for %.2f seconds. '%s' attempt(s) have been performed",
             {Value(remaining), sleep_time, Value(count)});
  // Raised after the log line and not touched by iterate, so the number logged leaves out the
  // attempt that has just ended.
  ++count;
  clock_->sleep(sleep_time.as_float());
}

// The verdict starts as Passed, so calling result without any earlier update reports a pass.
TempResult::TempResult(Value container_)
    : container(std::move(container_)), temp_result(tolvar::kadret::Passed()) {}

// Each call replaces the whole stored outcome and does not weigh it against the earlier one:
// failed followed by passed leaves Passed. The container is not told yet.
void TempResult::_update_result(Value temp_result_, Value reason_, Value from_exception_, Value goto__) {
  // The reason is the whole message, never a template.
  log().info(dyn::str(reason_));
  temp_result = std::move(temp_result_);
  reason = std::move(reason_);
  goto_ = std::move(goto__);
  from_exception = std::move(from_exception_);
}

void TempResult::passed(Value reason_, Value from_exception_, Value goto__) {
  _update_result(tolvar::kadret::Passed(), std::move(reason_), std::move(from_exception_), std::move(goto__));
}
void TempResult::failed(Value reason_, Value from_exception_, Value goto__) {
  _update_result(tolvar::kadret::Failed(), std::move(reason_), std::move(from_exception_), std::move(goto__));
}
void TempResult::aborted(Value reason_, Value from_exception_, Value goto__) {
  _update_result(tolvar::kadret::Aborted(), std::move(reason_), std::move(from_exception_),
                 std::move(goto__));
}
void TempResult::errored(Value reason_, Value from_exception_, Value goto__) {
  _update_result(tolvar::kadret::Errored(), std::move(reason_), std::move(from_exception_),
                 std::move(goto__));
}
void TempResult::skipped(Value reason_, Value from_exception_, Value goto__) {
  _update_result(tolvar::kadret::Skipped(), std::move(reason_), std::move(from_exception_),
                 std::move(goto__));
}
void TempResult::blocked(Value reason_, Value from_exception_, Value goto__) {
  _update_result(tolvar::kadret::Blocked(), std::move(reason_), std::move(from_exception_),
                 std::move(goto__));
}
void TempResult::passx(Value reason_, Value from_exception_, Value goto__) {
  _update_result(tolvar::kadret::Passx(), std::move(reason_), std::move(from_exception_), std::move(goto__));
}

void TempResult::result() {
  dyn::Kwargs kwargs{{"reason", reason}, {"from_exception", from_exception}};
  // The "goto" argument is left out entirely unless a target was given, so the container's method
  // then sees only the reason and the exception.
  if (dyn::truthy(goto_)) kwargs.add("goto", goto_);
  // The stored verdict is compared with each known one, and the text form of the match is the name
  // of the container method to call. A value equal to none of them calls nothing.
  for (auto code : tolvar::kadret::Result::kAll) {
    const Value& verdict = tolvar::kadret::result_of(code);
    if (temp_result == verdict) {
      std::string operation = dyn::str(verdict);
      dyn::call_method(container, operation, {}, std::move(kwargs));
      return;
    }
  }
}

void register_timeout_module() {
  // Several modules share this parent package, so it is added only when no earlier registration
  // has done so.
  if (!dyn::is_registered("zavik.utils")) dyn::register_module({"zavik.utils", true, nullptr});
  dyn::register_module({kModule, false, [](dyn::Module& m) {
                          m.set("Timeout", Timeout::class_object()->self());
                          m.set("TempResult", TempResult::class_object()->self());
                          m.set("logger", Value(dyn::logging::getLogger(kModule)));
                        }});
}

}  // namespace zavik::utils
