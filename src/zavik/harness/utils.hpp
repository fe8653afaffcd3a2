// Harness utilities (module `zavik.harness.utils`): the code a datafile names, resolved through the
// module catalog only (a name that no registered module provides is an error; nothing is ever
// loaded from a path).
//
// - `load_class(entry, device)`: the object that the entry's `source` names. `source.class` is a
//   dotted path; with `source.pkg` (a content library such as "sdk", short for "zavik.libs.sdk",
//   or a full package name) the path is walked inside that package for the device's abstraction
//   tokens (the implementation for the device's os, else the generic one); without `pkg` it is a
//   full dotted name "module.Name".
// - `load_method(pkg, method, device=None)`: the same for a function named by `method`.
// Both raise the catalog's or the lookup's error (ModuleNotFoundError, AttributeError,
// LookupError) for a name they cannot resolve, and ValueError for a missing name.
#pragma once

#include "dyn/value.hpp"

namespace dyn {
class Module;
}

namespace zavik::harness::utils {

dyn::Value load_class(const dyn::Value& entry, const dyn::Value& device);
dyn::Value load_method(const dyn::Value& pkg, const dyn::Value& method, const dyn::Value& device = dyn::None);

// The testbed's device named `name`, else the first one aliased so; None when there is none.
dyn::Value find_device(const dyn::Value& testbed, const dyn::Value& name);

// Fills the module `zavik.harness.utils`.
void init_utils_module(dyn::Module& m);

}  // namespace zavik::harness::utils
