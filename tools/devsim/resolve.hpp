// Finding the rule a command line means in a state: an exact key, a key read as a pattern over the
// whole line, or (when the profile allows abbreviations) the key whose words the line's words begin.
#pragma once

#include <string>

#include "profile.hpp"

namespace devsim {

struct Resolution {
  enum class Kind { Unknown, Ambiguous, Transition, Command };
  Kind kind = Kind::Unknown;
  Rule* rule = nullptr;
};

// `line` is normalised. The state's transitions come first, then its commands, then the commands
// of every state.
Resolution resolve(Profile& profile, StateRules& state, const std::string& line);

}  // namespace devsim
