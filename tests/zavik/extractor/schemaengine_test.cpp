/*
 * Checks a schema validator and a path matcher built on dyn values, first through their C++
 * functions and then through the dyn module that exposes them. Tables pair a schema with data; the
 * accepting test compares the repr of what validate returns, and expect_failure compares the kind,
 * path and text of the error. The small callables at the top serve as conversions and checks
 * inside the schemas, and their names show up in the expected messages. Other tests pin down what
 * one repr can't show: identity of the containers, empty input, repeated keys and malformed
 * schemas. The module tests depend on the modules being registered before any lookup.
 */
#include "zavik/extractor/util/schemaengine.hpp"

#include <gtest/gtest.h>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "dyn/numtext.hpp"
#include "dyn/re.hpp"
#include "dyn/text.hpp"
#include "zavik/extractor/util/exceptions.hpp"
#include "zavik/modules.hpp"

namespace {

using dyn::Value;
using namespace zavik::extractor::util;

// Order of the items matters: the expected reprs, the first missing key and the first bad value
// all follow the order in which the pairs are written here.
Value d(std::initializer_list<std::pair<Value, Value>> items) {
  return dyn::dict(items);
}
Value l(std::initializer_list<Value> items) {
  return dyn::list(items);
}

// Turns its argument into text before parsing, so an int passes through as well as "42". Text that
// is no number, such as "x", raises a ValueError, which the conversion test looks for as the
// cause.
Value to_int() {
  return Value(dyn::Function::make("to_int", {{"x"}},
                                   [](dyn::Args& a) { return Value(dyn::parse_int(dyn::str(a[0]))); }));
}
// Zero counts as a failed check, and the function returns false for it rather than throwing. It
// reads an int, so in the And cases it has to come after the to_int step.
Value is_positive() {
  return Value(
      dyn::Function::make("is_positive", {{"x"}}, [](dyn::Args& a) { return Value(a[0].as_int() > 0); }));
}
// Works on its own copy of the text. The cast to unsigned char is needed because std::toupper is
// undefined for negative values, which a plain char can hold for non-ASCII bytes.
Value upper() {
  return Value(dyn::Function::make("upper", {{"x"}}, [](dyn::Args& a) {
    std::string s = a[0].as_str();
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return Value(s);
  }));
}

struct PassCase {
  const char* label;
  Value schema, data;
  // A repr tells apart what a loose comparison may not: 42 from '42', True from 1, (1, 2) from [1,
  // 2]. It also fixes the order of keys.
  const char* expected;  // repr of the validated data
};

TEST(Schema, AcceptsDataThatFits) {
  const PassCase cases[] = {
      {"literal keys with types", d({{"a", type_int()}, {"b", type_str()}}), d({{"a", 1}, {"b", "x"}}),
       "{'a': 1, 'b': 'x'}"},
      {"True is an int", d({{"a", type_int()}}), d({{"a", true}}), "{'a': True}"},
      {"float, bool, list and dict types",
       d({{"f", type_float()}, {"b", type_bool()}, {"l", type_list()}, {"d", type_dict()}}),
       d({{"f", 1.5}, {"b", false}, {"l", l({1})}, {"d", d({})}}),
       "{'f': 1.5, 'b': False, 'l': [1], 'd': {}}"},
      {"an absent optional key", d({{"a", type_int()}, {Optional("b"), type_int()}}), d({{"a", 1}}),
       "{'a': 1}"},
      {"a present optional key", d({{Optional("b"), type_int()}, {"a", type_int()}}), d({{"a", 1}, {"b", 2}}),
       "{'a': 1, 'b': 2}"},
      {"Any() keys at several levels",
       d({{"vrf", d({{Any(), d({{"routes", d({{Any(), d({{"up", type_bool()}})}})}})}})}}),
       d({{"vrf", d({{"default",
                      d({{"routes", d({{"10.0.0.0/8", d({{"up", true}})}, {"::/0", d({{"up", false}})}})}})},
                     {"red", d({{"routes", d({})}})}})}}),
       "{'vrf': {'default': {'routes': {'10.0.0.0/8': {'up': True}, '::/0': {'up': False}}}, 'red': "
       "{'routes': {}}}}"},
      {"a str type key", d({{type_str(), type_int()}}), d({{"x", 1}, {"y", 2}}), "{'x': 1, 'y': 2}"},
      {"an int type key", d({{type_int(), type_str()}}), d({{1, "a"}, {2, "b"}}), "{1: 'a', 2: 'b'}"},
      {"a literal key wins over Any()", d({{Any(), type_int()}, {"name", type_str()}}),
       d({{"name", "r1"}, {"mtu", 1500}}), "{'name': 'r1', 'mtu': 1500}"},
      {"the first key schema that accepts a key", d({{type_int(), type_str()}, {Any(), type_int()}}),
       d({{1, "one"}, {"two", 2}}), "{1: 'one', 'two': 2}"},
      {"an optional key schema", d({{Optional(type_str()), type_int()}}), d({{"x", 1}}), "{'x': 1}"},
      {"Any() takes any value", d({{"a", Any()}}), d({{"a", l({1, d({})})}}), "{'a': [1, {}]}"},
      {"Or takes the first alternative that fits", d({{"a", Or({type_int(), Use(upper())})}}),
       d({{"a", "x"}}), "{'a': 'X'}"},
      {"Or keeps a value that the first alternative passes", d({{"a", Or({type_int(), Use(upper())})}}),
       d({{"a", 3}}), "{'a': 3}"},
      {"And hands each step what the one before gave",
       d({{"a", And({type_str(), Use(to_int()), is_positive()})}}), d({{"a", "42"}}), "{'a': 42}"},
      {"Use converts", d({{"a", Use(to_int())}}), d({{"a", "5"}}), "{'a': 5}"},
      {"ListOf checks every element", d({{"a", ListOf(type_int())}}), d({{"a", l({1, 2, 3})}}),
       "{'a': [1, 2, 3]}"},
      {"ListOf converts the elements", d({{"a", ListOf(d({{"n", Use(to_int())}}))}}),
       d({{"a", l({d({{"n", "1"}}), d({{"n", "2"}})})}}), "{'a': [{'n': 1}, {'n': 2}]}"},
      {"a list schema takes any of its items", d({{"a", l({type_int(), type_str()})}}),
       d({{"a", l({1, "x", 2})}}), "{'a': [1, 'x', 2]}"},
      {"a list schema takes a tuple", d({{"a", l({type_int()})}}), d({{"a", dyn::tuple({1, 2})}}),
       "{'a': (1, 2)}"},
      {"a tuple is rebuilt with its conversions", d({{"a", l({Use(to_int())})}}),
       d({{"a", dyn::tuple({"1", "2"})}}), "{'a': (1, 2)}"},
      {"an empty list passes a list schema", d({{"a", ListOf(type_int())}}), d({{"a", l({})}}), "{'a': []}"},
      {"a callable checks the value", d({{"a", is_positive()}}), d({{"a", 3}}), "{'a': 3}"},
      {"a literal value", d({{"state", "up"}, {"mtu", 1500}}), d({{"state", "up"}, {"mtu", 1500.0}}),
       "{'state': 'up', 'mtu': 1500.0}"},
      {"a top-level list", ListOf(type_str()), l({"a"}), "['a']"},
      {"a top-level conversion", Use(to_int()), Value("7"), "7"},
  };
  for (const auto& c : cases) {
    // The try sits inside the loop, so a case that throws is reported under its label and the
    // remaining cases still run. Building the Schema is inside it too, which covers a refused
    // structure.
    try {
      Value out = Schema(c.schema).validate(c.data);
      EXPECT_EQ(dyn::repr(out), c.expected) << c.label;
    } catch (const dyn::BaseException& e) {
      ADD_FAILURE() << c.label << ": " << e.kind_and_text();
    }
  }
}

// Other stands for a SchemaError that is none of the four named kinds, such as a failed check, a
// failed conversion or an Or without a fitting alternative. Those can only be told apart by their
// text.
enum class Fault { Empty, Unsupported, Missing, Type, Other };

Fault fault_of(const SchemaError& e) {
  if (dynamic_cast<const SchemaEmptyParserError*>(&e)) return Fault::Empty;
  if (dynamic_cast<const SchemaUnsupportedKeyError*>(&e)) return Fault::Unsupported;
  if (dynamic_cast<const SchemaMissingKeyError*>(&e)) return Fault::Missing;
  if (dynamic_cast<const SchemaTypeError*>(&e)) return Fault::Type;
  return Fault::Other;
}

// Counts copies of the whole string, not bytes. In the case of "x" and 100 two-byte characters,
// the opening quote, the x and 37 copies make 1 + 1 + 74 = 76 bytes; another copy would make 78,
// past the 77 that the all-ASCII case keeps, so the cut comes before it. Zero or a negative n
// gives an empty string.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct FailCase {
  const char* label;
  Value schema, data;
  Fault fault;
  const char* path;     // repr of `path`
  // Owns its text because some cases build the message by concatenation; a const char* into such a
  // temporary would dangle once the table is initialised.
  std::string message;  // the error's text
};

