// Registration of the host framework's modules in the module catalog.
#pragma once

namespace tolvar {

// Registers the packages `tolvar`, `tolvar.datastructures`, `tolvar.topology`, `tolvar.cli`,
// `tolvar.connections`, `tolvar.kadret` and `tolvar.lonsa` and their modules, and the Tcl bridge
// `tolvar.tcl`. Call once at start-up, before importing any of them.
void register_modules();

}  // namespace tolvar
