/*
 * Implements the nodes of a test tree: their parent links, parameters, verdict fields and the
 * records of where they came from. A container instance is set up by a shared __init__ function,
 * which picks a uid, calls Testable::init to link the parent and chain the parameters, then stores
 * the remaining keywords through setattr. Testable::getattribute and setattr map a fixed set of
 * names to C++ fields and pass the rest to Section. find_mark reads attributes left on functions,
 * classes and instances; Source::make uses it for the location.
 */
#include "tolvar/kadret/base.hpp"

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"

namespace tolvar::kadret {

using dyn::Value;

namespace {

constexpr const char* kModule = "tolvar.kadret.base";

std::string qualname_of(const Value& obj) {
  if (auto* f = obj.as<dyn::Function>()) return f->qualname();
  // A bound method is named after its function, so a step gives the same name before and after
  // binding.
  if (auto* m = obj.as<dyn::BoundMethod>()) return qualname_of(m->function());
  if (auto* c = obj.as<dyn::Class>()) return c->qualname();
  return "unknown";
}

dyn::Ref<Testable> testable_or_null(const Value& v, std::string_view what) {
  if (v.is_none()) return nullptr;
  auto t = v.ref<Testable>();
  if (!t)
    throw dyn::TypeError(std::string(what) + " must be a testable or None, not '" + dyn::type_name(v) + "'");
  return t;
}

// Copies the entries of a mapping into a testable's own parameters.
void add_entries(ParameterDict& into, const Value& entries) {
  if (entries.is_none()) return;
  auto* d = entries.as<dyn::Dict>();
  if (!d) throw dyn::TypeError("parameters must be a mapping, not '" + dyn::type_name(entries) + "'");
  for (const Value& key : d->keys()) into.set(key, d->getitem(key));
}

}  // namespace

// --- Source --------------------------------------------------------------------------------------

dyn::Class* Source::class_object() {
  static dyn::Class* c = [] {
    dyn::Class* k = dyn::Class::builtin("Source", kModule, {dyn::Object::class_object()},
                                        [] { return std::make_shared<Source>(); });
    // `Source(obj, objcls=None)`.
    k->def("__init__", {{"self"}, {"obj"}, {"objcls", Value()}}, [](dyn::Args& a) {
      // The instance already exists when __init__ runs, so a second Source is made and its fields
      // are copied over.
      auto* self = dyn::self_as<Source>(a[0]);
      auto made = make(a[1], a[2]);
      self->name = made->name;
      self->location = made->location;
      self->objcls = made->objcls;
      return Value();
    });
    return k;
  }();
  return c;
}

dyn::Ref<Source> Source::make(const Value& obj, const Value& objcls) {
  auto s = std::make_shared<Source>();
  s->name = qualname_of(obj);
  // Without a text mark the field keeps its default, "unknown".
  if (auto where = find_mark(obj, "__location__"); where && where->is_str()) s->location = where->as_str();
  s->objcls = objcls;
  return s;
}

Value Source::getattribute(std::string_view attr) {
  if (attr == "name") return Value(name);
  if (attr == "location") return Value(location);
  if (attr == "objcls") return objcls;
  return Object::getattribute(attr);
}

void Source::repr_into(std::string& out) {
  out += "<Source ";
  dyn::repr_text_into(out, name);
  out += " at " + location + ">";
}

// --- Testable ------------------------------------------------------------------------------------

dyn::Class* Testable::class_object() {
  static dyn::Class* c = dyn::Class::builtin("Testable", kModule, {Section::class_object()});
  return c;
}
dyn::Class* TestContainer::class_object() {
  static dyn::Class* c = [] {
    dyn::Class* k = dyn::Class::builtin("TestContainer", kModule, {Testable::class_object()});
    k->set_member("__init__", init_member());
    return k;
  }();
  return c;
}
dyn::Class* TestItem::class_object() {
  static dyn::Class* c = [] {
    dyn::Class* k = dyn::Class::builtin("TestItem", kModule, {Testable::class_object()});
    k->set_member("function",
                  dyn::Property::make(
                      [](const Value& s) { return dyn::self_as<TestItem>(s)->function; },
                      [](const Value& s, Value v) { dyn::self_as<TestItem>(s)->function = std::move(v); }));
    return k;
  }();
  return c;
}

// Each call replaces the parameter dict, so a reference taken from parameters_ref earlier no
// longer belongs to this testable. With a parent holding a = 1 and parameters giving b = 2, the
// own entries are just b; a is reached through the chain.
void Testable::init(dyn::Ref<Testable> parent, std::string uid, const Value& parameters) {
  parent_ = std::move(parent);
  parameters_ = ParameterDict::make(parent_ ? parent_->parameters_ : nullptr);
  add_entries(*parameters_, parameters);
  uid_ = std::move(uid);
}

// Walks up to the testable without a parent, which is this one when it has none; the links must
// form no cycle, or the walk does not end.
Testable* Testable::script() {
  Testable* t = this;
  while (t->parent_) t = t->parent_.get();
  return t;
}

Value Testable::getattribute(std::string_view name) {
  if (name == "uid") return Value(uid_);
  if (name == "parent") return parent_ ? Value(parent_) : Value();
  if (name == "parameters") return Value(parameters_);
  if (name == "__parameters__") return Value(parameters_->own());
  if (name == "source") return source;
  // The class doc is looked up at each read and is not stored, so a later change of the doc shows
  // up as long as description is None.
  if (name == "description")
    return description.is_none() && !cls()->doc().empty() ? Value(cls()->doc()) : description;
  if (name == "result") return result_of(result);
  if (name == "reason") return reason;
  return Section::getattribute(name);
}

void Testable::setattr(std::string_view name, Value value) {
  if (name == "uid") {
    // Only a text is accepted here, unlike in the container initialiser, which converts its uid
    // argument with dyn::str.
    if (!value.is_str()) throw dyn::TypeError("uid must be a text, not '" + dyn::type_name(value) + "'");
    uid_ = value.as_str();
  } else if (name == "parent") {
    parent_ = testable_or_null(value, "parent");
    // Parameter lookups follow the dict's own link and not parent_, so both have to move together.
    parameters_->set_parent(parent_ ? parent_->parameters_ : nullptr);
  } else if (name == "parameters") {
    // The dict object stays the same and only its entries are exchanged, so children chained to it
    // see the new values.
    parameters_->clear();
    add_entries(*parameters_, value);
  } else if (name == "source") {
    source = std::move(value);
  } else if (name == "description") {
    description = std::move(value);
  } else if (name == "result") {
    result = code_of(value);
  } else if (name == "reason") {
    reason = std::move(value);
  } else {
    Section::setattr(name, std::move(value));
  }
}

void Testable::repr_into(std::string& out) {
  out += "<" + cls()->name() + " ";
  dyn::repr_text_into(out, uid_);
  out += ">";
}

// --- Containers ----------------------------------------------------------------------------------

std::string TestContainer::default_uid(dyn::Class* cls) {
  // A uid member that is not a text is ignored, and the class name is used.
  if (auto member = cls->lookup("uid"); member && member->is_str()) return member->as_str();
  return cls->name();
}

Value TestContainer::init_member() {
  using K = dyn::Param::Kind;
  static const Value f = [] {
    auto fn = dyn::Function::make("__init__",
                                  {{"self"},
                                   {"parent", Value()},
                                   {"uid", Value()},
                                   {"parameters", Value()},
                                   {"description", Value()},
                                   {"groups", Value()},
                                   {"kwargs", std::nullopt, K::VarKeyword}},
                                  [](dyn::Args& a) {
                                    auto* self = dyn::self_as<TestContainer>(a[0]);
                                    std::string uid =
                                        a[2].is_none() ? default_uid(self->cls()) : dyn::str(a[2]);
                                    self->init(testable_or_null(a[1], "parent"), std::move(uid), a[3]);
                                    if (!a[4].is_none()) self->description = a[4];
                                    if (!a[5].is_none()) self->setattr("groups", a[5]);
                                    // Extra keywords are assigned last and through setattr, so one
                                    // such as reason lands in its field and an unknown one becomes
                                    // an ordinary attribute.
                                    if (auto* extra = a[6].as<dyn::Dict>())
                                      for (auto [k, v] : extra->items()) self->setattr(k.as_str(), v);
                                    return Value();
                                  });
    fn->set_qualname("TestContainer.__init__").set_module(kModule);
    return Value(fn);
  }();
  return f;
}

// A bound method defers to its function, and a class is searched as itself and not as an instance
// of its own class. For other objects an own attribute wins over the class member, and a value
// that is no object yields nothing.
std::optional<Value> find_mark(const Value& obj, std::string_view name) {
  if (auto* bound = obj.as<dyn::BoundMethod>()) return find_mark(bound->function(), name);
  if (auto* c = obj.as<dyn::Class>()) return c->lookup(name);
  dyn::Object* o = obj.obj();
  if (!o) return std::nullopt;
  if (auto own = o->own_get(name)) return own;
  return o->cls()->lookup(name);
}

bool is_testable_class(const Value& v) {
  auto* c = v.as<dyn::Class>();
  return c && c->is_subclass_of(Testable::class_object());
}

void init_base_module(dyn::Module& m) {
  for (dyn::Class* c : {Testable::class_object(), TestContainer::class_object(), TestItem::class_object(),
                        Source::class_object()})
    m.set(c->name(), c->self());
  // This is a plain function under a class-like name; calling it with a value gives the answer of
  // is_testable_class.
  auto meta = dyn::Function::make("TestableMeta", {{"obj"}},
                                  [](dyn::Args& a) { return Value(is_testable_class(a[0])); });
  meta->set_module(kModule).set_doc("Whether the object is a testable class of the engine.");
  m.set("TestableMeta", Value(meta));
}

}  // namespace tolvar::kadret
