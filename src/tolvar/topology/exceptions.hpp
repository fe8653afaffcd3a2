// Errors of the topology: an object added twice to its container or removed from one that does
// not hold it, and an interface connected to a link twice or disconnected from a link that does
// not hold it.
#pragma once

#include "dyn/errors.hpp"

namespace tolvar::topology {

// The common base of the topology errors.
DYN_ERROR(TopologyError, dyn::Exception)

// Errors built from the name of an object and the name of its container; the text names both.
#define TOLVAR_TOPOLOGY_ERROR(Name)                                                               \
  class Name : public TopologyError {                                                             \
    DYN_CLASS_DECL                                                                                \
   public:                                                                                        \
    Name() = default;                                                                             \
    Name(dyn::Value item, dyn::Value container)                                                   \
        : TopologyError(dyn::Args{std::move(item), std::move(container)}) {}                      \
    std::string text() const override;                                                            \
    dyn::Ref<dyn::BaseException> clone() const override { return std::make_shared<Name>(*this); } \
    [[noreturn]] void raise() const override { throw *this; }                                     \
  };

TOLVAR_TOPOLOGY_ERROR(DuplicateDeviceError)               // (device name, testbed name)
TOLVAR_TOPOLOGY_ERROR(MissingDeviceError)                 // (device name, testbed name)
TOLVAR_TOPOLOGY_ERROR(DuplicateInterfaceError)            // (interface name, device name)
TOLVAR_TOPOLOGY_ERROR(MissingInterfaceError)              // (interface name, device name)
TOLVAR_TOPOLOGY_ERROR(DuplicateInterfaceConnectionError)  // (interface name, link name)
TOLVAR_TOPOLOGY_ERROR(LinkError)                          // (interface name, link name)

#undef TOLVAR_TOPOLOGY_ERROR

}  // namespace tolvar::topology
