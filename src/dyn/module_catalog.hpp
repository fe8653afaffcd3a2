// The module catalog as a whole, for the few that survey it (the plug-in loader, which looks at
// what a plug-in registered). Apart from module.hpp, which nearly every file includes.
#pragma once

#include <string>
#include <vector>

namespace dyn {

// The names of every registered module definition, in name order.
std::vector<std::string> registered_names();

}  // namespace dyn
