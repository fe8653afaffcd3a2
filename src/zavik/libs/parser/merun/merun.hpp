// The parsers of devices of the merun family that a controller manages (token "merun"): they read
// the controller's intent API over the device's REST connection, one module per topic under
// zavik.libs.parser.merun.
#pragma once

#include <vector>

#include "zavik/libs/parser/families.hpp"
#include "zavik/libs/parser/parser.hpp"

namespace zavik::libs::parser::merun {

// The parsers of the controller's intent API (module zavik.libs.parser.merun.intent).
std::vector<ParserDef> intent_parsers();

}  // namespace zavik::libs::parser::merun
