// Loading an attribute by dotted path, and the bracket key paths into nested dictionaries.
//
// A key path is one line of text: a bare first key, then one key per level in square brackets, as
// in "info[vrf][(?P<name>.*)][address family]". A bracketed item may hold blanks; a key beginning
// with "(" is a regular expression and stays whole even where it holds square brackets; a key that
// reads as a decimal integer is that integer.
#pragma once

#include <deque>
#include <string>
#include <string_view>

#include "dyn/object.hpp"

namespace zavik::utils {

// The keys of a key path in order: texts, and integers for the keys that read as base-10
// integers ("-1", "01", "1_000"; not "1.5"). Any "~" comes out as a blank, since "~" stands for
// the blanks of bracketed items while the path is taken apart. A numeral past the 128-bit range
// stays text.
std::deque<dyn::Value> str_to_list(std::string_view string);

// Compiles every regular-expression key of a key path; the first one that does not compile
// raises ValueError "'{key}' is not a valid regex expression", caused by the compile error.
// `data` is accepted for the callers that pass the structure the path is meant for; it is not read.
void structure_verifier(std::string_view string, const dyn::Value& data);

// The object named by a dotted path.
// - With a package (`pkg` tests true): the package module is imported and `attr_name` ("a.b.c")
//   is walked down from it, one attribute per name. When the package is an abstraction package,
//   the walk starts from the abstraction front end for `device` instead, so the result is the
//   implementation fitting the device's tokens; a name the package offers nothing for raises
//   LookupError "Could not find {pkg}.{attr_name} for device {name}". A name missing along the walk
//   raises AttributeError (LookupError when the front end reported it) "Couldn't find '{name}' in
//   '{object}'", caused by the failed fetch.
// - Without a package: `attr_name` is a module's dotted name and an attribute name ("x.y.z" is z of
//   the module x.y). A name without "." raises ValueError; a missing attribute raises
//   AttributeError "Couldn't find '{name}' in '{module}'", caused by the failed fetch.
// Import failures pass out unchanged. Only modules registered in the module catalog are ever
// loaded.
dyn::Value load_attribute(const dyn::Value& pkg, const std::string& attr_name,
                          const dyn::Value& device = dyn::None);

// Registers the module `zavik.utils.pathfetch` (str_to_list, structure_verifier, load_attribute,
// and `Lookup` bound from zavik.abstract) in the module catalog. Its dynamic str_to_list returns
// the keys as a list.
void register_pathfetch_module();

}  // namespace zavik::utils
