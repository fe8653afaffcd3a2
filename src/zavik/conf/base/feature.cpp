// Feature classes of the object model. The notifications do nothing here; features of run-time
// classes override the ones they need.
#include "dyn/containers.hpp"
#include "zavik/conf/base/base.hpp"

namespace zavik::conf::base {

namespace {

constexpr const char* kModule = "zavik.conf.base.base";

// Each hook takes the feature and one owner and returns None, so a subclass can override just the
// hooks it needs. The interface and link classes pass these same hook names as strings to
// `def_feature_ops`, so a rename here must be made there too.
void add_notifications(dyn::Class& k) {
  static constexpr std::pair<const char*, const char*> kHooks[] = {
      {"_on_added_from_device", "device"},       {"_on_removed_from_device", "device"},
      {"_on_added_from_interface", "interface"}, {"_on_removed_from_interface", "interface"},
      {"_on_added_from_link", "link"},           {"_on_removed_from_link", "link"},
  };
  for (const auto& [name, owner] : kHooks)
    k.def(name, {{"self"}, {owner}}, [](dyn::Args&) { return dyn::Value(); });
}

}  // namespace

// The class is built once, on the first call. Code run by the lambda must use `k` and not call
// `FeatureBase::class_object()`, because re-entering a static while it is being initialised is
// undefined behaviour.
dyn::Class* FeatureBase::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("FeatureBase", kModule, {ConfigurableBase::class_object()},
                                  [] { return std::make_shared<FeatureBase>(); });
    // Features take part in the queries, which select "active" objects by default.
    k->set_member("obj_state", dyn::Value("active"));
    add_notifications(*k);
    return k;
  }();
  return c;
}

// The derived feature classes define no members of their own: `obj_state` and all six hooks come
// from FeatureBase, so a device feature also answers the interface and link notifications.
dyn::Class* DeviceFeature::class_object() {
  static dyn::Class* c = dyn::Class::builtin("DeviceFeature", kModule, {FeatureBase::class_object()},
                                             [] { return std::make_shared<DeviceFeature>(); });
  return c;
}
dyn::Class* InterfaceFeature::class_object() {
  static dyn::Class* c = dyn::Class::builtin("InterfaceFeature", kModule, {FeatureBase::class_object()},
                                             [] { return std::make_shared<InterfaceFeature>(); });
  return c;
}
dyn::Class* LinkFeature::class_object() {
  static dyn::Class* c = dyn::Class::builtin("LinkFeature", kModule, {FeatureBase::class_object()},
                                             [] { return std::make_shared<LinkFeature>(); });
  return c;
}

}  // namespace zavik::conf::base
