// Registration of the package `zavik.abstract` in the module catalog.
#pragma once

namespace zavik::abstract {

// Registers the abstraction package `zavik.abstract` and its modules `token` and `package`.
void register_modules();

}  // namespace zavik::abstract
