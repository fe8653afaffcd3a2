// Registration of the host framework's data-structure modules in the module catalog.
#pragma once

namespace tolvar {

// Registers `tolvar.datastructures.listdict`, `tolvar.datastructures.logic` and
// `tolvar.topology.credentials`. Their packages are registered with the rest of the layer.
void register_datastructures_modules();

}  // namespace tolvar
