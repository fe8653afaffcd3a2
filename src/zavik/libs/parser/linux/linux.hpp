// The parsers of the `linux` token: the output of common shell commands of a Linux host.
#pragma once

#include "zavik/libs/parser/families.hpp"
#include "zavik/libs/parser/parser.hpp"

namespace zavik::libs::parser {

ParserDef uname_parser();     // "uname -a"
ParserDef ip_addr_parser();   // "ip -o addr"
ParserDef ip_route_parser();  // "ip route"
ParserDef df_parser();        // "df -P"

}  // namespace zavik::libs::parser
