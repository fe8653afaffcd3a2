// The feature families of the library, each in a folder of its own above this one (frr/, linux/):
// each gives its feature definitions through the function declared here, which the library's
// registration reads; declared here so that this folder includes none of the folders above it.
#pragma once

#include <vector>

#include "zavik/libs/ops/feature.hpp"

namespace zavik::libs::ops::frr {
// interface, routing, ospf, bgp and platform.
const std::vector<FeatureDef>& features();
}  // namespace zavik::libs::ops::frr

namespace zavik::libs::ops::linux_host {
// interface, routing and platform.
const std::vector<FeatureDef>& features();
}  // namespace zavik::libs::ops::linux_host
