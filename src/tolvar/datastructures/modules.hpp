// Registration of the host framework's data-structure modules in the module catalog.
#pragma once

namespace tolvar {

// Registers `tolvar.datastructures.listdict` and `tolvar.datastructures.logic`. Their package is
// registered with the rest of the layer.
void register_datastructures_modules();

}  // namespace tolvar
