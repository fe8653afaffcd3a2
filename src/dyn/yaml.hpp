// YAML text with the language's safe loader and safe dumper rules.
//
// Loading types plain scalars by the YAML 1.1 rules: null (``, `~`, `null`, `Null`, `NULL`),
// booleans (`yes`/`no`, `true`/`false`, `on`/`off` in three case forms), integers (sign,
// underscores, `0x`, `0b`, leading-zero octal, base-60 `1:30`), floats (a point is required;
// `.inf`, `.nan`, base 60), timestamps (dyn::Date, dyn::DateTime); quoted scalars are text. Mappings
// become dicts in document order (a repeated key keeps its first place and its last value, merge
// keys `<<` are applied), sequences become lists, and an alias is the very object of its anchor.
//
// Dumping writes block style as the language's safe_dump(default_flow_style=False) does, byte for
// byte: the same quoting, line folding, anchors for shared objects and key sorting.
#pragma once

#include <string>
#include <string_view>

#include "dyn/errors.hpp"
#include "dyn/object.hpp"
#include "dyn/value.hpp"

namespace dyn::yaml {

// A document that is not well-formed YAML, or that the safe loader refuses (an unknown tag, an
// unhashable key, a bad merge, more than one document); also a value the dumper cannot write.
// The text gives the place as `in "{name}", line {l}, column {c}` (counted from 1), the name being
// the file's path or "<unicode string>".
DYN_ERROR(YAMLError, Exception)

struct LoadOptions {
  // A mapping that gives one key twice is refused (YAMLError naming both places) instead of the
  // later value replacing the earlier one.
  bool unique_keys = false;
  // The most nodes that aliases may bring in, each node an alias stands for counted as often as it
  // is reached (0: no bound). The loader shares an anchor's object between its aliases, but a reader
  // that copies what it loads pays for every node; past the bound the load is refused, with a
  // YAMLError at the alias that crossed it.
  std::size_t max_alias_nodes = 0;
};

// Loads the single document of `text` (none at all gives None).
Value safe_load(std::string_view text, const LoadOptions& options = {});
// Loads the single document of the file `path`. A file that cannot be read raises the OSError of
// the language ("[Errno 2] No such file or directory: 'path'").
Value safe_load_file(const std::string& path, const LoadOptions& options = {});

// The options of the language's safe_dump, with its defaults.
struct DumpOptions {
  int indent = 2;              // 2..9; other values mean 2
  int width = 80;              // preferred line width; values up to twice the indent mean 80
  bool sort_keys = true;       // mapping keys in ascending order (written as they are if they do not compare)
  bool allow_unicode = false;  // false escapes every non-ASCII character in double quotes
  bool explicit_start = false;  // begin with "---"
};

// The options from the language's keyword arguments (indent, width, sort_keys, allow_unicode,
// explicit_start, and default_flow_style, which must be False); others raise TypeError.
DumpOptions dump_options(const Kwargs& kwargs);

std::string safe_dump(const Value& v, const DumpOptions& options = {});
std::string safe_dump(const Value& v, const Kwargs& kwargs);

}  // namespace dyn::yaml
