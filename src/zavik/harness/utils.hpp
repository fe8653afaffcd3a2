// Harness utilities (module `zavik.harness.utils`): the class that a datafile entry's `source`
// names, resolved for one device, and the removal of members from decoded data.
#pragma once

#include <string>
#include <vector>

#include "dyn/value.hpp"

namespace dyn {
class Module;
}

namespace zavik::harness {

// The class (or function) that `entry["source"]` names for `device`. With a `pkg`, the `class` is a
// dotted path inside that abstraction package ("ospf.ospf.Ospf" in "zavik.libs.ops"), walked
// through a Lookup over the device's tokens, so that the implementation for the device's
// operating system is found. Without one, `class` is a full dotted name resolved through the
// module catalog ("zavik.libs.ops.ospf.frr.ospf.Ospf"). Names never resolve outside the catalog.
// Raises KeyError when the entry has no source or the source no class, TypeError when the class
// is no text, and the lookup's own errors (LookupError, ModuleNotFoundError, AttributeError, or
// the catalog's "Cannot translate ..." error) when nothing answers to the name.
dyn::Value load_class(const dyn::Value& entry, const dyn::Value& device);

// `data` without the members named in `keys`, at any depth: new dicts (plain ones) and lists in
// place of those of `data`, which is never changed; other values are shared.
dyn::Value recursive_trim(const dyn::Value& data, const std::vector<std::string>& keys);

// Fills the module: `load_class(entry, device)` and `recursive_trim(data, keys)`.
void init_utils_module(dyn::Module& m);

// Registers the harness modules of this directory (and the package zavik.harness unless it is
// registered already): `zavik.harness.utils` and `zavik.harness.exceptions`.
void register_modules();

}  // namespace zavik::harness
