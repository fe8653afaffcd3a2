// The configuration library zavik.libs.conf: the device, interface and testbed classes that the
// object model's factories hand out, and configuration features (OSPF, BGP) whose builds produce
// device configuration from objects, for the operating systems `frr` and `linux`.
//
//   zavik.libs.conf.device.Device           generic device: builds its interfaces' and features'
//                                           configuration; applies text through `configure`
//   zavik.libs.conf.interface.Interface     generic interface: builds no text
//   zavik.libs.conf.testbed.Testbed         builds the configuration of its devices
//   zavik.libs.conf.feature.Feature         base of the features: per-device sub-attributes
//                                           (`device_attr`) for the devices it was added to
//   zavik.libs.conf.ospf.Ospf               router id; per device `area_attr[area].networks`,
//                                           `interface_attr[name].cost`
//   zavik.libs.conf.bgp.Bgp                 `asn`, router id, networks; per device
//                                           `neighbor_attr[address]` (remote_as, description, shutdown)
//   zavik.libs.conf.frr.*                   FRR's Device, Interface and the features' DeviceAttributes
//   zavik.libs.conf.linux.*                 Linux's Device (applies text as shell commands) and
//                                           Interface (`ip address`, `ip link`)
//
// Every build takes `apply` (default True) and `attributes` (a selection, or an AttributesHelper);
// devices, interfaces and per-device objects return a CliConfig, features and testbeds a dict of
// them by device name, or, with `apply`, send each text to its device's `apply_config` (a
// configuration session for FRR and the generic device, one shell command per line for Linux) and
// return None. Creating a generic class gives the class of the object's operating system
// (dispatch.hpp).
// Interface settings read by the builds: `ipv4` and `ipv6` (an address with its prefix length, or a
// list of them), `description` (text), `shutdown` (True or False); unset means "not configured".
#pragma once

namespace dyn {
class Class;
}

namespace zavik::libs::conf {

dyn::Class* device_class();
dyn::Class* interface_class();
dyn::Class* testbed_class();
dyn::Class* feature_class();
dyn::Class* ospf_class();
dyn::Class* bgp_class();

namespace frr {
dyn::Class* device_class();
dyn::Class* interface_class();
dyn::Class* ospf_device_attributes_class();
dyn::Class* bgp_device_attributes_class();
}  // namespace frr

namespace linux_host {
dyn::Class* device_class();
dyn::Class* interface_class();
}  // namespace linux_host

// Registers the library's modules in the module catalog: the abstraction package zavik.libs.conf,
// its generic modules and the token packages `frr` and `linux`.
void register_modules();

}  // namespace zavik::libs::conf
