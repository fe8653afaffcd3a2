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
//
// Snapshots. A learned object travels to other processes and into snapshot files as its snapshot
// state: the learned attributes and the device's name, never the device itself (which holds
// credentials), its connections or the learning engine. The class's own `pickle(obj)` gives those
// bytes (as a text value) and `unpickle(data)` restores an object from them, through the binary
// codec, so that only registered classes are ever made from the bytes. A restored object holds
// the device's name as `device`, no connections and a fresh engine.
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

// The snapshot state of a feature object: its own attributes but the machinery, in order, the
// device as its name (a new dict holding the object's own values).
dyn::Value snapshot_state(dyn::Object& feature);
// Registers `cls` (a feature class) with the binary codec, its objects stored as their snapshot
// state.
void register_feature_codec(dyn::Class* cls);
// Makes sure the classes that learned objects and parsed outputs hold are known to the binary
// codec before snapshots are decoded in this process.
void prepare_snapshot_decoding();

// Fills the module zavik.ops.base.base.
void init_base_module(dyn::Module& m);

}  // namespace zavik::ops::base
