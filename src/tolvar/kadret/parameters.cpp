/*
 * Implements a dict with a link to a parent: reads climb from the own table through the parents
 * until the key turns up, and writes stay in the own table. The `internal` table follows the same
 * chain but is created only on first use; ScopedInternal puts one value into it for the length of
 * a scope. Note that `items()` covers the own entries while `keys()` covers the whole chain, a
 * difference the methods here depend on.
 */
#include "tolvar/kadret/parameters.hpp"

#include "dyn/errors.hpp"
#include "dyn/text.hpp"

namespace tolvar::kadret {

using dyn::Value;

namespace {

constexpr const char* kModule = "tolvar.kadret.parameters";

// `update(other=None, **kwargs)`: the entries of a dict, then the keywords, into the own entries.
Value update_member(dyn::Args& a) {
  auto* self = dyn::self_as<ParameterDict>(a[0]);
  // Uses `keys()` and `getitem()` rather than `items()`, so that updating from another
  // ParameterDict also brings in the entries it inherits.
  if (auto* other = a[1].as<dyn::Dict>())
    for (const Value& key : other->keys()) self->setitem(key, other->getitem(key));
  else if (!a[1].is_none())
    throw dyn::TypeError("'" + dyn::type_name(a[1]) + "' object is not a mapping");
  // Applied last, so a keyword wins over the dict: update({'a': 1}, a=2) leaves 'a' at 2.
  if (auto* extra = a[2].as<dyn::Dict>())
    for (auto [k, v] : extra->items()) self->setitem(k, v);
  return Value();
}

}  // namespace

dyn::Class* ParameterDict::class_object() {
  static dyn::Class* c = [] {
    dyn::Class* k = dyn::Class::builtin("ParameterDict", kModule, {dyn::Dict::class_object()},
                                        [] { return std::make_shared<ParameterDict>(); });
    k->def("update", {{"self"}, {"other", Value()}, {"kwargs", std::nullopt, dyn::Param::Kind::VarKeyword}},
           update_member);
    return k;
  }();
  return c;
}

dyn::Ref<ParameterDict> ParameterDict::make(dyn::Ref<ParameterDict> parent) {
  auto d = std::make_shared<ParameterDict>();
  d->parent_ = std::move(parent);
  return d;
}

dyn::Dict& ParameterDict::internal() {
  // Even a plain read through this method creates the table. `lookup_internal` tests the pointer
  // instead and leaves dicts without one untouched.
  if (!internal_) internal_ = dyn::Dict::make();
  return *internal_;
}

// With {'a': 5} in a section and {'a': 1, 'b': 2} in the script, 'a' gives 5 and 'b' gives 2. A
// stored None counts as found and hides the parents' entry; only a null pointer means the key is
// absent.
const Value* ParameterDict::lookup(const Value& key) const {
  for (const ParameterDict* d = this; d; d = d->parent_.get())
    if (const Value* v = d->find(key)) return v;
  return nullptr;
}

const Value* ParameterDict::lookup_internal(const Value& key) const {
  for (const ParameterDict* d = this; d; d = d->parent_.get())
    if (d->internal_)
      if (const Value* v = d->internal_->find(key)) return v;
  return nullptr;
}

std::vector<Value> ParameterDict::chained_keys() const {
  std::vector<Value> out;
  dyn::Set seen;
  // `seen` drops keys a nearer dict already gave: own keys b and parent keys a, b come out as b,
  // a.
  for (const ParameterDict* d = this; d; d = d->parent_.get())
    for (auto [k, v] : d->items())
      if (seen.add(k)) out.push_back(k);
  return out;
}

dyn::Ref<dyn::Dict> ParameterDict::own() const {
  auto out = dyn::Dict::make();
  for (auto [k, v] : items()) out->set(k, v);
  return out;
}

Value ParameterDict::getitem(const Value& key) {
  if (const Value* v = lookup(key)) return *v;
  return missing(key);
}

bool ParameterDict::contains(const Value& key) {
  return lookup(key) != nullptr;
}

Value ParameterDict::getattribute(std::string_view name) {
  // Hands out the live table, not a copy, so what a script writes into it is what
  // `lookup_internal` finds.
  if (name == "internal") return Value(std::static_pointer_cast<dyn::Object>(internal().shared_from_this()));
  if (name == "parent") return parent_ ? Value(parent_) : Value();
  return dyn::Dict::getattribute(name);
}

void ParameterDict::repr_into(std::string& out) {
  out += "ParameterDict({";
  bool first = true;
  for (const Value& key : chained_keys()) {
    if (!first) out += ", ";
    first = false;
    dyn::repr_into(out, key);
    out += ": ";
    // The keys come from the chain itself, which is why the result of `lookup` is used without a
    // null test.
    dyn::repr_into(out, *lookup(key));
  }
  out += "})";
}

// Inherited entries aren't flattened into the copy; it still reads them through the shared parent.
// `internal` gets a table of its own, so injecting a value into the copy doesn't reach the
// original.
Value ParameterDict::copy_shallow() {
  auto copy = make(parent_);
  for (auto [k, v] : items()) copy->set(k, v);
  if (internal_) copy->internal_ = internal_->copy();
  return Value(copy);
}

ScopedInternal::ScopedInternal(ParameterDict& params, Value key, Value value)
    : internal_(params.internal()), key_(std::move(key)) {
  internal_.set(key_, std::move(value));
}

// Erases the key without putting back an earlier value, so don't open a scope over an entry that
// must survive. The table is held by reference: the parameters have to outlive this object.
ScopedInternal::~ScopedInternal() {
  internal_.erase(key_);
}

}  // namespace tolvar::kadret
