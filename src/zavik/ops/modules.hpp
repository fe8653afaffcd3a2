// Registration of the package `zavik.ops` in the module catalog.
#pragma once

namespace zavik::ops {

// Registers the feature-learning engine: `zavik.ops`, `zavik.ops.base` and its modules, and
// `zavik.ops.utils`.
void register_modules();

}  // namespace zavik::ops
