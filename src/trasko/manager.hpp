// The connection manager's operations and the device operations that reach the default
// connection. The framework layer does not know this layer, so the operations are installed on
// its classes (`ConnectionManager`, `Device`) by `install_manager_operations`, which the layer's
// registration calls.
#pragma once

#include <utility>
#include <vector>

#include "dyn/object.hpp"

namespace trasko {

// On ConnectionManager: connect(via=None, alias=None, log_stdout=True, logfile=None,
// init_config_commands=None, timeout=None, **kwargs), is_connected(alias=None),
// disconnect(alias=None), disconnect_all().
// On Device: connect(*args, **kwargs) (passed on to its manager), is_connected(alias=None),
// disconnect(alias=None), and the services `execute`, `configure`, `traceroute` of the default
// connection.
void install_manager_operations();

// Starts the programs of these devices' connections (device, connection name or None for the one
// connect would choose) and logs them in, all at once from the calling thread, so that their
// start-ups and logins overlap; their connects, one after another, then take the logged-in
// programs over. Programs no connect has taken are ended by end_prestarted(). A device named
// twice with one connection gets two programs (the sessions of a connection pool).
void prestart(const std::vector<std::pair<dyn::Value, dyn::Value>>& targets);
void end_prestarted();

// Ends, with the scope, the programs started ahead that no connect has taken over.
struct PrestartedScope {
  PrestartedScope() = default;
  PrestartedScope(const PrestartedScope&) = delete;
  PrestartedScope& operator=(const PrestartedScope&) = delete;
  ~PrestartedScope() { end_prestarted(); }
};

// The alias a device's connections get when none is named: `connections["defaults"]["alias"]`,
// else "default".
std::string default_alias(const dyn::Value& device);

}  // namespace trasko
