// For tests: the error a call raises, as one comparable text.
#pragma once

#include <functional>
#include <string>

#include "dyn/errors.hpp"

// "{Kind}: {text}" of the error of kind E that `f` raises, or "no error" when it raises none.
template <class E = dyn::BaseException>
std::string error_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    return e.kind_and_text();
  }
  return "no error";
}
