// The named container of topology objects (devices of a testbed, interfaces of a device): a dict
// from object name to object, in the order the objects were added.
#pragma once

#include "dyn/containers.hpp"

namespace tolvar::datastructures {

class TopologyDict : public dyn::Dict {
  DYN_CLASS_DECL
 public:
  using dyn::Dict::Dict;
  static dyn::Ref<TopologyDict> make() { return std::make_shared<TopologyDict>(); }
  // The held objects, in order.
  std::vector<dyn::Value> values() const;
};

}  // namespace tolvar::datastructures
