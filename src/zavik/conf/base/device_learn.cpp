#include "zavik/conf/base/device_learn.hpp"

#include "zavik/conf/base/device_parse.hpp"

#include <array>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/json.hpp"
#include "dyn/logging.hpp"
#include "dyn/module.hpp"
#include "dyn/object.hpp"

namespace zavik::conf::base {

using dyn::Value;
using Kind = dyn::Param::Kind;

namespace {

// Options of a feature object's construction, never handed to its learning.
constexpr std::array<const char*, 3> kConstructionOnly = {"connections", "attributes", "commands"};

dyn::logging::Logger& logger() {
  static const dyn::Ref<dyn::logging::Logger> log = dyn::logging::getLogger("zavik.conf.base.device");
  return *log;
}

Value ops_utils(const char* name) {
  return dyn::getattr(Value(dyn::import_module("zavik.ops.utils")), name);
}

bool is_named(const Value& feature, std::string_view name) {
  return feature.is_str() && feature.as_str() == name;
}

// Looks the feature class up, builds the object with every option and lets it learn with the
// options that are not construction-only. `kwargs` (a dict) is only read.
Value build_and_learn(const Value& device, const Value& feature, const Value& kwargs) {
  Value cls = dyn::call(ops_utils("get_ops"), {feature, device});
  Value object = dyn::call(cls, {device}, dyn::Kwargs::from_dict(kwargs));
  dyn::Kwargs learn_args = dyn::Kwargs::from_dict(kwargs);
  for (const char* name : kConstructionOnly) learn_args.pop(name);
  dyn::call_method(object, "learn", {}, std::move(learn_args));
  return object;
}

// The learned feature's dictionary form in the debug log, made only when it will be shown; a
// feature without one is shown by its representation. The learned feature is never lost to it.
void log_learned(const Value& object) {
  if (!logger().isEnabledFor(dyn::logging::DEBUG)) return;
  Value form;
  try {
    form = dyn::call_method(object, "to_dict");
  } catch (const dyn::Exception&) {
    form = object;
  }
  log_debug_json(form, true);
}

// learn(self, feature, **kwargs)
Value learn(dyn::Args& a) {
  Value self = a[0], feature = a[1], kwargs = a[2];
  if (is_named(feature, "all"))
    return dyn::call_method(self, "_learn_all", {}, dyn::Kwargs::from_dict(kwargs));
  if (is_named(feature, "config"))
    return dyn::call_method(dyn::getattr(self, "api"), "get_running_config_dict");
  Value object = build_and_learn(self, feature, kwargs);
  log_learned(object);
  return object;
}

// _learn_all(self, **kwargs): every feature of the library; one that cannot be looked up, built
// or learned keeps its error under "errored" and the others go on.
Value learn_all(dyn::Args& a) {
  Value self = a[0], kwargs = a[1];
  Value names = dyn::call(ops_utils("get_ops_features"));
  auto result = dyn::Dict::make();
  for (const Value& name : dyn::iterate(names)) {
    try {
      result->set(name, build_and_learn(self, name, kwargs));
    } catch (const dyn::Exception&) {
      result->set(name, Value(dyn::Dict::of({{Value("errored"), Value(dyn::current_error())}})));
    }
  }
  return Value(result);
}

}  // namespace

void def_learn_ops(dyn::Class* k) {
  k->def("learn", {{"self"}, {"feature"}, {"kwargs", std::nullopt, Kind::VarKeyword}}, learn);
  k->def("_learn_all", {{"self"}, {"kwargs", std::nullopt, Kind::VarKeyword}}, learn_all);
}

}  // namespace zavik::conf::base
