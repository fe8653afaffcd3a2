// The harness datafile modules in the process's module catalog.
#pragma once

namespace zavik::harness::datafile {

// Registers the package zavik.harness.datafile and its modules `schema` and `loader` (and the
// package zavik.harness unless it is registered already). Call once at start-up.
void register_modules();

}  // namespace zavik::harness::datafile
