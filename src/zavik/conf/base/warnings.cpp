/*
 * Builds the warning's class object on first use, registers it as an error class under
 * UserWarning, attaches its description, and returns the same pointer from then on.
 */
#include "zavik/conf/base/warnings.hpp"

namespace zavik::conf::base {

dyn::Class* ZavikLibsConfNotAvailableWarning::class_object() {
  static dyn::Class* c = [] {
    dyn::Class* k = dyn::register_error_class(dyn::Class::builtin(
        "ZavikLibsConfNotAvailableWarning", "zavik.conf.base.warnings", {dyn::UserWarning::class_object()},
        [] { return std::make_shared<ZavikLibsConfNotAvailableWarning>(); }));
    k->set_doc(std::string(kZavikLibsConfNotAvailableDoc));
    return k;
  }();
  return c;
}

}  // namespace zavik::conf::base
