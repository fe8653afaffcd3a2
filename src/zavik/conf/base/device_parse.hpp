// The device's parse operations (module zavik.conf.base.device): `parse`, `_parse_all` and
// `_get_parser_output`, which turn show commands into nested dicts through the parser library.
#pragma once

#include "dyn/value.hpp"

namespace dyn {
class Class;
}

namespace zavik::conf::base {

void def_parse_ops(dyn::Class* device_class);

// Logs `value` as JSON text (keys sorted or not) at debug level on the device module's logger, when
// that level is enabled there. A value that JSON cannot carry is shown by its representation: the
// rendering is only for the log and never fails what it shows.
void log_debug_json(const dyn::Value& value, bool sort_keys);

}  // namespace zavik::conf::base
