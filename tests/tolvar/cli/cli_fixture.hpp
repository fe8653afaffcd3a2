// Shared helpers of the command-line tests: running code that may end with SystemExit while its
// standard output and error are captured.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "dyn/errors.hpp"

namespace cli_test {

struct Outcome {
  int status = -1;  // the SystemExit code; -1 when the code returned normally
  std::string out, err;
};

// Runs `body`, capturing both streams; a SystemExit becomes the outcome's status. Other errors
// pass out after the capture ends.
inline Outcome capture(const std::function<void()>& body) {
  Outcome o;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  std::exception_ptr other;
  try {
    body();
  } catch (const dyn::SystemExit& e) {
    o.status = e.args().empty() ? 0 : static_cast<int>(e.args().front().as_int());
  } catch (...) {
    other = std::current_exception();
  }
  o.out = testing::internal::GetCapturedStdout();
  o.err = testing::internal::GetCapturedStderr();
  if (other) std::rethrow_exception(other);
  return o;
}

// Help output wraps at the terminal's width: the tests fix it at 80 columns.
class FixedWidth : public testing::Test {
 protected:
  void SetUp() override {
    if (const char* given = std::getenv("COLUMNS")) saved_ = given;
    setenv("COLUMNS", "80", 1);
  }
  void TearDown() override {
    if (saved_)
      setenv("COLUMNS", saved_->c_str(), 1);
    else
      unsetenv("COLUMNS");
  }

 private:
  std::optional<std::string> saved_;
};

}  // namespace cli_test
