// Module level, attribute inheritance and the sub-attribute objects. The dictionaries are in
// attributes_dict.cpp, the attribute helper in attributes_helper.cpp and attributes_format.cpp.
#include "zavik/conf/base/attributes.hpp"

#include <algorithm>

#include "dyn/copy.hpp"
#include "dyn/logging.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "dyn/unicode.hpp"
#include "zavik/conf/base/attributes_detail.hpp"
#include "zavik/conf/base/base.hpp"
#include "zavik/decorator.hpp"

namespace zavik::conf::base {

using dyn::Value;

// --- Module level ---------------------------------------------------------------------------

dyn::logging::Logger& attributes_log() {
  static const dyn::Ref<dyn::logging::Logger> log = dyn::logging::getLogger(detail::kModule);
  return *log;
}

// One unique object, recognised by identity, that stands for "argument not given". None could not
// serve, since a caller may pass None as a real key.
const Value& _marker() {
  static const Value marker(std::make_shared<dyn::Instance>());
  return marker;
}

// Reads the raw member dictionaries along the method resolution order, so an accessor comes back
// as itself and not as the value it computes. The first hit ends the search even when it is None:
// a subclass that sets a name to None hides its base's member and, to the callers here, looks as
// if the name were not declared.
Value class_chain_lookup(const dyn::Class* cls, std::string_view name) {
  if (!cls) return dyn::None;
  Value key(name);
  for (dyn::Class* c : cls->mro())
    if (const Value* member = c->members().find(key)) return *member;
  return dyn::None;
}

// A value that is not a class object fails the cast and gives None through the null check of the
// other overload.
Value class_chain_lookup(const Value& cls, std::string_view name) {
  return class_chain_lookup(dynamic_cast<const dyn::Class*>(cls.obj()), name);
}

dyn::Class* UnsupportedAttributeWarning::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("UnsupportedAttributeWarning", detail::kModule,
                                  {dyn::UserWarning::class_object()},
                                  [] { return std::make_shared<UnsupportedAttributeWarning>(); });
    k->set_doc("Warning class for Unsupported Attributes");
    return dyn::register_error_class(k);
  }();
  return c;
}

// Objects are held weakly and other values by copy, so a child that keeps its parent here does not
// keep it alive or form an ownership cycle with it.
WeakValue::WeakValue(const Value& v) : is_object_(v.is_object()) {
  if (is_object_)
    object_ = v.object();
  else
    scalar_ = v;
}

// An object that has since been destroyed reads as None, so callers cannot tell a lost object from
// a stored None.
Value WeakValue::get() const {
  if (!is_object_) return scalar_;
  if (auto o = object_.lock()) return Value(std::move(o));
  return dyn::None;
}

namespace detail {

// These are the names the inheritance itself works with, such as "_device_name" or
// `__getattribute_inherit__`. Looking up "parent" by inheritance would need the parent first and
// would recurse without end.
bool never_inherited(std::string_view name) {
  return name.starts_with('_') || name == "parent";
}

Value accessor_get(const Value& accessor, const Value& instance, dyn::Class* owner) {
  dyn::Object* a = accessor.obj();
  if (!a || !a->is_accessor())
    throw dyn::TypeError("'" + dyn::type_name(accessor) + "' object is not an accessor");
  return a->accessor_get(instance, owner);
}

// The stricter check for writing and deleting: a plain accessor can be read through but offers no
// set or delete, so it is refused with a TypeError here.
dyn::Object* data_accessor(const Value& accessor) {
  dyn::Object* a = accessor.obj();
  if (!a || !a->is_data_accessor())
    throw dyn::TypeError("'" + dyn::type_name(accessor) + "' object is not a data accessor");
  return a;
}

// Does for a member found in a raw dictionary what normal attribute reading would do: an accessor
// is resolved against the instance, and a plain value passes through unchanged.
Value bound_member(const Value& member, const Value& instance, dyn::Class* owner) {
  dyn::Object* a = member.obj();
  return a && a->is_accessor() ? a->accessor_get(instance, owner) : member;
}

// Tells whether `cls` still resolves `name` to the very member object that `owner` defined. The
// comparison is by identity, so an override in a subclass gives false even if it behaves the same;
// the dispatch methods then call the override instead of the C++ method.
bool is_builtin_member(dyn::Class* cls, std::string_view name, const dyn::Class* owner) {
  auto member = cls->lookup(name);
  const Value* builtin = const_cast<dyn::Class*>(owner)->members().find(Value(name));
  return member && builtin && member->is(*builtin);
}

// The limit counts characters, not bytes, so a multi-byte character is never cut in half. With
// limit 2, "éab" in UTF-8 moves `pos` from 0 to 2 to 3 and yields "éa", three bytes long.
std::string truncated_name(const std::string& name, std::size_t limit) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < limit && pos < name.size(); ++n) dyn::unicode::decode_next(name, pos);
  return name.substr(0, pos);
}

