/*
 * Passes the definitions made by the four Linux parser functions to define_parser, one by one.
 */
#include "zavik/libs/parser/linux/linux.hpp"

namespace zavik::libs::parser {

void register_linux_parsers() {
  for (const auto& def : {uname_parser(), ip_addr_parser(), ip_route_parser(), df_parser()})
    define_parser(def);
}

}  // namespace zavik::libs::parser
