/*
 * Calling, comparing, printing and first hashing each lock the weak pointer anew, and the strong
 * reference this yields keeps a live referent from being freed until that step is done.
 */
#include "dyn/weakref.hpp"

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"

namespace dyn {

Class* WeakRef::class_object() {
  static Class* c = Class::builtin("ReferenceType", "weakref", {Object::class_object()});
  return c;
}

Ref<WeakRef> WeakRef::make(const Value& target) {
  if (!target.is_object())
    throw TypeError("cannot create weak reference to '" + type_name(target) + "' object");
  return std::make_shared<WeakRef>(target.object());
}

Value WeakRef::get() const {
  return Value(target_.lock());
}

Value WeakRef::call(Args args, Kwargs kwargs) {
  if (!args.empty() || !kwargs.empty())
    throw TypeError("weakref() takes no arguments (" + std::to_string(args.size() + kwargs.size()) +
                    " given)");
  return get();
}

void WeakRef::repr_into(std::string& out) {
  out += "<weakref at " + address_text(this) + "; ";
  ObjRef target = target_.lock();
  if (!target) {
    out += "dead>";
    return;
  }
  out += "to '" + target->cls()->name() + "' at " + address_text(target.get()) + ">";
}

bool WeakRef::equals(const Value& other) {
  auto* o = other.as<WeakRef>();
  if (!o) return false;
  if (o == this) return true;
  Value mine = get(), theirs = o->get();
  // Must precede the comparison: two dead references both give None, and would otherwise come out
  // equal.
  if (mine.is_none() || theirs.is_none()) return false;
  return mine == theirs;
}

std::size_t WeakRef::hash_value() {
  // Answered before the referent is looked at, so a reference hashed while its target lived keeps
  // that hash after the target dies.
  if (hash_) return *hash_;
  Value target = get();
  if (target.is_none()) throw TypeError("weak object has gone away");
  hash_ = hash(target);
  return *hash_;
}

}  // namespace dyn
