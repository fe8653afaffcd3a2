/*
 * Defines the topology errors and their messages. The two names stay in the exception's arguments,
 * and each text() override builds its sentence from them on demand through two_names, so a handler
 * can still read the names separately.
 */
#include "tolvar/topology/exceptions.hpp"

#include "dyn/text.hpp"

namespace tolvar::topology {

namespace {

constexpr const char* kModule = "tolvar.topology.exceptions";

// "{before}{item!r}{middle}{container!r}", or the plain text of the arguments when the error was
// not built from the two names.
std::string two_names(const dyn::Args& args, const char* before, const char* middle) {
  // The text comes from a separate plain BaseException, because calling text() on the error itself
  // would lead back here.
  if (args.size() != 2) return dyn::BaseException(args).text();
  // With the arguments "R1" and "lab" the result is "Device 'R1' is already in testbed 'lab'";
  // repr adds the quotes, and the fragments bring their own spaces.
  return before + dyn::repr(args[0]) + middle + dyn::repr(args[1]);
}

}  // namespace

DYN_DEFINE_ERROR(TopologyError, kModule, dyn::Exception)
DYN_DEFINE_ERROR(DuplicateDeviceError, kModule, TopologyError)
DYN_DEFINE_ERROR(MissingDeviceError, kModule, TopologyError)
DYN_DEFINE_ERROR(DuplicateInterfaceError, kModule, TopologyError)
DYN_DEFINE_ERROR(MissingInterfaceError, kModule, TopologyError)
DYN_DEFINE_ERROR(DuplicateInterfaceConnectionError, kModule, TopologyError)
DYN_DEFINE_ERROR(LinkError, kModule, TopologyError)

std::string DuplicateDeviceError::text() const {
  return two_names(args_, "Device ", " is already in testbed ");
}
std::string MissingDeviceError::text() const {
  return two_names(args_, "Device ", " is not in testbed ");
}
std::string DuplicateInterfaceError::text() const {
  return two_names(args_, "Interface ", " is already on device ");
}
std::string MissingInterfaceError::text() const {
  return two_names(args_, "Interface ", " is not on device ");
}
std::string DuplicateInterfaceConnectionError::text() const {
  return two_names(args_, "Interface ", " is already connected to link ");
}
std::string LinkError::text() const {
  return two_names(args_, "Interface ", " is not connected to link ");
}

}  // namespace tolvar::topology
