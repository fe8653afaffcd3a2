// The device's learn operations (module zavik.conf.base.device): `learn`, which gives a learned
// feature object of the device (or, for "all", every feature; for "config", the running
// configuration), and `_learn_all` behind "all".
#pragma once

namespace dyn {
class Class;
}

namespace zavik::conf::base {

void def_learn_ops(dyn::Class* device_class);

}  // namespace zavik::conf::base
