// Small helpers shared by the tests of the attribute model.
#pragma once

#include <cctype>
#include <functional>
#include <string>

#include "dyn/errors.hpp"

namespace attributes_testing {

// "{Kind}: {text}" of the error `f` raises, or "no error".
inline std::string error_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const dyn::BaseException& e) {
    return e.kind_and_text();
  }
  return "no error";
}

// The text with every address ("0x" and hexadecimal digits) replaced by "0x?", so that text
// forms of objects can be compared.
inline std::string without_addresses(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, 2, "0x") == 0 && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += "0x?";
      i += 2;
      while (i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i]))) ++i;
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace attributes_testing
