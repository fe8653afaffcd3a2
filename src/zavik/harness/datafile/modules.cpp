/*
 * Enters the datafile packages, which have no initialiser, and the two modules, each with the
 * function that fills it, into the runtime's catalog, parents before children.
 */
#include "zavik/harness/datafile/modules.hpp"

#include "dyn/module.hpp"
#include "zavik/harness/datafile/loader.hpp"
#include "zavik/harness/datafile/schema.hpp"

namespace zavik::harness::datafile {

void register_modules() {
  if (!dyn::is_registered("zavik.harness")) dyn::register_module({"zavik.harness", true, nullptr});
  dyn::register_module({"zavik.harness.datafile", true, nullptr});
  dyn::register_module({"zavik.harness.datafile.schema", false, schema::init_schema_module});
  dyn::register_module({"zavik.harness.datafile.loader", false, init_loader_module});
}

}  // namespace zavik::harness::datafile
