// The warning category of the object model.
#pragma once

#include <memory>
#include <string_view>

#include "dyn/warnings.hpp"

namespace zavik::conf::base {

// The optional configuration library cannot be loaded, so devices, interfaces and testbeds are made
// from the object model's own classes. Issued through dyn::warnings::warn, never raised by its
// issuers; a filter on UserWarning covers it.
class ZavikLibsConfNotAvailableWarning : public dyn::UserWarning {
  DYN_CLASS_DECL
 public:
  using dyn::UserWarning::UserWarning;
  dyn::Ref<dyn::BaseException> clone() const override {
    return std::make_shared<ZavikLibsConfNotAvailableWarning>(*this);
  }
  [[noreturn]] void raise() const override { throw *this; }
};

// The category's description (its `__doc__`).
inline constexpr std::string_view kZavikLibsConfNotAvailableDoc = "zavik_libs.conf module is not available";

}  // namespace zavik::conf::base
