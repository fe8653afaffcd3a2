// Opening the connections of a harness job's device (the harness utility `connect_device`).
//
// The device's `mapping` names, per connection context ("cli", "yang", ...), the connection to
// open: a connection name of the testbed, a list of names (several cli connections), or None for
// the device's default connection; a device whose map is empty gets its default connection as
// "cli". Each connection is opened under an alias equal to its name (the default alias for the
// default connection). With a pool size, each cli connection is a connection pool of that many
// sessions, held by the device under the alias, its sessions under "{alias}_0", "{alias}_1"...;
// the device's own services pass the pool over and run on its first other connection (the pool's
// first session when the device has no other: a job that lends the pool's sessions out should not
// use them meanwhile).
#pragma once

#include <utility>
#include <vector>

#include "dyn/value.hpp"

namespace zavik::harness {

// Opens the connections the device's map names, in the map's order. Afterwards the map holds, per
// context opened, the alias of its first connection, and `summary["connected"]` one (alias, via,
// pool size or None) tuple per connection opened. Raises the first connection's error (the map
// then holds the contexts opened before it); TypeError or ValueError for a pool size that is not
// an int from 1 to the pool's limit.
void connect_device(const dyn::Value& device, const dyn::Value& pool_size, const dyn::Value& summary);

// Makes the device's map the contexts of `wanted` (a mapping-datafile entry's `mapping`: context ->
// connection name(s)), or empty for None.
void set_connection_map(const dyn::Value& device, const dyn::Value& wanted);

// The (device, connection name or None) of every session connect_device would open, a pool's
// sessions each once, for starting them all ahead.
std::vector<std::pair<dyn::Value, dyn::Value>> planned_sessions(const dyn::Value& device,
                                                                const dyn::Value& pool_size);

// `connect_device` as a function value for the module `zavik.harness.utils`.
dyn::Value connect_device_function();

}  // namespace zavik::harness
