// The interactive consoles of the shell command: a plain console reading lines from standard input,
// and one with line editing and history (libedit, loaded on first use) for a terminal.
//
// Both run the same small language over the runtime's values, one statement per line:
//   name = expression
//   expression                      its representation is printed unless it is None
//   from a.b import c, d            names of a module of the module catalog
// where an expression is a literal (None, True, False, integers, floats, [a, b], and texts as the
// language writes them: 'text' or "text", with its escapes), a name, or any of these followed by
// attribute reads (.name), item reads ([key]) and calls (f(a, key=b)). Brackets nest up to 200
// levels deep; deeper nesting is a SyntaxError. Built-in names: len, repr, str, dir, type, print, list,
// sorted, exit and quit. Nothing else of the language is there: no definitions, no modules but the catalog's,
// nothing that reaches files or programs beyond what the objects and modules offer.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "dyn/errors.hpp"

namespace dyn {
class Dict;
}

namespace tolvar::console {

// A line the console cannot read as a statement.
DYN_ERROR(SyntaxError, dyn::Exception)

struct Outcome {
  dyn::Value value;
  bool show = false;  // an expression statement whose value is not None
};

// Runs one statement in `names`, the console's global variables (an assignment sets an entry).
// SyntaxError for a line that is no statement; the statement's own errors pass out.
Outcome execute(std::string_view line, dyn::Dict& names);

// Reads one line after showing `prompt`; nothing at the end of the input.
using LineReader = std::function<std::optional<std::string>(const std::string& prompt)>;

// Writes `banner` and a line break to standard output, then reads and runs statements, printing
// each shown value's representation, and each error's traceback text on standard error, until
// the input ends or exit()/quit() is called. Returns None at the end of the input; exit(code)
// raises SystemExit(code) to the caller.
dyn::Value interact(const std::string& banner, dyn::Dict& names, const LineReader& read_line);

// The plain console's reader: the prompt on standard output, a line from standard input.
LineReader plain_reader();

// Whether line editing can be had: libedit loads (decided once, on the first call).
bool line_editing_available();
// The reader with line editing and history; only when line_editing_available().
LineReader line_editing_reader();

}  // namespace tolvar::console
