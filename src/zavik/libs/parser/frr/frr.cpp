/*
 * Joins the topics' parser definitions into one list and hands them to define_parser in that
 * order.
 */
#include "zavik/libs/parser/frr/frr.hpp"

namespace zavik::libs::parser::frr {

std::vector<ParserDef> frr_parsers() {
  std::vector<ParserDef> all;
  for (auto topic : {show_version_parsers, show_interface_parsers, show_routing_parsers, show_ospf_parsers,
                     show_bgp_parsers, show_config_parsers}) {
    // The topic's vector is a temporary that lasts for the loop, so its definitions can be moved
    // out.
    for (ParserDef& def : topic()) all.push_back(std::move(def));
  }
  return all;
}

void register_frr_parsers() {
  for (const ParserDef& def : frr_parsers()) define_parser(def);
}

}  // namespace zavik::libs::parser::frr
