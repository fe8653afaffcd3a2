/*
 * Gives dynamic values their object behaviour: attribute access, calls, copies and classes
 * resolved at run time. The generic functions near the end take a Value and hand heap objects to
 * their virtual methods, while scalars are served by a fixed set of class objects. An attribute
 * read searches the classes in resolution order, and a function found there becomes a BoundMethod.
 * Calling that puts the instance in front of the arguments, and Function then sorts them into one
 * value per parameter before the body runs. Classes are registered once and kept for the whole
 * process, which is why plain Class pointers circulate freely.
 */
#include "dyn/object.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "dyn/containers.hpp"
#include "dyn/copy.hpp"
#include "dyn/errors.hpp"
#include "dyn/text.hpp"

namespace dyn {

// --- Object --------------------------------------------------------------------------------------

Object::Object(const Object& other) : std::enable_shared_from_this<Object>(), cls_(other.cls_) {
  // The table is copied, not shared, so setting an attribute on one object later does not show on
  // the other.
  if (other.attrs_) attrs_ = other.attrs_->copy();
}

Object::~Object() = default;

// The root of the class graph, with no bases. Class::builtin passes allocators down from bases, so
// a plain class deriving from this one creates its instances with this Instance maker.
Class* Object::class_object() {
  static Class* c = Class::builtin("object", "builtins", {}, [] { return std::make_shared<Instance>(); });
  return c;
}

// A bare Instance has no class of its own and reports as `object` until set_class gives it a
// run-time class.
Class* Instance::class_object() {
  return Object::class_object();
}

// The returned pointer is borrowed from attrs_. Because the table is made lazily, a null attrs_ is
// a normal state, and code that reads the field directly must check for it.
Dict* Object::own_attrs() {
  if (!has_own_attrs()) return nullptr;
  if (!attrs_) attrs_ = Dict::make();
  return attrs_.get();
}

// Reads without creating the table. An empty result means absent, which differs from an attribute
// stored with the value None.
std::optional<Value> Object::own_get(std::string_view name) {
  if (!attrs_) return std::nullopt;
  if (const Value* v = attrs_->find(Value(name))) return *v;
  return std::nullopt;
}

namespace {
// Takes the type name as text so that scalars, which have no Object, can report the same error.
// Being noreturn, it can end a function that must return a value.
[[noreturn]] void no_attribute(const std::string& type, std::string_view name) {
  throw AttributeError("'" + type + "' object has no attribute '" + std::string(name) + "'");
}
}  // namespace

// For a name `x` that is both a class member and an own attribute, a Property in the class wins
// over the own value, but a Function in the class loses to it.
Value Object::getattribute(std::string_view name) {
  Class* c = cls();
  std::optional<Value> member = c->lookup(name);
  // This pointer is borrowed from `member`, which has to stay in scope for as long as the accessor
  // is used.
  Object* accessor = member ? member->obj() : nullptr;
  if (accessor && accessor->is_data_accessor()) return accessor->accessor_get(self(), c);
  if (auto own = own_get(name)) return *own;
  if (member) {
    if (accessor && accessor->is_accessor()) return accessor->accessor_get(self(), c);
    return *member;
  }
  // These two names are answered only after every lookup has failed, so a class member of the same
  // name takes precedence.
  if (name == "__class__") return Value(c->self());
  // Hands out the live table, created here if needed, so changes made through the dict become
  // attribute changes on the object.
  if (name == "__dict__" && has_own_attrs())
    return Value(std::static_pointer_cast<Object>(own_attrs()->shared_from_this()));
  no_attribute(c->name(), name);
}

// Only a data accessor intercepts the write. Any other class member, such as a method, stays
// untouched and is shadowed by the new own attribute.
void Object::setattr(std::string_view name, Value value) {
  Class* c = cls();
  if (auto member = c->lookup(name)) {
    if (Object* a = member->obj(); a && a->is_data_accessor())
      return a->accessor_set(self(), std::move(value));
  }
  Dict* own = own_attrs();
  if (!own) no_attribute(c->name(), name);
  own->set(Value(name), std::move(value));
}

void Object::delattr(std::string_view name) {
  Class* c = cls();
  if (auto member = c->lookup(name)) {
    if (Object* a = member->obj(); a && a->is_data_accessor()) return a->accessor_delete(self());
  }
  // A name that exists only as an ordinary class member is not removed through an instance; it
  // ends in the error below.
  if (attrs_ && attrs_->erase(Value(name))) return;
  no_attribute(c->name(), name);
}

std::vector<std::string> Object::dir() {
  std::vector<std::string> names;
  if (attrs_)
    for (auto [k, v] : attrs_->items()) names.push_back(k.as_str());
  for (Class* c : cls()->mro())
    for (auto [k, v] : c->members().items()) names.push_back(k.as_str());
  // std::unique drops only neighbouring duplicates, so the sort has to come first. Own names b, a
  // and class name a give a, a, b after sorting and a, b at the end.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

void Object::repr_into(std::string& out) {
  Class* c = cls();
  out += '<';
  if (c->module() != "builtins") out += c->module() + ".";
  out += c->qualname() + " object at " + address_text(this) + ">";
}

// Matches the default equals, which compares identity; a type that overrides one must override the
// other so that equal objects hash alike. The shift drops low address bits, which hardly vary
// because heap blocks are aligned.
std::size_t Object::hash_value() {
  return std::hash<const void*>{}(this) >> 4;
}

bool Object::less_than(const Value& other) {
  throw TypeError("'<' not supported between instances of '" + cls()->name() + "' and '" + type_name(other) +
                  "'");
}

// Fallbacks of the accessor protocol: reading yields the object itself, while the set and delete
// below raise AttributeError with the name of the missing hook.
Value Object::accessor_get(const Value&, Class*) {
  return self();
}
void Object::accessor_set(const Value&, Value) {
  throw AttributeError("__set__");
}
void Object::accessor_delete(const Value&) {
  throw AttributeError("__delete__");
}

// Looks for `__call__` on the class only, so an own attribute of that name on the instance has no
// effect. A member set to None switches calling off.
Value Object::call(Args args, Kwargs kwargs) {
  Class* c = cls();
  auto member = c->lookup("__call__");
  if (!member || member->is_none()) throw TypeError("'" + c->name() + "' object is not callable");
  Object* a = member->obj();
  Value bound = a && a->is_accessor() ? a->accessor_get(self(), c) : *member;
  return dyn::call(bound, std::move(args), std::move(kwargs));
}

bool Object::is_callable() {
  return cls()->lookup("__call__").has_value();
}

// Builds the copy through the allocator, so neither `__new__` nor `__init__` runs. Only the class
// and the attribute table are carried over; a type with further C++ fields needs its own override.
Value Object::copy_shallow() {
  ObjRef copy = cls()->allocate();
  if (!copy) throw TypeError("cannot copy '" + cls()->name() + "' object");
  copy->set_class(cls_);
  if (attrs_) copy->attrs_ = attrs_->copy();
  return Value(copy);
}

Value Object::copy_deep(CopyMemo& memo) {
  ObjRef copy = cls()->allocate();
  if (!copy) throw TypeError("cannot copy '" + cls()->name() + "' object");
  copy->set_class(cls_);
  // Must come before the attributes are copied. If the object refers to itself, directly or
  // through others, the nested deepcopy can then find this copy in the memo instead of recursing
  // without end.
  memo.remember(this, Value(copy));
  if (attrs_) {
    Dict* target = copy->own_attrs();
    for (auto [k, v] : attrs_->items()) target->set(k, deepcopy(v, memo));
  }
  return Value(copy);
}

// --- Class ---------------------------------------------------------------------------------------

namespace {

// Created on first use, so it is ready even if a class is registered while another source file's
// statics are being initialised.
std::mutex& class_registry_lock() {
  static std::mutex m;
  return m;
}

// Classes live for the whole process.
Class* keep(std::shared_ptr<Class> c) {
  // Allocated with new and not deleted, so the classes outlive static destruction at exit and the
  // raw pointers handed out stay valid.
  static auto* all = new std::vector<std::shared_ptr<Class>>();
  std::lock_guard<std::mutex> guard(class_registry_lock());
  all->push_back(c);
  return c.get();
}

// The language's C3 linearisation.
std::vector<Class*> c3_merge(Class* self, const std::vector<Class*>& bases) {
  // Merges the bases' own orders plus the list of bases, which preserves their declared order.
  // Take D(B, C) with B(A) and C(A), leaving `object` aside: the sequences are [B, A], [C, A] and
  // [B, C]. B is taken first. A is then blocked because it is still in the tail of [C, A], so C
  // follows and A comes last, giving D, B, C, A.
  std::vector<std::vector<Class*>> seqs;
  for (Class* b : bases) seqs.push_back(b->mro());
  seqs.push_back(bases);
  std::vector<Class*> result{self};
  for (;;) {
    // Empty sequences have to go before the search, since front() and begin() + 1 below need at
    // least one element. With no bases everything is dropped here and the result is the class
    // alone.
    seqs.erase(std::remove_if(seqs.begin(), seqs.end(), [](auto& s) { return s.empty(); }), seqs.end());
    if (seqs.empty()) return result;
    Class* candidate = nullptr;
    for (auto& s : seqs) {
      Class* head = s.front();
      bool in_tail = std::any_of(seqs.begin(), seqs.end(),
                                 [&](auto& o) { return std::find(o.begin() + 1, o.end(), head) != o.end(); });
      // A head may be placed only if no sequence still lists it behind another class; otherwise a
      // base would come before its own subclass.
      if (!in_tail) {
        candidate = head;
        break;
      }
    }
    // Every remaining head is blocked. This happens for bases (A, B) when B derives from A: the
    // list of bases wants A first, B's own order wants B first. Naming the same base twice also
    // ends here.
    if (!candidate) {
      std::string names;
      for (Class* b : bases) names += (names.empty() ? "" : ", ") + b->name();
      throw TypeError("Cannot create a consistent method resolution order (MRO) for bases " + names);
    }
    result.push_back(candidate);
    for (auto& s : seqs)
      if (s.front() == candidate) s.erase(s.begin());
  }
}

}  // namespace

// A class looks up its own class lazily through cls(), so `object` can be built before `type`
// exists.
Class* Class::class_object() {
  static Class* c = Class::builtin("type", "builtins", {Object::class_object()});
  return c;
}

Class* Class::builtin(std::string name, std::string module, std::vector<Class*> bases, Allocator alloc) {
  // The constructor is private, so std::make_shared cannot reach it and the object is created with
  // new.
  std::shared_ptr<Class> c(new Class());
  // Copied before the next line moves the string away.
  c->qualname_ = name;
  c->name_ = std::move(name);
  c->module_ = std::move(module);
  c->members_ = Dict::make();
  c->bases_ = std::move(bases);
  c->alloc_ = std::move(alloc);
  if (!c->alloc_)
    for (Class* b : c->bases_)
      if (b->alloc_) {
        // The first base with an allocator decides which C++ object the instances are, so the
        // order of bases matters here as well as in lookup.
        c->alloc_ = b->alloc_;
        break;
      }
  // Needs bases_ filled in, and runs before registration: if the bases conflict, the exception
  // releases the new class and nothing is kept.
  c->mro_ = c3_merge(c.get(), c->bases_);
  return keep(std::move(c));
}

Class* Class::make(std::string name, std::vector<Class*> bases, std::string module,
                   std::vector<std::pair<std::string, Value>> members) {
  // Guarantees that a run-time class ends in `object` and so inherits an allocator.
  if (bases.empty()) bases.push_back(Object::class_object());
  Class* c = builtin(std::move(name), std::move(module), std::move(bases));
  for (auto& [k, v] : members) c->set_member(k, std::move(v));
  return c;
}

// The resolution order starts with the class itself, so a class counts as its own subclass.
bool Class::is_subclass_of(const Class* other) const {
  return std::find(mro_.begin(), mro_.end(), other) != mro_.end();
}

// Walks the live member tables with no cache, so a member changed on a base is seen by its
// subclasses at the next read. The value is returned by copy and stays usable if the member is
// replaced meanwhile.
std::optional<Value> Class::lookup(std::string_view name) const {
  Value key(name);
  for (Class* c : mro_)
    if (const Value* v = c->members_->find(key)) return *v;
  return std::nullopt;
}

void Class::set_member(std::string_view name, Value value) {
  members_->set(Value(name), std::move(value));
}

ObjRef Class::allocate() {
  if (!alloc_) return nullptr;
  ObjRef o = alloc_();
  // An inherited allocator makes an object that reports the class it was written for. For a
  // run-time class P over `object`, it yields an Instance whose class is `object`, and this line
  // turns it into a P.
  if (o->cls() != this) o->set_class(this);
  return o;
}

// The qualified name and module are fixed at this moment, so the class needs its final qualname
// first. Returning the class lets definitions be chained.
Class& Class::def(std::string_view name, std::vector<Param> params, std::function<Value(Args&)> body) {
  auto f = Function::make(std::string(name), std::move(params), std::move(body));
  f->set_qualname(qualname_ + "." + std::string(name)).set_module(module_);
  set_member(name, Value(f));
  return *this;
}

Value Class::call(Args args, Kwargs kwargs) {
  Value instance;
  // A `__new__` set to None is treated as absent and leads to plain allocation.
  if (auto make = lookup("__new__"); make && !make->is_none()) {
    // A creation step of its own: it receives the class and every argument, and may hand back an
    // object of another class, which is then not initialised here.
    Args with_class{self()};
    with_class.insert(with_class.end(), args.begin(), args.end());
    // Reading with a None instance leaves a function unbound, which is right here because the
    // class has already been put in front of the arguments.
    Value f = make->obj() && make->obj()->is_accessor() ? make->obj()->accessor_get(Value(), this) : *make;
    // The keywords are copied, not moved, and the arguments were copied above, because `__init__`
    // receives the same ones afterwards.
    instance = dyn::call(f, std::move(with_class), kwargs);
    if (!isinstance(instance, this)) return instance;
  } else {
    ObjRef o = allocate();
    if (!o)
      throw TypeError("cannot create '" + (module_ == "builtins" ? "" : module_ + ".") + qualname_ +
                      "' instances");
    instance = Value(o);
  }
  // The object's own class initialises it: a creation step may have chosen a subclass.
  Class* own = type_of(instance);
  // What `__init__` returns is ignored; the result of the call is the instance itself.
  if (auto init = own->lookup("__init__"); init && !init->is_none()) {
    Value bound =
        init->obj() && init->obj()->is_accessor() ? init->obj()->accessor_get(instance, own) : *init;
    dyn::call(bound, std::move(args), std::move(kwargs));
  } else if (!args.empty() || !kwargs.empty()) {
    throw TypeError(qualname_ + "() takes no arguments");
  }
  return instance;
}

// Members come first, so a `__doc__` or `__name__` defined in the class body hides the built-in
// answer. Accessors get a None instance: a Function or Property then returns itself, while a
// ClassMethod binds this class.
Value Class::getattribute(std::string_view name) {
  if (auto member = lookup(name)) {
    if (Object* a = member->obj(); a && a->is_accessor()) return a->accessor_get(Value(), this);
    return *member;
  }
  if (name == "__name__") return Value(name_);
  if (name == "__qualname__") return Value(qualname_);
  if (name == "__module__") return Value(module_);
  if (name == "__doc__") return doc_.empty() ? Value() : Value(doc_);
  if (name == "__class__") return Value(Class::class_object()->self());
  // This is the live member table, not a snapshot; writing to it changes the class.
  if (name == "__dict__") return Value(std::static_pointer_cast<Object>(members_));
  if (name == "__mro__" || name == "__bases__") {
    auto t = std::make_shared<Tuple>([&] {
      std::vector<Value> v;
      for (Class* c : name == "__mro__" ? mro_ : bases_) v.push_back(c->self());
      return v;
    }());
    return Value(t);
  }
  throw AttributeError("type object '" + qualname_ + "' has no attribute '" + std::string(name) + "'");
}

// Consults no accessor, unlike the version for instances: assigning over a Property on the class
// replaces it instead of running its setter.
void Class::setattr(std::string_view name, Value value) {
  set_member(name, std::move(value));
}

void Class::repr_into(std::string& out) {
  out += "<class '";
  if (module_ != "builtins") out += module_ + ".";
  out += qualname_ + "'>";
}

// --- Kwargs --------------------------------------------------------------------------------------

Kwargs::Kwargs(std::initializer_list<std::pair<std::string, Value>> items) {
  // Goes through add, so a repeated name raises TypeError with the default callee text "function".
  for (auto& [k, v] : items) add(k, v);
}

// Anything that is not a Dict gives an empty result rather than an error. Entries skip the
// duplicate check because dict keys are already unique.
Kwargs Kwargs::from_dict(const Value& dict) {
  Kwargs out;
  if (auto* d = dict.as<Dict>())
    for (auto [k, v] : d->items()) out.items_.emplace_back(k.as_str(), v);
  return out;
}

void Kwargs::add(std::string name, Value value, std::string_view callee) {
  if (contains(name))
    throw TypeError(std::string(callee) + "() got multiple values for keyword argument '" + name + "'");
  items_.emplace_back(std::move(name), std::move(value));
}

// Replacing a value keeps the keyword's original position; only a new name goes to the end.
void Kwargs::set(std::string_view name, Value value) {
  for (auto& [k, v] : items_)
    if (k == name) {
      v = std::move(value);
      return;
    }
  items_.emplace_back(std::string(name), std::move(value));
}

bool Kwargs::contains(std::string_view name) const {
  return find(name) != nullptr;
}

// The pointer refers into items_, so it must not be used after a keyword is added or popped.
const Value* Kwargs::find(std::string_view name) const {
  for (auto& [k, v] : items_)
    if (k == name) return &v;
  return nullptr;
}

// The fallback applies only when the name is absent; a keyword passed as None is returned as None.
Value Kwargs::get(std::string_view name, Value fallback) const {
  const Value* v = find(name);
  return v ? *v : fallback;
}

std::optional<Value> Kwargs::pop(std::string_view name) {
  for (auto it = items_.begin(); it != items_.end(); ++it)
    if (it->first == name) {
      // Moved out before the erase, which destroys the entry. The remaining keywords keep their
      // order.
      Value v = std::move(it->second);
      items_.erase(it);
      return v;
    }
  return std::nullopt;
}

// --- Function ------------------------------------------------------------------------------------

Class* Function::class_object() {
  static Class* c = Class::builtin("function", "builtins", {Object::class_object()});
  return c;
}
Class* BoundMethod::class_object() {
  static Class* c = Class::builtin("method", "builtins", {Object::class_object()});
  return c;
}
Class* Property::class_object() {
  static Class* c = Class::builtin("property", "builtins", {Object::class_object()});
  return c;
}
Class* StaticMethod::class_object() {
  static Class* c = Class::builtin("staticmethod", "builtins", {Object::class_object()});
  return c;
}
Class* ClassMethod::class_object() {
  static Class* c = Class::builtin("classmethod", "builtins", {Object::class_object()});
  return c;
}

// Leaves raw_ empty, and that is how call knows to bind the arguments to parameters first.
Ref<Function> Function::make(std::string name, std::vector<Param> params, Body body) {
  auto f = std::make_shared<Function>();
  f->qualname_ = name;
  f->name_ = std::move(name);
  f->params_ = std::move(params);
  f->body_ = std::move(body);
  return f;
}

Ref<Function> Function::raw(std::string name, RawBody body) {
  auto f = std::make_shared<Function>();
  f->qualname_ = name;
  f->name_ = std::move(name);
  f->raw_ = std::move(body);
  return f;
}

namespace {

// Yields 'a' for one name, 'a' and 'b' for two, and 'a', 'b', and 'c' for three.
std::string quoted_list(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
    out += "'" + names[i] + "'";
  }
  return out;
}

std::string plural(std::size_t n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

}  // namespace

// Returns one value per parameter, in declaration order. For f(a, b=2, *rest, c) called as f(1, 5,
// 6, c=7), the positional slots take 1 and 5, the surplus 6 goes into the tuple for rest, and the
// keyword fills c, so the body receives 1, 5, (6,), 7.
Args Function::bind(Args args, Kwargs kwargs) const {
  using K = Param::Kind;
  // An empty slot means not yet supplied, which keeps an argument passed explicitly as None
  // distinct from a missing one.
  std::vector<std::optional<Value>> bound(params_.size());
  std::vector<std::size_t> positional;
  std::ptrdiff_t var_pos = -1, var_kw = -1;
  for (std::size_t i = 0; i < params_.size(); ++i) {
    K k = params_[i].kind;
    if (k == K::PositionalOnly || k == K::PositionalOrKeyword) positional.push_back(i);
    if (k == K::VarPositional) var_pos = static_cast<std::ptrdiff_t>(i);
    if (k == K::VarKeyword) var_kw = static_cast<std::ptrdiff_t>(i);
  }
  std::vector<Value> extra;
  for (std::size_t a = 0; a < args.size(); ++a) {
    if (a < positional.size())
      bound[positional[a]] = std::move(args[a]);
    else
      extra.push_back(std::move(args[a]));
  }
  // Surplus arguments are an error only without a VarPositional parameter. For f(a, b=2) given
  // three, one parameter is required out of two, so the text reads "takes from 1 to 2 positional
  // arguments but 3 were given".
  if (!extra.empty() && var_pos < 0) {
    std::size_t required = 0;
    for (std::size_t i : positional)
      if (!params_[i].default_value) ++required;
    std::string takes = required == positional.size()
                            ? std::to_string(positional.size())
                            : "from " + std::to_string(required) + " to " + std::to_string(positional.size());
    // Still the true count, since the loop above moved the elements out but did not shrink the
    // vector.
    std::size_t given = args.size();
    throw TypeError(qualname_ + "() takes " + takes + " positional argument" +
                    (positional.size() == 1 ? "" : "s") + " but " + std::to_string(given) +
                    (given == 1 ? " was" : " were") + " given");
  }
  // Filled even when there is no surplus, so the parameter receives an empty tuple and is not
  // reported as missing below.
  if (var_pos >= 0) bound[var_pos] = Value(Tuple::make(std::move(extra)));
  Ref<Dict> extra_kw = var_kw >= 0 ? Dict::make() : nullptr;
  for (auto& [name, value] : kwargs) {
    // Positional-only parameters are left out of the match, so a keyword with such a name goes to
    // the VarKeyword dict or, without one, raises the unexpected keyword error.
    auto it = std::find_if(params_.begin(), params_.end(), [&](const Param& p) {
      return p.name == name && (p.kind == K::PositionalOrKeyword || p.kind == K::KeywordOnly);
    });
    if (it == params_.end()) {
      if (!extra_kw) throw TypeError(qualname_ + "() got an unexpected keyword argument '" + name + "'");
      extra_kw->set(Value(name), value);
      continue;
    }
    auto& slot = bound[it - params_.begin()];
    // The slot is taken if a positional argument already reached this parameter, as in f(1, a=1)
    // for f(a).
    if (slot) throw TypeError(qualname_ + "() got multiple values for argument '" + name + "'");
    slot = value;
  }
  if (extra_kw) bound[var_kw] = Value(extra_kw);
  // Missing names are gathered over the whole list first, so one message can name them together.
  // Positional ones are reported before keyword-only ones.
  std::vector<std::string> missing_pos, missing_kw;
  for (std::size_t i = 0; i < params_.size(); ++i) {
    if (bound[i]) continue;
    if (params_[i].default_value)
      bound[i] = *params_[i].default_value;
    else
      (params_[i].kind == K::KeywordOnly ? missing_kw : missing_pos).push_back(params_[i].name);
  }
  if (!missing_pos.empty())
    throw TypeError(qualname_ + "() missing " + plural(missing_pos.size(), "required positional argument") +
                    ": " + quoted_list(missing_pos));
  if (!missing_kw.empty())
    throw TypeError(qualname_ + "() missing " + plural(missing_kw.size(), "required keyword-only argument") +
                    ": " + quoted_list(missing_kw));
  Args out;
  out.reserve(bound.size());
  // Every slot holds a value by now: it was supplied, took its default, or led to one of the
  // errors above.
  for (auto& b : bound) out.push_back(std::move(*b));
  return out;
}

Value Function::call(Args args, Kwargs kwargs) {
  if (raw_) return raw_(args, kwargs);
  Args bound = bind(std::move(args), std::move(kwargs));
  return body_(bound);
}

// A None instance signals a read on the class, which gives the plain function; otherwise each read
// creates a new BoundMethod.
Value Function::accessor_get(const Value& instance, Class*) {
  if (instance.is_none()) return self();
  return Value(std::make_shared<BoundMethod>(instance, self()));
}

Value Function::getattribute(std::string_view name) {
  if (name == "__name__") return Value(name_);
  if (name == "__qualname__") return Value(qualname_);
  if (name == "__module__") return Value(module_);
  if (name == "__doc__") return doc_.empty() ? Value() : Value(doc_);
  return Object::getattribute(name);
}

void Function::repr_into(std::string& out) {
  out += "<function " + qualname_ + " at " + address_text(this) + ">";
}

Value BoundMethod::call(Args args, Kwargs kwargs) {
  // The instance counts as an ordinary positional argument from here on. Calling obj.m(1) on a
  // method that declares only self therefore reports "takes 1 positional argument but 2 were
  // given".
  args.insert(args.begin(), self_);
  return dyn::call(func_, std::move(args), std::move(kwargs));
}

Value BoundMethod::getattribute(std::string_view name) {
  if (name == "__self__") return self_;
  if (name == "__func__") return func_;
  // `__class__` is named separately because it need not be a class member; without that test the
  // read would fall through and answer with the function's class.
  if (cls()->lookup(name) || name == "__class__") return Object::getattribute(name);
  return dyn::getattr(func_, name);
}

void BoundMethod::setattr(std::string_view name, Value) {
  throw AttributeError("'method' object has no attribute '" + std::string(name) + "'");
}

// Every read of obj.m makes a new object, so equality compares the two halves by identity; two
// reads from the same instance are equal.
bool BoundMethod::equals(const Value& other) {
  auto* o = other.as<BoundMethod>();
  return o && o->self_.is(self_) && o->func_.is(func_);
}

// Uses the same halves as equals, so equal methods hash alike. A scalar instance has no object
// pointer and adds only a constant, which may cause collisions but no wrong answers.
std::size_t BoundMethod::hash_value() {
  return dyn::hash(func_) ^ (std::hash<const void*>{}(self_.obj()) >> 3);
}

void BoundMethod::repr_into(std::string& out) {
  auto* f = func_.as<Function>();
  out += "<bound method " + (f ? f->qualname() : std::string("?")) + " of ";
  dyn::repr_into(out, self_);
  out += ">";
}

// Reading on a class passes None and gets the property itself. The callbacks are tested before use
// because calling an empty std::function would throw std::bad_function_call instead of
// AttributeError.
Value Property::accessor_get(const Value& instance, Class*) {
  if (instance.is_none()) return self();
  if (!get_) throw AttributeError("unreadable attribute");
  return get_(instance);
}

void Property::accessor_set(const Value& instance, Value value) {
  if (!set_) throw AttributeError("can't set attribute");
  set_(instance, std::move(value));
}

void Property::accessor_delete(const Value& instance) {
  if (!del_) throw AttributeError("can't delete attribute");
  del_(instance);
}

Value ClassMethod::accessor_get(const Value& instance, Class* owner) {
  // The owner has to come first: a read on a class passes a None instance, whose type would be
  // NoneType.
  Class* c = owner ? owner : type_of(instance);
  return Value(std::make_shared<BoundMethod>(c->self(), func_));
}

// --- Generic operations --------------------------------------------------------------------------

namespace {
// Members are initialised in declaration order, so `integer` must stay above `boolean`, which uses
// it as its base. That base is what makes isinstance accept a bool as an int.
struct ScalarClasses {
  Class* none = Class::builtin("NoneType", "builtins", {Object::class_object()});
  Class* integer = Class::builtin("int", "builtins", {Object::class_object()});
  Class* boolean = Class::builtin("bool", "builtins", {integer});
  Class* floating = Class::builtin("float", "builtins", {Object::class_object()});
  Class* text = Class::builtin("str", "builtins", {Object::class_object()});
};
// Built once, on the first call, so each scalar kind keeps one class pointer and comparing classes
// by address works.
const ScalarClasses& scalar_classes() {
  static ScalarClasses c;
  return c;
}
}  // namespace

Class* type_of(const Value& v) {
  const auto& s = scalar_classes();
  switch (v.kind()) {
    case Value::Kind::None:
      return s.none;
    case Value::Kind::Bool:
      return s.boolean;
    case Value::Kind::Int:
      return s.integer;
    case Value::Kind::Float:
      return s.floating;
    case Value::Kind::Str:
      return s.text;
    case Value::Kind::Object:
      return v.obj()->cls();
  }
  return Object::class_object();
}

bool isinstance(const Value& v, const Class* cls) {
  return type_of(v)->is_subclass_of(cls);
}

// Scalars hold no attributes of their own, so only their class is searched, and accessors are
// bound to the scalar value itself.
Value getattr(const Value& v, std::string_view name) {
  if (Object* o = v.obj()) return o->getattribute(name);
  Class* c = type_of(v);
  if (auto member = c->lookup(name)) {
    if (Object* a = member->obj(); a && a->is_accessor()) return a->accessor_get(v, c);
    return *member;
  }
  if (name == "__class__") return Value(c->self());
  no_attribute(c->name(), name);
}

// Only AttributeError is turned into the fallback, including one raised inside a property getter;
// other exceptions pass through.
Value getattr(const Value& v, std::string_view name, Value fallback) {
  try {
    return getattr(v, name);
  } catch (const AttributeError&) {
    return fallback;
  }
}

void setattr(const Value& v, std::string_view name, Value value) {
  if (Object* o = v.obj()) return o->setattr(name, std::move(value));
  no_attribute(type_name(v), name);
}

void delattr(const Value& v, std::string_view name) {
  if (Object* o = v.obj()) return o->delattr(name);
  no_attribute(type_name(v), name);
}

// Performs the real read, so a property getter runs along with its side effects.
bool hasattr(const Value& v, std::string_view name) {
  try {
    getattr(v, name);
    return true;
  } catch (const AttributeError&) {
    return false;
  }
}

std::vector<std::string> dir(const Value& v) {
  if (Object* o = v.obj()) return o->dir();
  std::vector<std::string> names;
  for (Class* c : type_of(v)->mro())
    for (auto [k, val] : c->members().items()) names.push_back(k.as_str());
  std::sort(names.begin(), names.end());
  return names;
}

Value call(const Value& f, Args args, Kwargs kwargs) {
  if (Object* o = f.obj()) return o->call(std::move(args), std::move(kwargs));
  throw TypeError("'" + type_name(f) + "' object is not callable");
}

Value call_method(const Value& v, std::string_view name, Args args, Kwargs kwargs) {
  return call(getattr(v, name), std::move(args), std::move(kwargs));
}

bool callable(const Value& v) {
  Object* o = v.obj();
  return o && o->is_callable();
}

bool derived_less_equal(const Value& a, const Value& b) {
  return less(a, b) || a == b;
}

// Presumes a total order: two values that are neither less nor equal count as greater.
bool derived_greater(const Value& a, const Value& b) {
  return !less(a, b) && !(a == b);
}

bool derived_greater_equal(const Value& a, const Value& b) {
  return !less(a, b);
}

// The class must bring its own '<' and '==', since the three operations rest on them. Each takes
// two parameters, so binding guarantees that a[0] and a[1] exist when the body runs.
void def_derived_comparisons(Class* cls) {
  for (auto [name, op] : std::initializer_list<std::pair<const char*, bool (*)(const Value&, const Value&)>>{
           {"__le__", derived_less_equal}, {"__gt__", derived_greater}, {"__ge__", derived_greater_equal}})
    cls->def(name, {{"self"}, {"other"}}, [op](Args& a) { return Value(op(a[0], a[1])); });
}

std::string address_text(const void* p) {
  // Room to spare: the prefix, at most 16 hex digits for a 64-bit value and the terminator need 19
  // bytes.
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%lx", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(p)));
  return buf;
}

}  // namespace dyn
