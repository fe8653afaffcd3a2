// The classes of the structure diff as the dynamic world sees them (constructors with the
// language's arguments, fields as read-only attributes, operations), and the module itself.
#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "zavik/utils/diff.hpp"

namespace zavik::utils {

using dyn::Args;
using dyn::Param;
using dyn::Value;

namespace {

// One constant serves as the module name of the classes, of `expand` and of the catalog entry, so
// the three cannot drift apart.
constexpr const char* kModule = "zavik.utils.diff";

// A read-only attribute of objects of type T, given by `read`.
template <class T, class Read>
void field(dyn::Class* k, const char* name, Read read) {
  // Only a getter is given, and it runs on each access, so the attribute shows the current C++
  // field and an error thrown by `read` reaches the caller. `read` is captured by value because
  // the property outlives this call.
  k->set_member(
      name,
      Value(dyn::Property::make([read](const Value& self) { return Value(read(*dyn::self_as<T>(self))); })));
}

const std::string& text_argument(const Value& v, const char* name) {
  // A path or sign of another kind is refused, not converted: None as `path` raises a TypeError
  // naming `path`. The result refers into `v`, so it must not outlive the argument.
  if (!v.is_str()) throw dyn::TypeError(std::string(name) + " must be str, not " + dyn::type_name(v));
  return v.as_str();
}

// A sign argument: any value but the texts "+" and "-" is refused by the operation it goes to.
std::string sign_argument(const Value& v) {
  // A value that is no text travels on as its representation, None as "None", which is neither
  // sign. The ValueError thus comes from the operation itself, and `Diff` can still answer ""
  // before findDiff.
  return v.is_str() ? v.as_str() : dyn::repr(v);
}

// The common arguments of the entry classes: value, path, item, config, exclude.
const std::vector<Param> kItemParams = {{"self"}, {"value"},  {"path"},
                                        {"item"}, {"config"}, {"exclude", dyn::None}};

// No constructor is defined here, so the derived entries use the `__init__` of BaseItem. Their
// sign does not come from an argument: the allocator default-constructs the C++ type, whose
// constructor sets it.
dyn::Class* entry_class(const char* name, dyn::Class* base, dyn::Class::Allocator alloc) {
  return dyn::Class::builtin(name, kModule, {base}, std::move(alloc));
}

// A list class of this module whose constructor takes an optional iterable of items.
template <class L>
dyn::Class* list_class(const char* name) {
  auto* k =
      dyn::Class::builtin(name, kModule, {dyn::List::class_object()}, [] { return std::make_shared<L>(); });
  k->def("__init__", {{"self"}, {"items", dyn::tuple({})}}, [](Args& a) {
    auto* self = dyn::self_as<L>(a[0]);
    // The items are replaced, not appended to, so a second `__init__` starts afresh. Without an
    // argument the default empty tuple leaves the list empty.
    self->items = dyn::iterate(a[1]);
    return Value();
  });
  return k;
}

}  // namespace

dyn::Class* BaseItem::class_object() {
  // The class is built on the first call and shared afterwards; initialisation of a local static
  // runs once even when several threads arrive together.
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("BaseItem", kModule, {dyn::Object::class_object()},
                                  [] { return std::make_shared<BaseItem>(); });
    k->def("__init__", kItemParams, [](Args& a) {
      // `config` is reduced to its truth value, while `value`, `item` and `exclude` are passed on
      // as they came.
      dyn::self_as<BaseItem>(a[0])->init(a[1], text_argument(a[2], "path"), a[3], dyn::truthy(a[4]), a[5]);
      return Value();
    });
    k->def("diff_string", {{"self"}},
           [](Args& a) { return Value(dyn::self_as<BaseItem>(a[0])->diff_string()); });
    field<BaseItem>(k, "value", [](BaseItem& e) { return e.value; });
    field<BaseItem>(k, "path", [](BaseItem& e) { return e.path; });
    field<BaseItem>(k, "item", [](BaseItem& e) { return e.item; });
    field<BaseItem>(k, "config", [](BaseItem& e) { return e.config; });
    field<BaseItem>(k, "exclude", [](BaseItem& e) { return e.exclude; });
    field<BaseItem>(k, "sign", [](BaseItem& e) {
      // A plain BaseItem has an empty sign, since only the derived classes set one. Reading it
      // fails as a missing attribute would, instead of yielding "".
      if (e.sign.empty())
        throw dyn::AttributeError("'" + e.cls()->name() + "' object has no attribute 'sign'");
      return e.sign;
    });
    return k;
  }();
  return c;
}

