// An example configuration class built the way the configuration library builds its own: one
// OSPF process configured on some devices of a testbed, with per-device and per-interface
// sub-attributes that inherit the process-wide settings. Its builds emit only what the caller's
// attributes selection selects.
#pragma once

#include <string>

#include "dyn/containers.hpp"
#include "dyn/secret.hpp"
#include "dyn/text.hpp"
#include "zavik/conf/base/attributes.hpp"
#include "zavik/conf/base/base.hpp"
#include "zavik/conf/base/cli.hpp"
#include "zavik/conf/base/config.hpp"
#include "zavik/decorator.hpp"

namespace example {

using dyn::Value;
namespace zb = zavik::conf::base;

// Builds the block of one interface. It has no initialiser of its own, so the inherited one is
// used.
class OspfInterfaceAttributes : public zb::InterfaceSubAttributes {
  DYN_CLASS_DECL
 public:
  dyn::Ref<zb::CliConfig> build(const Value& attributes, bool unconfig);
};

// Builds one device's process block and appends the blocks of its interfaces, passing each the
// part of the attributes selection that belongs to it.
class OspfDeviceAttributes : public zb::DeviceSubAttributes {
  DYN_CLASS_DECL
 public:
  // The per-interface dictionary is in place before the parent is attached.
  void init(Value parent, Value key);
  dyn::Ref<zb::CliConfig> build(const Value& attributes, bool unconfig);
};

// The process. Its settings are managed attributes, so that the per-device and per-interface
// objects inherit them with their rules; `auth_key` keeps its text as a secret.
class Ospf : public zb::ConfigurableBase {
  DYN_CLASS_DECL
 public:
  // Use this instead of constructing the object directly: it runs init, without which device_attr
  // and the process settings are not there.
  static dyn::Ref<Ospf> make(Value testbed, Value pid);
  void init(Value testbed, Value pid);

  // Dereferences the attribute without a check, so init must have run and the attribute must still
  // hold a SubAttributesDict.
  zb::SubAttributesDict& device_attr() { return *getattribute("device_attr").as<zb::SubAttributesDict>(); }
  // The configuration of every selected device by device name; with `apply`, sent to the devices.
  dyn::Ref<dyn::Dict> build_config(bool apply = true, const Value& attributes = dyn::None);
  dyn::Ref<dyn::Dict> build_unconfig(bool apply = true, const Value& attributes = dyn::None);

