// Pacing of polling loops (`Timeout`) and a provisional verdict for test sections (`TempResult`).
//
// A polling loop:
//
//   Timeout t(Value(60), Value(5));       // the clock starts here
//   while (t.iterate()) {
//     if (check()) return;                // success
//     t.sleep();
//   }
//   section.failed("...");                // the time is up
#pragma once

#include <cstdint>
#include <memory>

#include "dyn/object.hpp"

namespace zavik::utils {

// A clock and the way to wait, replaceable so that a test can drive a timed loop by hand.
class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds: since the epoch for the system clock, since an arbitrary start for the monotonic one.
  virtual double now() = 0;
  // Blocks the calling thread for `seconds` (never negative).
  virtual void sleep(double seconds) = 0;
};

// The system's wall clock and a real sleep of the calling thread.
std::shared_ptr<Clock> system_clock();
// A clock that only moves forward (a step of the wall clock does not move it), and a real sleep:
// for loops that must last as long as they were told, whatever happens to the wall clock.
std::shared_ptr<Clock> monotonic_clock();

class Timeout : public dyn::Object {
  DYN_CLASS_DECL
 public:
  // `max_time` and `interval` are seconds (int or float) or None for unset; both None makes a
  // timeout without limits, whose iterate() is always false. Only None counts as unset: a zero is
  // a limit (but does not announce itself in the start line).
  Timeout(dyn::Value max_time, dyn::Value interval, std::shared_ptr<Clock> clock = system_clock());
  static dyn::Ref<Timeout> make(dyn::Value max_time, dyn::Value interval,
                                std::shared_ptr<Clock> clock = system_clock()) {
    return std::make_shared<Timeout>(std::move(max_time), std::move(interval), std::move(clock));
  }

  // Public fields: callers read them and may change them.
  dyn::Value max_time;
  dyn::Value interval;
  double snapshot_time;        // when the clock started
  bool one_more_time = false;  // a shortened sleep ran up to the deadline: one last attempt is owed
  std::int64_t count = 1;      // attempts performed so far, as the sleep line reports them

  // The deadline, worked out from the fields on each call; TypeError when `max_time` is no number.
  double timeout() const;
  // Whether the caller should make an attempt now.
  bool iterate();
  // Waits before the next attempt: one interval, or only up to the deadline when less than one
  // interval is left (then one last attempt is owed); not at all once the deadline has passed.
  void sleep();

 private:
  std::shared_ptr<Clock> clock_;
};

// A section's verdict, held provisionally: record as often as needed (the last recording wins),
// then apply it once with result(). A fresh one holds a pass.
class TempResult : public dyn::Object {
  DYN_CLASS_DECL
 public:
  explicit TempResult(dyn::Value container = dyn::None);
  static dyn::Ref<TempResult> make(dyn::Value container = dyn::None) {
    return std::make_shared<TempResult>(std::move(container));
  }

  // The section whose result operations result() calls (any object with the members `passed`,
  // `failed`, ...), the place to go on (`goto` is a C++ keyword), the verdict (one of the host's
  // result objects), its reason and the error behind it. None means unset.
  dyn::Value container;
  dyn::Value goto_;
  dyn::Value temp_result;
  dyn::Value reason;
  dyn::Value from_exception;

  // Each records its verdict with the three values, replacing everything recorded before.
  void passed(dyn::Value reason = dyn::None, dyn::Value from_exception = dyn::None,
              dyn::Value goto_ = dyn::None);
  void failed(dyn::Value reason = dyn::None, dyn::Value from_exception = dyn::None,
              dyn::Value goto_ = dyn::None);
  void aborted(dyn::Value reason = dyn::None, dyn::Value from_exception = dyn::None,
               dyn::Value goto_ = dyn::None);
  void errored(dyn::Value reason = dyn::None, dyn::Value from_exception = dyn::None,
               dyn::Value goto_ = dyn::None);
  void skipped(dyn::Value reason = dyn::None, dyn::Value from_exception = dyn::None,
               dyn::Value goto_ = dyn::None);
  void blocked(dyn::Value reason = dyn::None, dyn::Value from_exception = dyn::None,
               dyn::Value goto_ = dyn::None);
  void passx(dyn::Value reason = dyn::None, dyn::Value from_exception = dyn::None,
             dyn::Value goto_ = dyn::None);

  // The one way a verdict is recorded: logs the reason and stores all four values.
  void _update_result(dyn::Value temp_result, dyn::Value reason, dyn::Value from_exception, dyn::Value goto_);

  // Applies the recorded verdict through the container's operation of the same name, passing
  // `reason` and `from_exception` always and `goto` only when it is set and not empty. Whatever
  // that operation raises (normally the signal that ends the section) passes through. A value
  // that is none of the seven verdicts is not applied.
  void result();
};

// Registers the module `zavik.utils.timeout` (Timeout, TempResult, logger) in the module catalog.
void register_timeout_module();

}  // namespace zavik::utils
