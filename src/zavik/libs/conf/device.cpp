// The generic classes of the configuration library: Device, Interface and Testbed.
#include "zavik/conf/base/device.hpp"
#include "dyn/containers.hpp"
#include "dyn/text.hpp"
#include "zavik/conf/base/interface.hpp"
#include "zavik/conf/base/testbed.hpp"
#include "zavik/libs/conf/build.hpp"
#include "zavik/libs/conf/dispatch.hpp"
#include "zavik/libs/conf/library.hpp"

namespace zavik::libs::conf {

using dyn::Value;

namespace {

// A device's configuration: its interfaces' in name order, then its features' for this device.
Value build_device(const Value& self, const Value& apply, const Value& attributes, bool unconfig) {
  auto helper = base::AttributesHelper::make(self, attributes);
  auto lines = base::CliConfigBuilder::make(unconfig);
  const char* op = build_op(unconfig);
  auto interfaces = helper->mapping_items("interfaces", dyn::None, {.sort = true});
  while (auto interface = interfaces.next())
    lines->append_block(build_nested(interface->value, op, Value(interface->attributes)));
  Value name = dyn::getattr(self, "name");
  auto features = helper->sequence_values("features");
  while (auto feature = features.next()) {
    // Features that configure nothing (a plain device feature) have no build.
    if (!dyn::hasattr(feature->value, op)) continue;
    Value built =
        build_nested(feature->value, op, Value(feature->attributes), {{"devices", dyn::list({self})}});
    if (dyn::contains(built, name)) lines->append_block(dyn::getitem(built, name));
  }
  return finish(self, *lines, apply, unconfig);
}

// apply_config(self, config): the generic way, a configuration session on the device.
Value apply_through_configure(dyn::Args& a) {
  dyn::call(dyn::getattr(a[0], "configure"), {Value(dyn::str(a[1]))});
  return dyn::None;
}

// A device given by name or as itself, as the testbed holds it by name.
Value device_key(const Value& device) {
  return device.is_str() ? device : dyn::getattr(device, "name");
}

// The configuration of the testbed's devices (of `devices` only, unless None) by device name.
Value build_testbed(dyn::Args& a, bool unconfig) {
  Value keys = dyn::None;
  if (!a[1].is_none()) {
    auto names = dyn::List::make();
    for (const Value& device : dyn::iterate(a[1])) names->append(device_key(device));
    keys = Value(names);
  }
  return build_entries(a[0], "devices", keys, a[2], a[3], unconfig,
                       [](const Value& device) { return device; });
}

std::vector<dyn::Param> testbed_build_params() {
  return {{"self"}, {"devices", Value()}, {"apply", Value(true)}, {"attributes", Value()}};
}

}  // namespace

dyn::Class* device_class() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::make("Device", {base::Device::class_object()}, "zavik.libs.conf.device");
    for (bool unconfig : {false, true})
      k->def(build_op(unconfig), {{"self"}, {"apply", Value(true)}, {"attributes", Value()}},
             [unconfig](dyn::Args& a) { return build_device(a[0], a[1], a[2], unconfig); });
    k->def("apply_config", {{"self"}, {"config"}}, apply_through_configure);
    install_os_dispatch(k, [](const dyn::Args& args, const dyn::Kwargs& kwargs) {
      return class_for_tokens(creation_tokens(args, kwargs), {"device", "Device"});
    });
    return k;
  }();
  return c;
}

dyn::Class* interface_class() {
  static dyn::Class* c = [] {
    // Its builds are the object model's: no text, for an operating system without interface class.
    auto* k =
        dyn::Class::make("Interface", {base::BaseInterface::class_object()}, "zavik.libs.conf.interface");
    constexpr std::size_t kDevicePosition = 2;  // Interface(name, type, device, ...)
    install_os_dispatch(k, by_device(
                               [](const dyn::Args& args, const dyn::Kwargs& kwargs) {
                                 return argument(args, kwargs, "device", kDevicePosition);
                               },
                               {"interface", "Interface"}));
    return k;
  }();
  return c;
}

dyn::Class* testbed_class() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::make("Testbed", {base::Testbed::class_object()}, "zavik.libs.conf.testbed");
    k->def("build_config", testbed_build_params(), [](dyn::Args& a) { return build_testbed(a, false); });
    k->def("build_unconfig", testbed_build_params(), [](dyn::Args& a) { return build_testbed(a, true); });
    return k;
  }();
  return c;
}

}  // namespace zavik::libs::conf