Value make_method(std::string name, std::string qualname, std::vector<dyn::Param> params,
                  dyn::Function::Body body) {
  auto f = dyn::Function::make(std::move(name), std::move(params), std::move(body));
  f->set_qualname(std::move(qualname)).set_module(kModule);
  return Value(f);
}

}  // namespace detail

using detail::kModule;
using detail::never_inherited;

// --- AttributesInheriter ------------------------------------------------------------------------

namespace {

AttributesInheriter* inheriter(const Value& self) {
  return dyn::self_as<AttributesInheriter>(self);
}

// The managed attribute `d` (or any object with `_inherit`) made over `obj`; null when nothing is
// inherited.
Value inherit_onto(const Value& d, const Value& obj) {
  // A managed attribute is handled in C++, where a null result has to be turned into None, the
  // value callers test for. Other objects are asked through their `_inherit` method.
  if (auto* ma = d.as<managedattribute>()) {
    auto inherited = ma->_inherit(obj);
    return inherited ? Value(inherited) : Value();
  }
  return dyn::call_method(d, "_inherit", {obj});
}

}  // namespace

dyn::Class* AttributesInheriter::class_object() {
  static dyn::Class* c = [] {
    using Kind = dyn::Param::Kind;
    auto* k = dyn::Class::builtin("AttributesInheriter", kModule, {dyn::Object::class_object()},
                                  [] { return std::make_shared<AttributesInheriter>(); });
    // The default that `parent` reads as until one is set, and again after it is deleted.
    k->set_member("parent", dyn::None);
    k->set_member("__init__",
                  detail::make_method("__init__", "AttributesInheriter.__init__",
                                      {{"self"}, {"parent"}, {"kwargs", std::nullopt, Kind::VarKeyword}},
                                      [](dyn::Args& a) {
                                        inheriter(a[0])->init(a[1], dyn::Kwargs::from_dict(a[2]));
                                        return Value();
                                      }));
    // This hook and the next are class members so that a subclass can override them; the dispatch
    // methods compare against exactly these member objects to notice an override.
    k->set_member("__inheritmanagedattribute__",
                  detail::make_method(
                      "__inheritmanagedattribute__", "AttributesInheriter.__inheritmanagedattribute__",
                      {{"self"}, {"name"}},
                      [](dyn::Args& a) { return inheriter(a[0])->inheritmanagedattribute(a[1].as_str()); }));
    k->set_member(
        "__getattribute_inherit__",
        detail::make_method("__getattribute_inherit__", "AttributesInheriter.__getattribute_inherit__",
                            {{"self"}, {"name"}, {"test_inherit"}}, [](dyn::Args& a) {
                              return inheriter(a[0])->getattribute_inherit(a[1].as_str(), dyn::truthy(a[2]));
                            }));
    k->set_member(
        "isinherited",
        detail::make_method("isinherited", "AttributesInheriter.isinherited", {{"self"}, {"name"}},
                            [](dyn::Args& a) { return Value(inheriter(a[0])->isinherited(a[1].as_str())); }));
    return k;
  }();
  return c;
}

dyn::Ref<AttributesInheriter> AttributesInheriter::make(Value parent, dyn::Kwargs kwargs) {
  auto o = std::make_shared<AttributesInheriter>();
  o->init(std::move(parent), std::move(kwargs));
  return o;
}

// With parent None nothing is stored, so `has_parent_` stays false and `parent` reads the class
// default. The parent is set before the remaining `__init__` chain runs, so a later class's
// `__init__` can already use it.
void AttributesInheriter::init(Value parent, dyn::Kwargs kwargs) {
  if (!parent.is_none()) setattr("parent", std::move(parent));
  init_next_base(AttributesInheriter::class_object(), std::move(kwargs));
}

