#include "zavik/ops/utils.hpp"

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "dyn/object.hpp"
#include "dyn/text.hpp"
#include "zavik/abstract/lookup.hpp"
#include "zavik/libs/ops/modules.hpp"
#include "zavik/ops/base/base.hpp"

namespace zavik::ops {

using dyn::Value;

namespace {

const libs::ops::FeatureDef* definition_of(const Value& feature) {
  if (!feature.is_str()) return nullptr;
  for (const auto* def : libs::ops::all_features())
    if (def->feature.text == feature.as_str()) return def;
  return nullptr;
}

[[noreturn]] void not_found(const Value& feature, const Value& device) {
  throw dyn::LookupError("No feature " + dyn::repr(feature) + " for device " +
                         dyn::repr(dyn::getattr(device, "name", Value())) + " with os " +
                         dyn::repr(dyn::getattr(device, "os", Value())));
}

bool is_feature_class(const Value& found) {
  auto* cls = found.as<dyn::Class>();
  return cls && cls->is_subclass_of(base::feature_base_class());
}

Value function(const char* name, std::vector<dyn::Param> params, dyn::Function::Body body) {
  auto f = dyn::Function::make(name, std::move(params), std::move(body));
  f->set_module("zavik.ops.utils");
  return Value(f);
}

}  // namespace

Value get_ops(const Value& feature, const Value& device) {
  const auto* def = definition_of(feature);
  if (!def) not_found(feature, device);
  Value package(dyn::import_module("zavik.libs.ops"));
  auto lookup = abstract::Lookup::from_device(device, {{"ops", package}});
  Value found;
  try {
    Value node =
        dyn::getattr(dyn::getattr(dyn::getattr(Value(lookup), "ops"), def->feature.text), def->feature.text);
    found = dyn::getattr(node, def->class_name);
  } catch (const dyn::LookupError&) {
    not_found(feature, device);
  } catch (const dyn::AttributeError&) {
    not_found(feature, device);
  }
  if (!is_feature_class(found)) not_found(feature, device);
  return found;
}

Value get_ops_features() {
  auto names = dyn::List::make();
  for (const auto& name : libs::ops::feature_names()) names->append(Value(name));
  return Value(names);
}

Value get_ops_exclude(const Value& feature, const Value& device) {
  Value exclude = dyn::getattr(get_ops(feature, device), "exclude", Value());
  if (exclude.is_none()) return Value(dyn::List::make());
  return Value(dyn::List::make(dyn::iterate(exclude)));
}

void init_utils_module(dyn::Module& m) {
  m.set("get_ops",
        function("get_ops", {{"feature"}, {"device"}}, [](dyn::Args& a) { return get_ops(a[0], a[1]); }));
  m.set("get_ops_features", function("get_ops_features", {}, [](dyn::Args&) { return get_ops_features(); }));
  m.set("get_ops_exclude", function("get_ops_exclude", {{"feature"}, {"device"}},
                                    [](dyn::Args& a) { return get_ops_exclude(a[0], a[1]); }));
}

}  // namespace zavik::ops
