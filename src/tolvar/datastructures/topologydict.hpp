// The named container of topology objects (devices of a testbed, interfaces of a device): a dict
// from object name to object, in the order the objects were added. Subscripting it with the alias
// of a held object (`testbed.devices['uut']`) gives that object too.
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
  // A key that no object is held under: the first held object whose `alias` equals it, else
  // KeyError. Membership tests (`in`) still see names only.
  dyn::Value missing(const dyn::Value& key) override;
};

}  // namespace tolvar::datastructures
