// The configuration base classes of the object model. Devices, interfaces, links and features are
// `Base` objects and carry a `name`; `ConfigurableBase` ends the chain of initialisers of
// configurable objects by taking the named arguments that nothing before it took.
#pragma once

#include "dyn/object.hpp"

namespace zavik::conf::base {

class Base : public dyn::Object {
  DYN_CLASS_DECL
 public:
  // Stores the object's name through the object's own attribute write.
  void init(dyn::Value name);
};

class ConfigurableBase : public Base {
  DYN_CLASS_DECL
 public:
  // Writes every remaining named argument as an attribute of the object, in order, through the
  // object's own attribute write, so that accessors and inheritance rules of derived classes apply.
  void init(const dyn::Kwargs& remaining);
};

}  // namespace zavik::conf::base
