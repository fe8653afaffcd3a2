// The features of Linux hosts.
#pragma once

#include <vector>

#include "zavik/libs/ops/feature.hpp"

namespace zavik::libs::ops::linux_host {

// interface, routing and platform.
const std::vector<FeatureDef>& features();

}  // namespace zavik::libs::ops::linux_host
