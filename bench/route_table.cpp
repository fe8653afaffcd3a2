/*
 * Keeps the head of a captured text through its first blank line, then appends synthetic routes
 * computed from their numbers alone, so the same capture and arguments give the same text.
 */
#include "route_table.hpp"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace bench {

std::pair<std::string, int> route_table(const std::string& capture, int routes, int first) {
  std::ifstream in(capture);
  std::stringstream legend;
  legend << in.rdbuf();
  std::string text = legend.str();
  // Adding 2 keeps both line breaks, so the first route starts on a fresh line after the blank
  // one.
  std::string out = text.substr(0, text.find("\n\n") + 2);
  int lines = 0;
  char prefix[32];
  for (int i = first; i < first + routes; ++i) {
    std::snprintf(prefix, sizeof prefix, "10.%d.%d.%d/32", (i >> 16) & 255, (i >> 8) & 255, i & 255);
    std::string p(prefix);
    switch (i % 5) {
      case 0:
        out += "O>* " + p + " [110/20] via 192.0.2.2, eth0, weight 1, 00:01:02\n";
        break;
      case 1:
        out += "C>* " + p + " is directly connected, eth1, 00:00:13\n";
        break;
      case 2:
        out += "B>* " + p + " [20/0] via 192.0.2.6, eth1, weight 1, 00:00:11\n";
        break;
      case 3:
        out += "S>* " + p + " [1/0] unreachable (blackhole), weight 1, 00:00:13\n";
        break;
      default:
        out += "O>* " + p + " [110/30] via 192.0.2.2, eth0, weight 1, 00:00:05\n";
        out += "  *                       via 192.0.2.6, eth1, weight 1, 00:00:05\n";
        // The second next hop has its own line: routes 0 to 9 give 12 lines, not 10.
        ++lines;
    }
    ++lines;
  }
  return {out, lines};
}

}  // namespace bench
