// The device's parse operations (module zavik.conf.base.device): `parse`, `_parse_all` and
// `_get_parser_output`, which turn show commands into nested dicts through the parser library.
#pragma once

namespace dyn {
class Class;
}

namespace zavik::conf::base {

void def_parse_ops(dyn::Class* device_class);

}  // namespace zavik::conf::base
