// The framework's interface: a name, a type, an alias, the device it belongs to and the link it is
// connected to.
#pragma once

#include "dyn/object.hpp"
#include "tolvar/topology/weakslot.hpp"

namespace tolvar::topology {

class Interface : public dyn::Object {
  DYN_CLASS_DECL
 public:
  // Sets `name` and `type`, `alias` when a non-empty one is given (an alias already set stays
  // otherwise), and each further named argument as an attribute of the same name.
  void init(dyn::Value name, dyn::Value type, dyn::Value alias, const dyn::Kwargs& further);

  // The device, held without being owned; None until the interface is given one.
  dyn::Value device() const { return device_.get(); }
  void set_device(const dyn::Value& d) { device_.set(d); }

  // The link the interface is connected to, or None. Held here rather than among the interface's
  // own attributes: it is structure, not a setting to carry over to another object.
  const dyn::Value& link() const { return link_; }
  void set_link(dyn::Value l) { link_ = std::move(l); }

 private:
  WeakSlot device_;
  dyn::Value link_;
};

}  // namespace tolvar::topology
