// The connection manager's operations and the device operations that reach the default
// connection. The framework layer does not know this layer, so the operations are installed on
// its classes (`ConnectionManager`, `Device`) by `install_manager_operations`, which the layer's
// registration calls.
#pragma once

#include "dyn/object.hpp"

namespace trasko {

// On ConnectionManager: connect(via=None, alias=None, log_stdout=True, logfile=None,
// init_config_commands=None, timeout=None, **kwargs), is_connected(alias=None),
// disconnect(alias=None), disconnect_all().
// On Device: connect(*args, **kwargs) (passed on to its manager), is_connected(alias=None),
// disconnect(alias=None), and the services `execute`, `configure`, `traceroute` of the default
// connection.
void install_manager_operations();

// The alias a device's connections get when none is named: `connections["defaults"]["alias"]`,
// else "default".
std::string default_alias(const dyn::Value& device);

}  // namespace trasko
