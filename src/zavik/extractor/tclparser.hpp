// Parser functions written on Tcl packages: `tclparser(pkgrequire)` gives a wrapper that, applied
// to a parser function, hands the function back, preparing the process's Tcl interpreter the first
// time any wrapper is applied (the shared Tcl package tree on `auto_path`, then `pkgrequire`).
#pragma once

#include "dyn/value.hpp"

namespace zavik::extractor {

// The function `tclparser(pkgrequire)` of the module zavik.extractor._extractor.
dyn::Value tclparser_function();

}  // namespace zavik::extractor

namespace zavik::extractor::testing {

// Puts the process back in the state before any wrapper was applied (tests only): the next
// application prepares the interpreter again. The interpreter itself is left as it is.
void reset_tclparser();

}  // namespace zavik::extractor::testing
