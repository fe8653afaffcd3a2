// The BGP feature (module zavik.libs.conf.bgp):
//
//   Bgp                                      asn, router_id, networks (IP prefixes)
//     .device_attr[device]                   Bgp.DeviceAttributes (each may be overridden)
//       .neighbor_attr[neighbor]             NeighborAttributes: remote_as, description, shutdown
//
// A neighbor is an address (or a name, such as a peer group's), without blanks. `remote_as` is an
// AS number, or "internal" or "external".
#include "dyn/errors.hpp"
#include "dyn/text.hpp"
#include "zavik/libs/conf/feature.hpp"
#include "zavik/libs/conf/library.hpp"

namespace zavik::libs::conf {

using dyn::Value;

namespace {

constexpr const char* kModule = "zavik.libs.conf.bgp";
// This is 2^32 - 1, the upper bound for both the local and the remote AS; it does not fit a signed
// 32-bit integer.
constexpr long long kLargestAs = 4294967295LL;

void check_neighbor(const Value& neighbor) {
  bool word = neighbor.is_str() && !neighbor.as_str().empty();
  if (word)
    for (unsigned char c : neighbor.as_str()) word = word && c > ' ' && c != 0x7f;
  if (!word)
    throw dyn::KeyError(
        Value("a BGP neighbor is an address or a name without blanks, not " + dyn::repr(neighbor)));
}

// The two words are matched exactly and returned unchanged; "Internal" goes on to the integer
// check like any other value.
Value check_remote_as(const Value& value) {
  if (value.is_str() && (value.as_str() == "internal" || value.as_str() == "external")) return value;
  return check_integer("a remote AS", 1, kLargestAs)(value);
}

// Built on the first call and kept for the life of the program, so every caller gets the same
// class.
dyn::Class* neighbor_class() {
  static dyn::Class* c = [] {
    auto* k = keyed_class("Bgp.DeviceAttributes.NeighborAttributes", kModule, "neighbor",
                          "The neighbor (read-only key)", check_neighbor);
    k->set_member("remote_as", setting("remote_as", "The neighbor's AS", check_remote_as));
    k->set_member("description", setting("description", "A description of the neighbor", check_one_line));
    k->set_member("shutdown",
                  setting("shutdown", "Whether the session is administratively down", check_flag));
    return k;
  }();
  return c;
}

dyn::Class* device_attributes() {
  static dyn::Class* c = [] {
    // The function passed here gives the object it receives a `neighbor_attr` collection, whose
    // members are of the neighbor class.
    auto* k = device_attributes_class(
        "Bgp", "bgp", [](const Value& self) { add_subattributes(self, "neighbor_attr", neighbor_class()); });
    k->set_member("NeighborAttributes", neighbor_class()->self());
    return k;
  }();
  return c;
}

}  // namespace

// The first call builds the nested classes too, through device_attributes and then neighbor_class.
// Calls must keep running in that one direction, because re-entering the initialiser of a static
// that is still being built is undefined behaviour.
dyn::Class* bgp_class() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::make("Bgp", {feature_class()}, kModule);
    k->set_member("asn", setting("asn", "The local AS number", check_integer("an AS number", 1, kLargestAs)));
    k->set_member("router_id", setting("router_id", "The router id (an IPv4 address)", check_ipv4_address));
    k->set_member("networks", setting("networks", "The networks announced (IP prefixes)", check_prefixes));
    k->set_member("DeviceAttributes", device_attributes()->self());
    return k;
  }();
  return c;
}

}  // namespace zavik::libs::conf
