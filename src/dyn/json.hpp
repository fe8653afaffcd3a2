// JSON text with the language's rules: the writer produces the language's json.dumps output byte
// for byte; the reader gives dicts (key order kept), lists, texts, ints, floats, bools and None,
// and reports malformed input with the language's JSONDecodeError texts.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "dyn/errors.hpp"
#include "dyn/object.hpp"
#include "dyn/value.hpp"

namespace dyn::json {

// Malformed JSON text: "{what}: line {l} column {c} (char {p})", lines and columns counted from 1
// and positions in characters, as the language counts them. The error also carries the attributes
// `msg`, `pos`, `lineno` and `colno`.
DYN_ERROR(JSONDecodeError, ValueError)

// The options of the language's json.dumps, with its defaults.
struct DumpOptions {
  // Objects whose keys are not str, int, float, bool or None: skip the member instead of raising
  // TypeError.
  bool skipkeys = false;
  // Every character outside printable ASCII as \uXXXX (astral characters as surrogate pairs);
  // false keeps them as UTF-8.
  bool ensure_ascii = true;
  // Raise ValueError "Circular reference detected" for a container that holds itself.
  bool check_circular = true;
  // Write NaN, Infinity and -Infinity; false raises ValueError for them.
  bool allow_nan = true;
  // Members in ascending key order (keys compared as the language compares them).
  bool sort_keys = false;
  // Unset: one line. Set: every member and element on a line of its own, indented by this many
  // blanks per level (zero or negative: line breaks without indentation).
  std::optional<int> indent{};
  // An indentation text per level, used instead of `indent` when set.
  std::optional<std::string> indent_text{};
  // (item separator, key separator). Default: (", ", ": ") on one line, (",", ": ") when indented.
  std::optional<std::pair<std::string, std::string>> separators{};
  // Called with a value that has no JSON form; its result is written in its place. Unset: such a
  // value raises TypeError "Object of type set is not JSON serializable".
  std::function<Value(const Value&)> default_fn{};
};

// The options from the language's keyword arguments (skipkeys, ensure_ascii, check_circular,
// allow_nan, sort_keys, indent, separators, default); others raise TypeError.
DumpOptions dump_options(const Kwargs& kwargs);

std::string dumps(const Value& v, const DumpOptions& options = {});
std::string dumps(const Value& v, const Kwargs& kwargs);
// Appends the text of `v` to `out`. On an error `out` holds what was written before it.
void dumps_into(std::string& out, const Value& v, const DumpOptions& options = {});

// Writes the text of `v` to the file `path`, completely or not at all: the text goes to a new
// file beside it, which then replaces `path` (keeping the mode of a file it replaces).
void dump(const Value& v, const std::string& path, const DumpOptions& options = {});
void dump(const Value& v, const std::string& path, const Kwargs& kwargs);

// Reads one JSON document (surrounding white space allowed). Integers outside the 128-bit range
// raise OverflowError; text that is not UTF-8 raises UnicodeError.
Value loads(std::string_view text);
// Reads the JSON document in the file `path`.
Value load(const std::string& path);

}  // namespace dyn::json
