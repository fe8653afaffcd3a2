// The OSPF feature (module zavik.libs.conf.ospf):
//
//   Ospf                                     router_id
//     .device_attr[device]                   Ospf.DeviceAttributes (router_id may be overridden)
//       .area_attr[area]                     AreaAttributes: networks (IP prefixes)
//       .interface_attr[interface]           InterfaceAttributes: cost
//
// An area is a number or a dotted address ("0.0.0.0").
#include "dyn/errors.hpp"
#include "dyn/text.hpp"
#include "zavik/conf/base/attributes.hpp"
#include "zavik/libs/conf/feature.hpp"
#include "zavik/libs/conf/library.hpp"
#include "zavik/libs/conf/values.hpp"

namespace zavik::libs::conf {

using dyn::Value;

namespace {

constexpr const char* kModule = "zavik.libs.conf.ospf";

void check_area(const Value& area) {
  // An OSPF area id has 32 bits, so 4294967295 passes while -1 and 4294967296 are refused. The
  // text "0" is refused too, since a text has to be a full dotted address.
  bool number = area.is_int() && area.as_int() >= 0 && area.as_int() <= 4294967295LL;
  if (!number && !(area.is_str() && is_ipv4_address(area.as_str())))
    throw dyn::KeyError(
        Value("an OSPF area is a number or an address such as '0.0.0.0', not " + dyn::repr(area)));
}

dyn::Class* area_class() {
  static dyn::Class* c = [] {
    auto* k = keyed_class("Ospf.DeviceAttributes.AreaAttributes", kModule, "area", "The area (read-only key)",
                          check_area);
    k->set_member("networks", setting("networks", "The networks of the area (IP prefixes)", check_prefixes));
    return k;
  }();
  return c;
}

dyn::Class* ospf_interface_class() {
  static dyn::Class* c = [] {
    auto* k =
        dyn::Class::make("InterfaceAttributes", {base::InterfaceSubAttributes::class_object()}, kModule);
    // The short name given to `make` does not show the nesting; the qualified name matches where
    // `device_attributes` hangs the class.
    k->set_qualname("Ospf.DeviceAttributes.InterfaceAttributes");
    // The upper bound is the largest value of the 16-bit metric in OSPFv2 router advertisements.
    k->set_member("cost",
                  setting("cost", "The interface's OSPF cost", check_integer("an OSPF cost", 1, 65535)));
    return k;
  }();
  return c;
}

dyn::Class* device_attributes() {
  static dyn::Class* c = [] {
    // The callback works on `self`, so the two maps are added to an object rather than kept on the
    // class, where devices would share them.
    auto* k = device_attributes_class("Ospf", "ospf", [](const Value& self) {
      add_subattributes(self, "area_attr", area_class());
      add_subattributes(self, "interface_attr", ospf_interface_class());
    });
    k->set_member("AreaAttributes", area_class()->self());
    k->set_member("InterfaceAttributes", ospf_interface_class()->self());
    return k;
  }();
  return c;
}

}  // namespace

// Making this class makes the nested ones first, through `device_attributes`. Those functions must
// not call back here: that would re-enter the initialisation of a static that is still running.
// This is why the feature is passed down as the text "Ospf".
dyn::Class* ospf_class() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::make("Ospf", {feature_class()}, kModule);
    k->set_member("router_id", setting("router_id", "The router id (an IPv4 address)", check_ipv4_address));
    k->set_member("DeviceAttributes", device_attributes()->self());
    return k;
  }();
  return c;
}

}  // namespace zavik::libs::conf