// Passing validation is itself a failure here. SchemaError has the first handler, so other dyn
// exceptions, which would mean an error escaped without a path, end in the second one and are
// reported with their label.
void expect_failure(const FailCase& c) {
  try {
    Value out = Schema(c.schema).validate(c.data);
    ADD_FAILURE() << c.label << ": passed with " << dyn::repr(out);
  } catch (const SchemaError& e) {
    EXPECT_EQ(fault_of(e), c.fault) << c.label << ": " << e.kind_and_text();
    // Compared apart from the text because the two can differ: when no alternative of an Or fits,
    // the path stops at the Or's own position, ['a'], while the text may quote a deeper one, ['a',
    // 'y'].
    EXPECT_EQ(dyn::repr(e.path()), c.path) << c.label;
    EXPECT_EQ(e.text(), c.message) << c.label;
  } catch (const dyn::BaseException& e) {
    ADD_FAILURE() << c.label << ": " << e.kind_and_text();
  }
}

// Fixes which of several faults is reported. Within one dict, unknown keys come first, then
// missing keys in schema order, then values in data order. For schema {a: {x: int}, b: int} and
// data {a: {x: 'bad'}}, the error names the missing 'b', not the bad 'x'. Changing the order of
// these passes changes the errors that callers see.
TEST(Schema, ReportsTheFirstFailureWithItsPath) {
  // Each innermost record must have 'active' and may have 'metric'. So {'metric': 1} lacks a key,
  // and {'active': True, 'age': 3} has one too many, both four levels down to test the full path.
  Value routes =
      d({{"vrf", d({{Any(), d({{"routes", d({{Any(), d({{"active", type_bool()},
                                                        {Optional("metric"), type_int()}})}})}})}})}});
  const FailCase cases[] = {
      {"a key the schema does not know", d({{"a", type_int()}}), d({{"a", 1}, {"b", 2}}), Fault::Unsupported,
       "['b']", "Unsupported key at path ['b']"},
      {"a nested unknown key", routes,
       d({{"vrf",
           d({{"default", d({{"routes", d({{"10.0.0.0/8", d({{"active", true}, {"age", 3}})}})}})}})}}),
       Fault::Unsupported, "['vrf', 'default', 'routes', '10.0.0.0/8', 'age']",
       "Unsupported key at path ['vrf', 'default', 'routes', '10.0.0.0/8', 'age']"},
      {"a missing key, named in the path", routes,
       d({{"vrf", d({{"default", d({{"routes", d({{"10.0.0.0/8", d({{"metric", 1}})}})}})}})}}),
       Fault::Missing, "['vrf', 'default', 'routes', '10.0.0.0/8', 'active']",
       "Missing key at path ['vrf', 'default', 'routes', '10.0.0.0/8', 'active']"},
      {"the first missing key in schema order", d({{"a", type_int()}, {"b", type_int()}, {"c", type_int()}}),
       d({{"b", 1}}), Fault::Missing, "['a']", "Missing key at path ['a']"},
      {"unsupported keys come before missing ones", d({{"a", type_int()}}), d({{"c", 1}}), Fault::Unsupported,
       "['c']", "Unsupported key at path ['c']"},
      {"missing keys come before the values' checks", d({{"a", d({{"x", type_int()}})}, {"b", type_int()}}),
       d({{"a", d({{"x", "bad"}})}}), Fault::Missing, "['b']", "Missing key at path ['b']"},
      {"values are checked in the data's order", d({{"a", type_int()}, {"b", type_int()}}),
       d({{"b", "x"}, {"a", "y"}}), Fault::Type, "['b']", "Expected 'int' at path ['b'], got 'str' ('x')"},
      {"a value of the wrong type", d({{"a", type_int()}}), d({{"a", "x"}}), Fault::Type, "['a']",
       "Expected 'int' at path ['a'], got 'str' ('x')"},
      {"an int is no float", d({{"a", type_float()}}), d({{"a", 1}}), Fault::Type, "['a']",
       "Expected 'float' at path ['a'], got 'int' (1)"},
      {"a type key refuses other keys", d({{type_str(), type_int()}}), d({{"a", 1}, {2, 2}}),
       Fault::Unsupported, "[2]", "Unsupported key at path [2]"},
      {"a dict expected", d({{"a", d({{"x", type_int()}})}}), d({{"a", 5}}), Fault::Type, "['a']",
       "Expected 'dict' at path ['a'], got 'int' (5)"},
      {"a container is never shown", d({{"a", type_int()}}), d({{"a", d({{"big", l({1, 2, 3})}})}}),
       Fault::Type, "['a']", "Expected 'int' at path ['a'], got 'dict'"},
      {"a long text is cut short", d({{"a", type_int()}}), d({{"a", std::string(200, 'x')}}), Fault::Type,
       "['a']", "Expected 'int' at path ['a'], got 'str' ('" + std::string(76, 'x') + "...)"},
      {"a long text is cut between characters", d({{"a", type_int()}}),
       d({{"a", "x" + repeat("\u00e9", 100)}}), Fault::Type, "['a']",
       "Expected 'int' at path ['a'], got 'str' ('x" + repeat("\u00e9", 37) + "...)"},
      {"a literal value differs", d({{"state", "up"}}), d({{"state", "down"}}), Fault::Type, "['state']",
       "Expected the value 'up' at path ['state'], got 'str' ('down')"},
      {"no alternative fits", d({{"a", Or({type_int(), type_str()})}}), d({{"a", 1.5}}), Fault::Other,
       "['a']",
       "No alternative fits at path ['a'] (last one: Expected 'str' at path ['a'], got 'float' (1.5))"},
      {"a nested alternative names its own path", d({{"a", Or({type_int(), d({{"x", type_int()}})})}}),
       d({{"a", d({{"y", 1}})}}), Fault::Other, "['a']",
       "No alternative fits at path ['a'] (last one: Unsupported key at path ['a', 'y'])"},
      {"a failed And step", d({{"a", And({type_str(), Use(to_int()), is_positive()})}}), d({{"a", "-3"}}),
       Fault::Other, "['a']", "Check 'is_positive' failed at path ['a'], got 'int' (-3)"},
      {"a list element, by its position", d({{"a", ListOf(type_int())}}), d({{"a", l({1, "x"})}}),
       Fault::Type, "['a', 1]", "Expected 'int' at path ['a', 1], got 'str' ('x')"},
      {"a key inside a list element", d({{"a", ListOf(d({{"n", type_int()}}))}}),
       d({{"a", l({d({{"n", 1}}), d({})})}}), Fault::Missing, "['a', 1, 'n']",
       "Missing key at path ['a', 1, 'n']"},
      {"a list expected", d({{"a", ListOf(type_int())}}), d({{"a", "x"}}), Fault::Type, "['a']",
       "Expected 'list' at path ['a'], got 'str' ('x')"},
      {"a list element that no item takes", d({{"a", l({type_int(), type_bool()})}}), d({{"a", l({"x"})}}),
       Fault::Type, "['a', 0]", "Expected 'bool' at path ['a', 0], got 'str' ('x')"},
      {"an empty list schema takes no element", d({{"a", l({})}}), d({{"a", l({1})}}), Fault::Other,
       "['a', 0]", "No schema for the element at path ['a', 0]"},
      {"a check that returns false", d({{"a", is_positive()}}), d({{"a", 0}}), Fault::Other, "['a']",
       "Check 'is_positive' failed at path ['a'], got 'int' (0)"},
      {"a top-level type", d({{"a", type_int()}}), l({1}), Fault::Type, "[]",
       "Expected 'dict' at path [], got 'list'"},
  };
  for (const auto& c : cases) expect_failure(c);
}

