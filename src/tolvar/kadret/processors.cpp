/*
 * Keeps the pre, post and exception processors of an object in a Record attached to it. `add`
 * starts from the Record that `of` finds, replaces the kinds given and stores the result as a new
 * Record. There are two storage places, the `__processors__` attribute and, for a bound method, a
 * dict on its container keyed by function name; `add` and `of` must agree on them. Nothing here
 * calls a processor.
 */
#include "tolvar/kadret/processors.hpp"

#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "tolvar/kadret/base.hpp"

namespace tolvar::kadret::processors {

using dyn::Value;

namespace {

constexpr const char* kModule = "tolvar.kadret.processors";
constexpr std::string_view kAttr = "__processors__";
// A step function bound to its container is the class's function, shared by every container of the
// class; its processors are recorded on the container, under the function's name.
constexpr std::string_view kBoundAttr = "__section_processors__";

std::string function_name(const dyn::BoundMethod& bound) {
  return dyn::str(dyn::getattr(bound.function(), "__name__"));
}

// Null when the container has no table or the table has no entry for this function; `of` then
// falls back on the function's own record.
dyn::Ref<Record> bound_record(const dyn::BoundMethod& bound) {
  std::optional<Value> table = find_mark(bound.self_value(), kBoundAttr);
  auto* d = table ? table->as<dyn::Dict>() : nullptr;
  return d ? d->get(Value(function_name(bound))).ref<Record>() : nullptr;
}

std::vector<Value> callables(const Value& given, const char* kind) {
  std::vector<Value> out;
  if (auto* l = given.as<dyn::List>())
    out = l->items;
  else if (auto* t = given.as<dyn::Tuple>())
    out = t->items();
  else
    out.push_back(given);
  // An empty list passes this check and clears the kind: pre=[] removes the pre processors, while
  // pre=None keeps them.
  for (const Value& p : out)
    if (!dyn::callable(p))
      throw dyn::TypeError(std::string(kind) + " processor must be callable, not '" + dyn::type_name(p) +
                           "'");
  return out;
}

}  // namespace

dyn::Class* Record::class_object() {
  static dyn::Class* c = dyn::Class::builtin("Processors", kModule, {dyn::Object::class_object()});
  return c;
}

// Each read builds new lists, so appending to one in a script leaves the record unchanged.
Value Record::getattribute(std::string_view name) {
  if (name == "pre") return Value(dyn::List::make(pre));
  if (name == "post") return Value(dyn::List::make(post));
  if (name == "exception") return Value(dyn::List::make(exception));
  return Object::getattribute(name);
}

dyn::Ref<Record> of(const Value& obj) {
  if (auto* bound = obj.as<dyn::BoundMethod>()) {
    // A container's record hides the function's as a whole; the two aren't merged on reading. If
    // the function has pre=[p] and post=[q] is added through the bound method, the container's
    // record holds both, because `add` copied p over. Processors added to the function afterwards
    // don't show for that container.
    if (auto record = bound_record(*bound)) return record;
    return of(bound->function());
  }
  std::optional<Value> record = find_mark(obj, kAttr);
  return record ? record->ref<Record>() : nullptr;
}

Value add(const Value& obj, const Value& pre, const Value& post, const Value& exception) {
  auto record = std::make_shared<Record>();
  if (auto previous = of(obj)) {
    record->pre = previous->pre;
    record->post = previous->post;
    record->exception = previous->exception;
  }
  // All three kinds are checked before anything is stored, so a TypeError in the last one leaves
  // the previous record in force.
  if (!pre.is_none()) record->pre = callables(pre, "pre");
  if (!post.is_none()) record->post = callables(post, "post");
  if (!exception.is_none()) record->exception = callables(exception, "exception");
  if (auto* bound = obj.as<dyn::BoundMethod>()) {
    Value table = find_mark(bound->self_value(), kBoundAttr).value_or(Value());
    if (!table.as<dyn::Dict>()) {
      table = Value(dyn::Dict::make());
      dyn::setattr(bound->self_value(), kBoundAttr, table);
    }
    // `table` still refers to the dict set on the container, so this entry shows there without
    // another setattr.
    table.as<dyn::Dict>()->set(Value(function_name(*bound)), Value(record));
    return obj;
  }
  dyn::setattr(obj, kAttr, Value(record));
  return obj;
}

void init_processors_module(dyn::Module& m) {
  m.set("Processors", Record::class_object()->self());
  auto f = dyn::Function::make("add", {{"obj"}, {"pre", Value()}, {"post", Value()}, {"exception", Value()}},
                               [](dyn::Args& a) { return add(a[0], a[1], a[2], a[3]); });
  f->set_module(kModule);
  m.set("add", Value(f));
}

}  // namespace tolvar::kadret::processors
