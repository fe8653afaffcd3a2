/*
 * Checks how an AttributesHelper fills templates with attribute values of a source object and when
 * it gives up on a line. A test builds an object with obj_of or vrf, wraps it in a helper with a
 * selection, and compares the formatted text. A field that is not allowed, unset or rejected by
 * its transform empties the whole result, while errors in the template itself are thrown.
 * Rejections by a transform also issue an UnsupportedAttributeWarning, which the Warnings recorder
 * collects. The last tests replace or call the formatter directly.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "attributes_testing.hpp"
#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/secret.hpp"
#include "dyn/text.hpp"
#include "dyn/warnings.hpp"
#include "zavik/conf/base/attributes.hpp"

using namespace dyn;
using zavik::conf::base::AttributesHelper;
using zavik::conf::base::AttributesInheriter;
using zavik::conf::base::UnsupportedAttributeWarning;

namespace {

using attributes_testing::error_text;
using attributes_testing::without_addresses;

// The class is created on the first call and shared by later ones, so the attributes go on each
// new instance and never on the class.
Value obj_of(std::initializer_list<std::pair<const char*, Value>> attrs) {
  static Class* cls = Class::make("Vrf", {}, "tests");
  Value o = call(Value(cls->self()), {});
  for (auto& [k, v] : attrs) setattr(o, k, v);
  return o;
}

Value vrf() {
  // "unset" exists but holds null, which lets the tests tell an unset attribute from one the
  // object lacks, such as "missing".
  return obj_of({{"name", Value("blue")}, {"description", Value("a vrf")}, {"unset", Value()}});
}

// Wraps a C++ body as a callable of one argument, the field's value. The body may also return
// normally: some callers use it for transforms that succeed.
Value failing_with(std::function<Value(const Value&)> body) {
  return Value(Function::make("transform", {{"value"}}, [body](Args& a) { return body(a[0]); }));
}

// Records the warnings issued while it lives; every warning is shown.
struct Warnings {
  // As a member, the guard is constructed before the constructor body runs, so the filter change
  // below happens while it is already in place.
  warnings::catch_warnings guard{true};
  // Repeats must be recorded too: MappingTransform provokes the same warning text twice and
  // expects two entries.
  Warnings() { warnings::simplefilter(warnings::Action::Always); }
  // Returns the texts since construction, not since the last call, so callers have to compare
  // sizes or skip what they have already seen. The category of each entry is checked on the way.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& w : guard.log()) {
      EXPECT_EQ(w.category, UnsupportedAttributeWarning::class_object());
      out.push_back(w.text());
    }
    return out;
  }
};

struct Case {
  std::string tmpl;
  Kwargs kwargs;
  std::string expected;
};

// Passes no positional arguments; the template is added to a failure message because the cases
// share this one line.
void check(AttributesHelper& h, const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(h.format(c.tmpl, {}, c.kwargs), c.expected) << c.tmpl;
}

// Only "description" is selected, so "{name}" drops the whole line, fixed text included, until
// force lets it through. In the fourth case ":>7.3" cuts "a vrf" to "a v" and pads it to seven
// characters; with the separating space that makes five spaces.
TEST(AttributeFormat, FieldsFromAllowedAttributes) {
  Value x = vrf();
  auto h = AttributesHelper::make(x, Value("description"));
  check(*h, {
                {"vrf context {name}", {}, ""},
                {"vrf context {name}", {{"force", Value(true)}}, "vrf context blue"},
                {"description {description}", {}, "description a vrf"},
                {"{description!r} {description:>7.3}", {}, "'a vrf'     a v"},
                {"no fields {{here}}", {}, "no fields {here}"},
                {"", {}, ""},
            });
  // The attribute changes after the helper was made, and the empty result shows that values are
  // read at format time. Null without a default counts as unset.
  setattr(x, "description", Value());
  EXPECT_EQ(h->format("description {description}"), "");
}

// Keyword and positional arguments need no permission and skip the transform: "red" stays "red"
// although upper would replace it. A null argument prints as "None", whereas a null attribute
// would empty the line. 123 is 7 * 16 + 11, hence 7b padded to eight digits.
TEST(AttributeFormat, ArgumentsWinAndAreTakenAsTheyAre) {
  auto h = AttributesHelper::make(vrf(), list({}));  // nothing allowed
  Value upper = failing_with([](const Value&) { return Value("TRANSFORMED"); });
  check(*h, {
                {"my arg {my_arg}", {{"my_arg", Value(123)}}, "my arg 123"},
                {"my arg 0x{my_arg:08x}", {{"my_arg", Value(123)}}, "my arg 0x0000007b"},
                {"{name}", {{"name", Value("red")}, {"transform", upper}}, "red"},
                {"{name}", {{"name", Value()}}, "None"},
            });
  EXPECT_EQ(h->format("first {0}, then {1}", {Value("a"), Value("b")}, {{"transform", upper}}),
            "first a, then b");
  EXPECT_EQ(h->format("{} {}", {Value(1), Value(2)}), "1 2");
  // A missing positional argument is an error of the caller, so it throws instead of giving an
  // empty line.
  EXPECT_EQ(error_text([&] { h->format("{1}", {Value(1)}); }),
            "IndexError: Replacement index 1 out of range for positional args tuple");
}

// An option with the field's name appended overrides the plain one for that field only. With force
// true and force_name false, "{name}" is refused and takes the whole line with it, while
// "{description}" alone still passes.
TEST(AttributeFormat, OptionsPerField) {
  auto h = AttributesHelper::make(vrf(), list({}));
  check(*h, {
                {"{name} {description}", {{"force", Value(true)}}, "blue a vrf"},
                {"{name} {description}", {{"force", Value(true)}, {"force_name", Value(false)}}, ""},
                {"{description}", {{"force", Value(true)}, {"force_name", Value(false)}}, "a vrf"},
                {"{name}", {{"force_name", Value(true)}}, "blue"},
                {"{name}",
                 {{"force", Value(true)}, {"force_name", Value()}},
                 ""},  // the specific form wins, null too
            });
}

TEST(AttributeFormat, Defaults) {
  auto h = AttributesHelper::make(vrf(), list({Value("unset")}));
  // The transform also runs on a default: 21 stands in for the null attribute and comes out as 42.
  Value doubled = failing_with([](const Value& v) { return Value(v.as_int() * 2); });
  // Only "unset" is selected here. A null default is still a default, so it prints "None", while
  // giving no default at all empties the line.
  check(*h, {
                {"{missing}", {{"default", Value(1)}}, ""},  // a default does not make a field allowed
                {"{missing}", {{"default", Value(1)}, {"force", Value(true)}}, "1"},
                {"{unset}", {{"default", Value(21)}, {"transform", doubled}}, "42"},
                {"{unset}", {{"default", Value()}}, "None"},
                {"{unset}", {{"default_unset", Value(5)}, {"default", Value(6)}}, "5"},
                {"{unset}", {}, ""},
            });
}

TEST(AttributeFormat, MappingTransform) {
  Value x = obj_of({{"mode", Value("auto")}, {"duplex", Value("half")}});
  auto h = AttributesHelper::make(x);
  Value modes = dict({{Value("auto"), Value("automatic")}, {Value("full"), Value("full")}});
  Warnings recorded;
  EXPECT_EQ(h->format("mode {mode}", {}, {{"transform", modes}}), "mode automatic");
  // "half" is not a key of the mapping, so the lookup fails. The warning text is the field name,
  // the repr of the value and the error text, which for a failed lookup is the repr of the key;
  // that is why 'half' appears twice.
  EXPECT_EQ(h->format("duplex {duplex}", {}, {{"transform", modes}}), "");
  EXPECT_EQ(recorded.texts(), (std::vector<std::string>{"duplex = 'half': 'half'"}));
  // Only the first field that fails ends the call: one warning at most.
  EXPECT_EQ(h->format("{duplex} {duplex}", {}, {{"transform", modes}}), "");
  // The log is cumulative: one entry from the earlier duplex call plus one from this call,
  // although its template has two failing fields.
  EXPECT_EQ(recorded.texts().size(), 2u);
  // The field-specific transform, null included, wins over the plain one.
  EXPECT_EQ(h->format("{duplex}", {}, {{"transform", modes}, {"transform_duplex", Value()}}), "half");
  EXPECT_EQ(h->format("{mode}", {}, {{"transform", Value()}, {"transform_mode", modes}}), "automatic");
  // Other errors of the lookup pass unchanged.
  Value unhashable = obj_of({{"l", list({})}});
  // A list cannot be hashed, so the lookup raises TypeError. It is thrown on here, unlike a
  // TypeError from calling a transform, which CallableTransform expects as a warning.
  EXPECT_THROW(AttributesHelper::make(unhashable)->format("{l}", {}, {{"transform", modes}}), TypeError);
}

// ValueError and TypeError from the call become a warning and an empty line; this includes the
// attempt to call 5, which is no callable. A transform that returns null empties the line
// silently, and a RuntimeError reaches the caller.
TEST(AttributeFormat, CallableTransform) {
  Value x = obj_of({{"mtu", Value(1500)}});
  auto h = AttributesHelper::make(x);
  Warnings recorded;
  struct TransformCase {
    Value transform;
    std::string expected;
    std::vector<std::string> warnings;
  } cases[] = {
      {failing_with([](const Value& v) { return Value(v.as_int() + 4); }), "mtu 1504", {}},
      {failing_with([](const Value&) -> Value { throw ValueError("too big"); }), "", {"mtu = 1500: too big"}},
      {failing_with([](const Value&) -> Value { throw TypeError("wrong"); }), "", {"mtu = 1500: wrong"}},
      {Value(5), "", {"mtu = 1500: 'int' object is not callable"}},
      {failing_with([](const Value&) { return Value(); }), "", {}},
  };
  // Number of log entries already checked. Each case compares only the texts after it: the first
  // adds none, the second adds one and moves it to 1.
  std::size_t seen = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(h->format("mtu {mtu}", {}, {{"transform", c.transform}}), c.expected);
    auto texts = recorded.texts();
    EXPECT_EQ(std::vector<std::string>(texts.begin() + seen, texts.end()), c.warnings) << c.expected;
    seen = texts.size();
  }
  Value broken = failing_with([](const Value&) -> Value { throw RuntimeError("broken"); });
  EXPECT_EQ(error_text([&] { h->format("{mtu}", {}, {{"transform", broken}}); }), "RuntimeError: broken");
}

TEST(AttributeFormat, WarningsTurnedIntoErrorsPropagate) {
  auto h = AttributesHelper::make(obj_of({{"duplex", Value("half")}}));
  warnings::catch_warnings guard;
  // With the Error action, issuing the warning throws it. format must let that exception out and
  // not treat it as one more failed transform.
  warnings::simplefilter(warnings::Action::Error, UnsupportedAttributeWarning::class_object());
  EXPECT_EQ(error_text([&] {
              h->format("{duplex}", {}, {{"transform", dict({})}});
            }),
            "UnsupportedAttributeWarning: duplex = 'half': 'half'");
}

// Permission is decided on the part before the first dot or bracket. "neighbor" is allowed by its
// key, so ".address" is read although the sub-selection names only "nothing". A missing nested
// attribute throws and does not count as unset.
TEST(AttributeFormat, OnlyTheFieldKeyIsTested) {
  Value neighbor = obj_of({{"address", Value("192.0.2.1")}});
  Value x = obj_of({{"neighbor", neighbor}, {"addresses", list({Value("a"), Value("b")})}});
  auto h = AttributesHelper::make(x, Value("neighbor__nothing"));
  EXPECT_EQ(h->format("neighbor {neighbor.address}"), "neighbor 192.0.2.1");
  EXPECT_EQ(h->format("{addresses[1]}", {}, {{"force", Value(true)}}), "b");
  EXPECT_THROW(h->format("{neighbor.port}"), AttributeError);
}

// An unclosed brace, a format code unfit for text, a list where a mapping is needed and a list
// item that is not text each throw; none of them is turned into an empty result.
TEST(AttributeFormat, ErrorsOfTheTemplatePropagate) {
  auto h = AttributesHelper::make(vrf());
  EXPECT_THROW(h->format("{name"), ValueError);
  EXPECT_THROW(h->format("{name:d}"), ValueError);
  EXPECT_EQ(error_text([&] { h->format_dict(list({})); }),
            "AttributeError: 'list' object has no attribute 'items'");
  EXPECT_THROW(h->format_list(list({Value(1)})), TypeError);
}

TEST(AttributeFormat, InheritedOption) {
  Value parent = obj_of({{"description", Value("from parent")}});
  Value child(AttributesInheriter::make(parent));
  setattr(child, "name", Value("own"));
  auto h = AttributesHelper::make(child);
  // "name" is set on the child itself, so asking for inherited values only filters it out and
  // empties the line.
  EXPECT_EQ(h->format("{name}", {}, {{"inherited", Value(true)}}), "");
  EXPECT_EQ(h->format("{description}", {}, {{"inherited", Value(true)}}), "from parent");
  // "description" follows its own option and must be inherited; "name" falls back to the plain
  // option and must not be. Both conditions hold, so both fields are filled.
  EXPECT_EQ(h->format("{description} {name}", {},
                      {{"inherited_description", Value(true)}, {"inherited", Value(false)}}),
            "from parent own");
}

// A plain field yields the real text, since the line has to be usable, while "!r" goes through the
// repr and stays masked.
TEST(AttributeFormat, SecretsShowTheirTextInConfigurationLines) {
  auto h = AttributesHelper::make(obj_of({{"password", secret("s3cret")}}));
  EXPECT_EQ(h->format("password {password}"), "password s3cret");
  EXPECT_EQ(h->format("password {password!r}"), "password ******");
}

TEST(AttributeFormat, DictionariesAndLists) {
  auto h = AttributesHelper::make(vrf(), Value("description"));
  Value templates =
      dict({{Value("vrf {description}"), Value("{description}")}, {Value("static"), Value("x")}});
  EXPECT_EQ(repr(Value(h->format_dict(templates))), "{'vrf a vrf': 'a vrf', 'static': 'x'}");
  // One entry that cannot be filled empties the whole dictionary, including the "static" entry
  // that needs no attribute.
  Value failing = dict({{Value("static"), Value("x")}, {Value("k"), Value("{name}")}});
  EXPECT_EQ(repr(Value(h->format_dict(failing))), "{}");
  // Keys are formatted too, so "{0}" and "{description}" both become "a vrf". The later value
  // replaces the earlier one, but the key keeps its first position.
  Value duplicates = dict({{Value("{0}"), Value("first")},
                           {Value("other"), Value("second")},
                           {Value("{description}"), Value("third")}});
  EXPECT_EQ(repr(Value(h->format_dict(duplicates, {Value("a vrf")}))),
            "{'a vrf': 'third', 'other': 'second'}");

  EXPECT_EQ(repr(Value(h->format_list(list({Value("a {description}"), Value("b")})))), "['a a vrf', 'b']");
  // Tuples are accepted as well, and as with dictionaries one failing item discards the items that
  // worked.
  EXPECT_EQ(repr(Value(h->format_list(tuple({Value("a {description}"), Value("{name}")})))), "[]");
  EXPECT_EQ(repr(Value(h->format_list(list({})))), "[]");
}

// A helper whose formatter fills unknown fields with a placeholder instead of leaving the line out.
class LenientHelper : public AttributesHelper {
 public:
  class Lenient : public Formatter {
   public:
    using Formatter::Formatter;
    // Only the refusal of a field is caught. Other exceptions, such as a bad positional index,
    // still pass through.
    Value get_value(const Value& key, const Args& args, const Kwargs& kwargs) override {
      try {
        return Formatter::get_value(key, args, kwargs);
      } catch (const ValueNotAllowed&) {
        return Value("?");
      }
    }
  };
  // The hook through which a helper picks its formatter; format and format_list both go through
  // it, as the test below shows.
  std::unique_ptr<Formatter> make_formatter() override { return std::make_unique<Lenient>(*this); }
};

TEST(AttributeFormat, DerivedHelpersBringTheirOwnFormatter) {
  // The object is created as a LenientHelper first and then given its source object and selection
  // by init, which has to happen before format.
  auto h = std::make_shared<LenientHelper>();
  h->init(vrf(), Value("description"));
  EXPECT_EQ(h->format("{name}: {description}"), "?: a vrf");
  EXPECT_EQ(repr(Value(h->format_list(list({Value("{name}")})))), "['?']");
}

TEST(AttributeFormat, ValueNotAllowedCarriesTheFieldKey) {
  auto h = AttributesHelper::make(vrf(), list({}));
  AttributesHelper::Formatter formatter(*h);
  try {
    formatter.get_value(Value("name"), {}, {});
    // Reached only when get_value throws nothing; without it the test would pass with no check
    // made.
    FAIL();
  } catch (const AttributesHelper::Formatter::ValueNotAllowed& e) {
    EXPECT_EQ(e.text(), "name");
    EXPECT_EQ(e.cls()->qualname(), "AttributesHelper.Formatter.ValueNotAllowed");
    EXPECT_TRUE(e.cls()->is_subclass_of(Exception::class_object()));
  }
}

}  // namespace
