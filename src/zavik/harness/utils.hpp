// Harness utilities (module `zavik.harness.utils`): the code a datafile names, resolved through the
// module catalog only (a name that no registered module provides is an error; nothing is ever
// loaded from a path), the devices a datafile names, and the removal of members from decoded data.
#pragma once

#include <string>
#include <vector>

#include "dyn/value.hpp"

namespace dyn {
class Module;
}

namespace zavik::harness {

// The class (or function) that `entry["source"]` names for `device`. With a `pkg` (a content
// library such as "sdk", short for "zavik.libs.sdk", or a full package name such as
// "zavik.libs.ops"), the `class` is a dotted path inside that package ("ospf.ospf.Ospf"), walked
// through a Lookup over the device's tokens, so that the implementation for the device's operating
// system is found. Without one, `class` is a full dotted name "module.Name" resolved through the
// module catalog. Raises KeyError when the entry has no source or the source no class, TypeError
// when the class is no text, and the lookup's own errors (LookupError, ModuleNotFoundError,
// AttributeError) when nothing answers to the name.
dyn::Value load_class(const dyn::Value& entry, const dyn::Value& device);

// The function that `method` names, as `load_class` finds a class (ValueError for an empty name).
dyn::Value load_method(const dyn::Value& pkg, const dyn::Value& method, const dyn::Value& device = dyn::None);

// The testbed's device named `name`, else the first one aliased so; None when there is none.
dyn::Value find_device(const dyn::Value& testbed, const dyn::Value& name);

// The abstraction lookup of `device` over the device libraries that are abstraction packages
// ("sdk", "conf", "ops" and "parser" of zavik.libs): what a testcase's `abstract` parameter holds.
dyn::Value device_lookup(const dyn::Value& device);

// `data` without the members named in `keys`, at any depth: new dicts (plain ones) and lists in
// place of those of `data`, which is never changed; other values are shared.
dyn::Value recursive_trim(const dyn::Value& data, const std::vector<std::string>& keys);

// Fills the module: `load_class`, `load_method`, `recursive_trim` and `connect_device`
// (connector.hpp).
void init_utils_module(dyn::Module& m);

// Registers the harness modules of this directory (and the package zavik.harness unless it is
// registered already): `zavik.harness.utils` and `zavik.harness.exceptions`.
void register_utils_modules();

// The discovery's name for these functions.
namespace utils {
using harness::device_lookup;
using harness::find_device;
using harness::init_utils_module;
using harness::load_class;
using harness::load_method;
}  // namespace utils

}  // namespace zavik::harness