// The counterpart of a cooperative `super().__init__(**kwargs)`: it walks the resolution order of
// the object's actual class, starting behind `after`, and calls the first `__init__` found. The
// next class may therefore be a sibling base and not a base of `after`; for SubAttributes the
// search moves from AttributesInheriter on to ConfigurableBase.
void AttributesInheriter::init_next_base(const dyn::Class* after, dyn::Kwargs kwargs) {
  dyn::Class* c = cls();
  const auto& mro = c->mro();
  auto it = std::find(mro.begin(), mro.end(), after);
  if (it != mro.end()) ++it;
  Value key("__init__");
  for (; it != mro.end(); ++it) {
    if (const Value* init = (*it)->members().find(key)) {
      // Only this one `__init__` is called; carrying the chain further is up to it.
      dyn::call(detail::bound_member(*init, self(), c), {}, std::move(kwargs));
      return;
    }
  }
  // No later class took the keyword arguments, so leftovers are an error, as they are for a plain
  // object.
  if (!kwargs.empty())
    throw dyn::TypeError("object.__init__() takes exactly one argument (the instance to initialize)");
}

Value AttributesInheriter::parent() {
  return ordinary_getattribute("parent");
}

// `has_parent_` separates "never set" from "set, but gone": the first falls back to the class's
// member, the second reads None from the weak slot.
Value AttributesInheriter::ordinary_getattribute(std::string_view name) {
  if (name == "parent" && has_parent_) return parent_.get();
  return Object::getattribute(name);
}

// The parent lives in its own weak field and not among the own attributes, which would own it.
// Other names take the ordinary path.
void AttributesInheriter::ordinary_setattr(std::string_view name, Value value) {
  if (name != "parent") return Object::setattr(name, std::move(value));
  parent_ = WeakValue(value);
  has_parent_ = true;
}

void AttributesInheriter::ordinary_delattr(std::string_view name) {
  if (name != "parent" || !has_parent_) return Object::delattr(name);
  parent_ = WeakValue();
  has_parent_ = false;
}

// Calls the C++ method directly while the class keeps the built-in hook, else the subclass's
// override. The override is fetched with the ordinary lookup, because going through the inheriting
// one would lead back here.
Value AttributesInheriter::dispatch_getattribute_inherit(std::string_view name, bool test_inherit) {
  dyn::Class* c = cls();
  if (detail::is_builtin_member(c, "__getattribute_inherit__", class_object()))
    return getattribute_inherit(name, test_inherit);
  return dyn::call(ordinary_getattribute("__getattribute_inherit__"), {Value(name), Value(test_inherit)});
}

Value AttributesInheriter::dispatch_inheritmanagedattribute(std::string_view name) {
  dyn::Class* c = cls();
  if (detail::is_builtin_member(c, "__inheritmanagedattribute__", class_object()))
    return inheritmanagedattribute(name);
  return dyn::call(ordinary_getattribute("__inheritmanagedattribute__"), {Value(name)});
}

// The entry point of attribute reading. Private names and `parent` leave the inheritance machinery
// at once; the rest go through the hook that subclasses may replace.
Value AttributesInheriter::getattribute(std::string_view name) {
  if (never_inherited(name)) return ordinary_getattribute(name);
  return dispatch_getattribute_inherit(name, false);
}

// Runs the same lookup as a read, in test mode, so the answer follows the same precedence and
// respects an overridden hook.
bool AttributesInheriter::isinherited(std::string_view name) {
  return dyn::truthy(dispatch_getattribute_inherit(name, true));
}

// Takes the value from the parent, which may in turn get it from its own parent, so a name can
// travel up several levels. `found` is needed because None is also a legitimate inherited value.
Value AttributesInheriter::inherit_from_parent(std::string_view name, bool test_inherit, bool& found) {
  found = false;
  Value value;
  try {
    // Only AttributeError means "the parent lacks it". Other errors pass to the caller, which is
    // why the properties further down turn their KeyError into AttributeError.
    value = dyn::getattr(getattribute("parent"), name);
  } catch (const dyn::AttributeError&) {
    return dyn::None;
  }
  // Operations of the parent are never inherited; callables it holds as values are.
  if (value.as<dyn::BoundMethod>()) return dyn::None;
  found = true;
  return test_inherit ? Value(true) : value;
}

