// A back reference from a topology object to the object that holds it (a device to its testbed,
// an interface to its device). The holder keeps the object alive, never the other way round.
#pragma once

#include <memory>

#include "dyn/value.hpp"

namespace tolvar::topology {

class WeakSlot {
 public:
  // The referenced object, or None when there is none or it has been freed.
  dyn::Value get() const {
    auto o = ref_.lock();
    return o ? dyn::Value(std::move(o)) : dyn::Value();
  }
  // None clears the slot; any other value must be an object.
  void set(const dyn::Value& v);

 private:
  std::weak_ptr<dyn::Object> ref_;
};

}  // namespace tolvar::topology
