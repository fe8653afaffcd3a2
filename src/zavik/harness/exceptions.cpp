/*
 * Defines the ZavikTgnError class and publishes its class object in the module under that name.
 */
#include "zavik/harness/exceptions.hpp"

#include "dyn/module.hpp"

namespace zavik::harness {

DYN_DEFINE_ERROR(ZavikTgnError, "zavik.harness.exceptions", dyn::Exception)

void init_exceptions_module(dyn::Module& m) {
  m.set("ZavikTgnError", ZavikTgnError::class_object()->self());
}

}  // namespace zavik::harness
