// The object-model testbed (module zavik.conf.base.testbed): the framework testbed as a
// configurable object, with address caches, queries over everything it holds, restriction to a
// chosen part of it, and its live objects by class.
#pragma once

#include "tolvar/topology/testbed.hpp"

namespace zavik::conf::base {

class Testbed : public tolvar::topology::Testbed {
  DYN_CLASS_DECL
 public:
  // Creates a testbed the way the language's `Testbed(...)` does: creation step, then initialiser.
  static dyn::Value create(dyn::Args args = {}, dyn::Kwargs kwargs = {});

  // Every interface of every device, device by device, each in its device's order.
  dyn::Value interfaces();
  // Every feature of the devices, links and interfaces, once each.
  dyn::Value features();
  // Marks the chosen objects (the values of `chosen`) and what they bring "active", everything else
  // of the testbed "inactive".
  void set_active_interfaces(const dyn::Value& chosen);
};

}  // namespace zavik::conf::base
