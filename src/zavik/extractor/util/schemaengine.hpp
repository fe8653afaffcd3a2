// The schema engine of parser output (module zavik.extractor.util.schemaengine).
//
// A schema is a structure of plain values that describes a nested dictionary:
// - a dict: the data must be a dict. Each key of the schema is
//   - a literal (text, number): a key that the data must hold;
//   - `Optional(key)`: a key that the data may hold;
//   - `Any()` or a type (`str`, `int`): any number of data keys that it accepts (`Any()` takes any
//     key, a type takes keys of that type).
//   Every data key must be accepted by one schema key: a literal or `Optional` of the same key
//   first, else the first `Any()` or type key in the schema's order. The data key's value is then
//   checked against the schema key's value.
// - a type (`str`, `int`, `float`, `bool`, `list`, `dict`): the value must be an instance of it
//   (as the language's isinstance says, so True is an int);
// - `Any()`: any value;
// - `Or(a, b, ...)`: the first alternative that the value passes; `And(a, b, ...)`: each in turn,
//   each handed what the one before gave;
// - `Use(callable)`: the value becomes what the callable gives for it (a failure of the callable
//   fails the check);
// - `ListOf(s)`: a list every element of which passes `s`;
// - a list `[a, b, ...]`: a list or tuple every element of which passes one of the items;
// - any other callable: passes when it returns a true value for the value;
// - any other value: passes when the value equals it.
//
// `validate` walks the data depth first; at each dict level it first looks for keys that the schema
// does not accept, then for required keys that are missing, then descends. The first failure ends
// the check. Conversions (`Use`) are written back into the data's own containers, so the data given
// is the data returned, converted where the schema says so.
//
// Further rules:
// - Data keys are tested against key schemas but never converted. A key schema other than a literal,
//   `Any()` or a type (an `Or` of texts, a check) is any schema; it accepts a key that it passes.
// - `ListOf` and list schemas also take a tuple; a tuple whose elements were converted is replaced
//   by a new tuple. `Optional(s)` where a value is expected is `s`.
// - An `Or` alternative that may convert is tried on a copy of the value, so a failed alternative
//   leaves a scalar as it was (containers inside it may already hold its conversions).
// - The failing path holds dict keys and, for list elements, their positions. The kinds: a wrong
//   type or value (a dict or a list expected included) is SchemaTypeError; a failed conversion, a
//   check that returned false or raised, and a value that no alternative fits are SchemaError
//   itself, a raised error being its cause. Messages name the path and show a scalar value by its
//   representation (long texts cut short), a container by its type only:
//     "Unsupported key at path ['a', 'x']", "Missing key at path ['a', 'b']",
//     "Expected 'int' at path ['a'], got 'str' ('x')", "No alternative fits at path ['a'] (last
//     one: ...)", "Conversion 'to_int' failed at path ['a'], got 'str' ('x'): ValueError: ...".
// - Only the top is tested for emptiness: None or an empty dict, list or tuple.
#pragma once

#include <memory>
#include <vector>

#include "dyn/value.hpp"

namespace dyn {
class Module;
}

namespace zavik::extractor::util {

namespace schema_detail {
struct Node;
}

class Schema {
 public:
  // Compiles the structure once; a structure that is no valid schema (a marker given the wrong
  // arguments) raises TypeError.
  explicit Schema(const dyn::Value& structure);
  ~Schema();
  Schema(Schema&&) noexcept;
  Schema& operator=(Schema&&) noexcept;

  // The data, checked and converted. Raises SchemaEmptyParserError when the data is None or an
  // empty container; SchemaUnsupportedKeyError, SchemaMissingKeyError or SchemaTypeError with
  // `path` set to the key path (a list of keys) where the check failed.
  dyn::Value validate(const dyn::Value& data) const;

 private:
  std::unique_ptr<schema_detail::Node> root_;
  std::size_t literal_keys_;  // in all the schema's dicts
};

// A selected key path: one regular expression per level, each matched at the start of the key's
// text at its level (a pattern need not match the whole key). Equal to an entry path of the same
// length whose every key matches its level's pattern.
// The patterns are compiled on the first comparison, so a Path made from an entry's keys (only ever
// the right side) may hold keys that are no valid patterns. From the runtime, `Path(a) == Path(b)`
// is `a`'s patterns matched against `b`'s keys; a Path equals no other kind of value and is
// unhashable.
class Path {
 public:
  // `keys` is a list or tuple of patterns; a pattern that is not text is matched by its text form.
  explicit Path(const dyn::Value& keys);
  ~Path();
  Path(Path&&) noexcept;
  Path& operator=(Path&&) noexcept;

  bool matches(const dyn::Value& entry_path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Markers for schemas written in C++:
//   Value s = schema_dict({{"vrf", schema_dict({{Any(), schema_dict({{"up", type_bool()}})}})}});
dyn::Value Optional(const dyn::Value& key);
dyn::Value Any();
dyn::Value Use(const dyn::Value& callable);
dyn::Value Or(std::vector<dyn::Value> alternatives);
dyn::Value And(std::vector<dyn::Value> steps);
dyn::Value ListOf(const dyn::Value& element);
dyn::Value schema_dict(std::initializer_list<std::pair<dyn::Value, dyn::Value>> entries);
dyn::Value type_str();
dyn::Value type_int();
dyn::Value type_float();
dyn::Value type_bool();
dyn::Value type_list();
dyn::Value type_dict();

// Fills the module zavik.extractor.util.schemaengine: the classes Schema (with `validate`) and
// Path (compared with `==`), and the markers Optional, Any, Use, Or, And, ListOf.
void init_schemaengine_module(dyn::Module& m);

}  // namespace zavik::extractor::util