 private:
  // Does the work for both public builds, which differ only in the `unconfig` flag they pass.
  dyn::Ref<dyn::Dict> build(bool apply, const Value& attributes, bool unconfig);
};

// --- Definitions --------------------------------------------------------------------------------

namespace detail {

inline Value managed(zavik::managedattribute::Options options) {
  return Value(zavik::managedattribute::make(std::move(options)));
}

// Takes the class from a sample value: Value(1) gives the integer class and Value(true) the
// boolean one.
inline dyn::Class* type_of_value(const Value& v) {
  return dyn::type_of(v);
}

// Wraps text in a Secret and hands back anything else as it is, so None, meaning no key, stays
// None.
inline Value to_secret() {
  return Value(dyn::Function::make("to_secret", {{"value"}}, [](dyn::Args& a) {
    return a[0].is_str() ? dyn::secret(a[0].as_str()) : a[0];
  }));
}

// Exposes T's C++ init as an `__init__` member taking self, parent and key. self must be a T,
// because the converted pointer is used without a check.
template <class T>
Value init_method(const char* qualname) {
  auto f = dyn::Function::make("__init__", {{"self"}, {"parent"}, {"key"}}, [](dyn::Args& a) {
    a[0].as<T>()->init(a[1], a[2]);
    return Value();
  });
  f->set_qualname(qualname).set_module("example");
  return Value(f);
}

}  // namespace detail

inline dyn::Class* OspfInterfaceAttributes::class_object() {
  // A function-local static, so the class is made once, on first use, and later calls return the
  // same pointer. The lambda supplies the blank C++ object for an instance created through the
  // class.
  static dyn::Class* c =
      dyn::Class::builtin("OspfInterfaceAttributes", "example", {zb::InterfaceSubAttributes::class_object()},
                          [] { return std::make_shared<OspfInterfaceAttributes>(); });
  return c;
}

inline dyn::Class* OspfDeviceAttributes::class_object() {
  static dyn::Class* c = [] {
    auto* k =
        dyn::Class::builtin("OspfDeviceAttributes", "example", {zb::DeviceSubAttributes::class_object()},
                            [] { return std::make_shared<OspfDeviceAttributes>(); });
    // Needed because this class has its own init. Objects created through the class would
    // otherwise run the inherited initialiser and have no interface_attr.
    k->set_member("__init__", detail::init_method<OspfDeviceAttributes>("OspfDeviceAttributes.__init__"));
    return k;
  }();
  return c;
}

// Declares the settings as managed attributes on the class. pid has no default and is supplied by
// init; the others can be read without having been set.
inline dyn::Class* Ospf::class_object() {
  static dyn::Class* c = [] {
    using Options = zavik::managedattribute::Options;
    dyn::Class* integer = detail::type_of_value(Value(1));
    auto* k = dyn::Class::builtin("Ospf", "example", {zb::ConfigurableBase::class_object()});
    k->set_member("pid", detail::managed(Options("pid").set_types({integer})));
    k->set_member(
        "router_id",
        detail::managed(
            Options("router_id").set_default(Value()).set_types({detail::type_of_value(Value("text"))})));
    // Defaults to 0, so a network line has an area even when nobody sets one: "area 0".
    k->set_member("area", detail::managed(Options("area").set_default(Value(0)).set_types({integer})));
    k->set_member("networks", detail::managed(Options("networks").set_default(Value())));
    k->set_member("cost", detail::managed(Options("cost").set_default(Value()).set_types({integer})));
    k->set_member("passive", detail::managed(Options("passive").set_default(Value()).set_types(
                                 {detail::type_of_value(Value(true))})));
    // The transform turns text into a Secret, the one type listed, so callers can assign a plain
    // string.
    k->set_member("auth_key", detail::managed(Options("auth_key")
                                                  .set_default(Value())
                                                  .add_transform(detail::to_secret())
                                                  .set_types({dyn::Secret::class_object()})));
    return k;
  }();
  return c;
}

inline dyn::Ref<Ospf> Ospf::make(Value testbed, Value pid) {
  auto o = std::make_shared<Ospf>();
  o->init(std::move(testbed), std::move(pid));
  return o;
}

inline void Ospf::init(Value testbed, Value pid) {
  // Passes the name "devices" rather than a list, which is why the dictionary can be set up before
  // the base initialiser stores the list itself.
  setattr("device_attr", Value(zb::SubAttributesDict::make(
                             Value(OspfDeviceAttributes::class_object()->self()), self(), Value("devices"))));
  // The lists are made anew for each process, so adding a device to one does not affect another.
  zb::ConfigurableBase::init({{"testbed", std::move(testbed)},
                              {"pid", std::move(pid)},
                              {"devices", Value(dyn::List::make())},
                              {"interfaces", Value(dyn::List::make())}});
}

inline dyn::Ref<dyn::Dict> Ospf::build_config(bool apply, const Value& attributes) {
  return build(apply, attributes, false);
}

inline dyn::Ref<dyn::Dict> Ospf::build_unconfig(bool apply, const Value& attributes) {
  return build(apply, attributes, true);
}

// Collects the configurations of all selected devices first and sends them afterwards, so an error
// while building reaches the caller before any device has been configured.
inline dyn::Ref<dyn::Dict> Ospf::build(bool apply, const Value& attributes, bool unconfig) {
  auto helper = zb::AttributesHelper::make(self(), attributes);
  auto configs = dyn::Dict::make();
  // Sorted, so that the result and the order of sending do not depend on the order in which
  // devices were added.
  auto devices = helper->mapping_items("device_attr", dyn::None, {.sort = true});
  while (auto device = devices.next())
    configs->set(device->key,
                 Value(device->value.as<OspfDeviceAttributes>()->build(Value(device->attributes), unconfig)));
  // Without apply nothing is sent and the caller gets the configurations to inspect.
  if (!apply) return configs;
  for (auto [name, config] : configs->items())
    dyn::call_method(dyn::getitem(dyn::getattr(getattribute("testbed"), "devices"), name), "configure",
                     {Value(dyn::str(config))});
  // After sending, the result is a new empty dictionary, so a caller that wants the text has to
  // pass apply as false.
  return dyn::Dict::make();
}

inline void OspfDeviceAttributes::init(Value parent, Value key) {
  setattr("interface_attr",
          Value(zb::SubAttributesDict::make(Value(OspfInterfaceAttributes::class_object()->self()), self(),
                                            Value("interfaces"))));
  zb::DeviceSubAttributes::init(std::move(parent), std::move(key));
}

inline dyn::Ref<zb::CliConfig> OspfDeviceAttributes::build(const Value& attributes, bool unconfig) {
  auto helper = zb::AttributesHelper::make(self(), attributes);
  auto config = zb::CliConfigBuilder::make(unconfig);
  // The header is forced: if the selection picks just router_id, the line still needs its "router
  // ospf" submode around it.
  config->submode_context(Value(helper->format("router ospf {pid}", {}, {{"force", true}})), [&] {
    // When everything is being removed, the submode goes as a whole; a partial selection removes
    // individual lines and keeps the process.
    if (unconfig && helper->iswildcard()) config->submode_unconfig();
    config->append_line(Value(helper->format("router-id {router_id}")));
    auto networks = helper->sequence_values("networks", dyn::None, {.sort = true});
    // force_area supplies the area even if the selection names only networks, since the command
    // needs both parts, as in "network N area 0".
    while (auto network = networks.next())
      config->append_line(
          Value(helper->format("network {0} area {area}", {network->value}, {{"force_area", true}})));
  });
  // Outside the submode block, because interface sections stand beside the "router ospf" section
  // and not inside it.
  auto interfaces = helper->mapping_values("interface_attr", dyn::None, {.sort = true});
  while (auto interface = interfaces.next())
    config->append_block(
        Value(interface->value.as<OspfInterfaceAttributes>()->build(Value(interface->attributes), unconfig)));
  return zb::CliConfig::make(config->joinlines(), device(), unconfig);
}

inline dyn::Ref<zb::CliConfig> OspfInterfaceAttributes::build(const Value& attributes, bool unconfig) {
  auto helper = zb::AttributesHelper::make(self(), attributes);
  auto config = zb::CliConfigBuilder::make(unconfig);
  // Forced for the same reason as the process header: the selected lines need their interface
  // around them.
  config->submode_context(Value(helper->format("interface {interface_name}", {}, {{"force", true}})), [&] {
    config->append_line(Value(helper->format("ip ospf cost {cost}")));
    // This line has no placeholder for the helper to fill in, so the value is tested by hand; None
    // and false both leave it out.
    if (dyn::truthy(helper->value("passive"))) config->append_line(Value("ip ospf passive"));
    config->append_line(Value(helper->format("ip ospf message-digest-key 1 md5 {auth_key}")));
  });
  return zb::CliConfig::make(config->joinlines(), dyn::getattr(self(), "device"), unconfig);
}

}  // namespace example
