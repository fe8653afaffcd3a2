// The feature library's lookups (module zavik.ops.utils).
#pragma once

#include "dyn/value.hpp"

namespace dyn {
class Module;
}

namespace zavik::ops {

// The feature class of `feature` for the device's tokens (its `os`, or the attributes its custom
// abstraction order names), found through the abstraction lookup over zavik.libs.ops. LookupError
// naming the feature, the device and its os when the library has none for them.
dyn::Value get_ops(const dyn::Value& feature, const dyn::Value& device);
// Every feature name of the library, sorted (list of texts).
dyn::Value get_ops_features();
// The keys that comparisons of the feature leave out: a copy of its class's `exclude` list, or an
// empty list when the class has none. Lookup errors as for get_ops.
dyn::Value get_ops_exclude(const dyn::Value& feature, const dyn::Value& device);

// Fills the module zavik.ops.utils.
void init_utils_module(dyn::Module& m);

}  // namespace zavik::ops
