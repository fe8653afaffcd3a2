/*
 * Checks the managed attribute accessor by planting one in a throwaway class and reading, writing
 * and deleting it through an object of that class. Values go in with setattr, pass the transforms
 * and then the type rule, and end up in the object's own table under the name with a leading
 * underscore; a read takes that value, else runs the initialiser or gives the default. The last
 * tests derive a second accessor from an object with _inherit and drive it directly on an object
 * of another class.
 */
#include "zavik/decorator.hpp"

#include <gtest/gtest.h>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/text.hpp"

using namespace dyn;
using zavik::managedattribute;
using Opts = managedattribute::Options;

namespace {

Class* int_class() {
  return type_of(Value(1));
}
Class* none_class() {
  return type_of(Value());
}

// An object of a fresh class that declares the given managed attribute under its name.
Value holder(const Ref<managedattribute>& attr) {
  // The class name is part of the error texts checked below, such as 'Holder.n must be int, not
  // float'.
  Class* cls = Class::make("Holder", {});
  cls->set_member(attr->name(), Value(attr));
  return call(Value(cls->self()));
}

Value own(const Value& obj, const char* name) {
  return obj.obj()->own_attrs()->get(Value(name), Value("<none>"));
}

TEST(ManagedAttribute, ReadOnTheClassGivesTheAccessor) {
  auto attr = managedattribute::make(Opts("mtu").set_default(Value(1500)));
  Value obj = holder(attr);
  EXPECT_TRUE(getattr(Value(type_of(obj)->self()), "mtu").is(Value(attr)));
  EXPECT_EQ(repr(Value(attr)), "<managedattribute 'mtu'>");
}

TEST(ManagedAttribute, OwnValueUnderUnderscoreNameElseTheDefault) {
  auto attr = managedattribute::make(Opts("mtu").set_default(Value(1500)));
  Value obj = holder(attr);
  EXPECT_EQ(getattr(obj, "mtu").as_int(), 1500);
  setattr(obj, "mtu", Value(9000));
  EXPECT_EQ(own(obj, "_mtu").as_int(), 9000);
  EXPECT_EQ(getattr(obj, "mtu").as_int(), 9000);
  delattr(obj, "mtu");
  EXPECT_EQ(own(obj, "_mtu").as_str(), "<none>");
  EXPECT_EQ(getattr(obj, "mtu").as_int(), 1500);
  // The default still answers reads here, but it is not a held value, so a second delete fails.
  // The error text is the bare name.
  try {
    delattr(obj, "mtu");
    FAIL() << "deleting a value the object does not hold";
  } catch (const AttributeError& e) {
    EXPECT_EQ(e.text(), "mtu");
  }
}

TEST(ManagedAttribute, WithoutDefaultAnUnsetReadIsAnAttributeError) {
  Value obj = holder(managedattribute::make(Opts("mtu")));
  try {
    getattr(obj, "mtu");
    FAIL();
  } catch (const AttributeError& e) {
    EXPECT_EQ(e.text(), "'Holder' object has no attribute 'mtu'");
  }
}

TEST(ManagedAttribute, ReadOnlyRefusesWritesButShowsTheStoredValue) {
  Value obj = holder(managedattribute::make(
      Opts("device_name").set_read_only(true).set_doc("The device name (read-only key)")));
  // Fills the slot behind the accessor's back, as setattr is refused for a read-only attribute.
  obj.obj()->own_attrs()->set(Value("_device_name"), Value("R1"));
  EXPECT_THROW(setattr(obj, "device_name", Value("R2")), AttributeError);
  EXPECT_THROW(delattr(obj, "device_name"), AttributeError);
  EXPECT_EQ(getattr(obj, "device_name").as_str(), "R1");
  Value attr = getattr(Value(type_of(obj)->self()), "device_name");
  EXPECT_EQ(getattr(attr, "doc").as_str(), "The device name (read-only key)");
  EXPECT_TRUE(getattr(attr, "read_only").as_bool());
}

TEST(ManagedAttribute, TransformsRunInOrderBeforeTheTypeRule) {
  auto twice = Function::make("twice", {{"v"}},
                              [](Args& a) { return a[0].is_int() ? Value(a[0].as_int() * 2) : a[0]; });
  auto parse = Function::make("parse", {{"v"}},
                              [](Args& a) { return a[0].is_str() ? Value(std::stoi(a[0].as_str())) : a[0]; });
  // The text "21" becomes 21 and then 42. With the type rule first, the text would be refused;
  // with the transforms swapped, twice would pass it on unchanged and the result would be 21.
  auto attr = managedattribute::make(
      Opts("n").add_transform(Value(parse)).add_transform(Value(twice)).set_types({int_class()}));
  Value obj = holder(attr);
  setattr(obj, "n", Value("21"));
  EXPECT_EQ(getattr(obj, "n").as_int(), 42);
  try {
    // Neither transform touches a float, so 1.5 reaches the type rule as it is.
    setattr(obj, "n", Value(1.5));
    FAIL();
  } catch (const TypeError& e) {
    EXPECT_EQ(e.text(), "Holder.n must be int, not float");
  }
  // A refused write leaves the earlier value in place.
  EXPECT_EQ(getattr(obj, "n").as_int(), 42);
}

TEST(ManagedAttribute, NullPassesTheTypeRuleOnlyWhenListed) {
  struct Case {
    std::vector<Class*> types;
    bool accepted;
  } cases[] = {{{int_class()}, false}, {{int_class(), none_class()}, true}, {{}, true}};
  // An empty type list means no rule at all, so None passes there just as it does when its class
  // is listed.
  for (const auto& c : cases) {
    Value obj = holder(managedattribute::make(Opts("n").set_types(c.types)));
    if (c.accepted) {
      setattr(obj, "n", Value());
      EXPECT_TRUE(getattr(obj, "n").is_none());
    } else {
      EXPECT_THROW(setattr(obj, "n", Value()), TypeError);
    }
  }
}

TEST(ManagedAttribute, InitialiserRunsOnceOnTheFirstRead) {
  int calls = 0;
  // A second run would give 20, so the value as well as the counter shows a repeated call.
  auto init = Function::make("init", {{"obj"}}, [&](Args&) { return Value(++calls * 10); });
  Value obj = holder(managedattribute::make(Opts("n").set_init(Value(init))));
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(getattr(obj, "n").as_int(), 10);
  EXPECT_EQ(getattr(obj, "n").as_int(), 10);
  EXPECT_EQ(calls, 1);
  // The result is stored like a written value, which is why the second read finds it and does not
  // call again.
  EXPECT_EQ(own(obj, "_n").as_int(), 10);
}

TEST(ManagedAttribute, InheritKeepsTheRulesAndTakesTheCurrentValueAsDefault) {
  auto attr = managedattribute::make(Opts("n").set_default(Value(1)).set_types({int_class()}));
  Value parent = holder(attr);
  setattr(parent, "n", Value(5));
  // Takes the parent's present 5 rather than the declared default 1.
  auto inherited = attr->_inherit(parent);
  ASSERT_TRUE(inherited);
  EXPECT_EQ(inherited->name(), "n");
  EXPECT_EQ(inherited->default_value()->as_int(), 5);

  // Child does not declare the attribute, so the inherited accessor is called by hand with the
  // object and its class.
  Value child = call(Value(Class::make("Child", {})->self()));
  EXPECT_EQ(inherited->accessor_get(child, type_of(child)).as_int(), 5);
  EXPECT_THROW(inherited->accessor_set(child, Value("x")), TypeError);
  inherited->accessor_set(child, Value(7));
  EXPECT_EQ(own(child, "_n").as_int(), 7);
  // The child's 7 went into its own table, so the parent is untouched.
  EXPECT_EQ(getattr(parent, "n").as_int(), 5);

  // Through the accessor's own member, as the attribute model reads it.
  Value via_member = call_method(Value(attr), "_inherit", {parent});
  EXPECT_EQ(via_member.as<managedattribute>()->default_value()->as_int(), 5);
}

TEST(ManagedAttribute, InheritGivesNullWhenThereIsNothingToInherit) {
  auto attr = managedattribute::make(Opts("n"));
  Value obj = holder(attr);
  // With no default, no initialiser and no stored value there is nothing to pass on: the direct
  // call gives an empty reference, the member call None.
  EXPECT_FALSE(attr->_inherit(obj));
  EXPECT_TRUE(call_method(Value(attr), "_inherit", {obj}).is_none());
}

TEST(ManagedAttribute, InheritDropsTheInitialiser) {
  int calls = 0;
  auto init = Function::make("init", {{"obj"}}, [&](Args&) { return Value(++calls); });
  auto attr = managedattribute::make(Opts("n").set_init(Value(init)));
  Value parent = holder(attr);
  auto inherited = attr->_inherit(parent);
  ASSERT_TRUE(inherited);
  Value child = call(Value(Class::make("Child", {})->self()));
  // Inheriting reads the parent, which runs the initialiser once and makes 1 the default. Had the
  // initialiser been carried over, the child would run it again, get 2 and store it under _n.
  EXPECT_EQ(inherited->accessor_get(child, type_of(child)).as_int(), 1);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(own(child, "_n").as_str(), "<none>");
}

}  // namespace
