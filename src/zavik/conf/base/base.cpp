#include "zavik/conf/base/base.hpp"

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "zavik/conf/base/utils.hpp"

namespace zavik::conf::base {

namespace {

using Kind = dyn::Param::Kind;

// `_find_objects(*rs, iterable=None, count=None, cls=None, obj_state='active', **filters)`.
void add_find_objects(dyn::Class& k) {
  k.def("_find_objects",
        {{"self"},
         {"rs", std::nullopt, Kind::VarPositional},
         {"iterable", dyn::Value(), Kind::KeywordOnly},
         {"count", dyn::Value(), Kind::KeywordOnly},
         {"cls", dyn::Value(), Kind::KeywordOnly},
         {"obj_state", dyn::Value("active"), Kind::KeywordOnly},
         {"filters", std::nullopt, Kind::VarKeyword}},
        [](dyn::Args& a) {
          return find_objects(a[1].as<dyn::Tuple>()->items(), a[2], a[3], a[4], a[5],
                              dyn::Kwargs::from_dict(a[6]));
        });
}

// `_Base_instances(testbed=None, subclasses=True)`, read on a class (or on an instance, for its class).
void add_instances(dyn::Class& k) {
  auto f = dyn::Function::make(
      "_Base_instances", {{"cls"}, {"testbed", dyn::Value()}, {"subclasses", true}}, [](dyn::Args& a) {
        // Bound as a class method: the first argument is always the class of the read.
        auto* cls = static_cast<dyn::Class*>(a[0].obj());
        return dyn::Value(dyn::List::make(base_instances(cls, a[1], dyn::truthy(a[2]))));
      });
  f->set_qualname("Base._Base_instances").set_module(k.module());
  k.set_member("_Base_instances", dyn::Value(std::make_shared<dyn::ClassMethod>(dyn::Value(f))));
}

}  // namespace

dyn::Class* Base::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("Base", "zavik.conf.base.base", {dyn::Object::class_object()},
                                  [] { return std::make_shared<Base>(); });
    // Written through the generic protocol, so that the initialiser also serves objects of classes
    // that derive from Base at the language level only (the sub-attribute objects, run-time classes
    // with several bases).
    k->def("__init__", {{"self"}, {"name"}}, [](dyn::Args& a) {
      track_instance(a[0]);
      dyn::setattr(a[0], "name", a[1]);
      return dyn::Value();
    });
    add_find_objects(*k);
    add_instances(*k);
    return k;
  }();
  return c;
}

dyn::Class* ConfigurableBase::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("ConfigurableBase", "zavik.conf.base.base", {Base::class_object()},
                                  [] { return std::make_shared<ConfigurableBase>(); });
    k->def("__init__", {{"self"}, {"kwargs", std::nullopt, Kind::VarKeyword}}, [](dyn::Args& a) {
      track_instance(a[0]);
      for (auto [key, value] : a[1].as<dyn::Dict>()->items()) dyn::setattr(a[0], key.as_str(), value);
      return dyn::Value();
    });
    return k;
  }();
  return c;
}

void Base::init(dyn::Value name) {
  if (auto me = weak_from_this().lock()) track_instance(dyn::Value(me));
  setattr("name", std::move(name));
}

void ConfigurableBase::init(const dyn::Kwargs& remaining) {
  if (auto me = weak_from_this().lock()) track_instance(dyn::Value(me));
  for (const auto& [key, value] : remaining) setattr(key, value);
}

}  // namespace zavik::conf::base
