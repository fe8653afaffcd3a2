// Module zavik.libs.parser.frr.show_config: "show running-config".
//
// Output shape: {"config": tree}, the tree of the configuration text as
// zavik::utils::config_tree builds it (each line a key, the lines indented beneath it nested
// under it; the framing lines and comments left out). An error reply gives an empty dict.
#include <string_view>

#include "dyn/containers.hpp"
#include "zavik/extractor/util/schemaengine.hpp"
#include "zavik/libs/parser/frr/frr.hpp"
#include "zavik/libs/parser/frr/scan.hpp"
#include "zavik/utils/config.hpp"

namespace zavik::libs::parser::frr {
namespace {

using dyn::Dict;
using dyn::Value;

Value parse_config(std::string_view output, const dyn::Kwargs&) {
  Value tree = is_error_reply(output) ? Value() : zavik::utils::config_tree(output);
  Dict* lines = tree.as<Dict>();
  if (!lines || lines->empty()) return Value(Dict::make());
  return dyn::dict({{"config", tree}});
}

Value config_schema() {
  using namespace zavik::extractor::util;
  return schema_dict({{"config", type_dict()}});
}

}  // namespace

std::vector<ParserDef> show_config_parsers() {
  return {ParserDef{"frr",
                    "zavik.libs.parser.frr.show_config",
                    "ShowRunningConfig",
                    {"show running-config"},
                    config_schema,
                    parse_config}};
}

}  // namespace zavik::libs::parser::frr
