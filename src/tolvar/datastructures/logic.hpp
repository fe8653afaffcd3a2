// Logic tests for attribute filters: `And(*conditions)`, `Or(*conditions)` and `Not(*conditions)`
// are callables that test one value against their conditions.
//
// A condition that is callable is called with the value and its truth is taken; any other
// condition holds when it equals the value. Tests nest, since a test is itself callable. With no
// condition, And and Not hold for every value and Or for none.
#pragma once

#include <string_view>
#include <vector>

#include "dyn/object.hpp"

namespace dyn {
class Module;
}

namespace tolvar::datastructures {

// What the three tests share: the conditions, the call, the text form and equality.
class LogicTest : public dyn::Object {
  DYN_CLASS_DECL
 public:
  const std::vector<dyn::Value>& conditions() const { return conditions_; }
  // The initialiser of the language's `And(*conditions)` and the others.
  void init(std::vector<dyn::Value> conditions) { conditions_ = std::move(conditions); }

  // Whether the value passes the test. Calling the test object with the value (its class member
  // `__call__`) gives the same as a bool.
  virtual bool test(const dyn::Value& value) = 0;

  bool has_own_attrs() const override { return false; }
  // "And('a', 'b')": the class name and the representations of the conditions.
  void repr_into(std::string& out) override;
  // Equal to a test of the same class with equal conditions.
  bool equals(const dyn::Value& other) override;
  std::size_t hash_value() override;  // from the conditions; TypeError when one is unhashable

 protected:
  LogicTest() = default;
  // Whether one condition holds for the value.
  static bool holds(const dyn::Value& condition, const dyn::Value& value);

 private:
  std::vector<dyn::Value> conditions_;
};

// Holds when every condition holds.
class And : public LogicTest {
  DYN_CLASS_DECL
 public:
  static dyn::Ref<And> make(std::vector<dyn::Value> conditions);
  bool test(const dyn::Value& value) override;
};

// Holds when any condition holds.
class Or : public LogicTest {
  DYN_CLASS_DECL
 public:
  static dyn::Ref<Or> make(std::vector<dyn::Value> conditions);
  bool test(const dyn::Value& value) override;
};

// Holds when no condition holds.
class Not : public LogicTest {
  DYN_CLASS_DECL
 public:
  static dyn::Ref<Not> make(std::vector<dyn::Value> conditions);
  bool test(const dyn::Value& value) override;
};

// Fills the module `tolvar.datastructures.logic`.
void init_logic_module(dyn::Module& m);

}  // namespace tolvar::datastructures
