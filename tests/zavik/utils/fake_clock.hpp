// For tests of timed loops: a clock that only moves when told to, or by the time slept.
#pragma once

#include <vector>

#include "zavik/utils/timeout.hpp"

namespace zavik::utils {

class FakeClock : public Clock {
 public:
  double now() override { return t; }
  void sleep(double seconds) override {
    slept.push_back(seconds);
    t += seconds;
  }
  double t = 0;
  std::vector<double> slept;  // every sleep, in order
};

}  // namespace zavik::utils
