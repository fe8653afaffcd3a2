// A router of a testbed that is never connected, for benchmarks that learn features from outputs
// given to them.
#pragma once

#include "dyn/value.hpp"

namespace bench {

// Registers the modules, silences warnings and loads a one-router testbed ("R1", os frr); the
// router.
dyn::Value offline_router();

}  // namespace bench
