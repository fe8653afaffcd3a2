// The base of every feature class (module zavik.ops.base.base, class `Base`).
//
// A feature object is built with the device it describes and the learning options, owns one
// learning engine (`maker`) and, once learned, holds the learned values as its own attributes. It
// derives from the object-model `Base`, so that structure comparisons walk its own attributes.
//
// Construction: Base(device, connections=None, attributes=None, commands=None, **kwargs). The
// attribute and command filters go to the engine; `connections`, when given, is what the
// feature's commands run on (a connection, or a connection pool whose commands run in parallel)
// instead of the device; other named options are accepted and not kept.
//
// Attributes set at construction: `device`, `connections`, `maker`, `diff_ignore` (empty list),
// `callables` (empty dict), `context_manager` (empty dict). Class attribute: `exclude`, the keys
// that change between two learnings of the same device (empty list here).
#pragma once

#include "dyn/value.hpp"

namespace dyn {
class Class;
class Module;
}  // namespace dyn

namespace zavik::ops::base {

// The class `Base` of zavik.ops.base.base. `learn` raises NotImplementedError: each feature class
// gives its own.
dyn::Class* feature_base_class();

// The attributes that belong to the learning machinery, not to what was learned.
bool is_machinery_attribute(std::string_view name);

// Fills the module zavik.ops.base.base.
void init_base_module(dyn::Module& m);

}  // namespace zavik::ops::base
