// The configuration base classes of the object model. Devices, interfaces, links and features are
// `Base` objects and carry a `name`; `ConfigurableBase` ends the chain of initialisers of
// configurable objects by taking the named arguments that nothing before it took.
//
// Every `Base` object has the filter engine `_find_objects`, and every class deriving from `Base`
// the class-level registry operation `_Base_instances` over its live instances.
#pragma once

#include <vector>

#include "dyn/object.hpp"

namespace zavik::conf::base {

class Base : public dyn::Object {
  DYN_CLASS_DECL
 public:
  // Registers the object as a live instance, then stores its name through the object's own
  // attribute write.
  void init(dyn::Value name);
};

class ConfigurableBase : public Base {
  DYN_CLASS_DECL
 public:
  // Registers the object as a live instance, then writes every remaining named argument as an
  // attribute of the object, in order, through the object's own attribute write, so that accessors
  // and inheritance rules of derived classes apply.
  void init(const dyn::Kwargs& remaining);
};

// Features attach to devices, interfaces and links, which notify them through the `_on_added_from_*`
// and `_on_removed_from_*` members (no-ops here, for subclasses to override). Features compare and
// hash by identity, and count as "active" for the queries.
class FeatureBase : public ConfigurableBase {
  DYN_CLASS_DECL
};

class DeviceFeature : public FeatureBase {
  DYN_CLASS_DECL
};

class InterfaceFeature : public FeatureBase {
  DYN_CLASS_DECL
};

class LinkFeature : public FeatureBase {
  DYN_CLASS_DECL
};

// The filter engine. Returns a new list of the candidates of `iterable`, in their order, that are
// instances of `cls` (any object when none; a tuple of classes accepts an instance of any of them),
// meet every requirement, have an `obj_state` attribute equal to `obj_state` (or, when it is
// callable, whose truth it confirms), and pass every attribute filter: at most `count` of them (all
// when none). Filters follow the rules of the requirement class `R`.
dyn::Value find_objects(const dyn::Args& requirements, const dyn::Value& iterable, const dyn::Value& count,
                        const dyn::Value& cls, const dyn::Value& obj_state, const dyn::Kwargs& filters);

// Live-instance registry. `track_instance` remembers an object weakly (once per object);
// `base_instances` gives the live instances of `cls` (also of derived classes when `subclasses`)
// that belong to `testbed` (every one when it is none), in order of registration. An object belongs
// to a testbed when its `testbed` attribute, called first when it is callable, is that testbed.
void track_instance(const dyn::Value& obj);
std::vector<dyn::Value> base_instances(dyn::Class* cls, const dyn::Value& testbed, bool subclasses);

}  // namespace zavik::conf::base
