/*
 * Puts query and feature operations on dynamic classes, each wrapped so that its calls are logged.
 * A query operation packs its bound arguments into a Query and passes it to run_query, which fills
 * in the owner's defaults before calling find_objects. A feature operation changes the owner's
 * `features` set, then notifies the feature, then runs the optional callback. The only state kept
 * between calls is the forms, hooks and callbacks captured in the closures.
 */
#include "zavik/conf/base/model_ops.hpp"

#include <string>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "zavik/conf/base/base.hpp"
#include "zavik/conf/base/decorator.hpp"

namespace zavik::conf::base {

using dyn::Value;
using Kind = dyn::Param::Kind;

Value values_if_mapping(const Value& candidates) {
  auto* d = candidates.as<dyn::Dict>();
  if (!d) return candidates;
  // Equal values merge in the set, so {"a": x, "b": x} leaves the single candidate x.
  auto out = dyn::Set::make();
  for (auto [key, value] : d->items()) out->add(value);
  return Value(out);
}

Value run_query(const QueryForm& form, const Value& owner, Query q) {
  // Only None falls back to the owner's candidates; an empty container counts as given and is
  // searched as it is.
  Value candidates = q.iterable.is_none() ? form.own(owner) : q.iterable;
  if (form.mapping_to_values) candidates = values_if_mapping(candidates);
  Value cls = q.cls.is_none() ? form.default_cls()->self() : q.cls;
  Value state = Value("active");
  // An explicit state wins. Otherwise an `obj_state` found among the filters is popped, so that it
  // selects the state and is not also matched as an attribute.
  if (q.obj_state) {
    state = *q.obj_state;
  } else if (auto named = q.filters.pop("obj_state")) {
    state = *named;
  }
  return find_objects(q.requirements, candidates, q.count, cls, state, q.filters);
}

void def_query(dyn::Class* cls, QueryForm form) {
  std::vector<dyn::Param> params{{"self"},
                                 {"rs", std::nullopt, Kind::VarPositional},
                                 {"iterable", Value(), Kind::KeywordOnly},
                                 {"count", Value(), Kind::KeywordOnly},
                                 {"cls", Value(), Kind::KeywordOnly}};
  if (form.has_obj_state) params.push_back({"obj_state", Value("active"), Kind::KeywordOnly});
  params.push_back({"kwargs", std::nullopt, Kind::VarKeyword});
  std::string name(form.name);
  def_traced_op(cls, name, std::move(params), [form = std::move(form)](dyn::Args& a) {
    Query q;
    q.requirements = a[1].as<dyn::Tuple>()->items();
    q.iterable = a[2];
    q.count = a[3];
    q.cls = a[4];
    // Slots follow the order of `params`: with `obj_state` that value is in 5 and the filters in
    // 6, without it the filters are in 5. A parameter added above must shift these indices.
    std::size_t rest = 5;
    if (form.has_obj_state) q.obj_state = a[rest++];
    q.filters = dyn::Kwargs::from_dict(a[rest]);
    return run_query(form, a[0], std::move(q));
  });
}

namespace {

dyn::Set& features_of(const Value& owner) {
  auto* s = dyn::getattr(owner, "features").as<dyn::Set>();
  if (!s) throw dyn::TypeError("the features of '" + dyn::type_name(owner) + "' are not held in a set");
  return *s;
}

}  // namespace

void attach_feature(const Value& owner, const Value& feature, const FeatureHooks& hooks) {
  dyn::check_assertion(dyn::isinstance(feature, hooks.accepted()));
  // The feature is in the set before its hook runs, so the hook sees an owner that already holds
  // it.
  features_of(owner).add(feature);
  dyn::call_method(feature, hooks.on_added, {owner});
}

void detach_feature(const Value& owner, const Value& feature, const FeatureHooks& hooks) {
  // A feature that is not held ends here, before any notification.
  if (!features_of(owner).discard(feature)) throw dyn::KeyError(feature);
  dyn::call_method(feature, hooks.on_removed, {owner});
}

void def_traced_op(dyn::Class* cls, std::string_view name, std::vector<dyn::Param> params,
                   std::function<Value(dyn::Args&)> body) {
  std::string op(name), qualname = cls->qualname() + "." + op;
  auto bound = dyn::Function::make(op, std::move(params), std::move(body));
  bound->set_qualname(qualname).set_module(cls->module());
  // `op` and `bound` are captured by value because the operation outlives this call, while `name`
  // is only a view.
  auto traced = dyn::Function::raw(op, [op, bound](dyn::Args& args, dyn::Kwargs& kwargs) {
    return log_call(op, args, kwargs, [&] { return bound->call(args, kwargs); });
  });
  traced->set_qualname(qualname).set_module(cls->module());
  cls->set_member(op, Value(traced));
}

void def_traced(dyn::Class* cls, std::string_view name, std::string_view param,
                std::function<Value(const Value&, const Value&)> body) {
  def_traced_op(cls, name, {{"self"}, {std::string(param)}},
                [body = std::move(body)](dyn::Args& a) { return body(a[0], a[1]); });
}

// The closures copy `hooks`, whose hook names are views, so the text behind those names must live
// as long as the class.
void def_feature_ops(dyn::Class* cls, FeatureHooks hooks,
                     std::function<void(const Value&, const Value&)> after_add,
                     std::function<void(const Value&, const Value&)> after_remove) {
  def_traced(cls, "add_feature", "feature", [hooks, after_add](const Value& self, const Value& feature) {
    attach_feature(self, feature, hooks);
    if (after_add) after_add(self, feature);
    return Value();
  });
  def_traced(cls, "remove_feature", "feature",
             [hooks, after_remove](const Value& self, const Value& feature) {
               detach_feature(self, feature, hooks);
               if (after_remove) after_remove(self, feature);
               return Value();
             });
}

}  // namespace zavik::conf::base
