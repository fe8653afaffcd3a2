// The modules of the zavik library in the process's module catalog.
#pragma once

namespace zavik {

// Registers every module of the library under its dotted name; called once at start-up (and by
// tests) before anything is imported by name. Registering again is harmless. Defined by the module
// table (`src/zavik/module_table/modules.cpp`, library `zavik::zavik`), above the core and the
// device libraries.
void register_modules();

}  // namespace zavik
