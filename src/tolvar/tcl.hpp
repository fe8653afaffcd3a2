// The host framework's Tcl bridge (module tolvar.tcl): one Tcl interpreter for the whole process,
// made on first use by the thread that first uses it.
//
// A Tcl interpreter may only be used by the thread that created it. Every entry point takes the
// bridge's lock and then refuses, with RuntimeError, a thread other than the creating one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dyn/errors.hpp"

namespace dyn {
class Module;
}

namespace tolvar::tcl {

// An error raised by the interpreter; its text is the interpreter's error message.
DYN_ERROR(TclError, dyn::Exception)

// Evaluates `script` at global level and returns the result as text.
std::string eval(std::string_view script);

// Appends `element` to the global variable `var` as exactly one list element, whatever blanks,
// braces, brackets or dollar signs it holds: the text is never evaluated. The variable is created
// when missing.
void lappend_global(std::string_view var, std::string_view element);

// The elements of a Tcl list; TclError when `list` is not a valid list.
std::vector<std::string> split_list(std::string_view list);

// Fills the module tolvar.tcl: `eval(text)` and `TclError`.
void init_tcl_module(dyn::Module& m);

}  // namespace tolvar::tcl
