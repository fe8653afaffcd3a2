// The verification functions of the service library (package `zavik.libs.sdk.verifications`),
// built on the parser library. A verification datafile names them with `pkg: sdk`, so each device
// gets the one for its os; the entry's `parameters` are their keyword arguments:
//
//   verify_routes (routing.routing, frr and linux): `prefixes` (a list; each must be in the routing
//     table) and `min_routes` (default 1).
//   verify_ospf_neighbors (ospf.ospf, frr): every OSPF neighbour is Full, and at least `min_full`
//     of them (default 1).
//
// Each raises AssertionError, whose text says what is missing, when the device is not as
// expected; the harness then fails the verification with that text.
#pragma once

namespace zavik::libs::sdk::verifications {

// Registers the verification modules below `zavik.libs.sdk.verifications`.
void register_verification_modules();

}  // namespace zavik::libs::sdk::verifications
