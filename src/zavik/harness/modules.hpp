// Registration of the package `zavik.harness` in the module catalog.
#pragma once

namespace zavik::harness {

// Registers the harness: `zavik.harness`, its main, script, setup steps, discovery and datafile
// modules, and its utilities.
void register_modules();

}  // namespace zavik::harness
