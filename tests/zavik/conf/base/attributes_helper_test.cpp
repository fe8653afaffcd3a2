/*
 * Checks how an AttributesHelper parses a selection and then hands out attribute values and nested
 * helpers accordingly. The first tests cover the parsed form, copying, equality and text of a
 * helper, with selection_text giving a selection a comparable form. The ValueSelection tests then
 * follow reads through value, namespace_ and their generators, where the selection, force, a
 * default and the inherited filter decide what is yielded. ShoutingHelper is a derived class that
 * shows which steps can be overridden and where the class name appears.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "attributes_testing.hpp"
#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/logging.hpp"
#include "dyn/text.hpp"
#include "zavik/conf/base/attributes.hpp"

using namespace dyn;
using zavik::conf::base::AttributesHelper;
using zavik::conf::base::AttributesInheriter;
using zavik::conf::base::SelectionMapping;

// A helper class of its own: text selections name attributes in upper case.
class ShoutingHelper : public AttributesHelper {
  DYN_CLASS_DECL
 public:
  // init runs on the finished object, so its virtual call to _create_attributes reaches the
  // override below; from a base class constructor it would not.
  static Ref<ShoutingHelper> make(Value obj, Value attributes) {
    auto h = std::make_shared<ShoutingHelper>();
    h->init(std::move(obj), std::move(attributes));
    return h;
  }
  // Only text is changed, by appending "_UP" before the base class parses it: "a" becomes the key
  // 'a_UP'. Lists, mappings and null go through untouched.
  Ref<SelectionMapping> _create_attributes(const Value& attributes) override {
    if (attributes.is_str()) return AttributesHelper::_create_attributes(Value(attributes.as_str() + "_UP"));
    return AttributesHelper::_create_attributes(attributes);
  }
};
dyn::Class* ShoutingHelper::class_object() {
  // Created once and then returned on each call. The name given here is the one that shows up in
  // the helper's repr and in its error messages.
  static dyn::Class* c = dyn::Class::builtin("ShoutingHelper", "tests", {AttributesHelper::class_object()});
  return c;
}

namespace {

using attributes_testing::error_text;
using attributes_testing::without_addresses;

// Instances share one class but are distinct objects, which the copying and equality tests rely
// on: x and y with the same attributes must not be taken for each other.
Value obj_of(std::initializer_list<std::pair<const char*, Value>> attrs) {
  static Class* cls = Class::make("Conf", {}, "tests");
  Value o = call(Value(cls->self()), {});
  for (auto& [k, v] : attrs) setattr(o, k, v);
  return o;
}

std::string selection_text(const AttributesHelper& h) {
  // Returning early for a wildcard keeps the lines below from going through attributes() when
  // there is no list of names.
  if (h.iswildcard()) return "wildcard";
  std::string out = repr(Value(h.attributes()));
  // Tests whether a default exists, not whether it is null: the selection "*" has a null default
  // and prints "{} default None", while "a1" has none and prints no suffix.
  if (h.attributes()->default_sub()) out += " default " + repr(*h.attributes()->default_sub());
  return out;
}

// Runs the generator to its end. A yielded null counts as an item, because the loop tests whether
// next() gave something and not what it gave.
template <class T>
std::size_t count_of(Generator<T> g) {
  std::size_t n = 0;
  while (g.next()) ++n;
  return n;
}

// Text is split at the first "__" only, so "a__b__c" gives 'a' with the sub-selection 'b__c'. In a
// sequence the first item is the key, or a list of keys, and the rest is the sub-selection in the
// same sequence type; names there and in mappings are not split. A "*" key goes into the default
// instead of the mapping.
TEST(AttributesHelper, SelectionForms) {
  Value x = obj_of({});
  struct Case {
    Value fspec;
    std::string expected;
  } cases[] = {
      {Value(), "wildcard"},
      {Value("a1"), "{'a1': None}"},
      {Value("b__b1"), "{'b': 'b1'}"},
      {Value("a__b__c"), "{'a': 'b__c'}"},
      {Value(""), "{'': None}"},
      {Value("*"), "{} default None"},
      {Value("*__b1"), "{} default 'b1'"},
      {list({Value("a1")}), "{'a1': None}"},
      {list({Value("a1"), Value("b1")}), "{'a1': ['b1']}"},
      {list({Value("a1"), Value("b1"), Value("b2")}), "{'a1': ['b1', 'b2']}"},
      {list({list({Value("a1"), Value("a2")}), Value("b1")}), "{'a1': ['b1'], 'a2': ['b1']}"},
      {tuple({Value("a1"), Value("b1")}), "{'a1': ('b1',)}"},
      {list({Value("*"), Value("b1")}), "{} default ['b1']"},
      {list({}), "{}"},
      {list({list({})}), "{}"},
      {list({Value("b__b1")}), "{'b__b1': None}"},
      {dict({{Value("a1"), Value()}, {Value("*"), Value("b1")}}), "{'a1': None} default 'b1'"},
      {dict({{Value("*"), Value()}}), "{} default None"},
      {dict({{Value("b__b1"), Value()}}), "{'b__b1': None}"},
      {Value(5), "{5: None}"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(selection_text(*AttributesHelper::make(x, c.fspec)), c.expected) << repr(c.fspec);

  // The keys of a sequence share one sub-selection object, and sub-selections are not copied.
  auto shared = AttributesHelper::make(x, list({list({Value("a1"), Value("a2")}), Value("b1")}));
  // Identity is tested, not equality: changing that sub-selection in place would show under both
  // keys.
  EXPECT_TRUE(shared->attributes()->get(Value("a1")).is(shared->attributes()->get(Value("a2"))));
  Value sub = list({Value("x")});
  EXPECT_TRUE(AttributesHelper::make(x, dict({{Value("k"), sub}}))->attributes()->get(Value("k")).is(sub));

  // A key that cannot serve as a dictionary key.
  EXPECT_EQ(error_text([&] { AttributesHelper::make(x, Value(Set::make())); }),
            "TypeError: unhashable type: 'set'");
}

// Null, whether passed or left out, selects everything, but an empty list selects nothing. The two
// must stay distinct.
TEST(AttributesHelper, WildcardTest) {
  Value x = obj_of({});
  EXPECT_TRUE(AttributesHelper::make(x)->iswildcard());
  EXPECT_TRUE(AttributesHelper::make(x, Value())->iswildcard());
  EXPECT_FALSE(AttributesHelper::make(x, Value("b__b1"))->iswildcard());
  auto nothing = AttributesHelper::make(x, list({}));
  EXPECT_FALSE(nothing->iswildcard());
  EXPECT_TRUE(nothing->value("a").is_none());
}

TEST(AttributesHelper, CopyingAnotherHelper) {
  Value x = obj_of({{"a", Value(1)}});
  Value y = obj_of({{"a", Value(1)}});
  // A helper over null is tied to no object, so its selection can be taken over for any source
  // object.
  auto over_null = AttributesHelper::make(Value(), Value("a"));
  EXPECT_EQ(selection_text(*AttributesHelper::make(x, Value(over_null))), "{'a': None}");

  auto source = AttributesHelper::make(x, dict({{Value("a"), Value()}, {Value("*"), Value("z")}}));
  auto copy = AttributesHelper::make(x, Value(source));
  EXPECT_TRUE(copy->equals(Value(source)));
  EXPECT_EQ(selection_text(*copy), "{'a': None} default 'z'");
  // Changes the copy after the two compared equal, to prove that the source does not share its
  // mapping.
  copy->attributes()->set(Value("b"), Value());
  EXPECT_EQ(selection_text(*source), "{'a': None} default 'z'");  // a separate copy
  EXPECT_TRUE(AttributesHelper::make(y, Value(AttributesHelper::make(Value(), Value())))->iswildcard());

  // y has the same attributes as x, yet the helper is refused because it belongs to another
  // object. The message names the class being built, as the ShoutingHelper case shows.
  EXPECT_EQ(error_text([&] { AttributesHelper::make(y, Value(source)); }),
            "ValueError: Instantiating AttributesHelper for a different object!");
  EXPECT_EQ(error_text([&] { ShoutingHelper::make(y, Value(source)); }),
            "ValueError: Instantiating ShoutingHelper for a different object!");
}

// Parsing moves the "*" entry out into the default, so it has to work on a copy: removing it from
// the mapping passed in would change the caller's data.
TEST(AttributesHelper, TheCallersMappingIsLeftAlone) {
  Value fspec = dict({{Value("a1"), Value()}, {Value("*"), Value("b1")}});
  AttributesHelper::make(obj_of({}), fspec);
  EXPECT_EQ(repr(fspec), "{'a1': None, '*': 'b1'}");
}

// Equal helpers need the same source object and the same selected names. A wildcard differs from
// an empty selection, and a helper equals neither its own object nor a plain dict that prints the
// same.
TEST(AttributesHelper, Equality) {
  Value x = obj_of({{"a", Value(1)}});
  Value y = obj_of({{"a", Value(1)}});
  auto with_default = AttributesHelper::make(x, dict({{Value("a"), Value()}, {Value("*"), Value("z")}}));
  auto without_default = AttributesHelper::make(x, Value("a"));
  EXPECT_TRUE(with_default->equals(Value(without_default)));  // defaults are not compared
  EXPECT_TRUE(Value(with_default) == Value(without_default));
  EXPECT_FALSE(AttributesHelper::make(y, Value("a"))->equals(Value(without_default)));  // other object
  EXPECT_FALSE(AttributesHelper::make(x)->equals(Value(AttributesHelper::make(x, list({})))));
  EXPECT_TRUE(AttributesHelper::make(x)->equals(Value(AttributesHelper::make(x))));
  EXPECT_FALSE(AttributesHelper::make(x)->equals(x));
  EXPECT_FALSE(Value(dict({})) == Value(AttributesHelper::make(x, list({}))));
  // Helpers compare by content but cannot be hashed, so they cannot serve as dictionary keys.
  EXPECT_THROW(hash(Value(without_default)), TypeError);
}

TEST(AttributesHelper, TextRepresentation) {
  Value x = obj_of({});
  EXPECT_EQ(repr(Value(AttributesHelper::make(x))), "AttributesHelper(obj=" + repr(x) + ", attributes=None)");
  EXPECT_EQ(repr(Value(AttributesHelper::make(x, Value("b__b1")))),
            "AttributesHelper(obj=" + repr(x) + ", attributes={'b': 'b1'})");
  EXPECT_EQ(repr(Value(ShoutingHelper::make(Value(5), Value("a")))),
            "ShoutingHelper(obj=5, attributes={'a_UP': None})");
}

TEST(AttributesHelper, DerivedHelpersParseWithTheirOwnOperation) {
  Value b = obj_of({{"v", Value(1)}});
  Value x = obj_of({{"b_UP", b}});
  auto h = ShoutingHelper::make(x, Value("b"));
  // The selection "b" was stored as 'b_UP', and namespace_ takes names as they are, so the altered
  // name has to be given here.
  auto ns = h->namespace_("b_UP");
  ASSERT_TRUE(ns.attributes);
  EXPECT_EQ(ns.attributes->cls(), AttributesHelper::class_object());  // nested helpers are plain ones
}

// --- Values and nested objects -----------------------------------------------------------------

TEST(ValueSelection, OnlyNullCountsAsUnset) {
  Value x = obj_of({{"zero", Value(0)}, {"no", Value(false)}, {"empty", Value("")}, {"unset", Value()}});
  auto h = AttributesHelper::make(x);
  // These values are false in a condition but are not null, so each must be yielded exactly once.
  for (const char* name : {"zero", "no", "empty"}) {
    auto values = h->value_generator(name);
    auto v = values.next();
    ASSERT_TRUE(v) << name;
    EXPECT_EQ(*v, getattr(x, name));
    EXPECT_FALSE(values.next());
  }
  // An attribute that is null and one that does not exist look the same to the caller: without a
  // default nothing is yielded.
  EXPECT_EQ(count_of(h->value_generator("unset")), 0u);
  EXPECT_EQ(count_of(h->value_generator("missing")), 0u);
  // A default given as null is a value: the loop body runs once, with null.
  EXPECT_EQ(count_of(h->value_generator("unset", false, Value())), 1u);
  EXPECT_EQ(count_of(h->value_generator("missing", false, Value())), 1u);
  EXPECT_EQ(h->value("missing", false, Value(7)), Value(7));
  EXPECT_TRUE(h->value("unset", false, Value()).is_none());
  // The name is used as it is.
  Value odd = obj_of({{"b__b1", Value("whole")}});
  EXPECT_EQ(AttributesHelper::make(odd)->value("b__b1"), Value("whole"));
}

// "b__b1" allows b on the source object and only b1 inside it. "a1" and "b2" have values but are
// not selected, so they read as null. The nested pair carries b itself, not a copy.
TEST(ValueSelection, ANestedSelection) {
  Value b = obj_of({{"b1", Value("one")}, {"b2", Value("two")}, {"bN", Value()}});
  Value x = obj_of({{"a1", Value("a")}, {"b", b}});
  auto h = AttributesHelper::make(x, Value("b__b1"));
  EXPECT_TRUE(h->value("a1").is_none());
  auto ns = h->namespace_("b");
  EXPECT_TRUE(ns.obj.is(b));
  ASSERT_TRUE(ns.attributes);
  EXPECT_EQ(ns.attributes->value("b1"), Value("one"));
  EXPECT_TRUE(ns.attributes->value("b2").is_none());
  EXPECT_TRUE(ns.attributes->value("bN").is_none());
  EXPECT_TRUE(h->value("b__b1").is_none());  // an attribute named b__b1, which x lacks
}

TEST(ValueSelection, WildcardAndForce) {
  Value b = obj_of({});
  Value x = obj_of({{"b", b}, {"unset", Value()}, {"c", Value(3)}});
  auto wildcard = AttributesHelper::make(x);
  // A null attribute gives a pair without object or helper, so callers have to test attributes
  // before using it.
  auto none = wildcard->namespace_("unset");
  EXPECT_TRUE(none.obj.is_none());
  EXPECT_FALSE(none.attributes);
  // A wildcard carries over to nested objects, since there is no sub-selection to narrow it.
  EXPECT_TRUE(wildcard->namespace_("b").attributes->iswildcard());

  auto listing = AttributesHelper::make(x, Value("other"));
  EXPECT_TRUE(listing->value("c").is_none());
  // force skips the selection but not the test for null, which is why "unset" still yields
  // nothing. A nested object reached by force has no sub-selection of its own and becomes a
  // wildcard.
  EXPECT_EQ(listing->value("c", true), Value(3));
  EXPECT_TRUE(listing->value("unset", true).is_none());
  EXPECT_TRUE(listing->namespace_("b", true).attributes->iswildcard());

  // A default sub-selection does not make a name allowed here, and is not used by force.
  auto star = AttributesHelper::make(x, Value("*__z"));
  EXPECT_TRUE(star->value("c").is_none());
  EXPECT_FALSE(star->namespace_("b").attributes);
  EXPECT_TRUE(star->namespace_("b", true).attributes->iswildcard());
  EXPECT_EQ(selection_text(*star), "{} default 'z'");  // and the selection is left as it was
}

TEST(ValueSelection, InheritedFilter) {
  Value parent = obj_of({{"from_parent", Value("p")}});
  Value child(AttributesInheriter::make(parent));
  setattr(child, "own", Value("o"));
  auto h = AttributesHelper::make(child);
  // A null inherited means no filtering. With true or false, a readable attribute from the wrong
  // side is dropped and the default does not replace it: "own" with true and default "d" gives
  // null, while "missing" gives "d" because there is nothing to filter.
  struct Case {
    const char* name;
    Value inherited;
    std::optional<Value> default_;
    Value expected;
  } cases[] = {
      {"own", Value(true), std::nullopt, Value()},
      {"own", Value(true), Value("d"), Value()},  // filtered out even with a default
      {"own", Value(false), std::nullopt, Value("o")},
      {"from_parent", Value(false), Value("d"), Value()},
      {"from_parent", Value(true), std::nullopt, Value("p")},
      {"missing", Value(true), Value("d"), Value("d")},  // not readable: no filter
      {"own", Value(), std::nullopt, Value("o")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(h->value(c.name, false, c.default_, c.inherited), c.expected)
        << c.name << " " << repr(c.inherited);

  // A source object without isinherited fails, but only for an attribute it can read.
  auto plain = AttributesHelper::make(obj_of({{"a", Value(1)}}));
  // The filter has to ask the object where the value came from, which a plain object cannot
  // answer; "missing" never gets that far and returns its default 2.
  EXPECT_THROW(plain->value("a", false, std::nullopt, Value(true)), AttributeError);
  EXPECT_EQ(plain->value("missing", false, Value(2), Value(true)), Value(2));
}

TEST(ValueSelection, OtherReadErrorsPropagate) {
  // Only a missing attribute counts as unset. A ValueError raised while a property is read must
  // reach the caller.
  Class* cls = Class::make(
      "Broken", {}, "tests",
      {{"bad", Value(Property::make([](const Value&) -> Value { throw ValueError("bad read"); }))}});
  auto h = AttributesHelper::make(call(Value(cls->self()), {}));
  EXPECT_EQ(error_text([&] { h->value("bad"); }), "ValueError: bad read");
  auto other = AttributesHelper::make(obj_of({}), Value("x"));
  Value b = obj_of({});
  // The sub-selection is itself a helper, bound to an unrelated object. Building the outer helper
  // does not look into it; the mismatch is found when namespace_ makes the nested helper over b.
  auto over_other = AttributesHelper::make(obj_of({{"b", b}}), dict({{Value("b"), Value(other)}}));
  EXPECT_EQ(error_text([&] { over_other->namespace_("b"); }),
            "ValueError: Instantiating AttributesHelper for a different object!");
}

// Creating a generator neither reads the attribute nor logs anything; both wait for the first
// next().
TEST(ValueSelection, NothingHappensBeforeTheFirstRequest) {
  int reads = 0;
  Class* cls = Class::make("Counting", {}, "tests", {{"a", Value(Property::make([&reads](const Value&) {
                                                        ++reads;
                                                        return Value(1);
                                                      }))}});
  auto h = AttributesHelper::make(call(Value(cls->self()), {}));
  logging::CaptureLogs logs("zavik.conf.base.attributes");
  auto values = h->value_generator("a");
  auto pairs = h->namespace_generator("a");
  EXPECT_EQ(reads, 0);
  EXPECT_TRUE(logs.messages().empty());
  EXPECT_TRUE(values.next());
  EXPECT_EQ(reads, 1);
  // One line for the call and one for the yielded value. The namespace generator is never
  // advanced, so it adds none.
  EXPECT_EQ(logs.messages().size(), 2u);
}

// The order of lines shows the calls: namespace_ runs namespace_generator, which runs
// value_generator, so the bare value is logged before the pair built from it. value logs no line
// of its own.
TEST(ValueSelection, DebugLines) {
  Value b = obj_of({});
  Value x = obj_of({{"b", b}});
  auto h = AttributesHelper::make(x, Value("b__b1"));
  logging::CaptureLogs logs("zavik.conf.base.attributes");
  auto ns = h->namespace_("b");
  h->value("c", true, Value(0), Value(false));
  std::vector<std::string> lines;
  for (const auto& r : logs.records()) {
    EXPECT_EQ(r.levelno, logging::DEBUG);
    // Addresses differ from run to run and are replaced by a fixed mark, both here and in b_repr.
    // The run of spaces after the default is part of the message and has to match exactly.
    lines.push_back(without_addresses(r.message));
  }
  const std::string b_repr = without_addresses(repr(b));
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "namespace(name='b', force=False, inherited=None)",
                "namespace_generator(name='b', force=False, inherited=None)",
                "value_generator(name='b', force=False, default=<object object at 0x?>,                   "
                "inherited=None)",
                "  yield: " + b_repr,
                "  yield: " + b_repr + ", AttributesHelper(obj=" + b_repr + ", attributes={'b1': None})",
                "value_generator(name='c', force=True, default=0,                   inherited=False)",
                "  yield: 0",
            }));
}

}  // namespace
