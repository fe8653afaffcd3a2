// The features of the router family `frr`.
#pragma once

#include <vector>

#include "zavik/libs/ops/feature.hpp"

namespace zavik::libs::ops::frr {

// interface, routing, ospf, bgp and platform.
const std::vector<FeatureDef>& features();

}  // namespace zavik::libs::ops::frr
