/*
 * Registers the extractor packages and the modules the parser base needs, giving each module and
 * the util package the function that fills it. Modules that build on others import those first
 * inside their own initialiser.
 */
#include "zavik/extractor/modules.hpp"

#include "zavik/extractor/_extractor.hpp"
#include "zavik/extractor/util.hpp"
#include "zavik/extractor/util/exceptions.hpp"
#include "zavik/extractor/util/schemaengine.hpp"
#include "zavik/extractor/util/usagemap.hpp"
#include "zavik/registration.hpp"

namespace zavik::extractor {

void register_modules() {
  add_package("zavik.extractor");
  add_package("zavik.extractor.util", init_util_module);
  // The parser base and the services it uses.
  add_module("zavik.extractor.util.exceptions", util::init_exceptions_module);
  add_module("zavik.extractor.util.schemaengine", [](dyn::Module& m) {
    dyn::import_module("zavik.extractor.util.exceptions");
    util::init_schemaengine_module(m);
  });
  add_module("zavik.extractor.util.usagemap", util::init_usagemap_module);
  // The imports precede the fill, so the schema engine, the usage map and trasko are loaded before
  // the parser base is set up.
  add_module("zavik.extractor._extractor", [](dyn::Module& m) {
    dyn::import_module("trasko");
    dyn::import_module("zavik.extractor.util.schemaengine");
    dyn::import_module("zavik.extractor.util.usagemap");
    init_extractor_module(m);
  });
}

}  // namespace zavik::extractor
