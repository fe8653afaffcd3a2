// Registration of the package `zavik.conf` in the module catalog.
#pragma once

namespace zavik::conf {

// Registers the object model: `zavik.conf`, `zavik.conf.base` and its modules (with the short
// name `zavik.base`), the converter of `zavik.conf.utils` and the entry class of `zavik.conf.main`.
void register_modules();

}  // namespace zavik::conf
