// Helpers shared by the sources of the discovery module; not part of its interface.
#pragma once

#include <string>
#include <vector>

#include "dyn/containers.hpp"

namespace zavik::harness::discovery {

inline constexpr const char* kModule = "zavik.harness.discovery";

// mapping[key], or None when `mapping` is no dict or lacks the key.
inline dyn::Value item_or_none(const dyn::Value& mapping, const char* key) {
  auto* d = mapping.as<dyn::Dict>();
  if (!d) return dyn::Value();
  return d->get(dyn::Value(key));
}

// The layers read as one mapping: a key's value is that of the first layer holding it; keys in
// first-layer-first order. The values are the layers' own objects. Layers that are no dict count
// as empty.
dyn::Ref<dyn::Dict> layered_view(const std::vector<dyn::Value>& layers);

}  // namespace zavik::harness::discovery
