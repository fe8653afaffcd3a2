// Waiting for a device to reach a state, for the triggers and verifications of the service library.
#pragma once

#include <chrono>
#include <functional>

#include "dyn/children.hpp"

namespace zavik::libs::sdk {

// Asks `holds` every `interval` seconds until it holds or `max_time` seconds have passed since
// the first ask; whether it held. A zero `max_time` asks once. A request to stop the process ends
// the wait with KeyboardInterrupt.
inline bool wait_until(double max_time, double interval, const std::function<bool()>& holds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(max_time);
  while (true) {
    if (holds()) return true;
    if (std::chrono::steady_clock::now() + std::chrono::duration<double>(interval) > deadline) return false;
    dyn::children::sleep(interval);
  }
}

}  // namespace zavik::libs::sdk
