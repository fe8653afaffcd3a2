/*
 * Exercises the object search over a small fixed model, selecting candidates by class, state,
 * nested requirements and attribute filters whose names can walk a path with double underscores.
 * The main test is a table whose expected results are strings of one-letter object names, so
 * membership and order are compared at once. The remaining tests cover the result list, the kinds
 * of iterable accepted, lazy reading, the errors that must reach the caller, and the same search
 * called as a member of a model object.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/generator.hpp"
#include "dyn/text.hpp"
#include "zavik/conf/base/base.hpp"
#include "zavik/conf/base/utils.hpp"

using namespace dyn;
using zavik::conf::base::ConfigurableBase;
using zavik::conf::base::find_objects;
using zavik::conf::base::R;

namespace {

// Objects of the model are "active" by default, as devices, interfaces and links are.
Class* node_class() {
  // The state sits on the class, so an instance reads "active" until it sets an obj_state of its
  // own, as object c does. The static makes repeated calls return the same class, which the class
  // filters depend on.
  static Class* c =
      Class::make("Node", {ConfigurableBase::class_object()}, "__main__", {{"obj_state", Value("active")}});
  return c;
}
Class* special_class() {
  static Class* c = Class::make("Special", {node_class()});
  return c;
}
// Not a model object, and without any state.
Class* bare_class() {
  static Class* c = Class::make("Bare", {});
  return c;
}

Value make(Class* cls, Kwargs attrs) {
  // The object is built without arguments and its attributes are set afterwards, so the same
  // helper serves model classes and the bare class, which has no initialiser of its own to take
  // keywords.
  Value obj = call(Value(cls->self()));
  for (const auto& [name, value] : attrs) setattr(obj, name, value);
  return obj;
}

Value test_fn(std::function<bool(const Value&)> f) {
  return Value(Function::make("test", {{"value"}}, [f](Args& a) { return Value(f(a[0])); }));
}

std::string names_of(const Value& found) {
  std::string out;
  // Names are joined in result order, so "ab" and "ba" differ. Each object found must have a text
  // name, otherwise reading it fails here and not in the search.
  for (const Value& obj : found.as<List>()->items) out += getattr(obj, "name").as_str();
  return out;
}

// A small model: devices d1 (at a site) and d2 (without one), objects a, b, c, e, f of the model
// and g outside it. c is "inactive"; f is of a derived class; e has neither device nor mtu.
class FindObjects : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, so site must stay above d1, and both
  // devices above the candidates that refer to them.
  Value site = make(node_class(), {{"city", Value("Oslo")}});
  Value d1 = make(node_class(), {{"name", Value("D1")}, {"site", site}});
  Value d2 = make(node_class(), {{"name", Value("D2")}});
  Value candidates = list({
      make(node_class(), {{"name", Value("a")}, {"device", d1}, {"mtu", Value(1500)}}),
      make(node_class(), {{"name", Value("b")}, {"device", d1}, {"mtu", Value(9000)}}),
      make(node_class(),
           {{"name", Value("c")}, {"device", d2}, {"mtu", Value(1500)}, {"obj_state", Value("inactive")}}),
      make(node_class(), {{"name", Value("e")}}),
      make(special_class(), {{"name", Value("f")}, {"device", d2}, {"mtu", Value(9000)}}),
      make(bare_class(), {{"name", Value("g")}}),
  });

  Value find(Args rs = {}, Kwargs filters = {}, Value count = None, Value cls = None,
             Value state = "active") {
    return find_objects(rs, candidates, count, cls, state, filters);
  }
};

TEST_F(FindObjects, SelectsByClassStateRequirementsAndFilters) {
  // This accepts whatever state it is given, so g can still be left out only because it has no
  // obj_state to hand over.
  Value any_state = test_fn([](const Value&) { return true; });
  Value big_mtu = test_fn([](const Value& v) { return v.as_int() > 1000; });
  struct Case {
    const char* what;
    std::string expected;
    Args rs;
    Kwargs filters;
    Value count = None;
    Value cls = None;
    Value state = "active";
  };
  Value node = node_class()->self();
  Value special = special_class()->self();
  // The nested requirement shows how conditions add up: device__name "D1" leaves a and b, and the
  // inner mtu of 9000 leaves b. Two requirements side by side must both hold, so mtu 1500, met by
  // a, and name "b" leave nothing. Unless a row sets another state, c is dropped first for being
  // inactive.
  std::vector<Case> cases = {
      {"defaults: active objects only; no state, no match", "abef", {}, {}},
      {"another state by value", "c", {}, {}, None, None, "inactive"},
      {"state by callable; an object without a state never qualifies",
       "abcef",
       {},
       {},
       None,
       None,
       any_state},
      {"value filter", "a", {}, {{"name", Value("a")}}},
      {"equality of the language", "a", {}, {{"mtu", Value(1500.0)}}},
      {"callable filter", "abf", {}, {{"mtu", big_mtu}}},
      {"missing attribute fails the filter", "", {}, {{"nope", Value("x")}}},
      {"path of two", "ab", {}, {{"device__name", Value("D1")}}},
      {"path of three, missing on the way for some", "ab", {}, {{"device__site__city", Value("Oslo")}}},
      {"every filter must hold", "f", {}, {{"device__name", Value("D2")}, {"mtu", Value(9000)}}},
      {"class, derived classes included", "abef", {}, {}, None, node},
      {"derived class only", "f", {}, {}, None, special},
      {"tuple of classes", "f", {}, {}, None, tuple({special, bare_class()->self()}), any_state},
      {"count stops after that many", "ab", {}, {}, Value(2)},
      {"count zero", "", {}, {}, Value(0)},
      {"count larger than the matches", "abf", {}, {{"mtu", big_mtu}}, Value(10)},
      {"requirement", "ab", {R::make({}, {{"device__name", Value("D1")}})}, {}},
      {"nested requirement",
       "b",
       {R::make({R::make({}, {{"mtu", Value(9000)}})}, {{"device__name", Value("D1")}})},
       {}},
      {"every requirement must be met",
       "",
       {R::make({}, {{"mtu", Value(1500)}}), R::make({}, {{"name", Value("b")}})},
       {}},
      {"requirement and filter", "f", {R::make({}, {{"mtu", big_mtu}})}, {{"device__name", Value("D2")}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(names_of(find(c.rs, c.filters, c.count, c.cls, c.state)), c.expected) << c.what;
}

TEST_F(FindObjects, ResultIsANewListOfTheCandidatesThemselves) {
  Value first = find();
  Value second = find();
  ASSERT_TRUE(first.as<List>());
  EXPECT_FALSE(first.is(second));
  EXPECT_FALSE(first.is(candidates));
  EXPECT_TRUE(first.as<List>()->items[0].is(candidates.as<List>()->items[0]));
}

TEST_F(FindObjects, AnyIterableOfCandidates) {
  const auto& items = candidates.as<List>()->items;
  Value as_dict = Dict::make();
  // Iterating a dict yields its keys, so the objects go in as keys and the value 1 is never looked
  // at. The expected "abef" also needs the dict and the set to keep insertion order.
  for (const Value& obj : items) as_dict.as<Dict>()->set(obj, Value(1));
  auto as_set = Set::make();
  for (const Value& obj : items) as_set->add(obj);
  for (const Value& iterable : {Value(Tuple::make(items)), Value(as_set), as_dict})
    EXPECT_EQ(names_of(find_objects({}, iterable, None, None, "active", {})), "abef") << repr(iterable);
}

TEST_F(FindObjects, LazyCandidatesAreNotPulledPastTheLastResult) {
  std::size_t pulled = 0;
  const auto& items = candidates.as<List>()->items;
  // The iterator counts what it hands out. The first two candidates, a and b, both match, so a
  // count of 2 is reached after two pulls; asking for a third before stopping would leave pulled
  // at 3.
  auto lazy = Iterator::from([&]() -> std::optional<Value> {
    if (pulled == items.size()) return std::nullopt;
    return items[pulled++];
  });
  EXPECT_EQ(names_of(find_objects({}, Value(lazy), Value(2), None, "active", {})), "ab");
  EXPECT_EQ(pulled, 2u);
}

TEST_F(FindObjects, FailuresOfTestsAndArgumentsPropagate) {
  Value failing = Value(Function::make("fails", {{"value"}}, [](Args&) -> Value { throw ValueError("no"); }));
  EXPECT_THROW(find({}, {{"mtu", failing}}), ValueError);
  EXPECT_THROW(find({}, {}, None, None, failing), ValueError);
  EXPECT_THROW(find({R::make({}, {{"name", failing}})}), ValueError);
  // A property that fails otherwise than by a missing attribute is not taken for a missing one.
  Class* faulty = Class::make("Faulty", {node_class()});
  faulty->set_member("name",
                     Value(Property::make([](const Value&) -> Value { throw KeyError(Value("k")); })));
  // Faulty inherits the "active" state, so the object passes the state check and its name is
  // really read. The fixture is built anew for each test, so appending to the shared list does not
  // affect the others.
  candidates.as<List>()->append(call(Value(faulty->self())));
  EXPECT_THROW(find({}, {{"name", Value("z")}}), KeyError);

  EXPECT_THROW(find({}, {}, Value("2")), TypeError);
  EXPECT_THROW(find({}, {}, None, Value(5)), TypeError);
  EXPECT_THROW(find({Value(5)}), AttributeError);  // not a requirement
  EXPECT_THROW(find_objects({}, Value(5), None, None, "active", {}), TypeError);
}

TEST_F(FindObjects, ObjectsOfTheModelHaveTheEngineAsAMember) {
  // `_find_objects(*rs, iterable=, count=, cls=, obj_state=, **filters)`.
  Value r = Value(R::make({}, {{"device__name", Value("D1")}}));
  // iterable and count are taken as parameters of the search, while the unknown keyword mtu
  // becomes a filter. The requirement leaves a and b, the filter leaves b, and the count of 5 is
  // not reached.
  Value found = call(getattr(d1, "_find_objects"), {r},
                     Kwargs{{"iterable", candidates}, {"count", Value(5)}, {"mtu", Value(9000)}});
  EXPECT_EQ(names_of(found), "b");
  found = call(getattr(d1, "_find_objects"), {},
               Kwargs{{"iterable", candidates}, {"obj_state", Value("inactive")}});
  EXPECT_EQ(names_of(found), "c");
  EXPECT_THROW(call(getattr(d1, "_find_objects"), {}, Kwargs{{"count", Value(1)}}),
               TypeError);  // none iterated
}

}  // namespace
