// The parser families of the library, each in a folder of its own above this one (frr/, linux/,
// merun/). Each defines its parser classes through the function declared here, which the
// library's registration calls; they are declared here, not in the families' own headers, so that
// this folder includes none of the folders above it.
#pragma once

namespace zavik::libs::parser {
// Defines every linux parser class, in a fixed order.
void register_linux_parsers();
}  // namespace zavik::libs::parser

namespace zavik::libs::parser::frr {
// Defines every frr parser class (define_parser), in the order of frr_parsers().
void register_frr_parsers();
}  // namespace zavik::libs::parser::frr

namespace zavik::libs::parser::merun {
// Defines every merun parser class (define_parser).
void register_merun_parsers();
}  // namespace zavik::libs::parser::merun
