#include "zavik/conf/base/exceptions.hpp"

namespace zavik::conf::base {

DYN_DEFINE_ERROR(SingleLoopbackConnectionError, "zavik.conf.base.exceptions", dyn::Exception)
DYN_DEFINE_ERROR(LoopbackConnectionTypeError, "zavik.conf.base.exceptions", dyn::Exception)

// Arguments given by the raiser take the place of the fixed text.
std::string SingleLoopbackConnectionError::text() const {
  return args_.empty() ? "A loopback link holds a single interface" : Exception::text();
}

std::string LoopbackConnectionTypeError::text() const {
  return args_.empty() ? "A loopback link accepts loopback interfaces only" : Exception::text();
}

}  // namespace zavik::conf::base