TEST(Schema, FailedConversionCarriesTheCallablesError) {
  try {
    // The text "x" has the right type for to_int but can't be parsed, so the failure arises inside
    // the callable and must come out wrapped in a SchemaError.
    Schema(d({{"a", Use(to_int())}})).validate(d({{"a", "x"}}));
    FAIL();
  } catch (const SchemaError& e) {
    EXPECT_EQ(fault_of(e), Fault::Other);
    EXPECT_EQ(dyn::repr(e.path()), "['a']");
    // Only the start is compared, since what follows "ValueError: " is the wording of the number
    // parser and not of the schema.
    EXPECT_TRUE(
        e.text().starts_with("Conversion 'to_int' failed at path ['a'], got 'str' ('x'): ValueError: "))
        << e.text();
    // Must be an ASSERT: it leaves the test when the cause is unset, and the next line
    // dereferences it.
    ASSERT_TRUE(e.cause);
    EXPECT_EQ(e.cause->kind(), "ValueError");
  }
}

TEST(Schema, EmptyDataIsAnEmptyParse) {
  // With its only key optional, this schema has no missing key to report for {}, so the Empty
  // fault can only come from the test for empty data.
  const Value schema = d({{Optional("a"), type_int()}});
  // The four inputs are None, {}, [] and (). Only {} has the type this schema wants, so the test
  // for emptiness has to run before the one for a dict; otherwise the others would give a type
  // fault.
  for (const Value& data : {Value(), d({}), l({}), dyn::tuple({})}) {
    try {
      Schema(schema).validate(data);
      ADD_FAILURE() << dyn::repr(data) << " passed";
    } catch (const SchemaError& e) {
      EXPECT_EQ(fault_of(e), Fault::Empty) << dyn::repr(data);
      EXPECT_EQ(dyn::repr(e.path()), "[]");
    }
  }
  // Only the top counts: an empty dict further down is checked like any other.
  EXPECT_EQ(dyn::repr(Schema(d({{"a", d({{Any(), type_int()}})}})).validate(d({{"a", d({})}}))), "{'a': {}}");
}

