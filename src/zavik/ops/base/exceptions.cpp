/*
 * Defines the error class InvalidDest and binds it under that name in its module.
 */
#include "zavik/ops/base/exceptions.hpp"

#include "dyn/module.hpp"

namespace zavik::ops::base {

DYN_DEFINE_ERROR(InvalidDest, "zavik.ops.base.exceptions", dyn::Exception)

void init_exceptions_module(dyn::Module& m) {
  m.set("InvalidDest", InvalidDest::class_object()->self());
}

}  // namespace zavik::ops::base
