// The errors of the connection layer (module `trasko.core.errors`).
#pragma once

#include <string>

#include "dyn/errors.hpp"

namespace trasko {

// A command ran but the device rejected it: its output matched an error pattern, or the service
// cannot do it on this device. Built with the message and the output; `output` gives the output.
class SubCommandFailure : public dyn::Exception {
  DYN_CLASS_DECL
 public:
  SubCommandFailure() = default;
  explicit SubCommandFailure(dyn::Args args) : dyn::Exception(std::move(args)) {}
  SubCommandFailure(std::string message, std::string output)
      : dyn::Exception(dyn::Args{dyn::Value(std::move(message)), dyn::Value(std::move(output))}) {}
  // The message alone: the output can be long, and is read through `output`.
  std::string text() const override;
  std::string output() const;
  dyn::Ref<dyn::BaseException> clone() const override { return std::make_shared<SubCommandFailure>(*this); }
  [[noreturn]] void raise() const override { throw *this; }
};

// A command did not bring the prompt back within its timeout.
DYN_ERROR(SubCommandTimeout, dyn::TimeoutError)

// A connection could not be opened, or it closed under a command. The text names the device and
// the connection, never a password.
DYN_ERROR(ConnectionError, dyn::Exception)

}  // namespace trasko
