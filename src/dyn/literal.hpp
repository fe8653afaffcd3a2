// Reading the language's literals from text, and the arguments of a call written with them.
//
// This is a reader, never an evaluator: names, operators and calls are refused, so text from a
// data file or an option can only ever become plain values. The forms read:
//   texts     'a', "a", '''a''', r'\d' (raw: every backslash kept), u'a'; the escapes \\ \' \" \a
//             \b \f \n \r \t \v, octal \0 to \777, \xhh, \uhhhh, \Uhhhhhhhh, and a backslash before
//             a line break (both dropped); a backslash before any other character stays, so 'Eth\d+'
//             keeps it. Adjacent texts are joined ('a' "b" is 'ab').
//   numbers   1, -1, +1, 1_000, 0x1f, 0o17, 0b101, 1.5, .5, 5., 1e-3; one sign at most
//   constants True, False, None
//   displays  [..], (..) (a tuple with a comma or empty; (x) is x), {k: v, ..} (a dict; {} is
//             empty), {a, ..} (a set), nested up to 200 levels
// Blanks, line breaks, backslash line continuations and "#" comments may stand between the parts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "dyn/object.hpp"

namespace dyn {

// The value of the one literal that `text` holds. Text that is not exactly one literal raises
// ValueError "{what} at position {n}" (n counts characters from 0); a dict key or set element that
// cannot be hashed raises TypeError, and an integer past the 128-bit range OverflowError.
Value literal_eval(std::string_view text);

// The arguments of the call that "f(" + `text` + ")" writes: literals, then name=literal pairs,
// separated by commas, with a trailing comma allowed and no argument at all for blank text. Errors
// are those of literal_eval, and ValueError for a positional argument after a named one or a name
// given twice.
struct CallArguments {
  Args positional;
  Kwargs named;
};
CallArguments parse_call_arguments(std::string_view text);

// The text literal that starts at byte `start` of `text` (its prefix or its opening quote), with
// the texts adjacent to it joined on, as the language reads them, and the blanks after them. For
// readers of a larger language that take its texts as the language writes them. Errors are those of
// literal_eval.
struct TextLiteral {
  std::string value;
  std::size_t end;  // the byte just past the literal and the blanks after it
};
TextLiteral read_text_literal(std::string_view text, std::size_t start);

}  // namespace dyn
