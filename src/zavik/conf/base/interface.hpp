// The object-model interfaces (module zavik.conf.base.interface): framework interfaces that are
// also configurable objects, with features, an object state and one link. Interfaces are one
// interface per name and device; they sort by device, then name, and hash by name.
#pragma once

#include "tolvar/topology/interface.hpp"

namespace zavik::conf::base {

class BaseInterface : public tolvar::topology::Interface {
  DYN_CLASS_DECL
 public:
  // Creates an interface the way the language's `BaseInterface(name, ...)` does (or any subclass's
  // class object, given as `cls`): creation step, then initialiser.
  static dyn::Value create(dyn::Class* cls, dyn::Args args, dyn::Kwargs kwargs = {});

  bool equals(const dyn::Value& other) override;
  std::size_t hash_value() override;
  bool less_than(const dyn::Value& other) override;

  // "<PhysicalInterface object 'ethernet3/3' on 'R1' at 0x...>"; the framework's form when the
  // interface has no device.
  void repr_into(std::string& out) override;

  // The testbed of the interface's device, or None.
  dyn::Value testbed();
};

class PhysicalInterface : public BaseInterface {
  DYN_CLASS_DECL
};

class VirtualInterface : public BaseInterface {
  DYN_CLASS_DECL
};

class PseudoInterface : public VirtualInterface {
  DYN_CLASS_DECL
};

// A loopback interface makes, as it is initialised, its own loopback link named
// "{device name}:{interface name}", kept in `_link`.
class LoopbackInterface : public VirtualInterface {
  DYN_CLASS_DECL
};

}  // namespace zavik::conf::base
