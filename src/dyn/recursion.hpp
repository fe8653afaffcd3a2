// The language's recursion limit for the runtime's own recursive walks of values: text forms,
// comparisons and deep copies follow nested containers with one C++ call per level, so a value
// nested deeper than the limit raises RecursionError instead of overflowing the stack. The limit
// is the language's own (1000); it keeps such walks well inside a thread's stack, sanitizers
// included. One count per thread is shared by every walk, as the language's is: a text form that
// compares values goes on counting where it stood.
#pragma once

#include <string_view>

namespace dyn {

inline constexpr int kRecursionLimit = 1000;

namespace detail {
extern constinit thread_local int recursion_depth;
[[noreturn]] void recursion_limit_reached(std::string_view while_doing);
}  // namespace detail

// One level of a recursive walk, held while that level's contents are walked. Entering a level past
// the limit raises RecursionError "maximum recursion depth exceeded{while_doing}".
class RecursionGuard {
 public:
  explicit RecursionGuard(std::string_view while_doing = {}) {
    if (++detail::recursion_depth > kRecursionLimit) {
      --detail::recursion_depth;
      detail::recursion_limit_reached(while_doing);
    }
  }
  ~RecursionGuard() { --detail::recursion_depth; }
  RecursionGuard(const RecursionGuard&) = delete;
  RecursionGuard& operator=(const RecursionGuard&) = delete;
};

}  // namespace dyn