dyn::Class* UnchangedItem::class_object() {
  static dyn::Class* c = entry_class("UnchangedItem", BaseItem::class_object(),
                                     [] { return std::make_shared<UnchangedItem>(); });
  return c;
}
dyn::Class* AddedItem::class_object() {
  static dyn::Class* c =
      entry_class("AddedItem", BaseItem::class_object(), [] { return std::make_shared<AddedItem>(); });
  return c;
}
dyn::Class* RemovedItem::class_object() {
  static dyn::Class* c =
      entry_class("RemovedItem", BaseItem::class_object(), [] { return std::make_shared<RemovedItem>(); });
  return c;
}

dyn::Class* ModifiedItem::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("ModifiedItem", kModule, {dyn::Object::class_object()},
                                  [] { return std::make_shared<ModifiedItem>(); });
    // The order differs from that of the entry classes: `exclude` comes before `config` here, so
    // positional arguments cannot be carried over from one to the other.
    k->def(
        "__init__",
        {{"self"}, {"items"}, {"exclude", dyn::None}, {"config", Value(false)}, {"keep_order", Value(false)}},
        [](Args& a) {
          dyn::self_as<ModifiedItem>(a[0])->init(a[1], a[2], dyn::truthy(a[3]), dyn::truthy(a[4]));
          return Value();
        });
    field<ModifiedItem>(k, "items", [](ModifiedItem& g) { return g.items; });
    field<ModifiedItem>(k, "exclude", [](ModifiedItem& g) { return g.exclude; });
    field<ModifiedItem>(k, "config", [](ModifiedItem& g) { return g.config; });
    field<ModifiedItem>(k, "keep_order", [](ModifiedItem& g) { return g.keep_order; });
    field<ModifiedItem>(k, "path", [](ModifiedItem& g) { return g.path; });
    // A group has no key of its own, but a constant "" lets code read `item` from groups and
    // entries alike.
    field<ModifiedItem>(k, "item", [](ModifiedItem&) { return ""; });
    return k;
  }();
  return c;
}

dyn::Class* DiffList::class_object() {
  static dyn::Class* c = [] {
    auto* k = list_class<DiffList>("DiffList");
    k->def("diff_string", {{"self"}, {"diff_type"}},
           [](Args& a) { return Value(dyn::self_as<DiffList>(a[0])->diff_string(sign_argument(a[1]))); });
    return k;
  }();
  return c;
}

dyn::Class* ExcludeList::class_object() {
  static dyn::Class* c = [] {
    auto* k = list_class<ExcludeList>("ExcludeList");
    // Membership goes through `excludes`, so the `in` test also applies the patterns: a compiled
    // "(ab)" covers the key "abc", though no entry equals it.
    k->def("__contains__", {{"self"}, {"key"}},
           [](Args& a) { return Value(dyn::self_as<ExcludeList>(a[0])->excludes(a[1])); });
    return k;
  }();
  return c;
}

