/*
 * Copies values one level deep or whole. The free functions settle what is shared, such as null
 * objects and functions, and hand the rest to the object's virtual copy method. A deep copy
 * recurses through deepcopy with one memo per top-level call, so an object met twice yields one
 * copy.
 */
#include "dyn/copy.hpp"

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/recursion.hpp"

namespace dyn {

namespace {
// Classes, functions and methods are shared by copies, as the language does.
bool is_atomic(Object* o) {
  return dynamic_cast<Class*>(o) || dynamic_cast<Function*>(o) || dynamic_cast<BoundMethod*>(o) ||
         dynamic_cast<Property*>(o) || dynamic_cast<StaticMethod*>(o) || dynamic_cast<ClassMethod*>(o);
}
}  // namespace

Value copy(const Value& v) {
  Object* o = v.obj();
  if (!o || is_atomic(o) || dynamic_cast<Tuple*>(o)) return v;
  return o->copy_shallow();
}

Value deepcopy(const Value& v) {
  CopyMemo memo;
  return deepcopy(v, memo);
}

Value deepcopy(const Value& v, CopyMemo& memo) {
  Object* o = v.obj();
  if (!o || is_atomic(o)) return v;
  // Looked up before the guard is taken, so a repeated or cyclic reference ends here without
  // another level.
  if (const Value* done = memo.find(o)) return *done;
  RecursionGuard level;
  return o->copy_deep(memo);
}

// Containers copy their items; a subclass made at run time keeps its class and own attributes.

Value List::copy_shallow() {
  auto l = std::make_shared<List>(items);
  l->set_class(cls_override());
  return Value(l);
}

Value List::copy_deep(CopyMemo& memo) {
  auto l = std::make_shared<List>();
  l->set_class(cls_override());
  // Remembered while still empty: a list that contains itself then finds this copy instead of
  // recursing forever.
  memo.remember(this, Value(l));
  l->items.reserve(items.size());
  for (const Value& v : items) l->items.push_back(deepcopy(v, memo));
  return Value(l);
}

// The items are copied first, since a tuple is built complete. With a function f, (f, f) gives
// back the same tuple, while (f, [1]) gives a new one because its list was copied.
Value Tuple::copy_deep(CopyMemo& memo) {
  std::vector<Value> copied;
  copied.reserve(items_.size());
  bool changed = false;
  for (const Value& v : items_) {
    copied.push_back(deepcopy(v, memo));
    changed = changed || !copied.back().is(v);
  }
  if (!changed) return self();
  auto t = std::make_shared<Tuple>(std::move(copied));
  memo.remember(this, Value(t));
  return Value(t);
}

Value Dict::copy_shallow() {
  ObjRef o = cls()->allocate();
  auto* d = dynamic_cast<Dict*>(o.get());
  if (!d) throw TypeError("cannot copy '" + cls()->name() + "' object");
  // set writes the table directly, so a subclass's setitem does not run; insertion order carries
  // over.
  for (auto [k, v] : items()) d->set(k, v);
  return Value(o);
}

Value Dict::copy_deep(CopyMemo& memo) {
  ObjRef o = cls()->allocate();
  auto* d = dynamic_cast<Dict*>(o.get());
  if (!d) throw TypeError("cannot copy '" + cls()->name() + "' object");
  memo.remember(this, Value(o));
  for (auto [k, v] : items()) d->set(deepcopy(k, memo), deepcopy(v, memo));
  return Value(o);
}

Value Set::copy_shallow() {
  auto s = std::make_shared<Set>();
  for (const Value& v : values()) s->add(v);
  return Value(s);
}

Value Set::copy_deep(CopyMemo& memo) {
  auto s = std::make_shared<Set>();
  memo.remember(this, Value(s));
  for (const Value& v : values()) s->add(deepcopy(v, memo));
  return Value(s);
}

}  // namespace dyn
