/*
 * Checks the two root classes of the configuration model: which modules export them, which key
 * methods they must not have, and how their constructors treat arguments. Base takes a name and
 * nothing else, while ConfigurableBase writes its keywords as attributes.
 */
#include "zavik/conf/base/base.hpp"

#include <gtest/gtest.h>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "zavik/decorator.hpp"
#include "zavik/modules.hpp"

using namespace dyn;
using zavik::conf::base::Base;
using zavik::conf::base::ConfigurableBase;

namespace {

TEST(ConfigurationBase, ConfigurableBaseIsABaseUnderBothModuleNames) {
  // The imports below find the modules by name, so they must be registered first.
  zavik::register_modules();
  Value base = Value(Base::class_object()->self());
  EXPECT_TRUE(ConfigurableBase::class_object()->is_subclass_of(Base::class_object()));
  EXPECT_TRUE(getattr(Value(import_module("zavik.conf.base.base")), "Base").is(base));
  // Compared by identity: both modules hand out one class object, not two equal ones.
  EXPECT_TRUE(getattr(Value(import_module("zavik.base")), "Base").is(base));
  EXPECT_EQ(getattr(base, "__qualname__").as_str(), "Base");
  EXPECT_EQ(getattr(base, "__module__").as_str(), "zavik.conf.base.base");
}

TEST(ConfigurationBase, KeyHandlingIsLeftToTheDictionaries) {
  for (Class* c : {Base::class_object(), ConfigurableBase::class_object()})
    for (auto* name : {"_sanitize_key", "_assert_key_allowed", "_sort_key", "allowed_keys"})
      EXPECT_FALSE(c->lookup(name)) << c->name() << "." << name;
}

TEST(ConfigurationBase, BaseCarriesAName) {
  Value link = call(Value(Base::class_object()->self()), {Value("r1-r2")});
  EXPECT_EQ(getattr(link, "name").as_str(), "r1-r2");
  Value named = call(Value(Base::class_object()->self()), {}, Kwargs{{"name", Value("r2-r3")}});
  EXPECT_EQ(getattr(named, "name").as_str(), "r2-r3");
  // Base accepts no keyword besides name, so os makes the call fail.
  EXPECT_THROW(
      call(Value(Base::class_object()->self()), {}, Kwargs{{"name", Value("x")}, {"os", Value("frr")}}),
      TypeError);
}

TEST(ConfigurationBase, RemainingNamedArgumentsGoThroughTheObjectsOwnWrite) {
  // A managed attribute of a derived class takes its keyword through its own rules.
  Class* cls = Class::make("Feature", {ConfigurableBase::class_object()});
  // The managed attribute allows only the type of 1, that is, integers.
  cls->set_member("mtu", Value(zavik::managedattribute::make(
                             zavik::managedattribute::Options("mtu").set_types({type_of(Value(1))}))));
  Value obj =
      call(Value(cls->self()), {}, Kwargs{{"name", Value("f")}, {"mtu", Value(9000)}, {"os", Value("frr")}});
  EXPECT_TRUE(obj.as<ConfigurableBase>());
  EXPECT_EQ(getattr(obj, "name").as_str(), "f");
  EXPECT_EQ(getattr(obj, "os").as_str(), "frr");
  // The value sits under _mtu and nothing sits under mtu, which shows that the keyword went
  // through the managed attribute instead of straight into the object's attributes.
  EXPECT_EQ(obj.obj()->own_attrs()->get(Value("_mtu")).as_int(), 9000);
  EXPECT_FALSE(obj.obj()->own_attrs()->find(Value("mtu")));

  // The type rule applies during construction too: "big" is no integer.
  EXPECT_THROW(call(Value(cls->self()), {}, Kwargs{{"mtu", Value("big")}}), TypeError);
  // Unlike Base, this class takes no positional argument.
  EXPECT_THROW(call(Value(cls->self()), {Value("positional")}), TypeError);
}

}  // namespace
