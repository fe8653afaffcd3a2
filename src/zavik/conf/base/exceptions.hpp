// Errors of the configuration base layer (module zavik.conf.base.exceptions). Both are raised
// without arguments and then show a fixed text.
#pragma once

#include <string>

#include "dyn/errors.hpp"

namespace zavik::conf::base {

// A loopback link was given more than one interface.
class SingleLoopbackConnectionError : public dyn::Exception {
  DYN_CLASS_DECL
 public:
  using dyn::Exception::Exception;
  std::string text() const override;
  dyn::Ref<dyn::BaseException> clone() const override {
    return std::make_shared<SingleLoopbackConnectionError>(*this);
  }
  [[noreturn]] void raise() const override { throw *this; }
};

// A loopback link was given an interface that is not a loopback interface.
class LoopbackConnectionTypeError : public dyn::Exception {
  DYN_CLASS_DECL
 public:
  using dyn::Exception::Exception;
  std::string text() const override;
  dyn::Ref<dyn::BaseException> clone() const override {
    return std::make_shared<LoopbackConnectionTypeError>(*this);
  }
  [[noreturn]] void raise() const override { throw *this; }
};

}  // namespace zavik::conf::base
