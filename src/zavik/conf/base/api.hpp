// The device API object: the services a device offers beyond its connection, built with the device
// it serves.
#pragma once

#include "dyn/object.hpp"
#include "tolvar/topology/weakslot.hpp"

namespace zavik::conf::base {

class API : public dyn::Object {
  DYN_CLASS_DECL
 public:
  static dyn::Ref<API> make(const dyn::Value& device);
  // The device served; held without being owned, since the device holds its API object.
  dyn::Value device() const { return device_.get(); }

 private:
  tolvar::topology::WeakSlot device_;
};

}  // namespace zavik::conf::base
