/*
 * Lets entries of a dict be read, set and deleted as attributes by turning each attribute name
 * into a text key.
 */
#include "tolvar/datastructures/attrdict.hpp"

#include "dyn/errors.hpp"

namespace tolvar::datastructures {

dyn::Class* AttrDict::class_object() {
  static dyn::Class* c = dyn::Class::builtin("AttrDict", "tolvar.datastructures", {dyn::Dict::class_object()},
                                             [] { return std::make_shared<AttrDict>(); });
  return c;
}

dyn::Ref<AttrDict> AttrDict::from(const dyn::Dict& mapping) {
  auto out = make();
  for (auto [key, value] : mapping.items()) out->set(key, value);
  return out;
}

dyn::Value AttrDict::getattribute(std::string_view name) {
  // The class is asked first, so an entry stored as "keys" never hides the dict's own `keys`; it
  // stays reachable as an item.
  if (!cls()->lookup(name))
    if (const dyn::Value* v = find(dyn::Value(name))) return *v;
  return dyn::Dict::getattribute(name);
}

void AttrDict::setattr(std::string_view name, dyn::Value value) {
  setitem(dyn::Value(name), std::move(value));
}

void AttrDict::delattr(std::string_view name) {
  // A missing key surfaces as an AttributeError, as attribute deletion should.
  if (!erase(dyn::Value(name))) throw dyn::AttributeError(std::string(name));
}

}  // namespace tolvar::datastructures
