// Errors of the harness steps (module `zavik.harness.exceptions`).
#pragma once

#include "dyn/errors.hpp"

namespace dyn {
class Module;
}

namespace zavik::harness {

// A traffic profile or traffic data file that the traffic steps cannot use; its text says why.
DYN_ERROR(ZavikTgnError, dyn::Exception)

void init_exceptions_module(dyn::Module& m);

}  // namespace zavik::harness
