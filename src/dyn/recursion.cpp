/*
 * Keeps the per-thread depth count that RecursionGuard raises and lowers, and throws its limit
 * error.
 */
#include "dyn/recursion.hpp"

#include <string>

#include "dyn/errors.hpp"

namespace dyn::detail {

constinit thread_local int recursion_depth = 0;

void recursion_limit_reached(std::string_view while_doing) {
  throw RecursionError("maximum recursion depth exceeded" + std::string(while_doing));
}

}  // namespace dyn::detail
