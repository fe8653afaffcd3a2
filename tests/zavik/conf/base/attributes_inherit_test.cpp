/*
 * Checks how an attribute-inheriting child resolves names against a parent object, and how its
 * writes, deletes, listing, repr and copies treat that parent. The usual pattern builds a parent
 * from a small run-time class, wraps it with child_of and drives the child through the generic
 * getattr, setattr, delattr and dir calls. isinherited is asked beside the reads, because a right
 * value alone does not tell whether it came from the parent or from the child itself. The closing
 * test registers the module, imports it and looks its names up through it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "attributes_testing.hpp"
#include "dyn/containers.hpp"
#include "dyn/copy.hpp"
#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "dyn/numtext.hpp"
#include "dyn/text.hpp"
#include "zavik/conf/base/attributes.hpp"
#include "zavik/conf/base/base.hpp"
#include "zavik/decorator.hpp"
#include "zavik/modules.hpp"

using namespace dyn;
using zavik::managedattribute;
using zavik::conf::base::AttributesInheriter;
using zavik::conf::base::class_chain_lookup;

namespace {

using attributes_testing::error_text;
using attributes_testing::without_addresses;

Value new_object(Class* cls) {
  return call(Value(cls->self()), {});
}

// Built on the first call and reused, so the plain objects share one class. greet sits in the
// class and not in the instance; the tests on operations depend on that difference.
Class* plain_class() {
  static Class* c =
      Class::make("Plain", {}, "tests",
                  {{"greet", Value(Function::make("greet", {{"self"}}, [](Args&) { return Value("hi"); }))}});
  return c;
}

// The attributes are set after construction, so they belong to the instance. With no list given,
// the object has nothing beyond its class members.
Value plain(std::initializer_list<std::pair<const char*, Value>> attrs = {}) {
  Value o = new_object(plain_class());
  for (auto& [k, v] : attrs) setattr(o, k, v);
  return o;
}

// The child refers to its parent weakly, so a caller that wants inherited values must keep the
// parent in a variable of its own while it uses the child.
Value child_of(const Value& parent) {
  return Value(AttributesInheriter::make(parent));
}

bool isinherited(const Value& obj, const char* name) {
  return truthy(call_method(obj, "isinherited", {Value(name)}));
}

// Exactly one occurrence is required: a name held by both child and parent that is listed twice
// fails just as a missing one does.
bool listed(const std::vector<std::string>& names, const std::string& name) {
  return std::count(names.begin(), names.end(), name) == 1;
}

// A managed attribute `mtu` that takes integers, texts of digits becoming integers.
Value mtu_attribute() {
  // Values that are not text pass through unchanged, so 1.5 gets as far as the type rule and is
  // refused there, while "9000" becomes 9000.
  auto to_int = Function::make(
      "to_int", {{"value"}}, [](Args& a) { return a[0].is_str() ? Value(parse_int(a[0].as_str())) : a[0]; });
  // The allowed type is read off a sample integer. The transform has to come before this check, or
  // the text "9000" would be refused.
  return Value(managedattribute::make(
      managedattribute::Options("mtu").add_transform(Value(to_int)).set_types({type_of(Value(1))})));
}

Class* router_class() {
  static Class* c = Class::make("Router", {}, "tests", {{"mtu", mtu_attribute()}});
  return c;
}

TEST(ClassChainLookup, ReadsMemberTablesAlongTheResolutionOrder) {
  // The getter throws, so a lookup that evaluated the property instead of returning it would fail
  // the test.
  auto prop = Property::make([](const Value&) -> Value { throw RuntimeError("the getter must not run"); });
  Class* base = Class::make("LookupBase", {}, "tests", {{"a", Value(1)}, {"p", Value(prop)}, {"n", Value()}});
  Class* derived = Class::make("LookupDerived", {base}, "tests", {{"a", Value(2)}});
  struct Case {
    Value cls;
    const char* name;
    Value expected;
  } cases[] = {
      {Value(derived->self()), "a", Value(2)},  // the first class holding it wins
      {Value(base->self()), "a", Value(1)},
      {Value(derived->self()), "p", Value(prop)},  // no get operation is called
      {Value(derived->self()), "n", Value()},      // a null member looks missing
      {Value(derived->self()), "zz", Value()},
      {Value(5), "a", Value()},     // not a class
      {plain(), "greet", Value()},  // an instance is no class either
  };
  // Compared by identity: for "p" the property object itself must come back, not an equal or
  // computed value.
  for (const auto& c : cases) EXPECT_TRUE(class_chain_lookup(c.cls, c.name).is(c.expected)) << c.name;
}

TEST(AttributesInheriter, PlainParentValues) {
  Value parent = plain({{"a", Value(1)}});
  Value b = child_of(parent);
  EXPECT_EQ(getattr(b, "a"), Value(1));
  EXPECT_TRUE(isinherited(b, "a"));

  // The parent changes after the child has already read the name. Seeing 2 proves that the first
  // read stored no copy in the child.
  setattr(parent, "a", Value(2));
  EXPECT_EQ(getattr(b, "a"), Value(2));

  setattr(b, "a", Value(3));
  EXPECT_EQ(getattr(parent, "a"), Value(2));
  EXPECT_EQ(getattr(b, "a"), Value(3));
  EXPECT_FALSE(isinherited(b, "a"));
  // Looks straight into the child's own table, which shows that the write landed there and is not
  // merely reported by the read path.
  EXPECT_EQ(b.obj()->own_attrs()->get(Value("a")), Value(3));

  // Removing the local value uncovers the parent's again, here 2 and not the 1 that was seen
  // first.
  delattr(b, "a");
  EXPECT_EQ(getattr(b, "a"), Value(2));
  EXPECT_TRUE(isinherited(b, "a"));

  // Deleting what the child only inherits: the bare name, and the parent keeps its value.
  EXPECT_EQ(error_text([&] { delattr(b, "a"); }), "AttributeError: a");
  EXPECT_EQ(getattr(parent, "a"), Value(2));
}

TEST(AttributesInheriter, NamesThatAreNeverInherited) {
  Value grandparent = plain();
  // The parent has an attribute called "parent" too. If that name were inherited, the child's read
  // could give the grandparent; the identity check below rules that out.
  Value parent = plain({{"_x", Value(1)}, {"parent", grandparent}});
  Value b = child_of(parent);
  EXPECT_EQ(error_text([&] { getattr(b, "_x"); }),
            "AttributeError: 'AttributesInheriter' object has no attribute '_x'");
  EXPECT_FALSE(isinherited(b, "_x"));
  EXPECT_TRUE(getattr(b, "parent").is(parent));
  EXPECT_FALSE(isinherited(b, "parent"));
}

TEST(AttributesInheriter, OperationsOfTheParentAreNeverInherited) {
  // Held by the instance, not by its class, so it counts as data. It must come back as the same
  // object, not wrapped or bound to the child.
  auto callable = Function::make("helper", {}, [](Args&) { return Value(7); });
  Value parent = plain({{"helper", Value(callable)}});
  Value b = child_of(parent);
  // greet comes from the parent's class, and the error reads as if the parent had no such name at
  // all.
  EXPECT_EQ(error_text([&] { getattr(b, "greet"); }),
            "AttributeError: 'AttributesInheriter' object has no attribute 'greet'");
  EXPECT_FALSE(isinherited(b, "greet"));
  // A callable the parent holds as a value is a value like any other.
  EXPECT_TRUE(getattr(b, "helper").is(Value(callable)));
  EXPECT_TRUE(isinherited(b, "helper"));
}

TEST(AttributesInheriter, ManagedAttributeOfTheParentWithItsRules) {
  // The child's class declares no mtu. The attribute's rules have to be found on the class of the
  // parent, while the value is kept per object.
  Value parent = new_object(router_class());
  setattr(parent, "mtu", Value(1500));
  Value b = child_of(parent);
  EXPECT_EQ(getattr(b, "mtu"), Value(1500));
  EXPECT_TRUE(isinherited(b, "mtu"));

  setattr(b, "mtu", Value("9000"));  // transformed by the parent's rule
  // The converted number is stored under "_mtu", the name the managed attribute itself uses. A
  // plain "mtu" entry would mean its rules had been bypassed.
  EXPECT_EQ(b.obj()->own_attrs()->get(Value("_mtu")), Value(9000));
  EXPECT_FALSE(b.obj()->own_attrs()->find(Value("mtu")));
  EXPECT_EQ(getattr(b, "mtu"), Value(9000));
  EXPECT_EQ(getattr(parent, "mtu"), Value(1500));
  EXPECT_FALSE(isinherited(b, "mtu"));

  EXPECT_THROW(setattr(b, "mtu", Value(1.5)), TypeError);  // refused by the type rule
  // A refused write must leave the earlier value in place.
  EXPECT_EQ(getattr(b, "mtu"), Value(9000));

  // Deleting by the public name clears the child's stored value, so the read falls back to the
  // parent's 1500.
  delattr(b, "mtu");
  EXPECT_EQ(getattr(b, "mtu"), Value(1500));
  EXPECT_TRUE(isinherited(b, "mtu"));

  // A managed name the parent holds no value for, and that has no default, is not there at all.
  Value bare = child_of(new_object(router_class()));
  EXPECT_THROW(getattr(bare, "mtu"), AttributeError);
  EXPECT_FALSE(isinherited(bare, "mtu"));
}

TEST(AttributesInheriter, ManagedAttributeTwoLevelsUp) {
  Value top = new_object(router_class());
  setattr(top, "mtu", Value(1500));
  // The class of the middle object has no mtu either, so both the value and the rules must be
  // found through two parents. The refusal of 2.5 on the lowest object proves it for the rules.
  Value middle = child_of(top);
  Value b = child_of(middle);
  EXPECT_EQ(getattr(b, "mtu"), Value(1500));
  EXPECT_TRUE(isinherited(b, "mtu"));
  EXPECT_THROW(setattr(b, "mtu", Value(2.5)), TypeError);

  // The nearest holder wins: once the middle object has 4000, the lowest one no longer sees the
  // 1500 at the top.
  setattr(middle, "mtu", Value("4000"));
  EXPECT_EQ(getattr(b, "mtu"), Value(4000));
  // Inherited, although the parent holds it locally.
  EXPECT_TRUE(isinherited(b, "mtu"));
  EXPECT_FALSE(isinherited(middle, "mtu"));
  EXPECT_EQ(getattr(top, "mtu"), Value(1500));

  setattr(b, "mtu", Value("100"));
  EXPECT_EQ(b.obj()->own_attrs()->get(Value("_mtu")), Value(100));
  EXPECT_EQ(getattr(middle, "mtu"), Value(4000));
}

TEST(AttributesInheriter, ReadOnlyManagedAttributeRefusesWritesOnTheChild) {
  Class* cls =
      Class::make("Keyed", {}, "tests",
                  {{"key", Value(managedattribute::make(managedattribute::Options("key").set_read_only()))}});
  Value parent = new_object(cls);
  // The value is placed directly in the own table, because an ordinary write to a read-only
  // attribute is refused.
  parent.obj()->own_attrs()->set(Value("_key"), Value("k1"));
  Value b = child_of(parent);
  EXPECT_EQ(getattr(b, "key"), Value("k1"));
  EXPECT_THROW(setattr(b, "key", Value("k2")), AttributeError);
  // The refusal must come before anything is stored, or the child would hide the parent's "k1"
  // with its own value.
  EXPECT_FALSE(b.obj()->own_attrs()->find(Value("_key")));
}

TEST(AttributesInheriter, MembersOfTheOwnClassChainBlockInheritance) {
  // The class defines color, greet and size, and the parent built below also holds color and size.
  // The class members must win, giving 42 for size and not 1, and isinherited must answer false
  // for them.
  auto size = Property::make([](const Value&) { return Value(42); });
  auto greet = Function::make("greet", {{"self"}}, [](Args&) { return Value("own"); });
  Class* cls = Class::make(
      "Blocking", {AttributesInheriter::class_object()}, "tests",
      {{"color", Value("blue")}, {"greet", Value(greet)}, {"size", Value(size)}, {"gone", Value()}});
  Value parent = plain({{"color", Value("red")}, {"size", Value(1)}, {"gone", Value("from parent")}});
  Value b = call(Value(cls->self()), {parent});
  EXPECT_EQ(getattr(b, "color"), Value("blue"));
  EXPECT_EQ(call_method(b, "greet"), Value("own"));
  EXPECT_EQ(getattr(b, "size"), Value(42));
  for (const char* name : {"color", "greet", "size"}) EXPECT_FALSE(isinherited(b, name)) << name;

  // A member whose value is null counts as absent.
  EXPECT_EQ(getattr(b, "gone"), Value("from parent"));
  EXPECT_TRUE(isinherited(b, "gone"));
  Value orphan = call(Value(cls->self()), {plain()});
  EXPECT_EQ(error_text([&] { getattr(orphan, "gone"); }),
            "AttributeError: 'Blocking' object has no attribute 'gone'");

  // Writing a name the class holds as a plain value shadows it for this object only.
  setattr(b, "color", Value("green"));
  EXPECT_EQ(getattr(b, "color"), Value("green"));
  EXPECT_EQ(getattr(Value(cls->self()), "color"), Value("blue"));
  // A property without a setter refuses.
  EXPECT_THROW(setattr(b, "size", Value(1)), AttributeError);
}

TEST(AttributesInheriter, WithoutParent) {
  // Sixty characters, ten more than the error text shows: the class name is cut to 50 there.
  std::string long_name(60, 'L');
  Class* cls = Class::make(long_name, {AttributesInheriter::class_object()}, "tests");
  // Null is accepted as an explicit parent, whereas leaving the argument out is an error, as the
  // constructor test shows.
  Value b = call(Value(cls->self()), {Value()});
  EXPECT_TRUE(getattr(b, "parent").is_none());
  EXPECT_EQ(error_text([&] { getattr(b, "a"); }),
            "AttributeError: '" + std::string(50, 'L') + "' object has no attribute 'a'");
  EXPECT_FALSE(isinherited(b, "a"));
  setattr(b, "own", Value(1));
  std::vector<std::string> names = dir(b);
  EXPECT_TRUE(listed(names, "own"));
  EXPECT_TRUE(listed(names, "parent"));
  EXPECT_FALSE(listed(names, "greet"));
  EXPECT_TRUE(repr(b).ends_with(" w/ parent None>")) << repr(b);
}

TEST(AttributesInheriter, ConstructorRunsTheNextBaseWithTheParentInPlace) {
  // The second parameter collects the remaining keywords into a dictionary, so a[1] holds what was
  // passed on to this constructor.
  auto base_init =
      Function::make("__init__", {{"self"}, {"kwargs", std::nullopt, Param::Kind::VarKeyword}}, [](Args& a) {
        setattr(a[0], "seen_parent", getattr(a[0], "parent"));
        setattr(a[0], "seen_kwargs", a[1]);
        return Value();
      });
  Class* base = Class::make("Recording", {}, "tests", {{"__init__", Value(base_init)}});
  // The base listed second comes next in the resolution order, so its __init__ is the one the
  // inheriter's constructor runs. It reads parent, which must therefore be set before that call.
  Class* cls = Class::make("Combined", {AttributesInheriter::class_object(), base}, "tests");
  Value parent = plain();
  // The parent keyword is consumed on the way; just {'x': 1} reaches the next constructor.
  Value b = call(Value(cls->self()), {}, Kwargs{{"parent", parent}, {"x", Value(1)}});
  EXPECT_TRUE(getattr(b, "seen_parent").is(parent));
  EXPECT_EQ(repr(getattr(b, "seen_kwargs")), "{'x': 1}");

  // Nothing after AttributesInheriter takes keywords.
  EXPECT_EQ(error_text([&] {
              call(Value(AttributesInheriter::class_object()->self()), {parent}, Kwargs{{"x", Value(1)}});
            }),
            "TypeError: object.__init__() takes exactly one argument (the instance to initialize)");
  EXPECT_THROW(call(Value(AttributesInheriter::class_object()->self()), {}),
               TypeError);  // parent is required
}

TEST(AttributesInheriter, ListingAddsThePublicNamesOfTheParent) {
  // Three levels, so that names also have to travel through the middle object: greet stems from
  // the grandparent's class. Listing is wider than reading here, as operations of a parent are not
  // inherited on read.
  Value grandparent = plain();
  Value parent = child_of(grandparent);
  setattr(parent, "visible", Value(1));
  setattr(parent, "_hidden", Value(2));
  Value b = child_of(parent);
  setattr(b, "mine", Value(3));
  std::vector<std::string> names = dir(b);
  for (const char* name : {"mine", "visible", "parent", "isinherited", "greet"})
    EXPECT_TRUE(listed(names, name)) << name;
  // Names with a leading underscore are left out when they come from the parent, although the
  // object's own are listed.
  EXPECT_FALSE(listed(names, "_hidden"));
  EXPECT_TRUE(listed(names, "__getattribute_inherit__"));  // the object's own class members
}

TEST(AttributesInheriter, TextRepresentationShowsTheParent) {
  Value parent = plain();
  Value b = child_of(parent);
  std::string text = repr(b);
  std::string expected_end = " w/ parent " + repr(parent) + ">";
  EXPECT_TRUE(text.starts_with("<AttributesInheriter object at 0x")) << text;
  EXPECT_TRUE(text.ends_with(expected_end)) << text;
  // Cuts off the fixed start and then the fixed end, leaving the bare address, which must be
  // lower-case hexadecimal without padding zeros.
  std::string address = text.substr(std::string("<AttributesInheriter object at 0x").size());
  address = address.substr(0, address.size() - expected_end.size());
  EXPECT_EQ(address.find_first_not_of("0123456789abcdef"), std::string::npos) << address;
  EXPECT_NE(address[0], '0');
}

TEST(AttributesInheriter, ErrorsOtherThanAttributeErrorsFromTheParentPropagate) {
  // An AttributeError means the name is absent, but a ValueError from a getter is a real failure.
  // isinherited must raise it as well and not answer false.
  auto failing = Property::make([](const Value&) -> Value { throw ValueError("broken"); });
  Class* cls = Class::make("Failing", {}, "tests", {{"broken", Value(failing)}});
  Value parent = new_object(cls);
  Value b = child_of(parent);
  EXPECT_EQ(error_text([&] { getattr(b, "broken"); }), "ValueError: broken");
  EXPECT_THROW(isinherited(b, "broken"), ValueError);
}

TEST(AttributesInheriter, ReadsGoThroughTheOverridableMembers) {
  // A run-time class replacing the read hook changes every read of an inheritable name, and
  // isinherited with it.
  auto hook = Function::make("__getattribute_inherit__", {{"self"}, {"name"}, {"test_inherit"}}, [](Args& a) {
    // Other names go to the base implementation, fetched from the class and so called with the
    // instance as explicit first argument. Without this, "other" would not read 1 from the parent.
    if (a[1] != Value("anything"))
      return call(getattr(Value(AttributesInheriter::class_object()->self()), "__getattribute_inherit__"), a);
    return truthy(a[2]) ? Value(true) : Value("hooked " + a[1].as_str());
  });
  Class* cls = Class::make("Hooked", {AttributesInheriter::class_object()}, "tests",
                           {{"__getattribute_inherit__", Value(hook)}});
  Value parent = plain({{"other", Value(1)}});
  Value b = call(Value(cls->self()), {parent});
  EXPECT_EQ(getattr(b, "anything"), Value("hooked anything"));
  EXPECT_EQ(getattr(b, "other"), Value(1));
  EXPECT_TRUE(isinherited(b, "anything"));
  EXPECT_THROW(getattr(b, "_private"), AttributeError);  // "_" names keep the ordinary read
}

TEST(AttributesInheriter, ParentIsNotOwned) {
  // Declared outside the block so that the child outlives the variable holding its parent.
  Value b;
  {
    Value parent = plain({{"a", Value(1)}});
    b = child_of(parent);
    EXPECT_EQ(getattr(b, "a"), Value(1));
  }
  // Once the last owner is gone the parent reads as null, and names that were inherited a moment
  // ago are missing.
  EXPECT_TRUE(getattr(b, "parent").is_none());
  EXPECT_THROW(getattr(b, "a"), AttributeError);
}

TEST(AttributesInheriter, ParentCanBeReplacedAndRemoved) {
  Value first = plain({{"a", Value(1)}});
  Value second = plain({{"a", Value(2)}});
  Value b = child_of(first);
  // Replacing the parent takes effect on the next read. Deleting it leaves null and raises no
  // error when parent is read afterwards.
  setattr(b, "parent", second);
  EXPECT_EQ(getattr(b, "a"), Value(2));
  delattr(b, "parent");
  EXPECT_TRUE(getattr(b, "parent").is_none());
  EXPECT_THROW(getattr(b, "a"), AttributeError);
}

TEST(AttributesInheriter, CopiesKeepTheParent) {
  Value parent = plain({{"a", Value(1)}});
  Value b = child_of(parent);
  setattr(b, "own", Value(2));
  Value shallow = copy(b);
  EXPECT_TRUE(getattr(shallow, "parent").is(parent));
  EXPECT_EQ(getattr(shallow, "own"), Value(2));

  // Copied together, the copy of the child points at the copy of the parent.
  setattr(parent, "child", b);
  // The parent now holds the child strongly and the child points back weakly. The deep copy must
  // rebuild that pair among the copies, not leave the new child attached to the old parent.
  Value parent_copy = deepcopy(parent);
  Value child_copy = getattr(parent_copy, "child");
  EXPECT_FALSE(child_copy.is(b));
  EXPECT_TRUE(getattr(child_copy, "parent").is(parent_copy));
  delattr(parent_copy, "child");  // the copy's parent is held weakly: no cycle, nothing to break
  delattr(parent, "child");
}

TEST(AttributesModule, ModuleBindsItsNames) {
  // Registration has to precede the import, which finds the module by its name.
  zavik::register_modules();
  register_module({"zavik.conf.base.attributes", false, zavik::conf::base::init_attributes_module});
  Value m(import_module("zavik.conf.base.attributes"));
  for (const char* name :
       {"AttributesInheriter", "SubAttributes", "KeyedSubAttributes", "DeviceSubAttributes",
        "InterfaceSubAttributes", "SanitizedDict", "SubAttributesDict", "AttributesHelper",
        "UnsupportedAttributeWarning", "managedattribute", "Base", "ConfigurableBase", "_marker",
        "class_chain_lookup", "log"})
    EXPECT_TRUE(hasattr(m, name)) << name;
  // A marker is useful only if it is the very same object everywhere, hence identity and not
  // equality.
  EXPECT_TRUE(getattr(m, "_marker").is(zavik::conf::base::_marker()));
  // The 35 characters cover "<Logger ", the logger's name and the space after it; the rest of the
  // text is not checked.
  EXPECT_EQ(repr(getattr(m, "log")).substr(0, 35), "<Logger zavik.conf.base.attributes ");
  Value lookup = getattr(m, "class_chain_lookup");
  // The lookup must return the managed attribute itself, as reading it through an instance would
  // give a value instead.
  EXPECT_EQ(call(lookup, {Value(router_class()->self()), Value("mtu")}).as<managedattribute>()->name(),
            "mtu");
  EXPECT_TRUE(
      getattr(m, "UnsupportedAttributeWarning").as<Class>()->is_subclass_of(UserWarning::class_object()));
  EXPECT_TRUE(getattr(getattr(m, "UnsupportedAttributeWarning"), "__doc__")
                  .as_str()
                  .starts_with("Warning class for Unsupported Attributes"));
}

}  // namespace
