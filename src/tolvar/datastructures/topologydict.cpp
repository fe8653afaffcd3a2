/*
 * Resolves a key that the dict does not hold by scanning the held objects for a matching alias.
 */
#include "tolvar/datastructures/topologydict.hpp"

#include "dyn/errors.hpp"
#include "dyn/object.hpp"

namespace tolvar::datastructures {

dyn::Class* TopologyDict::class_object() {
  static dyn::Class* c =
      dyn::Class::builtin("TopologyDict", "tolvar.datastructures", {dyn::Dict::class_object()},
                          [] { return std::make_shared<TopologyDict>(); });
  return c;
}

std::vector<dyn::Value> TopologyDict::values() const {
  std::vector<dyn::Value> out;
  out.reserve(size());
  for (auto [key, value] : items()) out.push_back(value);
  return out;
}

dyn::Value TopologyDict::missing(const dyn::Value& key) {
  // Aliases are not indexed, so the scan is linear, and an alias changed after insertion is found
  // at once.
  for (auto [name, held] : items()) {
    (void)name;
    if (held.is_object() && dyn::getattr(held, "alias", dyn::None) == key) return held;
  }
  throw dyn::KeyError(key);
}

}  // namespace tolvar::datastructures
