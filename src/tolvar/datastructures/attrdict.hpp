// A dict whose keys also read and write as attributes: `custom.abstraction` is
// `custom["abstraction"]`. Attribute names that the dict type itself has keep their meaning.
#pragma once

#include "dyn/containers.hpp"

namespace tolvar::datastructures {

class AttrDict : public dyn::Dict {
  DYN_CLASS_DECL
 public:
  using dyn::Dict::Dict;
  static dyn::Ref<AttrDict> make() { return std::make_shared<AttrDict>(); }
  // A new AttrDict holding the entries of `mapping` (a dict), in order.
  static dyn::Ref<AttrDict> from(const dyn::Dict& mapping);

  // The dict type's own operations (`keys`, `get`, ...) first, then a key of the dict; otherwise an
  // AttributeError naming the key.
  dyn::Value getattribute(std::string_view name) override;
  void setattr(std::string_view name, dyn::Value value) override;
  void delattr(std::string_view name) override;
};

}  // namespace tolvar::datastructures
