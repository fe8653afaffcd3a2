// Uses every layer through the installed headers: parses a routing table with the device library's
// parser and prints the result as JSON.
#include <iostream>

#include "dyn/json.hpp"
#include "dyn/module.hpp"
#include "dyn/object.hpp"
#include "zavik/modules.hpp"

int main() {
  zavik::register_modules();
  dyn::Value module(dyn::import_module("zavik.libs.parser.frr.show_routing"));
  dyn::Value parser = dyn::call(dyn::getattr(module, "ShowIpRoute"), {dyn::Value()});
  dyn::Value output("C>* 192.0.2.0/24 is directly connected, eth0, 00:00:13\n");
  dyn::Value parsed = dyn::call_method(parser, "parse", {}, {{"output", output}});
  std::cout << dyn::json::dumps(parsed) << '\n';
}
