#include "zavik/conf/base/base.hpp"

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"

namespace zavik::conf::base {

dyn::Class* Base::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("Base", "zavik.conf.base.base", {dyn::Object::class_object()},
                                  [] { return std::make_shared<Base>(); });
    // Written through the generic protocol, so that the initialiser also serves objects of classes
    // that derive from Base at the language level only (the sub-attribute objects, run-time classes
    // with several bases).
    auto init = dyn::Function::make("__init__", {{"self"}, {"name"}}, [](dyn::Args& a) {
      dyn::setattr(a[0], "name", a[1]);
      return dyn::Value();
    });
    init->set_qualname("Base.__init__").set_module("zavik.conf.base.base");
    k->set_member("__init__", init);
    return k;
  }();
  return c;
}

dyn::Class* ConfigurableBase::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("ConfigurableBase", "zavik.conf.base.base", {Base::class_object()},
                                  [] { return std::make_shared<ConfigurableBase>(); });
    using Kind = dyn::Param::Kind;
    auto init = dyn::Function::make("__init__", {{"self"}, {"kwargs", std::nullopt, Kind::VarKeyword}},
                                    [](dyn::Args& a) {
                                      for (auto [key, value] : a[1].as<dyn::Dict>()->items())
                                        dyn::setattr(a[0], key.as_str(), value);
                                      return dyn::Value();
                                    });
    init->set_qualname("ConfigurableBase.__init__").set_module("zavik.conf.base.base");
    k->set_member("__init__", init);
    return k;
  }();
  return c;
}

void Base::init(dyn::Value name) {
  setattr("name", std::move(name));
}

void ConfigurableBase::init(const dyn::Kwargs& remaining) {
  for (const auto& [key, value] : remaining) setattr(key, value);
}

}  // namespace zavik::conf::base
