/*
 * Finds the class that implements a feature on a given device, and lists the known features and
 * what a class excludes. The table of features is handed in through set_feature_library; before
 * that the list is empty and get_ops finds nothing. get_ops takes the class name from the table,
 * then looks the class up in `zavik.libs.ops` through a lookup made from the device, and
 * get_ops_exclude builds on its result.
 */
#include "zavik/ops/utils.hpp"

#include <algorithm>
#include <optional>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "dyn/object.hpp"
#include "dyn/text.hpp"
#include "zavik/abstract/lookup.hpp"
#include "zavik/ops/base/base.hpp"

namespace zavik::ops {

using dyn::Value;

namespace {

// A static inside a function is constructed on first use, so callers do not depend on the
// initialization order of other source files.
FeatureLibrary& library() {
  static FeatureLibrary handed_over;
  return handed_over;
}

std::vector<FeatureLibrary::Feature> library_features() {
  return library().features ? library().features() : std::vector<FeatureLibrary::Feature>{};
}

// The class name of the feature that `feature` names; none when it is not a text or not a feature.
std::optional<std::string> class_name_of(const Value& feature) {
  if (!feature.is_str()) return std::nullopt;
  // If a feature has several entries, the first one gives the class name.
  for (const auto& entry : library_features())
    if (entry.feature == feature.as_str()) return entry.class_name;
  return std::nullopt;
}

// A device without `name` or `os` is reported with None there, so the error stays a LookupError.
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
  std::optional<std::string> class_name = class_name_of(feature);
  if (!class_name) not_found(feature, device);
  const std::string& name = feature.as_str();
  // Imported only after the table knows the feature, so an unknown one fails without loading the
  // package.
  Value package(dyn::import_module("zavik.libs.ops"));
  auto lookup = abstract::Lookup::from_device(device, {{"ops", package}});
  Value found;
  try {
    // The feature's name is read twice: "f" leads to ops.f.f, and the class is taken from there.
    Value node = dyn::getattr(dyn::getattr(dyn::getattr(Value(lookup), "ops"), name), name);
    found = dyn::getattr(node, *class_name);
  } catch (const dyn::LookupError&) {
    not_found(feature, device);
  } catch (const dyn::AttributeError&) {
    not_found(feature, device);
  }
  if (!is_feature_class(found)) not_found(feature, device);
  return found;
}

Value get_ops_features() {
  std::vector<std::string> names;
  for (const auto& entry : library_features())
    if (std::find(names.begin(), names.end(), entry.feature) == names.end()) names.push_back(entry.feature);
  std::sort(names.begin(), names.end());
  auto list = dyn::List::make();
  for (const auto& name : names) list->append(Value(name));
  return Value(list);
}

Value get_ops_exclude(const Value& feature, const Value& device) {
  // A missing `exclude` counts like None and gives an empty list. Otherwise the items go into a
  // new list, so callers can change it without altering the class.
  Value exclude = dyn::getattr(get_ops(feature, device), "exclude", Value());
  if (exclude.is_none()) return Value(dyn::List::make());
  return Value(dyn::List::make(dyn::iterate(exclude)));
}

void set_feature_library(const FeatureLibrary& handed_over) {
  library() = handed_over;
}

void prepare_decoding() {
  base::prepare_snapshot_decoding();
  if (library().make_classes) library().make_classes();
}

void init_utils_module(dyn::Module& m) {
  m.set("get_ops",
        function("get_ops", {{"feature"}, {"device"}}, [](dyn::Args& a) { return get_ops(a[0], a[1]); }));
  m.set("get_ops_features", function("get_ops_features", {}, [](dyn::Args&) { return get_ops_features(); }));
  m.set("get_ops_exclude", function("get_ops_exclude", {{"feature"}, {"device"}},
                                    [](dyn::Args& a) { return get_ops_exclude(a[0], a[1]); }));
}

}  // namespace zavik::ops