// Searches in a fixed order: data accessor of the class, own value, other class member, managed
// attribute taken over from the parent, plain value of the parent. In test mode each exit answers
// whether the name comes from the parent, instead of giving its value, and an unknown name gives
// false where a read would raise.
Value AttributesInheriter::getattribute_inherit(std::string_view name, bool test_inherit) {
  if (never_inherited(name)) return test_inherit ? Value(false) : ordinary_getattribute(name);
  dyn::Class* c = cls();
  // Any member of the object's own class chain other than null blocks inheritance.
  Value member = class_chain_lookup(c, name);
  bool declared = !member.is_none();
  // A data accessor comes before the own value, so an entry of the same name among the own
  // attributes cannot bypass its getter.
  if (declared && member.obj() && member.obj()->is_data_accessor())
    return test_inherit ? Value(false) : member.obj()->accessor_get(self(), c);
  // Own values come before plain class members, so that setting a name on the object hides the
  // class's default or method.
  if (auto own = own_get(name)) return test_inherit ? Value(false) : *own;
  if (declared) return test_inherit ? Value(false) : detail::bound_member(member, self(), c);

  Value managed = dispatch_inheritmanagedattribute(name);
  if (!managed.is_none()) {
    // A managed attribute keeps its value under the underscored name. An object without an own
    // "_mtu" therefore inherits "mtu", and one that has "_mtu" does not, although both use the
    // parent's attribute definition.
    if (test_inherit) return Value(!own_get("_" + std::string(name)));
    return detail::accessor_get(managed, self(), c);
  }
  bool found = false;
  Value inherited = inherit_from_parent(name, test_inherit, found);
  if (found) return inherited;
  if (test_inherit) return Value(false);
  throw dyn::AttributeError("'" + detail::truncated_name(c->name(), 50) + "' object has no attribute '" +
                            std::string(name) + "'");
}

// Finds the managed attribute that an ancestor's class declares and remakes it for this object. If
// the parent's class has none, the parent's own hook is asked, which repeats the search one level
// higher. With a grandparent G declaring the name, a parent P and this object S, the attribute is
// made over G, then over P, then over S.
Value AttributesInheriter::inheritmanagedattribute(std::string_view name) {
  if (never_inherited(name)) return dyn::None;
  Value parent = dyn::getattr(self(), "parent", dyn::None);
  if (parent.is_none()) return dyn::None;
  // Read from the parent's class and not from the parent, because the attribute definition is
  // wanted here and not its current value.
  Value declared = dyn::getattr(Value(dyn::type_of(parent)->self()), name, dyn::None);
  Value managed;
  if (auto* ma = declared.as<managedattribute>()) {
    auto inherited = ma->_inherit(parent);
    if (!inherited) return dyn::None;
    managed = Value(inherited);
  } else {
    // A parent without this hook takes no part in the inheritance of managed attributes, which
    // ends the search.
    Value next = dyn::getattr(parent, "__inheritmanagedattribute__", dyn::None);
    if (!dyn::truthy(next)) return dyn::None;
    managed = dyn::call(next, {Value(name)});
    if (managed.is_none()) return dyn::None;
  }
  // The attribute so far belongs to the parent; this last step makes it over the present object,
  // and may itself give None when nothing is inherited.
  return inherit_onto(managed, self());
}

// Writes never reach the parent. An accessor, whether from the own class or taken over from the
// parent, is called with this object as the instance; a plain value goes into the own attributes,
// where it hides the parent's value from then on.
void AttributesInheriter::setattr(std::string_view name, Value value) {
  if (never_inherited(name)) return ordinary_setattr(name, std::move(value));
  Value member = class_chain_lookup(cls(), name);
  if (!member.is_none()) {
    // A member that is not a data accessor falls through to the own attributes. The parent is not
    // asked in that case, since a name declared by the class is not inherited.
    if (member.obj() && member.obj()->is_data_accessor())
      return member.obj()->accessor_set(self(), std::move(value));
  } else if (Value managed = dispatch_inheritmanagedattribute(name); !managed.is_none()) {
    return detail::data_accessor(managed)->accessor_set(self(), std::move(value));
  }
  own_attrs()->set(Value(name), std::move(value));
}

// Mirrors `setattr`, so a value is removed by the same route that stored it. Once the own value is
// gone, the next read may find the parent's again.
void AttributesInheriter::delattr(std::string_view name) {
  if (never_inherited(name)) return ordinary_delattr(name);
  Value member = class_chain_lookup(cls(), name);
  if (!member.is_none()) {
    if (member.obj() && member.obj()->is_data_accessor()) return member.obj()->accessor_delete(self());
  } else if (Value managed = dispatch_inheritmanagedattribute(name); !managed.is_none()) {
    return detail::data_accessor(managed)->accessor_delete(self());
  }
  // An inherited plain value cannot be deleted from here: nothing is among the own attributes, so
  // AttributeError is raised and the parent stays as it was.
  if (!own_attrs()->erase(Value(name))) throw dyn::AttributeError(std::string(name));
}

