// Errors of the feature-learning engine (module zavik.ops.base.exceptions).
#pragma once

#include "dyn/errors.hpp"

namespace dyn {
class Module;
}

namespace zavik::ops::base {

// A rule's destination path cannot hold what its source path found: several branches where the
// destination has no variable to tell them apart. It is deliberately no ValueError: a learning run
// lets it pass unchanged, while value, type and attribute errors become a leaf-creation failure.
DYN_ERROR(InvalidDest, dyn::Exception)

// Fills the module zavik.ops.base.exceptions.
void init_exceptions_module(dyn::Module& m);

}  // namespace zavik::ops::base
