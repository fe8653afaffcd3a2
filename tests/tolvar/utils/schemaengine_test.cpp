/*
 * Runs the datafile schema engine from end to end: a structure of dicts, type objects and the
 * markers Optional, Any, Or and Use becomes a Schema, YAML text is loaded and validated against
 * it, and the result is compared as text. outcome() turns both the checked copy and the error into
 * one string, so a table can list accepted and refused data side by side. entries_structure() is
 * the larger structure that several tests share, while the others build small ones that isolate a
 * single rule. The last test reaches the same engine through its run-time module.
 */
#include "tolvar/utils/schemaengine.hpp"

#include <gtest/gtest.h>

#include "dyn/containers.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "dyn/yaml.hpp"
#include "error_text.hpp"
#include "tolvar/modules.hpp"

using namespace dyn;
using namespace tolvar::utils;

namespace {

// Wraps a C++ callable as a run-time function of one argument. The name matters: a failing Use()
// puts it in its error text.
Value fn(std::string name, std::function<Value(const Value&)> body) {
  return Value(Function::make(std::move(name), {{"value"}}, [body](Args& a) { return body(a[0]); }));
}

// Turns a single text into a list of one and passes everything else through, so both spellings of
// a row give a list.
Value to_list() {
  return fn("to_list", [](const Value& v) { return v.is_str() ? list({v}) : v; });
}

// The structure of a small datafile: named rows of each kind beside a catch-all of entries.
Value entries_structure() {
  // Every row of an entry is optional, which is why an empty entry is valid.
  Value entry = dict({{Optional("count"), type_int()},
                      {Optional("ratio"), type_float()},
                      {Optional("enabled"), type_bool()},
                      {Optional("name"), type_str()},
                      {Optional("devices"), type_list()},
                      {Optional("outage"), Or({type_int(), type_float()})},
                      {Optional("cli"), Or({type_str(), type_list()})},
                      {Optional("mode"), Value("strict")},
                      {Optional("extra"), Any()},
                      {Optional("source"), dict({{Optional("pkg"), type_str()}})}});
  // "extends" and "order" have rows of their own; any other top-level key falls to the Any() row
  // and its value must be an entry.
  return dict({{Optional("extends"), Use(to_list())}, {Any(), entry}, {Optional("order"), type_list()}});
}

// "ok: <repr of the checked copy>", or the text of the SchemaError.
std::string outcome(const Schema& schema, std::string_view yaml_text) {
  // Catches SchemaError only: a failure to read the YAML text escapes and fails the test.
  try {
    return "ok: " + repr(schema.validate(yaml::safe_load(yaml_text)));
  } catch (const SchemaError& e) {
    return e.text();
  }
}

TEST(DatafileSchemaEngine, ValueTypesAreStrict) {
  Schema schema(entries_structure());
  struct Case {
    std::string data;
    std::string expected;
  };
  // Types match exactly: true is no int, 1 is no bool and 2 is no float. An error gives the path
  // of keys joined by " / ", then what was expected and found. Scalars are shown with their value,
  // lists and dicts by type only.
  const Case cases[] = {
      {"t: {count: 2}", "ok: {'t': {'count': 2}}"},
      {"t: {count: true}", "t / count: expected 'int', got 'bool' (True)"},
      {"t: {count: 1.0}", "t / count: expected 'int', got 'float' (1.0)"},
      {"t: {count: '2'}", "t / count: expected 'int', got 'str' ('2')"},
      {"t: {ratio: 2}", "t / ratio: expected 'float', got 'int' (2)"},
      {"t: {ratio: 2.5}", "ok: {'t': {'ratio': 2.5}}"},
      // YAML 1.1 booleans are booleans; a quoted one is a text.
      {"t: {enabled: yes}", "ok: {'t': {'enabled': True}}"},
      {"t: {enabled: 'true'}", "t / enabled: expected 'bool', got 'str' ('true')"},
      {"t: {enabled: 1}", "t / enabled: expected 'bool', got 'int' (1)"},
      {"t: {name: 5}", "t / name: expected 'str', got 'int' (5)"},
      {"t: {name: [a]}", "t / name: expected 'str', got 'list'"},
      {"t: {name: ~}", "t / name: expected 'str', got 'NoneType' (None)"},
      // A list's items are not examined.
      {"t: {devices: [1, {a: b}, null]}", "ok: {'t': {'devices': [1, {'a': 'b'}, None]}}"},
      {"t: {devices: uut}", "t / devices: expected 'list', got 'str' ('uut')"},
      {"t: {outage: 30}", "ok: {'t': {'outage': 30}}"},
      {"t: {outage: 2.5}", "ok: {'t': {'outage': 2.5}}"},
      {"t: {outage: '30'}", "t / outage: expected 'int' or 'float', got 'str' ('30')"},
      {"t: {outage: false}", "t / outage: expected 'int' or 'float', got 'bool' (False)"},
      {"t: {cli: [a, b]}", "ok: {'t': {'cli': ['a', 'b']}}"},
      {"t: {cli: {a: b}}", "t / cli: expected 'str' or 'list', got 'dict'"},
      {"t: {mode: strict}", "ok: {'t': {'mode': 'strict'}}"},
      {"t: {mode: loose}", "t / mode: expected 'strict', got 'str' ('loose')"},
      {"t: {extra: {any: [thing]}}", "ok: {'t': {'extra': {'any': ['thing']}}}"},
      {"t: {source: [pkg]}", "t / source: expected 'dict', got 'list'"},
      {"t: {source: {pkg: [a]}}", "t / source / pkg: expected 'str', got 'list'"},
      {"t: 5", "t: expected 'dict', got 'int' (5)"},
      {"- a", "(top level): expected 'dict', got 'list'"},
      // A long text is cut short in the reason.
      {"t: {count: '" + std::string(80, 'x') + "'}",
       "t / count: expected 'int', got 'str' ('" + std::string(56, 'x') + "...)"},
  };
  // In the last row the text of 80 characters is cut to its opening quote, 56 characters and
  // "...", which makes 60 in all.
  for (const Case& c : cases) EXPECT_EQ(outcome(schema, c.data), c.expected) << c.data;
}

TEST(DatafileSchemaEngine, KeysMatchTheirOwnRowBeforeTheCatchAll) {
  Schema schema(entries_structure());
  struct Case {
    const char* data;
    const char* expected;
  };
  // A key with its own row never falls back to the catch-all. {count: 1} would be a valid entry,
  // yet under "order" it is refused because that row wants a list.
  const Case cases[] = {
      // `order` is matched against its own row only: a list, never an entry.
      {"order: [a, b]", "ok: {'order': ['a', 'b']}"},
      {"order: a", "order: expected 'list', got 'str' ('a')"},
      {"order: {count: 1}", "order: expected 'list', got 'dict'"},
      // A catch-all row needs no matching key; optional rows may be absent.
      {"{}", "ok: {}"},
      {"t: {}", "ok: {'t': {}}"},
      // No row provides for a key: refused, naming the keys allowed there.
      {"t: {counts: 1}",
       "t / counts: unknown key; allowed keys: count, ratio, enabled, name, devices, outage, cli, mode, "
       "extra, "
       "source"},
      {"t: {source: {pkg: a, class: b}}", "t / source / class: unknown key; allowed keys: pkg"},
      // Keys that are not texts are named by their text form.
      {"t: {source: {1: a}}", "t / source / 1: unknown key; allowed keys: pkg"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(schema, c.data), c.expected) << c.data;
}

TEST(DatafileSchemaEngine, RequiredKeysAndEmptyMappings) {
  // "name" is a plain literal and so required. The empty dict under "opt" accepts an empty mapping
  // and refuses any key in it.
  Schema schema(dict({{Value("name"), type_str()}, {Optional("opt"), dict({})}}));
  EXPECT_EQ(outcome(schema, "name: a"), "ok: {'name': 'a'}");
  // The path of a missing key names the key itself, although the data does not hold it.
  EXPECT_EQ(outcome(schema, "opt: {}"), "name: missing required key");
  EXPECT_EQ(outcome(schema, "{name: a, opt: {x: 1}}"), "opt / x: unknown key; this mapping takes no keys");
}

TEST(DatafileSchemaEngine, GivesACheckedCopyAndLeavesTheDataAlone) {
  Schema schema(entries_structure());
  // "extends" is given as a text so that the conversion changes the result, while the loaded data
  // must keep the plain text.
  Value data = yaml::safe_load("extends: base.yaml\nt: {devices: [uut], extra: {k: v}}\n");
  // A text snapshot shows any change made inside the data, which comparing handles would miss.
  std::string before = repr(data);
  Value out = schema.validate(data);
  EXPECT_EQ(repr(out), "{'extends': ['base.yaml'], 't': {'devices': ['uut'], 'extra': {'k': 'v'}}}");
  EXPECT_EQ(repr(data), before);
  // Each mapping of the structure is a new dict; lists and values of Any() are the data's own.
  EXPECT_FALSE(out.is(data));
  EXPECT_FALSE(getitem(out, "t").is(getitem(data, "t")));
  // Identity, not equality: the list is shared, so changing it through the result would change the
  // loaded data as well.
  EXPECT_TRUE(getitem(getitem(out, "t"), "devices").is(getitem(getitem(data, "t"), "devices")));
  EXPECT_TRUE(getitem(getitem(out, "t"), "extra").is(getitem(getitem(data, "t"), "extra")));
}

TEST(DatafileSchemaEngine, AFailedConversionCarriesItsCause) {
  // Raises an ordinary ValueError, so the test can see how the engine wraps an error of another
  // kind.
  Value strict = fn("strict_int", [](const Value& v) -> Value {
    if (!v.is_int()) throw ValueError("not a number: " + repr(v));
    return v;
  });
  // The conversion sits two levels deep so that the path has more than one key.
  Schema schema(dict({{Optional("a"), dict({{Optional("b"), Use(strict)}})}}));
  EXPECT_EQ(outcome(schema, "a: {b: 3}"), "ok: {'a': {'b': 3}}");
  try {
    schema.validate(yaml::safe_load("a: {b: x}"));
    FAIL() << "no error";
  } catch (SchemaError& e) {
    // The parts are the path, the function's name, the kind of the original error and its message.
    EXPECT_EQ(e.text(), "a / b: strict_int failed: ValueError: not a number: 'x'");
    // Must hold before the next line reads through the pointer.
    ASSERT_TRUE(e.cause);
    EXPECT_EQ(e.cause->kind(), "ValueError");
    // The path is also kept as a list of keys, and the reason as text without the path, so callers
    // need not take the message apart.
    EXPECT_EQ(repr(e.getattribute("path")), "['a', 'b']");
    EXPECT_EQ(repr(e.getattribute("reason")), "\"strict_int failed: ValueError: not a number: 'x'\"");
  }
}

TEST(DatafileSchemaEngine, AnAlternativeThatGotInsideExplainsTheFailure) {
  Schema schema(dict({{Optional("v"), Or({type_str(), dict({{Optional("k"), type_int()}})})}}));
  EXPECT_EQ(outcome(schema, "v: a"), "ok: {'v': 'a'}");
  EXPECT_EQ(outcome(schema, "v: {k: 1}"), "ok: {'v': {'k': 1}}");
  // The text alternative fails at "v" itself, while the dict alternative accepts the mapping and
  // fails inside it at "k". The failure further in is the one reported.
  EXPECT_EQ(outcome(schema, "v: {k: x}"), "v / k: expected 'int', got 'str' ('x')");
  // 5 is neither a text nor a mapping, so no alternative got inside and the message lists both.
  EXPECT_EQ(outcome(schema, "v: 5"), "v: expected 'str' or 'dict', got 'int' (5)");
}

TEST(DatafileSchemaEngine, RefusesStructuresItCannotRead) {
  // No data is validated here: a structure the engine cannot read is refused when the Schema or
  // marker is built. With two Any() rows there would be no single row for an unnamed key.
  EXPECT_EQ(error_text<TypeError>([] {
              Schema(dict({{Any(), Any()}, {Any(), type_int()}}));
            }),
            "TypeError: a mapping of a schema takes one Any() key at most");
  EXPECT_EQ(error_text<TypeError>([] {
              Schema(dict({{Or({type_int()}), Any()}}));
            }),
            "TypeError: a schema key must be a literal, Optional(key) or Any(), not Or(<class 'int'>)");
  EXPECT_EQ(error_text<TypeError>([] {
              Schema(dict({{Optional("a"), list({})}}));
            }),
            "TypeError: a schema cannot hold []");
  // Use() checks its argument itself, before any Schema exists.
  EXPECT_EQ(error_text<TypeError>([] { Use(Value(3)); }), "TypeError: Use() takes a callable, not 'int'");
}

TEST(DatafileSchemaEngine, ReachableFromTheRuntime) {
  // Must run before the import, which relies on the module being registered.
  tolvar::register_modules();
  Value m = import_module("tolvar.utils.schemaengine");
  // The markers are made by calling the module's attributes, as run-time code would, instead of
  // the C++ types used above.
  Value structure = dict({{call(getattr(m, "Optional"), {"n"}), call(getattr(m, "Any"))},
                          {call(getattr(m, "Any")), call(getattr(m, "Or"), {type_int(), type_str()})}});
  Value schema = call(getattr(m, "Schema"), {structure});
  // The attribute gives back the very structure that was passed in, not a copy.
  EXPECT_TRUE(getattr(schema, "schema").is(structure));
  // "n" is matched by its own row, where Any() accepts the list. "a" and "b" fall to the
  // catch-all, which takes an int or a text.
  EXPECT_EQ(repr(call_method(schema, "validate", {yaml::safe_load("{n: [1], a: 1, b: x}")})),
            "{'n': [1], 'a': 1, 'b': 'x'}");
  EXPECT_EQ(error_text([&] { call_method(schema, "validate", {yaml::safe_load("a: 1.5")}); }),
            "SchemaError: a: expected 'int' or 'str', got 'float' (1.5)");
  // Building and using the Schema left the structure unchanged, and the markers print in the form
  // in which they are written.
  EXPECT_EQ(repr(structure), "{Optional('n'): Any(), Any(): Or(<class 'int'>, <class 'str'>)}");
}

}  // namespace
