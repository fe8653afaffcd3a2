// Binding a call to a callable's parameter list without calling it: which parameter receives which
// value. This is the language's signature binding (not the binding of a call itself, whose error
// texts name the function): surplus positional values go, as one tuple, to the collector of extra
// positional values, unknown keywords, as one dict, to the collector of extra keywords.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "dyn/object.hpp"

namespace dyn {

// The parameter list of a callable: a function's own; a bound method's without the parameter that
// receives its instance; a class's `__init__` without `self`. Any other callable raises ValueError
// "no signature found for {repr}".
std::vector<Param> signature_of(const Value& callable);

// The parameters that the call `(args, kwargs)` gives a value to, in declaration order, each with
// its value. A collector is listed only when it received something; defaults are not applied.
// Errors are TypeErrors that name the problem: "too many positional arguments", "missing a
// required argument: 'a'", "multiple values for argument 'a'", "got an unexpected keyword
// argument 'x'", "'a' parameter is positional only, but was passed as a keyword".
std::vector<std::pair<std::string, Value>> bind_signature(const std::vector<Param>& params, Args args,
                                                          Kwargs kwargs);

}  // namespace dyn
