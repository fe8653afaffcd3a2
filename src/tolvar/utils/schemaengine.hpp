// The datafile schema engine (module `tolvar.utils.schemaengine`): checks a loaded YAML datafile
// against a structure of markers and gives back the checked copy.
//
// A structure is a plain value:
// - a dict: the data must be a dict (a mapping of the YAML file). Each key of the structure is
//   - `Optional(name)`: a named key that the data may leave out;
//   - a literal (a text, a number): a named key that the data must hold;
//   - `Any()`: the catch-all row. A data key that equals no named key of the same dict is checked
//     against this row's value; a dict with a catch-all row may also hold no such key at all.
//   A data key that equals a named key is checked against that row only, never against the
//   catch-all. A data key that no row provides for is refused.
// - a type (`type_str()`, `type_int()`, ... or any class): the value must be of that type. The
//   checks are strict where a datafile is concerned: a boolean is no integer and 1.0 is no integer,
//   an integer is no floating-point number, and a list's items are not examined.
// - `Any()` in value position: any value.
// - `Or(a, b, ...)`: the first alternative that the value matches wins.
// - `Use(callable)`: the value becomes what the callable returns for it; an error of the callable
//   fails the check, with that error as the cause.
// - any other scalar (text, number, bool, None): the value must be of the same type and equal.
//
// `Schema(structure).validate(data)` returns a copy of the data: a new dict for each dict of the
// structure, holding the data's keys in the data's order with their checked values (`Use` results
// in place); values that are not dicts of the structure (lists, values of `Any()`) are the data's
// own objects. The data itself is never changed. The first failure raises SchemaError, which names
// the key path of the offending value and the reason.
//
// This engine is kept apart from the parser schema engine (zavik.extractor.util.schemaengine),
// whose matching rules differ (type keys, in-place conversion, a bool counting as an int).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dyn/errors.hpp"

namespace dyn {
class Module;
}

namespace tolvar::utils {

// Data that does not fit a structure. The text is "{path}: {reason}", the path being the keys
// from the top joined by " / " (or "(top level)"), for example
//   "TriggerSleep / count: expected 'int', got 'float' (2.5)".
// The attributes `path` (a list of the keys) and `reason` (a text) give the two parts apart.
DYN_ERROR(SchemaError, dyn::Exception)

// Makes a SchemaError with its attributes set.
SchemaError schema_error(const std::vector<dyn::Value>& path, const std::string& reason);
// The key path as SchemaError texts show it.
std::string path_text(const std::vector<dyn::Value>& path);
// A value as SchemaError reasons show it: its type, and a scalar's representation (long texts cut
// short): "'int' (5)", "'list'".
std::string shown(const dyn::Value& v);

namespace schema_detail {
struct Node;
}

class Schema {
 public:
  // Reads the structure once. A structure that holds something the engine does not know (an
  // unhashable literal, a second catch-all row in one dict, a marker made wrongly) raises
  // TypeError.
  explicit Schema(const dyn::Value& structure);
  ~Schema();
  Schema(Schema&&) noexcept;
  Schema& operator=(Schema&&) noexcept;

  const dyn::Value& structure() const { return structure_; }
  // The checked copy of the data; SchemaError when it does not fit.
  dyn::Value validate(const dyn::Value& data) const;

 private:
  dyn::Value structure_;
  std::unique_ptr<const schema_detail::Node> root_;
};

// Markers for structures written in C++:
//   Value s = dyn::dict({{Optional("count"), type_int()}, {Any(), any_value()}});
dyn::Value Optional(const dyn::Value& key);
dyn::Value Any();
dyn::Value Use(const dyn::Value& callable);  // TypeError when it is not callable
dyn::Value Or(std::vector<dyn::Value> alternatives);
dyn::Value type_str();
dyn::Value type_int();
dyn::Value type_float();
dyn::Value type_bool();
dyn::Value type_list();

// Fills the module: `Schema` (with `validate(data)` and its `schema`), the markers `Optional`,
// `Any`, `Use` and `Or`, and `SchemaError`.
void init_schemaengine_module(dyn::Module& m);
// Registers `tolvar.utils` and `tolvar.utils.schemaengine` in the module catalog.
void register_schemaengine_module();

}  // namespace tolvar::utils
