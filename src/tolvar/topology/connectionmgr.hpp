// The connection manager of a framework device: the device's open connections by alias. Both its
// fields live in its own attribute table, so that another manager can be made to share them: the
// mapping `connections` (alias -> open connection, empty at first) and `__device__`, a weak
// reference to the device it serves.
#pragma once

#include "dyn/object.hpp"

namespace tolvar::topology {

class ConnectionManager : public dyn::Object {
  DYN_CLASS_DECL
 public:
  // A manager for `device` (an object), with no connection yet.
  static dyn::Ref<ConnectionManager> make(const dyn::Value& device);
  // Sets `__device__` (a weak reference to `device`) and an empty `connections`.
  void init(const dyn::Value& device);

  // The device behind `__device__`, or None when it has been freed or is not a weak reference.
  dyn::Value device();

  // "<ConnectionManager of 'R1' at 0x...>": the device's name only, never its connections.
  void repr_into(std::string& out) override;
};

}  // namespace tolvar::topology