// Lists the parent's public names besides the object's own, leaving out the underscored ones
// because they are never inherited.
std::vector<std::string> AttributesInheriter::dir() {
  std::vector<std::string> names = Object::dir();
  try {
    Value parent = getattribute("parent");
    if (!parent.is_none())
      for (std::string& name : dyn::dir(parent))
        if (!name.starts_with('_')) names.push_back(std::move(name));
  } catch (const dyn::Exception&) {
    // A parent that cannot list its names adds nothing.
  }
  // `unique` drops only neighbouring duplicates, so the sort has to come first.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// The parent's own text is part of this one, so a chain of such objects prints each level up to
// the top.
void AttributesInheriter::repr_into(std::string& out) {
  out += "<" + cls()->name() + " object at " + dyn::address_text(this) + " w/ parent ";
  dyn::repr_into(out, getattribute("parent"));
  out += ">";
}

// The parent is a C++ field outside the own attributes, so it is carried over here. The copy
// shares the parent and, like the original, does not own it.
Value AttributesInheriter::copy_shallow() {
  Value copy = Object::copy_shallow();
  if (auto* o = copy.as<AttributesInheriter>()) {
    o->parent_ = parent_;
    o->has_parent_ = has_parent_;
  }
  return copy;
}

Value AttributesInheriter::copy_deep(dyn::CopyMemo& memo) {
  Value copy = Object::copy_deep(memo);
  if (auto* o = copy.as<AttributesInheriter>()) {
    // A parent copied in the same deep copy becomes the copy's parent; any other stays shared.
    Value parent = parent_.get();
    // The memo knows the parent only if the deep copy has already reached it, as when copying
    // started there. Copying a child alone leaves it attached to the original parent.
    const Value* parent_copy = parent.obj() ? memo.find(parent.obj()) : nullptr;
    o->parent_ = parent_copy ? WeakValue(*parent_copy) : parent_;
    o->has_parent_ = has_parent_;
  }
  return copy;
}

// --- Sub-attribute objects ----------------------------------------------------------------------

namespace {

// Asks the parent for its testbed. If the parent is itself a sub-attribute object, its property
// does the same, so the request climbs until an object supplies the testbed itself.
Value read_testbed(const Value& self) {
  return dyn::getattr(dyn::getattr(self, "parent"), "testbed");
}

[[noreturn]] void no_attribute(const Value& self, const char* attribute) {
  throw dyn::AttributeError("'" + dyn::type_of(self)->name() + "' object has no attribute '" + attribute +
                            "'");
}

// Finds the device by name at each read, so a change in the testbed's devices shows at once. A
// missing name becomes AttributeError, which attribute lookups treat as "absent"; a KeyError would
// escape through them.
Value read_device(const Value& self) {
  try {
    Value devices = dyn::getattr(read_testbed(self), "devices");
    return dyn::getitem(devices, dyn::getattr(self, "device_name"));
  } catch (const dyn::KeyError&) {
    no_attribute(self, "device");
  }
}

Value read_interface(const Value& self) {
  // Read outside the try, so that trouble in finding the device is not reported as a missing
  // interface.
  Value device = dyn::getattr(self, "device");
  try {
    Value interfaces = dyn::getattr(device, "interfaces");
    return dyn::getitem(interfaces, dyn::getattr(self, "interface_name"));
  } catch (const dyn::KeyError&) {
    no_attribute(self, "interface");
  }
}

// `self` is taken by value because the coroutine can outlive the call that created it; a reference
// could dangle between two steps.
dyn::Generator<Value> device_interfaces(Value self) {
  Value device = dyn::getattr(self, "device");
  Value parent = dyn::getattr(self, "parent");
  // The candidates are collected before the first one is handed out, so changing the parent's
  // interfaces during the iteration does not disturb it.
  std::vector<Value> candidates = dyn::iterate(dyn::getattr(parent, "interfaces"));
  for (Value interface : candidates)
    if (dyn::getattr(interface, "device").is(device)) co_yield interface;
}

Value read_only_property(dyn::Property::Getter get) {
  return Value(dyn::Property::make(std::move(get)));
}

// Read-only applies to the public name. The `init` methods store the key under the underscored
// name, from which this attribute reads it.
Value key_attribute(const char* name, const char* doc) {
  return Value(managedattribute::make(managedattribute::Options(name).set_read_only().set_doc(doc)));
}

// A static method, so a key can be checked on the class before any instance exists. A key that is
// not a string raises KeyError.
Value key_check() {
  auto check = detail::make_method("_assert_key_allowed", "_assert_key_allowed", {{"key"}}, [](dyn::Args& a) {
    assert_string_key(a[0]);
    return Value();
  });
  return Value(std::make_shared<dyn::StaticMethod>(check));
}

// Gives, for example, "<DeviceSubAttributes object at ... for device 'R1' w/ parent ...>" for the
// key "R1".
void keyed_repr(dyn::Object& self, std::string& out, const char* what, const char* key_name) {
  Value me = self.self();
  out += "<" + self.cls()->name() + " object at " + dyn::address_text(&self) + " for " + what + " ";
  dyn::repr_into(out, dyn::getattr(me, key_name));
  out += " w/ parent ";
  dyn::repr_into(out, dyn::getattr(me, "parent"));
  out += ">";
}

}  // namespace

void assert_string_key(const Value& key) {
  if (!key.is_str()) throw dyn::KeyError(Value("Only string keys allowed"));
}

dyn::Class* SubAttributes::class_object() {
  static dyn::Class* c = [] {
    // The order of the bases matters: AttributesInheriter comes first, so its `__init__` takes the
    // parent and then passes control on to ConfigurableBase.
    auto* k = dyn::Class::builtin("SubAttributes", kModule,
                                  {AttributesInheriter::class_object(), ConfigurableBase::class_object()},
                                  [] { return std::make_shared<SubAttributes>(); });
    k->set_member("testbed", read_only_property(read_testbed));
    return k;
  }();
  return c;
}

dyn::Ref<SubAttributes> SubAttributes::make(Value parent, dyn::Kwargs kwargs) {
  auto o = std::make_shared<SubAttributes>();
  o->init(std::move(parent), std::move(kwargs));
  return o;
}

Value SubAttributes::testbed() {
  return read_testbed(self());
}

dyn::Class* KeyedSubAttributes::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("KeyedSubAttributes", kModule, {SubAttributes::class_object()},
                                  [] { return std::make_shared<KeyedSubAttributes>(); });
    k->set_member("__init__",
                  detail::make_method("__init__", "KeyedSubAttributes.__init__",
                                      {{"self"}, {"parent"}, {"key", _marker()}}, [](dyn::Args& a) {
                                        auto* o = dyn::self_as<KeyedSubAttributes>(a[0]);
                                        // Compared by identity with the marker, so an explicit
                                        // None still counts as a key that was given.
                                        if (a[2].is(_marker()))
                                          o->init(a[1]);
                                        else
                                          o->init(a[1], a[2]);
                                        return Value();
                                      }));
    return k;
  }();
  return c;
}