TEST(Schema, ConvertsInsideTheDataItWasGiven) {
  // Kept in variables of their own so that the identity of the nested containers can be checked
  // after validation.
  Value inner = d({{"n", "1"}, {"keep", "k"}});
  Value items = l({"2", "3"});
  Value data = d({{"a", inner}, {"b", items}});
  Value out =
      Schema(d({{"a", d({{"n", Use(to_int())}, {"keep", type_str()}})}, {"b", ListOf(Use(to_int()))}}))
          .validate(data);
  // Uses identity, not equality: the returned value is the very object passed in, and the nested
  // dict and list are kept as well.
  EXPECT_TRUE(out.is(data));
  EXPECT_TRUE(dyn::getitem(out, Value("a")).is(inner));
  EXPECT_TRUE(dyn::getitem(out, Value("b")).is(items));
  // Reads the input rather than the result: '1' has become 1 in the caller's own data. Code that
  // still needs the raw text must copy it before validating. Tuples differ, being rebuilt with the
  // converted elements.
  EXPECT_EQ(dyn::repr(data), "{'a': {'n': 1, 'keep': 'k'}, 'b': [2, 3]}");
}

TEST(Schema, AlternativeThatFailsLeavesTheValueAlone) {
  // The first alternative converts, then fails its next step; the second sees the value as given.
  Value data = d({{"a", "5"}});
  Value out = Schema(d({{"a", Or({And({Use(to_int()), type_str()}), type_str()})}})).validate(data);
  // The quotes carry the test. Had the 5 from to_int been stored in data before the And finished,
  // the second alternative would meet an int and fail.
  EXPECT_EQ(dyn::repr(out), "{'a': '5'}");
}

