// Operations that devices, interfaces, links and testbeds share: attaching and detaching features,
// and the queries that hand their candidates to the filter engine.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "dyn/object.hpp"

namespace zavik::conf::base {

// One query: the requirements, the candidates (None: the owner's own), the most to return (None:
// all), the class sought, the object state sought (unset: the engine's default, "active") and the
// attribute filters.
struct Query {
  dyn::Args requirements;
  dyn::Value iterable;
  dyn::Value count;
  dyn::Value cls;
  std::optional<dyn::Value> obj_state;
  dyn::Kwargs filters;
};

// How an owner answers one query operation.
struct QueryForm {
  std::string_view name;                             // "find_interfaces"
  std::function<dyn::Class*()> default_cls;          // the class sought when `cls` is None
  std::function<dyn::Value(const dyn::Value&)> own;  // the owner's own candidates
  bool mapping_to_values;                            // a dict given as candidates stands for its values
  bool has_obj_state;                                // the operation takes `obj_state` itself
};

// Runs the query for `owner`.
dyn::Value run_query(const QueryForm& form, const dyn::Value& owner, Query q);

// Defines the query as an operation of `cls`: (self, *requirements, iterable=None, count=None,
// cls=None, [obj_state='active',] **filters).
void def_query(dyn::Class* cls, QueryForm form);

// The feature forms of an owner: the class of feature it accepts and the notifications it sends.
struct FeatureHooks {
  std::function<dyn::Class*()> accepted;  // DeviceFeature, InterfaceFeature, LinkFeature
  std::string_view on_added;              // "_on_added_from_device"
  std::string_view on_removed;            // "_on_removed_from_device"
};

// Adds the feature to the owner's `features` (an assertion checks its class first) and notifies it;
// removes it (KeyError when it is not there) and notifies it. Neither is traced here.
void attach_feature(const dyn::Value& owner, const dyn::Value& feature, const FeatureHooks& hooks);
void detach_feature(const dyn::Value& owner, const dyn::Value& feature, const FeatureHooks& hooks);

// Defines `add_feature` and `remove_feature` on `cls` with those forms, traced. `after_add` and
// `after_remove`, when given, run after the notification (the link's registration walk).
void def_feature_ops(dyn::Class* cls, FeatureHooks hooks,
                     std::function<void(const dyn::Value&, const dyn::Value&)> after_add = nullptr,
                     std::function<void(const dyn::Value&, const dyn::Value&)> after_remove = nullptr);

// Defines `name` on `cls` as a traced operation taking `params`. As with the language's tracing
// wrapper, which takes any arguments, the records show the arguments as the caller gave them, and
// binding them to `params` happens inside the traced call, so a wrong call leaves its exit record.
void def_traced_op(dyn::Class* cls, std::string_view name, std::vector<dyn::Param> params,
                   std::function<dyn::Value(dyn::Args&)> body);

// Defines `name` on `cls` as a traced operation of the object and one argument.
void def_traced(dyn::Class* cls, std::string_view name, std::string_view param,
                std::function<dyn::Value(const dyn::Value& self, const dyn::Value& arg)> body);

// The set of values of a dict (candidates given as a mapping), else `candidates` as they are.
dyn::Value values_if_mapping(const dyn::Value& candidates);

}  // namespace zavik::conf::base
