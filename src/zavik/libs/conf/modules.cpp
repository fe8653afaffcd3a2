// The configuration library's modules in the module catalog.
#include <functional>

#include "dyn/module.hpp"
#include "dyn/object.hpp"
#include "zavik/abstract/lookup.hpp"
#include "zavik/libs/conf/library.hpp"

namespace zavik::libs::conf {

namespace {

constexpr const char* kPackage = "zavik.libs.conf";

// The leaf may itself hold a dot: "frr.device" becomes "zavik.libs.conf.frr.device", a module
// inside the token package registered as "frr".
void add(const std::string& leaf, bool package, std::function<void(dyn::Module&)> init) {
  dyn::register_module({std::string(kPackage) + "." + leaf, package, std::move(init)});
}

// A module holding one class under its name, loading the module whose class it derives from.
void add_class(const std::string& leaf, const char* builds_on, dyn::Class* (*get)()) {
  // The lambda calls `get` when the module is loaded, not when it is registered, so registration
  // alone makes no class. The import comes first, so the base class's module is in place before
  // the derived class is published.
  add(leaf, false, [builds_on, get](dyn::Module& m) {
    dyn::import_module(builds_on);
    m.set(get()->name(), get()->self());
  });
}

// A feature's generic module: the feature and its generic DeviceAttributes, the lookup's fallback.
void add_feature(const std::string& leaf, dyn::Class* (*get)()) {
  add(leaf, false, [get](dyn::Module& m) {
    dyn::import_module("zavik.conf.base.attributes");
    dyn::import_module("zavik.libs.conf.feature");
    m.set(get()->name(), get()->self());
    // Read off the feature class, so the module and the class name the same DeviceAttributes
    // object.
    m.set("DeviceAttributes", dyn::getattr(get()->self(), "DeviceAttributes"));
  });
}

void add_token(const std::string& token) {
  add(token, true, [](dyn::Module& m) { abstract::declare_token(m); });
}

}  // namespace

void register_modules() {
  // The parent package is shared by everything under zavik.libs, so it is registered here unless
  // it already has been.
  if (!dyn::is_registered("zavik.libs")) dyn::register_module({"zavik.libs", true, nullptr});
  dyn::register_module({kPackage, true, [](dyn::Module& m) { abstract::declare_package(m); }});
  add_class("device", "zavik.conf.base.device", device_class);
  add_class("interface", "zavik.conf.base.interface", interface_class);
  add_class("testbed", "zavik.conf.base.testbed", testbed_class);
  add_class("feature", "zavik.conf.base.base", feature_class);
  add_feature("ospf", ospf_class);
  add_feature("bgp", bgp_class);

  // The leaf after a token repeats the generic module's leaf, as "frr.ospf" does for "ospf", and
  // builds on that generic module.
  add_token("frr");
  add_class("frr.device", "zavik.libs.conf.device", frr::device_class);
  add_class("frr.interface", "zavik.libs.conf.interface", frr::interface_class);
  add_class("frr.ospf", "zavik.libs.conf.ospf", frr::ospf_device_attributes_class);
  add_class("frr.bgp", "zavik.libs.conf.bgp", frr::bgp_device_attributes_class);

  // Linux gets no ospf or bgp module, which leaves the generic DeviceAttributes registered by
  // `add_feature` as the lookup's fallback.
  add_token("linux");
  add_class("linux.device", "zavik.libs.conf.device", linux_host::device_class);
  add_class("linux.interface", "zavik.libs.conf.interface", linux_host::interface_class);
}

}  // namespace zavik::libs::conf