dyn::Class* Diff::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("Diff", kModule, {dyn::Object::class_object()},
                                  [] { return std::make_shared<Diff>(); });
    // The helper captures nothing and is copied into each operation, because those outlive this
    // initialiser.
    auto self = [](Args& a) { return dyn::self_as<Diff>(a[0]); };
    // The list is made once, when the class is built, and belongs to the class, not to each diff.
    k->set_member("allowed_mode", allowed_mode());
    k->def("__init__",
           {{"self"},
            {"obj1"},
            {"obj2"},
            {"mode", dyn::None},
            {"exclude", dyn::None},
            {"verbose", Value(false)}},
           [self](Args& a) {
             // `verbose` is handed over as given, unlike the flags of the entry classes, which
             // become booleans.
             self(a)->init(a[1], a[2], a[3], a[4], a[5]);
             return Value();
           });
    k->def("findDiff", {{"self"}}, [self](Args& a) {
      self(a)->findDiff();
      return Value();
    });
    k->def("diff_string", {{"self"}, {"diff_type"}},
           [self](Args& a) { return Value(self(a)->diff_string(sign_argument(a[1]))); });
    // Despite the parameter names, the first object is the newer side here, the reverse of the
    // constructor. Called with {"f": 7} and {"b": 7}, it reports f as added and b as removed.
    k->def("_findDiff_obj",
           {{"self"}, {"obj1"}, {"obj2"}, {"path", Value("")}, {"iterable_parent", Value(false)}},
           [self](Args& a) {
             return Value(self(a)->_findDiff_obj(a[1], a[2], text_argument(a[3], "path"), dyn::truthy(a[4])));
           });
    k->def("_get_keys", {{"self"}, {"obj"}},
           [self](Args& a) { return Value(dyn::List::make(self(a)->_get_keys(a[1]))); });
    k->def("_get_attr", {{"self"}, {"obj"}, {"name"}},
           [self](Args& a) { return self(a)->_get_attr(a[1], a[2]); });
    k->def("_get_path", {{"self"}, {"obj"}, {"path"}, {"key"}},
           [self](Args& a) { return Value(self(a)->_get_path(a[1], text_argument(a[2], "path"), a[3])); });
    k->def("_is_recursive", {{"self"}, {"obj1"}, {"obj2"}},
           [self](Args& a) { return Value(self(a)->_is_recursive(a[1], a[2])); });
    k->def("_convert", {{"self"}, {"obj"}, {"var"}},
           [self](Args& a) { return self(a)->_convert(a[1], a[2]); });
    k->def("_find_parent_class", {{"self"}, {"obj"}},
           [](Args& a) { return Value(Diff::_find_parent_class(a[1])->self()); });
    // This reads as a text: "" stands for no restriction, where the constructor takes None.
    field<Diff>(k, "mode", [](Diff& d) { return d.mode; });
    field<Diff>(k, "obj1", [](Diff& d) { return d.obj1; });
    field<Diff>(k, "obj2", [](Diff& d) { return d.obj2; });
    field<Diff>(k, "verbose", [](Diff& d) { return d.verbose; });
    field<Diff>(k, "config", [](Diff& d) { return d.config; });
    field<Diff>(k, "exclude", [](Diff& d) { return Value(d.exclude); });
    field<Diff>(k, "_callables", [](Diff& d) { return Value(d._callables); });
    // Before the first findDiff the accessor throws AttributeError, so the attribute appears to be
    // missing, not empty.
    field<Diff>(k, "diffs", [](Diff& d) { return Value(d.diffs()); });
    return k;
  }();
  return c;
}

void register_diff_module() {
  // The parent package is added only when absent, so this function works alone or after another
  // module has registered the package.
  if (!dyn::is_registered("zavik.utils")) dyn::register_module({"zavik.utils", true, nullptr});
  // The imports belong to the callback, so they happen when the catalog runs it, and these modules
  // need not be loaded beforehand.
  dyn::register_module({kModule, false, [](dyn::Module& m) {
                          // The classes whose objects the comparison knows how to walk.
                          const std::pair<const char*, const char*> bound[] = {
                              {"zavik.conf.base.attributes", "SubAttributesDict"},
                              {"zavik.conf.base.attributes", "SubAttributes"},
                              {"zavik.conf.base.base", "FeatureBase"},
                              {"zavik.base", "Base"},
                              {"zavik.utils.config", "Config"}};
                          for (auto [module, name] : bound)
                            m.set(name, dyn::getattr(Value(dyn::import_module(module)), name));
                          // Each name is taken from the class itself, so the module's attribute
                          // and the class name agree.
                          for (dyn::Class* c : {DiffList::class_object(), ExcludeList::class_object(),
                                                Diff::class_object(), BaseItem::class_object(),
                                                UnchangedItem::class_object(), AddedItem::class_object(),
                                                RemovedItem::class_object(), ModifiedItem::class_object()})
                            m.set(c->name(), c->self());
                          auto expand_function = dyn::Function::make(
                              "expand", {{"d"}, {"indent"}, {"sign", Value("")}, {"colon", Value(true)}},
                              [](Args& a) {
                                // A negative indent is raised to 0 before the cast; -1 turned into
                                // an unsigned size would otherwise ask for an enormous run of
                                // blanks.
                                dyn::Int indent = a[1].as_int();
                                if (indent < 0) indent = 0;
                                return Value(expand(a[0], static_cast<std::size_t>(indent),
                                                    text_argument(a[2], "sign"), dyn::truthy(a[3])));
                              });
                          // The classes received their module name when built; the function needs
                          // it set separately.
                          expand_function->set_module(kModule);
                          m.set("expand", Value(expand_function));
                        }});
}

}  // namespace zavik::utils
