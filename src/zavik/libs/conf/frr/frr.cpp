// The configuration classes of FRR (token package zavik.libs.conf.frr): configuration text as
// vtysh takes it in configuration mode, applied through the device's `configure` service.
//
//   interface eth0                    router ospf                     router bgp 65001
//    description uplink                ospf router-id 198.51.100.1     bgp router-id 198.51.100.1
//    ip address 192.0.2.1/26           network 192.0.2.0/24 area 0     neighbor 192.0.2.2 remote-as 65002
//    shutdown                          exit                            neighbor 192.0.2.2 shutdown
//    exit                             interface eth0                   address-family ipv4 unicast
//                                      ip ospf cost 50                  network 203.0.113.0/26
//                                      exit                             exit-address-family
//                                                                      exit
//
// Unconfiguring gives the "no " forms; with no attributes selection (everything), the routing
// process goes as a whole ("no router ospf"), while an interface only loses what was set on it.
#include "dyn/containers.hpp"
#include "dyn/text.hpp"
#include "zavik/libs/conf/dispatch.hpp"
#include "zavik/libs/conf/feature.hpp"
#include "zavik/libs/conf/library.hpp"
#include "zavik/libs/conf/values.hpp"

namespace zavik::libs::conf::frr {

using base::AttributesHelper;
using base::CliConfigBuilder;
using dyn::Value;

namespace {

// Writes `shutdown` or `no shutdown` (after `prefix`) for a flag; "no shutdown" is the default
// state, so unconfiguring it writes nothing.
void add_shutdown(CliConfigBuilder& lines, const Value& shutdown, const std::string& prefix) {
  if (shutdown.is_none()) return;
  if (flag(shutdown, "shutdown"))
    add_line(lines, prefix + "shutdown");
  else
    add_line(lines, "no " + prefix + "shutdown", Value(""));
}

dyn::Ref<CliConfigBuilder> interface_lines(const Value&, AttributesHelper& attributes, bool unconfig) {
  auto lines = CliConfigBuilder::make(unconfig);
  std::string name = one_line(dyn::getattr(attributes.obj(), "name"), "an interface name");
  lines->submode_context(Value("interface " + name), [&] {
    add_line(*lines, attributes.format("description {description}"), Value("no description"));
    for (const auto& [family, command] :
         {std::pair{"ipv4", "ip address "}, std::pair{"ipv6", "ipv6 address "}}) {
      Value addresses = attributes.value(family);
      if (addresses.is_none()) continue;
      for (const Value& address : one_or_many(addresses))
        add_line(*lines, command + ip_prefix(address, std::string("the ") + family + " address of " + name));
    }
    add_shutdown(*lines, attributes.value("shutdown"), "");
  });
  return lines;
}

// The area as FRR writes it after "area": its number or its dotted form.
std::string area_text(const Value& area) {
  return area.is_str() ? area.as_str() : dyn::str(area);
}

dyn::Ref<CliConfigBuilder> ospf_lines(const Value&, AttributesHelper& attributes, bool unconfig) {
  auto lines = CliConfigBuilder::make(unconfig);
  lines->submode_context(Value("router ospf"), [&] {
    if (unconfig && attributes.iswildcard()) lines->submode_unconfig();
    add_line(*lines, attributes.format("ospf router-id {router_id}"));
    auto areas = attributes.mapping_items("area_attr", dyn::None, {.sort = true});
    while (auto area = areas.next()) {
      auto networks = area->attributes->sequence_values("networks", dyn::None, {.sort = true});
      while (auto network = networks.next())
        add_line(*lines, "network " + dyn::str(network->value) + " area " + area_text(area->key));
    }
  });
  auto interfaces = attributes.mapping_items("interface_attr", dyn::None, {.sort = true});
  while (auto interface = interfaces.next()) {
    std::string name = one_line(interface->key, "an interface name");
    lines->submode_context(Value("interface " + name), {.cancel_empty = true},
                           [&] { add_line(*lines, interface->attributes->format("ip ospf cost {cost}")); });
  }
  return lines;
}

void neighbor_lines(CliConfigBuilder& lines, const std::string& neighbor, AttributesHelper& attributes) {
  Value name(neighbor);
  add_line(lines, attributes.format("neighbor {0} remote-as {remote_as}", {name}));
  add_line(lines, attributes.format("neighbor {0} description {description}", {name}),
           Value("no neighbor " + neighbor + " description"));
  add_shutdown(lines, attributes.value("shutdown"), "neighbor " + neighbor + " ");
}

// The networks of one address family: IPv6 prefixes are those with a colon.
void family_lines(CliConfigBuilder& lines, AttributesHelper& attributes, bool ipv6) {
  base::SubmodeOptions family{.cancel_empty = true, .exit_cmd = "exit-address-family"};
  lines.submode_context(Value(ipv6 ? "address-family ipv6 unicast" : "address-family ipv4 unicast"), family,
                        [&] {
                          auto networks = attributes.sequence_values("networks", dyn::None, {.sort = true});
                          while (auto network = networks.next()) {
                            std::string prefix = dyn::str(network->value);
                            if ((prefix.find(':') != std::string::npos) == ipv6)
                              add_line(lines, "network " + prefix);
                          }
                        });
}

dyn::Ref<CliConfigBuilder> bgp_lines(const Value& self, AttributesHelper& attributes, bool unconfig) {
  Value asn = attributes.value("asn", true);
  if (asn.is_none())
    throw dyn::ValueError("the BGP configuration of device " + dyn::repr(dyn::getattr(self, "device_name")) +
                          " needs an AS number (asn)");
  auto lines = CliConfigBuilder::make(unconfig);
  lines->submode_context(Value("router bgp " + dyn::str(asn)), [&] {
    if (unconfig && attributes.iswildcard()) lines->submode_unconfig();
    add_line(*lines, attributes.format("bgp router-id {router_id}"));
    auto neighbors = attributes.mapping_items("neighbor_attr", dyn::None, {.sort = true});
    while (auto neighbor = neighbors.next())
      neighbor_lines(*lines, one_line(neighbor->key, "a neighbor"), *neighbor->attributes);
    for (bool ipv6 : {false, true}) family_lines(*lines, attributes, ipv6);
  });
  return lines;
}

}  // namespace

dyn::Class* device_class() {
  // The generic device's builds and its application through a configuration session are FRR's.
  static dyn::Class* c = dyn::Class::make("Device", {conf::device_class()}, "zavik.libs.conf.frr.device");
  return c;
}

dyn::Class* interface_class() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::make("Interface", {conf::interface_class()}, "zavik.libs.conf.frr.interface");
    def_builds(k, interface_lines);
    return k;
  }();
  return c;
}

dyn::Class* ospf_device_attributes_class() {
  static dyn::Class* c =
      os_device_attributes(dyn::getattr(ospf_class()->self(), "DeviceAttributes").as<dyn::Class>(),
                           "zavik.libs.conf.frr.ospf", ospf_lines);
  return c;
}

dyn::Class* bgp_device_attributes_class() {
  static dyn::Class* c =
      os_device_attributes(dyn::getattr(bgp_class()->self(), "DeviceAttributes").as<dyn::Class>(),
                           "zavik.libs.conf.frr.bgp", bgp_lines);
  return c;
}

}  // namespace zavik::libs::conf::frr
