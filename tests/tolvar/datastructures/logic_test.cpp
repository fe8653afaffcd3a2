/*
 * Checks And, Or and Not, tests made of conditions that can be called with a value and nested in
 * one another. A callable condition holds when its result is true, and another condition holds
 * when it equals the value. The table sends each case through the C++ method and through the
 * dynamic call. The later tests cover where evaluation stops, the text forms, equality and
 * hashing, and classes made at run time.
 */
#include "tolvar/datastructures/logic.hpp"

#include <gtest/gtest.h>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/text.hpp"

using namespace dyn;
using tolvar::datastructures::And;
using tolvar::datastructures::LogicTest;
using tolvar::datastructures::Not;
using tolvar::datastructures::Or;

namespace {

// A one-argument function of the language.
Value fn(std::string name, std::function<Value(const Value&)> body) {
  // The inner lambda keeps its own copy of body, since the function object lives on after this
  // helper has returned.
  return Value(Function::make(std::move(name), {{"value"}}, [body](Args& a) { return body(a[0]); }));
}

Value starts_with_eth() {
  return fn("starts_with_eth",
            [](const Value& v) { return Value(v.is_str() && v.as_str().starts_with("eth")); });
}

// Without conditions And and Not hold for the value tried and Or does not. With several conditions
// Not holds only when none of them does, so Not('a', 'b') is false for 'b'.
TEST(LogicTest, ConditionsHoldByCallOrByEquality) {
  Value positive =
      fn("positive", [](const Value& v) { return v.is_number() ? Value(v.as_float() > 0) : Value(false); });
  // A callable's result counts by its truth, whatever its kind.
  Value length = fn(
      "length", [](const Value& v) { return Value(static_cast<Int>(v.is_str() ? v.as_str().size() : 0)); });
  struct Case {
    Value test;
    Value value;
    bool expected;
  };
  const Case cases[] = {
      {Value(And::make({"a"})), "a", true},
      {Value(And::make({"a", "b"})), "a", false},
      {Value(And::make({starts_with_eth(), Value("eth0")})), "eth0", true},
      {Value(And::make({starts_with_eth(), Value("eth0")})), "eth1", false},
      {Value(And::make({})), "anything", true},
      {Value(Or::make({"a", "b"})), "b", true},
      {Value(Or::make({"a", "b"})), "c", false},
      {Value(Or::make({Value(1)})), 1.0, true},   // the language's equality: 1 == 1.0
      {Value(Or::make({Value(1)})), "1", false},  // a text never equals a number
      {Value(Or::make({})), "anything", false},
      {Value(Not::make({"a", "b"})), "c", true},
      {Value(Not::make({"a", "b"})), "b", false},
      {Value(Not::make({})), "anything", true},
      {Value(Not::make({positive})), -3, true},
      {Value(And::make({length})), "", false},
      {Value(And::make({length})), "xy", true},
      // Tests nest: a test is a callable condition of another.
      {Value(And::make({Value(Or::make({"eth0", "eth1"})), Value(Not::make({"eth1"}))})), "eth0", true},
      {Value(And::make({Value(Or::make({"eth0", "eth1"})), Value(Not::make({"eth1"}))})), "eth1", false},
      {Value(Or::make({Value(Not::make({starts_with_eth()})), Value("eth9")})), "eth9", true},
      {Value(Or::make({Value(Not::make({starts_with_eth()})), Value("eth9")})), "eth8", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.test.as<LogicTest>()->test(c.value), c.expected) << repr(c.test) << " " << repr(c.value);
    // The dynamic call must return the language's own True or False, even where a condition
    // returns something else: And(length) on 'xy' gives True and not 2.
    EXPECT_TRUE(call(c.test, {c.value}).is(Value(c.expected))) << repr(c.test);
  }
}

// boom throws when it is called, so a result without an error shows that it was not reached. And
// stops at the first condition that fails, Or and Not at the first one that holds.
TEST(LogicTest, StopsAtTheFirstDecidingCondition) {
  int calls = 0;
  Value counted = fn("counted", [&calls](const Value&) {
    ++calls;
    return Value(true);
  });
  Value boom = fn("boom", [](const Value&) -> Value { throw ValueError("boom"); });
  EXPECT_FALSE(And::make({Value("x"), boom})->test("y"));
  EXPECT_TRUE(Or::make({counted, boom})->test("y"));
  EXPECT_FALSE(Not::make({counted, boom})->test("y"));
  // counted ran once in the Or and once in the Not. The number is read here because the And that
  // follows calls it again.
  EXPECT_EQ(calls, 2);
  // An error of a condition that is reached passes out unchanged.
  EXPECT_THROW(And::make({counted, boom})->test("y"), ValueError);
}

TEST(LogicTest, TextForms) {
  EXPECT_EQ(repr(Value(And::make({"a", "b"}))), "And('a', 'b')");
  EXPECT_EQ(repr(Value(Or::make({Value(1), Value(), Value(2.5)}))), "Or(1, None, 2.5)");
  EXPECT_EQ(repr(Value(Not::make({}))), "Not()");
  EXPECT_EQ(str(Value(And::make({Value(Or::make({"a"})), Value(Not::make({Value(1)}))}))),
            "And(Or('a'), Not(1))");
}

// The class and the order of the conditions both count: And('b', 'a') is unequal to And('a', 'b')
// although they accept the same values.
TEST(LogicTest, EqualityByKindAndConditions) {
  Value a = Value(And::make({"a", "b"}));
  EXPECT_TRUE(a == Value(And::make({"a", "b"})));
  EXPECT_EQ(hash(a), hash(Value(And::make({"a", "b"}))));
  EXPECT_FALSE(a == Value(Or::make({"a", "b"})));
  EXPECT_FALSE(a == Value(And::make({"b", "a"})));
  EXPECT_FALSE(a == Value(And::make({"a"})));
  EXPECT_FALSE(a == Value("a"));
  EXPECT_TRUE(Value(Not::make({})) == Value(Not::make({})));
  // The hash depends on the conditions, so one list among them, which has no hash, makes the whole
  // test unhashable.
  EXPECT_THROW(hash(Value(And::make({list({1})}))), TypeError);
}

TEST(LogicTest, DynamicConstructionAndCall) {
  Value and_cls = And::class_object()->self();
  Value t = call(and_cls, {Value("a"), Value("a")});
  // Repeated conditions are kept as given and not merged into one.
  EXPECT_EQ(repr(t), "And('a', 'a')");
  EXPECT_TRUE(callable(t));
  EXPECT_TRUE(truthy(call(t, {Value("a")})));
  EXPECT_THROW(call(t, {}), TypeError);
  EXPECT_THROW(call(t, {Value(1), Value(2)}), TypeError);
  EXPECT_TRUE(isinstance(t, LogicTest::class_object()));
  EXPECT_THROW(call(LogicTest::class_object()->self(), {}), TypeError);  // no test of its own

  // A run-time subclass keeps the behaviour and shows its own name.
  Class* sub = Class::make("AllOf", {Or::class_object()});
  // The subclass inherits the behaviour of Or, but Or('x') is not equal to it, since equality
  // looks at the class of the test as well.
  Value s = call(sub->self(), {Value("x")});
  EXPECT_EQ(repr(s), "AllOf('x')");
  EXPECT_TRUE(truthy(call(s, {Value("x")})));
  EXPECT_FALSE(s == Value(Or::make({"x"})));
}

}  // namespace
