/*
 * Adds two entries to the module catalog, each pairing a module name with the function that fills
 * that module.
 */
#include "tolvar/datastructures/modules.hpp"

#include "dyn/module.hpp"
#include "tolvar/datastructures/listdict.hpp"
#include "tolvar/datastructures/logic.hpp"

namespace tolvar {

void register_datastructures_modules() {
  dyn::register_module({"tolvar.datastructures.listdict", false, datastructures::init_listdict_module});
  dyn::register_module({"tolvar.datastructures.logic", false, datastructures::init_logic_module});
}

}  // namespace tolvar
