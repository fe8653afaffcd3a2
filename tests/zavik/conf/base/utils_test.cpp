/*
 * Checks how requirements are matched and printed, how a query dictionary copies its source, and
 * how the cache and loopback error classes are built. Classes are mostly reached the way run-time
 * code reaches them, through module_attr and call, and where the C++ class object is at hand the
 * two are compared to show that both routes end at one class. The objects to match are made by
 * object_with from bare attributes, so a result depends on attribute names and values alone.
 */
#include "zavik/conf/base/utils.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dyn/copy.hpp"
#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "zavik/conf/base/base.hpp"
#include "zavik/conf/base/exceptions.hpp"
#include "zavik/modules.hpp"

using namespace dyn;
using namespace zavik::conf::base;

namespace {

// Registers the modules on every call, so a test using it needs no fixture and can run alone or in
// any order. Registration therefore has to tolerate being repeated within one process.
Value module_attr(const char* module, const char* name) {
  zavik::register_modules();
  return getattr(Value(import_module(module)), name);
}

Value object_with(Kwargs attrs) {
  Value obj = call(Value(ConfigurableBase::class_object()->self()), {}, std::move(attrs));
  return obj;
}

TEST(Requirement, TextForm) {
  struct Case {
    Value r;
    const char* text;
  };
  // Nested requirements print before the keyword filters, and filters keep the order they were
  // given in. Values print in their repr form, so 'R1' is quoted and 1500 is not.
  std::vector<Case> cases = {
      {R::make({}), "R()"},
      {R::make({}, {{"name", Value("R1")}}), "R(name='R1')"},
      {R::make({}, {{"name", Value("R1")}, {"mtu", Value(1500)}}), "R(name='R1', mtu=1500)"},
      {R::make({R::make({}, {{"os", Value("frr")}})}, {{"device__name", Value("R1")}}),
       "R(R(os='frr'), device__name='R1')"},
      {R::make({R::make({}), R::make({})}), "R(R(), R())"},
  };
  for (const auto& c : cases) EXPECT_EQ(repr(c.r), c.text);
}

TEST(Requirement, MetByObjectsThatPassEveryFilterAndNestedRequirement) {
  Value device = object_with({{"name", Value("R1")}});
  Value obj = object_with({{"name", Value("Gi0/1")}, {"device", device}, {"mtu", Value(1500)}});
  // A callable filter is called with the attribute's value instead of being compared with it: 1500
  // > 1000 meets it.
  Value big = Value(Function::make("big", {{"v"}}, [](Args& a) { return Value(a[0].as_int() > 1000); }));
  struct Case {
    Value r;
    bool met;
  };
  // Double underscores walk through attributes: device__name reads obj.device, then its name, and
  // gets "R1". With device__name__x the walk goes on to the string "R1", which has no x, so the
  // answer is false and not an error. A missing attribute fails even against None, so absent and
  // None stay distinct. Nested requirements and filters must all hold: the last case matches on
  // name but fails because 1500 is not 1.
  std::vector<Case> cases = {
      {R::make({}), true},
      {R::make({}, {{"mtu", Value(1500)}}), true},
      {R::make({}, {{"mtu", Value(9000)}}), false},
      {R::make({}, {{"mtu", big}}), true},
      {R::make({}, {{"device__name", Value("R1")}}), true},
      {R::make({}, {{"device__name__x", Value("R1")}}), false},
      {R::make({}, {{"missing", Value()}}), false},
      {R::make({R::make({}, {{"mtu", big}})}, {{"name", Value("Gi0/1")}}), true},
      {R::make({R::make({}, {{"mtu", Value(1)}})}, {{"name", Value("Gi0/1")}}), false},
  };
  for (const auto& c : cases) {
    // Each case is asked twice, by the C++ method and by run-time lookup of met_by, so the two
    // entry points cannot drift apart.
    EXPECT_EQ(c.r.as<R>()->met_by(obj), c.met) << repr(c.r);
    EXPECT_EQ(call_method(c.r, "met_by", {obj}).as_bool(), c.met) << repr(c.r);
  }
}

TEST(Requirement, BuiltThroughTheModule) {
  Value r_class = module_attr("zavik.conf.base.utils", "R");
  EXPECT_TRUE(r_class.is(Value(R::class_object()->self())));
  Value inner = call(r_class, {}, Kwargs{{"os", Value("frr")}});
  Value r = call(r_class, {inner}, Kwargs{{"name", Value("R1")}});
  EXPECT_EQ(repr(r), "R(R(os='frr'), name='R1')");
  EXPECT_TRUE(r.as<R>()->met_by(object_with({{"name", Value("R1")}, {"os", Value("frr")}})));
  EXPECT_FALSE(r.as<R>()->met_by(object_with({{"name", Value("R1")}, {"os", Value("talo")}})));
  // A requirement of another kind is asked through its own `met_by`.
  Class* always = Class::make(
      "Always", {}, "__main__",
      {{"met_by", Value(Function::make("met_by", {{"self"}, {"obj"}}, [](Args&) { return Value(1); }))}});
  // This met_by returns the integer 1, so meets has to go by the truth of the result rather than
  // require a bool.
  EXPECT_TRUE(meets(call(Value(always->self())), Value(5)));
}

TEST(QueryDict, HoldsTheTopLevelEntriesOfItsDictionary) {
  Value nested = dict({{Value("x"), Value(1)}});
  Value source = dict({{Value("a"), nested}, {Value("b"), Value(2)}});
  Value q = call(module_attr("zavik.conf.base.utils", "QDict"), {source});
  ASSERT_TRUE(q.as<QDict>());
  EXPECT_EQ(type_of(q)->name(), "QDict");
  EXPECT_TRUE(isinstance(q, Dict::class_object()));
  EXPECT_EQ(repr(q), "{'a': {'x': 1}, 'b': 2}");
  // Equality has to be checked before the insertion below, which makes the two dictionaries
  // differ.
  EXPECT_TRUE(q == source);
  setitem(q, Value("c"), Value(3));
  EXPECT_FALSE(contains(source, Value("c")));
  // The copy is shallow: new keys stay out of the source, yet the nested dictionary is the same
  // object in both, so a change inside it would show in each.
  EXPECT_TRUE(getitem(q, Value("a")).is(nested));
  EXPECT_TRUE(type_of(copy(q)) == QDict::class_object());

  Value from_pairs = call(Value(QDict::class_object()->self()), {list({tuple({Value("k"), Value("v")})})});
  EXPECT_EQ(repr(from_pairs), "{'k': 'v'}");
  // Each item of a sequence source must be a key and value pair; a tuple of one element raises
  // ValueError. Leaving out the source altogether is a TypeError.
  EXPECT_THROW(call(Value(QDict::class_object()->self()), {list({tuple({Value("k")})})}), ValueError);
  EXPECT_THROW(call(Value(QDict::class_object()->self())), TypeError);
}

TEST(AddressCaches, BuiltEmptyWithoutArguments) {
  for (const char* name : {"IPv4InterfaceCache", "IPv6InterfaceCache", "MACCache"}) {
    Value cls = module_attr("zavik.conf.base.utils", name);
    Value cache = call(cls);
    EXPECT_EQ(type_of(cache)->name(), name);
    EXPECT_EQ(type_of(cache)->module(), "zavik.conf.base.utils");
    EXPECT_EQ(len(cache), 0u);
    EXPECT_EQ(repr(cache), "{}");
    // The constructor takes no positional argument, so a cache cannot be filled while it is built.
    EXPECT_THROW(call(cls, {Value(1)}), TypeError) << name;
  }
}

TEST(LoopbackErrors, FixedTextsWhenRaisedWithoutArguments) {
  struct Case {
    const char* name;
    Class* cls;
    const char* text;
  };
  std::vector<Case> cases = {
      {"SingleLoopbackConnectionError", SingleLoopbackConnectionError::class_object(),
       "A loopback link holds a single interface"},
      {"LoopbackConnectionTypeError", LoopbackConnectionTypeError::class_object(),
       "A loopback link accepts loopback interfaces only"},
  };
  for (const auto& c : cases) {
    Value cls = module_attr("zavik.conf.base.exceptions", c.name);
    EXPECT_TRUE(cls.is(Value(c.cls->self())));
    EXPECT_TRUE(c.cls->is_subclass_of(Exception::class_object()));
    Value error = call(cls);
    auto* e = error.as<BaseException>();
    // The cast gives null for anything that is not an exception, so the test stops here before e
    // is dereferenced.
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind_and_text(), std::string(c.name) + ": " + c.text);
    EXPECT_EQ(find_error_class(std::string("zavik.conf.base.exceptions.") + c.name), c.cls);
    try {
      // The error was built as a run-time value; raise() turns it into a C++ throw. Caught through
      // the base Exception, it still reports its own class and text.
      e->raise();
    } catch (const Exception& caught) {
      EXPECT_EQ(caught.cls(), c.cls);
      EXPECT_EQ(caught.text(), c.text);
    }
  }
  // A text passed in replaces the fixed one.
  EXPECT_EQ(SingleLoopbackConnectionError("two given").text(), "two given");
  EXPECT_THROW(throw LoopbackConnectionTypeError(), LoopbackConnectionTypeError);
}

}  // namespace
