// The library index reader (module zavik.indexreader): the installed copy of a library index as
// JSON text, and YAML datafiles as one JSON text.
//
//   dyn::Value parsers = get_parsers_json();  // a text, or an empty dict when the file is missing
//   std::string json = yaml_to_json("a.yaml:b.yaml");
//
// An index is read from the first package directory of the package that carries it, as one JSON
// document, and written again in the compact form (", " and ": ", ASCII only) with its members in
// the file's order. Nothing is kept from one call to the next.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "dyn/value.hpp"

namespace zavik::indexreader {

// The index of one type ("parsers", "ops", "triggers", "verifications", "apis") as JSON text. A
// missing index file gives an empty dict, with the warning "{file} does not exist, make sure you are
// running with latest version of {package}"; any other type raises the general error
// "{arg} is not a valid type.". The module offers it as `_indexreader`.
dyn::Value read_index(std::string_view arg);

dyn::Value get_parsers_json();
dyn::Value get_ops_json();
dyn::Value get_triggers_json();
dyn::Value get_verifications_json();
dyn::Value get_apis_json();

// The YAML datafiles of `paths` (separated by ":", taken as they are, empty pieces included) as one
// JSON text: per path, in the order of first appearance, each top-level key of the file with its
// value under the single key "com". No paths (or none at all) give "{}". A file that cannot be
// loaded raises its error; one whose top level is not a mapping raises TypeError.
std::string yaml_to_json(std::optional<std::string_view> paths);

// Registers the module zavik.indexreader.
void register_module();

}  // namespace zavik::indexreader
