/*
 * Enters the packages and modules of `zavik.ops` in the catalog, each module with a function that
 * fills it; where a module needs others, that function imports them itself, so registering alone
 * does not run those imports.
 */
#include "zavik/ops/modules.hpp"

#include "zavik/ops/base/base.hpp"
#include "zavik/ops/base/exceptions.hpp"
#include "zavik/ops/base/maker.hpp"
#include "zavik/ops/base/pairdelta.hpp"
#include "zavik/ops/utils.hpp"
#include "zavik/registration.hpp"

namespace zavik::ops {

void register_modules() {
  add_package("zavik.ops");
  add_package("zavik.ops.base");
  add_module("zavik.ops.base.exceptions", base::init_exceptions_module);
  // The imports precede the init call, so one that throws leaves `m` unfilled.
  add_module("zavik.ops.base.maker", [](dyn::Module& m) {
    dyn::import_module("tolvar");
    dyn::import_module("zavik.extractor.util.schemaengine");
    dyn::import_module("zavik.utils.summary");
    base::init_maker_module(m);
  });
  add_module("zavik.ops.base.base", [](dyn::Module& m) {
    dyn::import_module("zavik.conf.base.base");
    dyn::import_module("zavik.ops.base.maker");
    base::init_base_module(m);
  });
  add_module("zavik.ops.utils", [](dyn::Module& m) {
    dyn::import_module("zavik.abstract");
    init_utils_module(m);
  });
  // The two-state comparison for test scripts; it stands alone and imports nothing of the system.
  add_module("zavik.ops.base.pairdelta", base::init_pairdelta_module);
}

}  // namespace zavik::ops
