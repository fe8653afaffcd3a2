/*
 * Describes what is learned from a Linux host through `ip` and `uname`, as tables of rules pairing
 * a path in the parsed output with a path on the feature object. Interfaces, routes and platform
 * facts are built by one function each and kept in a static table, so references to the
 * definitions stay valid.
 */
#include "zavik/libs/ops/families.hpp"

namespace zavik::libs::ops::linux_host {

namespace {

// Interfaces by name, each with its index and its addresses per family.
FeatureDef interface() {
  FeatureDef def{"interface", "linux", "Interface", "Interfaces with their index and addresses.", {}};
  // Interfaces stand directly under `info`, with no vrf level between.
  add_fields(def.rules, "ip -o addr", "interface[(?P<intf>.*)]", "info[(?P<intf>.*)]", {{"index", "index"}});
  for (const char* family : {"ipv4", "ipv6"}) {
    // The family is a fixed key and the address a captured one, giving "[ipv4][(?P<addr>.*)]". The
    // same suffix goes on both paths, and each pass adds three rules.
    std::string at = std::string("[") + family + "][(?P<addr>.*)]";
    add_fields(def.rules, "ip -o addr", "interface[(?P<intf>.*)]" + at, "info[(?P<intf>.*)]" + at,
               {{"ip", "ip"}, {"prefix_length", "prefix_length"}, {"scope", "scope"}});
  }
  return def;
}

// The main table, filed as the default vrf's IPv4 routes as the router features file theirs.
FeatureDef routing() {
  FeatureDef def{"routing", "linux", "Routing", "Routes of the main table.", {}};
  // The output has no vrf or family level, so "default" and "ipv4" are written as fixed keys in
  // the destination. `next_hop` is a plain field of the route here, not a level of hops.
  add_fields(def.rules, "ip route", "routes[(?P<route>.*)]",
             "info[vrf][default][address_family][ipv4][routes][(?P<route>.*)]",
             {{"type", "type"},
              {"via", "next_hop"},
              {"dev", "outgoing_interface"},
              {"proto", "source_protocol"},
              {"scope", "scope"},
              {"src", "source"},
              {"metric", "metric"}});
  return def;
}

FeatureDef platform() {
  // One command supplies all three values, and the kernel release is filed as `version`.
  return {"platform",
          "linux",
          "Platform",
          "The operating system, the kernel release and the host's name.",
          {{"uname -a", "operating_system", "os"},
           {"uname -a", "kernel_release", "version"},
           {"uname -a", "hostname", "hostname"}}};
}

}  // namespace

const std::vector<FeatureDef>& features() {
  static const std::vector<FeatureDef> defs = {interface(), routing(), platform()};
  return defs;
}

}  // namespace zavik::libs::ops::linux_host