// Outputs repeat the same key text objects across records (and sometimes a fresh text of the same
// key): each record is still checked against its own dict schema, whatever keys others had.
TEST(Schema, RepeatedKeyTextsAreCheckedPerRecord) {
  // Using these in several records repeats the same key values, while record 'd' makes its own
  // Values with equal text, so both ways of meeting a known key are covered.
  const Value x("x"), y("y");
  // The outer key's type selects the record's schema, and the two disagree: under a str key 'y' is
  // an optional int, under an int key it is a required str and 'x' is unknown. A result remembered
  // by key text alone would therefore be wrong for one of them.
  const Value schema = d({{type_str(), d({{"x", type_int()}, {Optional("y"), type_int()}})},
                          {type_int(), d({{"y", type_str()}})}});
  const Value good = d({{"a", d({{x, 1}, {y, 2}})},
                        {"b", d({{y, 3}, {x, 4}})},
                        {"c", d({{x, 5}})},
                        {"d", d({{Value("y"), 6}, {Value("x"), 7}})},
                        {1, d({{y, "s"}})}});
  EXPECT_EQ(
      dyn::repr(Schema(schema).validate(good)),
      "{'a': {'x': 1, 'y': 2}, 'b': {'y': 3, 'x': 4}, 'c': {'x': 5}, 'd': {'y': 6, 'x': 7}, 1: {'y': 's'}}");

  // In each case the earlier records are valid and the last one is at fault. In the third, 'y': 1
  // is fine under 'a', yet 'y': 3 under key 1 must be refused because a str is wanted there.
  const FailCase cases[] = {
      {"a key known in one dict is unknown in another", schema, d({{"a", d({{x, 1}})}, {1, d({{x, "s"}})}}),
       Fault::Unsupported, "[1, 'x']", "Unsupported key at path [1, 'x']"},
      {"a record without a key the ones before it had", schema,
       d({{"a", d({{x, 1}, {y, 2}})}, {"b", d({{y, 3}, {x, 4}})}, {"c", d({{y, 5}})}}), Fault::Missing,
       "['c', 'x']", "Missing key at path ['c', 'x']"},
      {"the same key text under another value schema", schema,
       d({{"a", d({{y, 1}, {x, 2}})}, {1, d({{y, 3}})}}), Fault::Type, "[1, 'y']",
       "Expected 'str' at path [1, 'y'], got 'int' (3)"},
  };
  for (const auto& c : cases) expect_failure(c);
}

