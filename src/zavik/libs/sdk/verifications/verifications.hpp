// The verification functions of the service library (package `zavik.libs.sdk.verifications`),
// built on the parser library. A verification datafile names them with `pkg: sdk`, so each device
// gets the one for its os; the entry's `parameters` are their keyword arguments:
//
//   verify_routes (routing.routing, frr and linux): `prefixes` (a list; each must be in the routing
//     table) and `min_routes` (default 1).
//   verify_ospf_neighbors (ospf.ospf, frr): every OSPF neighbour is Full, and at least `min_full`
//     of them (default 1); asked again every `check_interval` seconds (default 5) for up to
//     `max_time` seconds (default 0: once), since neighbours take a few seconds to come back.
//
// Each raises AssertionError, whose text says what is missing, when the device is not as
// expected; the harness then fails the verification with that text.
#pragma once

#include "dyn/value.hpp"

namespace zavik::libs::sdk::verifications {

// What the device's parser makes of `command`; an empty mapping when the output holds nothing
// (a router without OSPF neighbours prints only the table's header).
dyn::Value parse_or_empty(const dyn::Value& device, const char* command);

// Registers the verification modules below `zavik.libs.sdk.verifications`.
void register_verification_modules();

}  // namespace zavik::libs::sdk::verifications
