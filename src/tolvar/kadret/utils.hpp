// Utilities of the test-script engine.
#pragma once

#include "dyn/errors.hpp"
#include "dyn/module.hpp"

namespace tolvar::kadret {

// The traceback text of an error for a user's report: the runtime keeps only the frames of the
// user's own code, so this is the whole traceback text, cause chain included, ending in a line
// break.
std::string format_filter_exception(const dyn::BaseException& exc);

// The module `tolvar.kadret.utils`: `format_filter_exception(exc_type=None, exc_value=None,
// tb=None)`; without an error it gives "NoneType: None\n", as the language's formatter does.
void init_utils_module(dyn::Module& m);

}  // namespace tolvar::kadret
