// The classes of the pair delta as test scripts see them: constructors with the language's
// arguments, fields as attributes, operations, help texts; and the module itself.
#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "zavik/ops/base/pairdelta.hpp"

namespace zavik::ops::base::pairdelta {

using dyn::Args;
using dyn::Param;
using dyn::Value;

namespace {

// The same text as the catalog name in register_modules, so a rename has to change both.
constexpr const char* kModule = "zavik.ops.base.pairdelta";

// Publishes a read-only field of objects of type T, read through `read`.
template <class T>
void publish(dyn::Class* k, const char* name, const Value& (T::*read)() const) {
  // The accessor runs at each read, so one that throws, such as value() on a changed item, raises
  // its AttributeError then and not at construction.
  k->set_member(
      name,
      Value(dyn::Property::make([read](const Value& self) { return (dyn::self_as<T>(self)->*read)(); })));
}

// Call this after the `def` of `member`, which must be a function: the result of the lookup is
// dereferenced at once.
void set_doc(dyn::Class* k, const char* member, std::string doc) {
  k->lookup(member)->as<dyn::Function>()->set_doc(std::move(doc));
}

// The factory only default-constructs T; `__init__` fills the object afterwards through `init`.
// Each T therefore needs a default constructor and must bear being read before `init` has run.
template <class T>
dyn::Class* item_class(const char* name, dyn::Class* base) {
  return dyn::Class::builtin(name, kModule, {base}, [] { return std::make_shared<T>(); });
}

// The arguments of an item's constructor: value, path, item.
const std::vector<Param> kItemParams = {{"self"}, {"value"}, {"path"}, {"item", dyn::None}};

// An added or removed item: the base's arguments, then its path.
template <class T>
dyn::Class* entry_class(const char* name) {
  // Asking for the base here builds it first if need be, so the derived classes may be requested
  // in any order.
  auto* k = item_class<T>(name, DictDiffItem::class_object());
  // Defined again although the arguments equal the base's, because `init` is not virtual and only
  // T's own version sets the path. With value 5, path "b" and item "c" the path becomes "b['c']";
  // with an empty path it is "c".
  k->def("__init__", kItemParams, [](Args& a) {
    dyn::self_as<T>(a[0])->init(a[1], a[2], a[3]);
    return Value();
  });
  return k;
}

}  // namespace

// The static is filled by the lambda on the first call, and later calls return the same pointer.
// The lambda must not call this function itself, since re-entering the initialization of a static
// is undefined.
dyn::Class* DictDiffItem::class_object() {
  static dyn::Class* c = [] {
    auto* k = item_class<DictDiffItem>("DictDiffItem", dyn::Object::class_object());
    // This sets no `path` on a bare item, so less_than, which reads it, raises AttributeError as
    // well.
    k->def("__init__", kItemParams, [](Args& a) {
      dyn::self_as<DictDiffItem>(a[0])->init(a[1], a[2], a[3]);
      return Value();
    });
    k->def("__lt__", {{"self"}, {"other"}}, [](Args& a) { return Value(dyn::less(a[0], a[1])); });
    dyn::def_derived_comparisons(k);
    publish(k, "item", &DictDiffItem::item);
    // `_path` is the argument as given: for an added key "c" below "b" it reads "b", while `path`
    // reads "b['c']".
    publish(k, "_path", &DictDiffItem::given_path);
    publish(k, "value", &DictDiffItem::value);
    publish(k, "path", &DictDiffItem::path);
    return k;
  }();
  return c;
}

dyn::Class* DictDiffAddItem::class_object() {
  static dyn::Class* c = entry_class<DictDiffAddItem>("DictDiffAddItem");
  return c;
}

dyn::Class* DictDiffRemoveItem::class_object() {
  static dyn::Class* c = entry_class<DictDiffRemoveItem>("DictDiffRemoveItem");
  return c;
}

dyn::Class* DictDiffDiffItem::class_object() {
  static dyn::Class* c = [] {
    auto* k = item_class<DictDiffDiffItem>("DictDiffDiffItem", DictDiffItem::class_object());
    // The old value comes before the new one: (1, 4, "a") gives the lines " +a: 4" and " -a: 1".
    // The key in `item` is not appended to `path`.
    k->def("__init__", {{"self"}, {"old_value"}, {"value"}, {"path"}, {"item", dyn::None}}, [](Args& a) {
      dyn::self_as<DictDiffDiffItem>(a[0])->init(a[1], a[2], a[3], a[4]);
      return Value();
    });
    publish(k, "new_value", &DictDiffDiffItem::new_value);
    publish(k, "old_value", &DictDiffDiffItem::old_value);
    return k;
  }();
  return c;
}

dyn::Class* DiffList::class_object() {
  static dyn::Class* c = [] {
    auto* k = item_class<DiffList>("DiffList", dyn::List::class_object());
    // The items are collected before the assignment, so an iteration that throws leaves the list
    // as it was. A second call replaces the contents instead of adding to them.
    k->def("__init__", {{"self"}, {"items", dyn::tuple({})}}, [](Args& a) {
      dyn::self_as<DiffList>(a[0])->items = dyn::iterate(a[1]);
      return Value();
    });
    return k;
  }();
  return c;
}

dyn::Class* PairDelta::class_object() {
  static dyn::Class* c = [] {
    auto* k = item_class<PairDelta>("PairDelta", dyn::Object::class_object());
    k->set_doc(
        "Takes two dictionaries and makes a diff of them, whose output looks like that of a "
        "line-oriented text diff.");
    // Captured by value in the functions below, which run after this local is gone.
    auto self = [](const Value& v) { return dyn::self_as<PairDelta>(v); };
    k->def("__init__", {{"self"}, {"d1"}, {"d2"}}, [self](Args& a) {
      self(a[0])->init(a[1], a[2]);
      return Value();
    });
    set_doc(k, "__init__", "Accepts two dictionary");
    // Further keyword arguments are accepted and ignored. The call returns None; its result is
    // read through `diffs`.
    k->def("findDiff", {{"self"}, {"path", Value("")}, {"kwargs", std::nullopt, Param::Kind::VarKeyword}},
           [self](Args& a) {
             self(a[0])->findDiff(a[1]);
             return Value();
           });
    set_doc(k, "findDiff", "Figure out the difference");
    // These three read `diffs`, so they raise AttributeError until findDiff has succeeded once.
    k->def("added", {{"self"}}, [self](Args& a) { return Value(self(a[0])->added()); });
    k->def("removed", {{"self"}}, [self](Args& a) { return Value(self(a[0])->removed()); });
    k->def("modified", {{"self"}}, [self](Args& a) { return Value(self(a[0])->modified()); });
    // Here `d1` is the newer state and `d2` the older, the reverse of the constructor:
    // _findDiff({"a": 1}, {}) lists `a` as added. The items are returned and `diffs` stays
    // unchanged.
    k->def("_findDiff", {{"self"}, {"d1"}, {"d2"}, {"path", Value("")}},
           [self](Args& a) { return Value(self(a[0])->_findDiff(a[1], a[2], a[3])); });
    // Assigning a state does not compare again: `diffs` keeps the earlier items until the next
    // findDiff.
    k->set_member("d1", Value(dyn::Property::make([self](const Value& s) { return self(s)->d1(); },
                                                  [self](const Value& s, Value v) { self(s)->set_d1(v); })));
    k->set_member("d2", Value(dyn::Property::make([self](const Value& s) { return self(s)->d2(); },
                                                  [self](const Value& s, Value v) { self(s)->set_d2(v); })));
    k->set_member("diffs",
                  Value(dyn::Property::make([self](const Value& s) { return Value(self(s)->diffs()); })));
    return k;
  }();
  return c;
}

}  // namespace zavik::ops::base::pairdelta

namespace zavik::ops::base {

void init_pairdelta_module(dyn::Module& m) {
  using namespace pairdelta;
  for (dyn::Class* c : {PairDelta::class_object(), DiffList::class_object(), DictDiffItem::class_object(),
                        DictDiffAddItem::class_object(), DictDiffRemoveItem::class_object(),
                        DictDiffDiffItem::class_object()})
    m.set(c->name(), c->self());
}

}  // namespace zavik::ops::base