// Broken schemas are refused while they are built, with a TypeError and not a SchemaError, so they
// are not mistaken for bad data.
TEST(Schema, RefusesMalformedStructures) {
  EXPECT_THROW(Or({}), dyn::TypeError);
  EXPECT_THROW(And({}), dyn::TypeError);
  EXPECT_THROW(Use(Value(5)), dyn::TypeError);
  // The marker and the plain text are separate dict keys, but both describe the key 'a', which
  // would be optional and required at once.
  EXPECT_THROW(Schema(d({{Optional("a"), type_int()}, {"a", type_str()}})), dyn::TypeError);
}

// --- Path --------------------------------------------------------------------------------------

bool path_eq(const Value& left, const Value& right) {
  return Path(left).matches(right);
}

// Two paths match only when they have the same number of keys and each pattern matches from the
// start of its key, though not necessarily to its end. 'kickstart' thus keeps positions 0, 1 and
// 2, and 'kickstart$' only 0. 'uptime' finds nothing in 'kernel_uptime', as it isn't at the start,
// and the single pattern 'kernel' can't match an entry of two keys. For the same reason two '.*'
// skip position 5, ['reason'].
TEST(Path, PatternsMatchKeysFromTheirStart) {
  // The entries of a version output, flattened.
  const std::vector<Value> entries = {
      l({"software", "kickstart"}),
      l({"software", "kickstart_compile_time"}),
      l({"software", "kickstart_image_file"}),
      l({"software", "system"}),
      l({"hardware", "bootflash"}),
      l({"reason"}),
      l({"kernel_uptime", "days"}),
  };
  struct Case {
    Value selected;
    std::vector<std::size_t> kept;  // positions in `entries`
  };
  const Case cases[] = {
      {l({"hardware", "bootflash"}), {4}},
      {l({".*", "kickstart"}), {0, 1, 2}},
      {dyn::tuple({".*", "kickstart"}), {0, 1, 2}},
      {l({"reason"}), {5}},
      {l({"^kernel", "days"}), {6}},
      {l({"kernel"}), {}},
      {l({".*", ".*"}), {0, 1, 2, 3, 4, 6}},
      {l({"software", "kickstart$"}), {0}},
      {l({"uptime", "days"}), {}},
  };
  for (const auto& c : cases) {
    // Gathers each matching position, so an entry kept by mistake fails the case just as a lost
    // one does.
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (path_eq(c.selected, entries[i])) kept.push_back(i);
    EXPECT_EQ(kept, c.kept) << dyn::repr(c.selected);
  }
}

