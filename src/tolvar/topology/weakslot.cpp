/*
 * Stores or clears a non-owning back reference; a value that is not an object raises TypeError,
 * leaving the slot unchanged.
 */
#include "tolvar/topology/weakslot.hpp"

#include "dyn/errors.hpp"

namespace tolvar::topology {

void WeakSlot::set(const dyn::Value& v) {
  if (v.is_none()) {
    ref_.reset();
    return;
  }
  if (!v.is_object())
    throw dyn::TypeError("cannot create weak reference to '" + dyn::type_name(v) + "' object");
  ref_ = v.object();
}

}  // namespace tolvar::topology