// A key that gets this far was not consumed by a subclass, which is an error. Subclasses store the
// key themselves and then call this with the parent alone, as the device and interface classes
// below do.
void KeyedSubAttributes::init(Value parent, std::optional<Value> key) {
  if (key) throw dyn::TypeError(cls()->name() + ".__init__ must consume the \"key\" argument!");
  AttributesInheriter::init(std::move(parent));
}

dyn::Class* DeviceSubAttributes::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("DeviceSubAttributes", kModule, {KeyedSubAttributes::class_object()},
                                  [] { return std::make_shared<DeviceSubAttributes>(); });
    k->set_member("__init__", detail::make_method("__init__", "DeviceSubAttributes.__init__",
                                                  {{"self"}, {"parent"}, {"key"}}, [](dyn::Args& a) {
                                                    dyn::self_as<DeviceSubAttributes>(a[0])->init(a[1], a[2]);
                                                    return Value();
                                                  }));
    k->set_member("device_name", key_attribute("device_name", "The device name (read-only key)"));
    k->set_member("device", read_only_property(read_device));
    // Declared on the class so that it blocks inheritance: without this member, `os` would be
    // taken from the parent and not from the device named by the key.
    k->set_member(
        "os", read_only_property([](const Value& self) { return dyn::getattr(read_device(self), "os"); }));
    // Each read starts a new generator, so one caller's progress through the interfaces does not
    // affect another's.
    k->set_member("interfaces", read_only_property([](const Value& self) {
                    return Value(dyn::Iterator::from(device_interfaces(self)));
                  }));
    k->set_member("_assert_key_allowed", key_check());
    return k;
  }();
  return c;
}

