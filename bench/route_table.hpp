// A route table as `show ip route` prints it on a routing daemon, made as large as a benchmark
// needs from the captured legend and five kinds of routes.
#pragma once

#include <string>
#include <utility>

namespace bench {

// The legend of the captured table at `capture` (a "show ip route" output file), then `routes`
// routes of five kinds in turn, each on its own /32: OSPF via eth0 (metric 20), connected on eth1,
// BGP via eth1, a static blackhole, and OSPF with two next hops on eth0 and eth1 (metric 30).
// Routes are numbered from `first` (route n is 10.x.y.z/32 with n = x.y.z in base 256, and of
// kind n % 5), so tables with other numbers hold other routes. Returns the text and the number of
// route lines.
std::pair<std::string, int> route_table(const std::string& capture, int routes, int first = 0);

}  // namespace bench
