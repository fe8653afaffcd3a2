/*
 * Implements callable tests that check one value against a list of conditions. The shared base
 * stores the conditions and supplies the text form, equality, hash and the decision on a single
 * condition; And, Or and Not differ only in how they combine those decisions. A nested test is a
 * callable condition, so evaluation recurses through the runtime's call into the inner `test`.
 * Conditions are set by `init`, whether a test is made from C++ or by the language's initialiser.
 */
#include "tolvar/datastructures/logic.hpp"

#include <algorithm>
#include <functional>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "tolvar/datastructures/logicparser.hpp"

namespace tolvar::datastructures {

using dyn::Value;

namespace {
constexpr const char* kModule = "tolvar.datastructures.logic";
}  // namespace

// --- LogicTest ----------------------------------------------------------------------------------

dyn::Class* LogicTest::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("LogicTest", kModule, {dyn::Object::class_object()});
    k->def("__init__", {{"self"}, {"conditions", std::nullopt, dyn::Param::Kind::VarPositional}},
           [](dyn::Args& a) {
             // The variadic parameter arrives as one tuple, whose items become the conditions.
             dyn::self_as<LogicTest>(a[0])->init(a[1].as<dyn::Tuple>()->items());
             return Value();
           });
    // A class member rather than a C++ override, so that the generic callable test sees it.
    k->def("__call__", {{"self"}, {"value"}},
           [](dyn::Args& a) { return Value(dyn::self_as<LogicTest>(a[0])->test(a[1])); });
    return k;
  }();
  return c;
}

bool LogicTest::holds(const Value& condition, const Value& value) {
  // Callability is decided before equality, so a callable condition is never compared with the
  // value. Errors raised by the call pass out.
  if (dyn::callable(condition)) return dyn::truthy(dyn::call(condition, {value}));
  return condition == value;
}

void LogicTest::repr_into(std::string& out) {
  out += cls()->name();
  out += '(';
  for (std::size_t i = 0; i < conditions_.size(); ++i) {
    if (i) out += ", ";
    dyn::repr_into(out, conditions_[i]);
  }
  out += ')';
}

bool LogicTest::equals(const Value& other) {
  auto* o = other.as<LogicTest>();
  // Comparing classes first keeps And('a') and Or('a') unequal although their conditions match.
  if (!o || o->cls() != cls()) return false;
  // Order counts, and lists of different length are unequal. Identity is tried first, so a
  // condition that does not equal itself, such as a NaN, still matches the same object.
  return std::equal(conditions_.begin(), conditions_.end(), o->conditions_.begin(), o->conditions_.end(),
                    [](const Value& a, const Value& b) { return a.is(b) || a == b; });
}

std::size_t LogicTest::hash_value() {
  // Starts from the class's address, in line with `equals`, so the hash is only meaningful within
  // one run. Each step mixes in the conditions in order.
  std::size_t h = std::hash<const void*>{}(cls());
  for (const Value& c : conditions_) h = (h ^ dyn::hash(c)) * 1000003ULL + 0x9E3779B9;
  return h;
}

// --- And, Or, Not -------------------------------------------------------------------------------

dyn::Class* And::class_object() {
  // Asking for the base class here builds it first, whichever class is requested first.
  static dyn::Class* c = dyn::Class::builtin("And", kModule, {LogicTest::class_object()},
                                             [] { return std::make_shared<And>(); });
  return c;
}
dyn::Class* Or::class_object() {
  static dyn::Class* c =
      dyn::Class::builtin("Or", kModule, {LogicTest::class_object()}, [] { return std::make_shared<Or>(); });
  return c;
}
dyn::Class* Not::class_object() {
  static dyn::Class* c = dyn::Class::builtin("Not", kModule, {LogicTest::class_object()},
                                             [] { return std::make_shared<Not>(); });
  return c;
}

namespace {
template <class T>
dyn::Ref<T> make_test(std::vector<Value> conditions) {
  auto t = std::make_shared<T>();
  t->init(std::move(conditions));
  return t;
}
}  // namespace

dyn::Ref<And> And::make(std::vector<Value> conditions) {
  return make_test<And>(std::move(conditions));
}

dyn::Ref<Or> Or::make(std::vector<Value> conditions) {
  return make_test<Or>(std::move(conditions));
}

dyn::Ref<Not> Not::make(std::vector<Value> conditions) {
  return make_test<Not>(std::move(conditions));
}

bool And::test(const Value& value) {
  // Stops at the first condition that fails, so later callables may not run.
  return std::all_of(conditions().begin(), conditions().end(),
                     [&](const Value& c) { return holds(c, value); });
}

bool Or::test(const Value& value) {
  return std::any_of(conditions().begin(), conditions().end(),
                     [&](const Value& c) { return holds(c, value); });
}

bool Not::test(const Value& value) {
  // Rejects the value as soon as one condition holds: Not('a', 'b') is false for 'a' and true for
  // 'c'.
  return std::none_of(conditions().begin(), conditions().end(),
                      [&](const Value& c) { return holds(c, value); });
}

void init_logic_module(dyn::Module& m) {
  for (dyn::Class* c :
       {LogicTest::class_object(), And::class_object(), Or::class_object(), Not::class_object(),
        SearchCondition::class_object(), LogicParseError::class_object()})
    m.set(c->name(), c->self());
}

}  // namespace tolvar::datastructures
