/*
 * Describes, as data, what is learned from a router's show commands: each function builds one
 * feature definition, and `features` keeps them in a static table. A rule pairs a key path in a
 * command's parsed output with a path on the feature object. The named groups in a source path
 * reappear in its destination path, so a key such as the vrf or interface name is carried over.
 * Renaming a group therefore has to be done on both sides.
 */
#include "zavik/libs/ops/families.hpp"

namespace zavik::libs::ops::frr {

namespace {

FeatureDef interface() {
  FeatureDef def{
      "interface", "frr", "Interface", "Interfaces per vrf: state, addresses and link settings.", {}};
  // For mtu, the output key vrf[default][interfaces][eth0][mtu] is filed as
  // info[vrf][default][interfaces][eth0][mtu].
  const std::string src = "vrf[(?P<vrf>.*)][interfaces][(?P<intf>.*)]";
  const std::string dest = "info[vrf][(?P<vrf>.*)][interfaces][(?P<intf>.*)]";
  // Two commands fill the same interface entry: the brief one gives `status`, the full one gives
  // `oper_status` and the rest, so their destination names must not collide.
  add_fields(def.rules, "show interface brief", src, dest, {{"status", "status"}});
  add_fields(def.rules, "show interface", src, dest,
             {{"oper_status", "oper_status"},
              {"line_protocol", "line_protocol"},
              {"type", "type"},
              {"mtu", "mtu"},
              {"speed", "speed"},
              {"hw_address", "mac_address"},
              {"ipv4", "ipv4"},
              {"ipv6", "ipv6"}});
  return def;
}

FeatureDef routing() {
  FeatureDef def{"routing",
                 "frr",
                 "Routing",
                 "Routes per vrf and address family, each with its entries and their next hops.",
                 {}};
  // Entries form a level of their own because one route can have several, for instance from
  // different protocols.
  const std::string src =
      "vrf[(?P<vrf>.*)][address_family][(?P<af>.*)][routes][(?P<route>.*)][entries][(?P<entry>.*)]";
  const std::string dest =
      "info[vrf][(?P<vrf>.*)][address_family][(?P<af>.*)][routes][(?P<route>.*)][entries][(?P<entry>.*)]";
  // The fields are renamed on the way: `selected` is filed as `active` and `distance` as
  // `route_preference`.
  add_fields(def.rules, "show ip route", src, dest,
             {{"protocol", "source_protocol"},
              {"selected", "active"},
              {"distance", "route_preference"},
              {"metric", "metric"}});
  // Next hops lie one level deeper, so they need a second call with longer paths. The level is
  // called `next_hops` in the output but `next_hop` on the feature; `via` then becomes a field
  // also called `next_hop` inside it.
  add_fields(def.rules, "show ip route", src + "[next_hops][(?P<hop>.*)]", dest + "[next_hop][(?P<hop>.*)]",
             {{"via", "next_hop"}, {"interface", "outgoing_interface"}, {"unreachable", "unreachable"}});
  return def;
}

FeatureDef ospf() {
  // The two timers are learned but also excluded, because they differ between two learnings even
  // when the neighbour has not changed.
  FeatureDef def{
      "ospf", "frr", "Ospf", "OSPF neighbours per interface and their state.", {}, {"up_time", "dead_time"}};
  // These paths have no vrf level, unlike those of the other routing features here.
  add_fields(def.rules, "show ip ospf neighbor", "interfaces[(?P<intf>.*)][neighbors][(?P<nbr>.*)]",
             "info[interfaces][(?P<intf>.*)][neighbors][(?P<nbr>.*)]",
             {{"state", "state"},
              {"address", "address"},
              {"priority", "priority"},
              {"role", "role"},
              {"up_time", "up_time"},
              {"dead_time", "dead_time"}});
  return def;
}

FeatureDef bgp() {
  // The excluded keys are a timer and two message counters, which move while a session is healthy;
  // `state` and `prefixes_received` are not excluded.
  FeatureDef def{"bgp", "frr",
                 "Bgp", "BGP per vrf and address family: local AS, router id and neighbours.",
                 {},    {"up_down", "msg_rcvd", "msg_sent"}};
  const std::string src = "vrf[(?P<vrf>.*)][address_family][(?P<af>.*)]";
  const std::string dest = "info[vrf][(?P<vrf>.*)][address_family][(?P<af>.*)]";
  add_fields(def.rules, "show ip bgp summary", src, dest,
             {{"local_as", "local_as"}, {"router_id", "router_id"}});
  // The same command is read at two depths: the local AS and router id per address family above,
  // and the neighbours' fields below it.
  add_fields(def.rules, "show ip bgp summary", src + "[neighbors][(?P<nbr>.*)]",
             dest + "[neighbors][(?P<nbr>.*)]",
             {{"remote_as", "remote_as"},
              {"state", "state"},
              {"prefixes_received", "prefixes_received"},
              {"up_down", "up_down"},
              {"msg_rcvd", "msg_rcvd"},
              {"msg_sent", "msg_sent"}});
  return def;
}

FeatureDef platform() {
  // The rules are written out because these paths are bare names: `add_fields` with empty paths
  // would give "[product]" instead of "product". The values land directly on the feature, not
  // under `info`.
  return {"platform",
          "frr",
          "Platform",
          "The routing software, its version and the host's name.",
          {{"show version", "product", "os"},
           {"show version", "version", "version"},
           {"show version", "hostname", "hostname"}}};
}

}  // namespace

const std::vector<FeatureDef>& features() {
  // Built on the first call and then kept for the life of the process, which the classes made from
  // these definitions rely on.
  static const std::vector<FeatureDef> defs = {interface(), routing(), ospf(), bgp(), platform()};
  return defs;
}

}  // namespace zavik::libs::ops::frr