TEST(Path, ComparesKeysByTheirText) {
  EXPECT_TRUE(path_eq(l({1}), l({10}))) << "pattern 1 matches the start of 10";
  EXPECT_TRUE(path_eq(l({"1"}), l({1})));
  EXPECT_FALSE(path_eq(l({"2"}), l({1})));
  // A None key is compared through its text, "None".
  EXPECT_TRUE(path_eq(l({"None"}), l({Value()})));
  EXPECT_TRUE(path_eq(l({}), l({})));
  // Keys of an entry are never read as patterns; those of the selected side are.
  EXPECT_TRUE(path_eq(l({"Eth"}), l({"Eth1/1(x"})));
  // The unclosed parenthesis makes an invalid pattern, so the error reaches the caller instead of
  // counting as no match.
  EXPECT_THROW(path_eq(l({"Eth1/1(x"}), l({"Eth"})), dyn::re::error);
  // A bare text is refused as a path; the keys have to come in a list or tuple.
  EXPECT_THROW(Path(Value("a")), dyn::TypeError);
}

// --- The module --------------------------------------------------------------------------------

class SchemaModule : public ::testing::Test {
 protected:
  // Googletest runs this once before the first test of the suite, which get relies on to import
  // the module by name.
  static void SetUpTestSuite() { zavik::register_modules(); }
  // Looks the name up at run time, so these tests go through the module's callables and not the
  // C++ functions of the same names.
  Value get(const char* name) {
    return dyn::getattr(Value(dyn::import_module("zavik.extractor.util.schemaengine")), name);
  }
};

