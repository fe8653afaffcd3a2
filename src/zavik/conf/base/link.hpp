// The object-model links (module zavik.conf.base.link): named connections between interfaces,
// holding their interfaces weakly, in connection order. A link feature may name attributes under
// which the objects the link reaches receive it.
#pragma once

#include "tolvar/topology/link.hpp"

namespace zavik::conf::base {

class Link : public tolvar::topology::Link {
  DYN_CLASS_DECL
 public:
  // Creates a link of `cls` (Link or a subclass) the way the language's `cls(...)` does.
  static dyn::Value create(dyn::Class* cls, dyn::Args args, dyn::Kwargs kwargs = {});

  std::size_t hash_value() override;
  // Ordered by name against links; TypeError against anything else.
  bool less_than(const dyn::Value& other) override;

  // Each distinct device of the connected interfaces.
  dyn::Value devices();
  // The recorded testbed, else the first testbed found through the interfaces' devices (then
  // recorded), else None.
  dyn::Value testbed();
};

// A link of one loopback interface.
class LoopbackLink : public Link {
  DYN_CLASS_DECL
};

// A link between interfaces that a protocol defines rather than a wire.
class VirtualLink : public Link {
  DYN_CLASS_DECL
};

// A link between interfaces of physical and emulated devices.
class EmulatedLink : public Link {
  DYN_CLASS_DECL
};

}  // namespace zavik::conf::base
