// The parsers of FRRouting's shell (token "frr"), one module per topic under
// zavik.libs.parser.frr.
#pragma once

#include <vector>

#include "zavik/libs/parser/families.hpp"
#include "zavik/libs/parser/parser.hpp"

namespace zavik::libs::parser::frr {

// The parsers of each topic's module.
std::vector<ParserDef> show_version_parsers();
std::vector<ParserDef> show_interface_parsers();
std::vector<ParserDef> show_routing_parsers();
std::vector<ParserDef> show_ospf_parsers();
std::vector<ParserDef> show_bgp_parsers();
std::vector<ParserDef> show_config_parsers();

// Every frr parser, in the order they are registered.
std::vector<ParserDef> frr_parsers();

}  // namespace zavik::libs::parser::frr
