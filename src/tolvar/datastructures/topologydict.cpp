#include "tolvar/datastructures/topologydict.hpp"

namespace tolvar::datastructures {

DYN_DEFINE_CLASS_ALLOC(TopologyDict, "TopologyDict", "tolvar.datastructures", dyn::Dict::class_object())

std::vector<dyn::Value> TopologyDict::values() const {
  std::vector<dyn::Value> out;
  out.reserve(size());
  for (auto [key, value] : items()) out.push_back(value);
  return out;
}

}  // namespace tolvar::datastructures