// Here 'x' and 'y' fall to the Any() key and take one Or alternative each, an int and a list of
// str. The key 'mtu' must reach its own Optional entry: under Any() the text '1500' would fit
// neither alternative.
TEST_F(SchemaModule, BuildsSchemasFromMarkersMadeAtRunTime) {
  Value schema =
      d({{"name", type_str()},
         {dyn::call(get("Optional"), {Value("mtu")}), dyn::call(get("Use"), {to_int()})},
         {dyn::call(get("Any")), dyn::call(get("Or"), {type_int(), dyn::call(get("ListOf"), {type_str()})})},
         {"flags", dyn::call(get("And"), {type_list(), dyn::call(get("ListOf"), {type_bool()})})}});
  Value validator = dyn::call(get("Schema"), {schema});
  Value data = d({{"name", "eth0"}, {"mtu", "1500"}, {"x", 1}, {"y", l({"a"})}, {"flags", l({true})}});
  Value out = dyn::call_method(validator, "validate", {data});
  EXPECT_TRUE(out.is(data));
  EXPECT_EQ(dyn::repr(out), "{'name': 'eth0', 'mtu': 1500, 'x': 1, 'y': ['a'], 'flags': [True]}");
  EXPECT_EQ(dyn::repr(dyn::call(get("Optional"), {Value("mtu")})), "Optional('mtu')");
  EXPECT_EQ(dyn::repr(dyn::call(get("Any"))), "Any()");

  // Runs the same validator on the same dict, whose 'mtu' the first run already turned into 1500.
  // The missing 'name' is found before values are looked at.
  dyn::delitem(data, Value("name"));
  try {
    dyn::call_method(validator, "validate", {data});
    FAIL();
  } catch (const SchemaMissingKeyError& e) {
    // The error is cloned into a Value so that its fields can be read by attribute name, as code
    // working with dyn values would.
    EXPECT_EQ(dyn::repr(dyn::getattr(Value(e.clone()), "path")), "['name']");
    EXPECT_TRUE(dyn::getattr(Value(e.clone()), "parser").is_none());
  }
}

TEST_F(SchemaModule, RefusesBadMarkerArguments) {
  EXPECT_THROW(dyn::call(get("Or")), dyn::TypeError);
  EXPECT_THROW(dyn::call(get("Use"), {Value(1)}), dyn::TypeError);
  EXPECT_THROW(dyn::call(get("Optional")), dyn::TypeError);
  EXPECT_THROW(dyn::call(get("Any"), {Value(1)}), dyn::TypeError);
  // The values 1 and 2 are valid literal schemas, so the refusal is due to 'a' being given twice.
  EXPECT_THROW(dyn::call(get("Schema"), {d({{dyn::call(get("Optional"), {Value("a")}), 1}, {"a", 2}})}),
               dyn::TypeError);
}

// The == of two Paths treats the left one as the patterns, and a list and a tuple of keys compare
// alike. Swapping the operands may change the answer.
TEST_F(SchemaModule, PathEqualityIsPatternMatching) {
  Value selected = dyn::call(get("Path"), {l({".*", "kickstart"})});
  EXPECT_TRUE(selected == dyn::call(get("Path"), {dyn::tuple({"software", "kickstart_image_file"})}));
  EXPECT_FALSE(selected == dyn::call(get("Path"), {l({"hardware", "bootflash"})}));
  // These keys would match if wrapped in a Path, so the false result comes from the operand's type
  // alone.
  EXPECT_FALSE(selected == l({"software", "kickstart"})) << "only a Path is compared";
  EXPECT_EQ(dyn::repr(selected), "Path(['.*', 'kickstart'])");
  // Equal objects must have equal hashes, which pattern matching can't promise: one Path may equal
  // many with different keys. Refusing to hash keeps a Path from being used as a dict key.
  EXPECT_THROW(dyn::hash(selected), dyn::TypeError);
}

}  // namespace