dyn::Ref<DeviceSubAttributes> DeviceSubAttributes::make(Value parent, Value key) {
  auto o = std::make_shared<DeviceSubAttributes>();
  o->init(std::move(parent), std::move(key));
  return o;
}

void DeviceSubAttributes::init(Value parent, Value key) {
  // Uses the underscored name, which takes the ordinary path; setting the read-only `device_name`
  // would be refused. The key is stored before the base `init`, so code run from there already
  // finds it.
  setattr("_device_name", std::move(key));
  KeyedSubAttributes::init(std::move(parent));
}

Value DeviceSubAttributes::device_name() {
  return getattribute("device_name");
}
Value DeviceSubAttributes::device() {
  return read_device(self());
}
Value DeviceSubAttributes::os() {
  return dyn::getattr(device(), "os");
}
Value DeviceSubAttributes::interfaces() {
  return Value(dyn::Iterator::from(device_interfaces(self())));
}

void DeviceSubAttributes::repr_into(std::string& out) {
  keyed_repr(*this, out, "device", "device_name");
}

dyn::Class* InterfaceSubAttributes::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("InterfaceSubAttributes", kModule, {KeyedSubAttributes::class_object()},
                                  [] { return std::make_shared<InterfaceSubAttributes>(); });
    k->set_member("__init__", detail::make_method("__init__", "InterfaceSubAttributes.__init__",
                                                  {{"self"}, {"parent"}, {"key"}}, [](dyn::Args& a) {
                                                    dyn::self_as<InterfaceSubAttributes>(a[0])->init(a[1],
                                                                                                     a[2]);
                                                    return Value();
                                                  }));
    k->set_member("interface_name", key_attribute("interface_name", "The interface name (read-only key)"));
    // The class declares no `device` of its own. `read_interface` gets it by inheritance from the
    // parent, such as a DeviceSubAttributes, so the parent has to supply one.
    k->set_member("interface", read_only_property(read_interface));
    k->set_member("_assert_key_allowed", key_check());
    return k;
  }();
  return c;
}

dyn::Ref<InterfaceSubAttributes> InterfaceSubAttributes::make(Value parent, Value key) {
  auto o = std::make_shared<InterfaceSubAttributes>();
  o->init(std::move(parent), std::move(key));
  return o;
}

void InterfaceSubAttributes::init(Value parent, Value key) {
  // Stored under the underscored name and ahead of the base `init`, for the same reasons as the
  // device's key.
  setattr("_interface_name", std::move(key));
  KeyedSubAttributes::init(std::move(parent));
}

Value InterfaceSubAttributes::interface_name() {
  return getattribute("interface_name");
}
Value InterfaceSubAttributes::interface() {
  return read_interface(self());
}

void InterfaceSubAttributes::repr_into(std::string& out) {
  keyed_repr(*this, out, "interface", "interface_name");
}

// --- The module ---------------------------------------------------------------------------------

void init_attributes_module(dyn::Module& m) {
  // The two modules are loaded before their classes are bound below, so their own load steps have
  // run by then.
  dyn::import_module("zavik.decorator");
  dyn::import_module("zavik.conf.base.base");
  auto bind = [&m](dyn::Class* c) { m.set(c->name(), c->self()); };
  bind(managedattribute::class_object());
  bind(Base::class_object());
  bind(ConfigurableBase::class_object());
  m.set("log", Value(dyn::logging::getLogger(kModule)));
  m.set("_marker", _marker());
  m.set("class_chain_lookup",
        detail::make_method("class_chain_lookup", "class_chain_lookup", {{"cls"}, {"name"}},
                            [](dyn::Args& a) { return class_chain_lookup(a[0], a[1].as_str()); }));
  for (dyn::Class* c :
       {UnsupportedAttributeWarning::class_object(), AttributesInheriter::class_object(),
        SubAttributes::class_object(), KeyedSubAttributes::class_object(),
        DeviceSubAttributes::class_object(), InterfaceSubAttributes::class_object(),
        SanitizedDict::class_object(), SubAttributesDict::class_object(), AttributesHelper::class_object()})
    bind(c);
}

}  // namespace zavik::conf::base
