/*
 * Builds the class of a device's API object and the objects themselves. The device arrives through
 * the class's `__init__` or through `make`; both fill the same weak slot, which the `device`
 * property and the configuration service read anew at each call.
 */
#include "zavik/conf/base/api.hpp"

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/text.hpp"
#include "zavik/utils/config.hpp"

namespace zavik::conf::base {

using dyn::Value;

dyn::Class* API::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("API", "zavik.conf.base.api", {dyn::Object::class_object()},
                                  [] { return std::make_shared<API>(); });
    k->def("__init__", {{"self"}, {"device"}}, [](dyn::Args& a) {
      dyn::self_as<API>(a[0])->device_.set(a[1]);
      return Value();
    });
    // The running configuration as a tree of its lines, read on the device's default connection.
    k->def("get_running_config_dict", {{"self"}}, [](dyn::Args& a) {
      Value device = dyn::self_as<API>(a[0])->device();
      return utils::config_tree(
          dyn::str(dyn::call_method(device, "execute", {Value("show running-config")})));
    });
    k->set_member("device",
                  Value(dyn::Property::make([](const Value& s) { return dyn::self_as<API>(s)->device(); })));
    return k;
  }();
  return c;
}

// Fills the slot directly, without running the class's `__init__`, so a step added there has to be
// added here too.
dyn::Ref<API> API::make(const Value& device) {
  auto api = std::make_shared<API>();
  api->device_.set(device);
  return api;
}

}  // namespace zavik::conf::base
