/*
 * Implements reading, writing and deleting of attributes whose values live in each object's own
 * table, while the accessor holds only the rules. Written values and initialiser results pass
 * through `checked`; defaults do not. `_inherit` turns an object's current value into the default
 * of a new accessor.
 */
#include "zavik/decorator.hpp"

#include <algorithm>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/text.hpp"

namespace zavik {

dyn::Class* managedattribute::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("managedattribute", "zavik.decorator", {dyn::Object::class_object()});
    auto of = [](const dyn::Value& self) { return self.as<managedattribute>(); };
    k->set_member("name",
                  dyn::Property::make([of](const dyn::Value& s) { return dyn::Value(of(s)->name()); }));
    k->set_member("doc", dyn::Property::make([of](const dyn::Value& s) { return dyn::Value(of(s)->doc()); }));
    k->set_member("read_only",
                  dyn::Property::make([of](const dyn::Value& s) { return dyn::Value(of(s)->read_only()); }));
    k->set_member("_inherit", dyn::Function::make("_inherit", {{"self"}, {"obj"}}, [of](dyn::Args& a) {
                    auto inherited = of(a[0])->_inherit(a[1]);
                    return inherited ? dyn::Value(inherited) : dyn::Value();
                  }));
    return k;
  }();
  return c;
}

dyn::Dict& managedattribute::storage(const dyn::Value& instance) const {
  dyn::Dict* own = instance.obj() ? instance.obj()->own_attrs() : nullptr;
  if (!own)
    throw dyn::AttributeError("'" + dyn::type_name(instance) + "' object has no attribute '" +
                              storage_name() + "'");
  return *own;
}

dyn::Value managedattribute::checked(const dyn::Value& instance, dyn::Value value) const {
  // Transforms run before the type test: with one that turns text into a number and types {int},
  // "1500" is kept as 1500.
  for (const dyn::Value& transform : o_.transforms) value = dyn::call(transform, {std::move(value)});
  if (o_.types.empty() ||
      std::any_of(o_.types.begin(), o_.types.end(), [&](dyn::Class* c) { return dyn::isinstance(value, c); }))
    return value;
  std::string expected;
  for (dyn::Class* c : o_.types) expected += (expected.empty() ? "" : " or ") + c->name();
  throw dyn::TypeError(dyn::type_of(instance)->name() + "." + o_.name + " must be " + expected + ", not " +
                       dyn::type_name(value));
}

dyn::Value managedattribute::accessor_get(const dyn::Value& instance, dyn::Class*) {
  if (instance.is_none()) return self();
  dyn::Dict& own = storage(instance);
  dyn::Value key(storage_name());
  // Presence decides, not content: a stored None is returned and stops the initialiser and the
  // default.
  if (const dyn::Value* value = own.find(key)) return *value;
  if (!o_.init.is_none()) {
    dyn::Value value = checked(instance, dyn::call(o_.init, {instance}));
    // Stored directly, so it works for read-only attributes too, and later reads skip the
    // initialiser. If the call or the check throws, nothing is stored and the next read tries
    // again.
    own.set(key, value);
    return value;
  }
  // Not stored, so objects without their own value all read this same default.
  if (o_.default_value) return *o_.default_value;
  throw dyn::AttributeError("'" + dyn::type_name(instance) + "' object has no attribute '" + o_.name + "'");
}

void managedattribute::accessor_set(const dyn::Value& instance, dyn::Value value) {
  if (o_.read_only) throw dyn::AttributeError("can't set attribute '" + o_.name + "'");
  // Checked first, so a rejected value leaves the old one in place.
  dyn::Value kept = checked(instance, std::move(value));
  storage(instance).set(dyn::Value(storage_name()), std::move(kept));
}

void managedattribute::accessor_delete(const dyn::Value& instance) {
  if (o_.read_only) throw dyn::AttributeError("can't delete attribute '" + o_.name + "'");
  if (!storage(instance).erase(dyn::Value(storage_name()))) throw dyn::AttributeError(o_.name);
}

dyn::Ref<managedattribute> managedattribute::_inherit(const dyn::Value& obj) {
  dyn::Value current;
  try {
    // A read like any other: it may run the initialiser and store its result on `obj`.
    current = accessor_get(obj, dyn::type_of(obj));
  } catch (const dyn::AttributeError&) {
    return nullptr;
  }
  Options rules = o_;
  rules.default_value = std::move(current);
  // Cleared because a read tries the initialiser before the default, which would hide the
  // inherited value.
  rules.init = dyn::None;
  auto inherited = make(std::move(rules));
  inherited->set_class(cls_override());
  return inherited;
}

void managedattribute::repr_into(std::string& out) {
  out += "<" + cls()->name() + " ";
  dyn::repr_text_into(out, o_.name);
  out += ">";
}

}  // namespace zavik
