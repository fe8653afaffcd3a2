// How a device's command line looks, per OS family: the prompt in every mode, the commands that
// make a fresh session fit for scripting, and how configuration mode is entered and left.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace trasko {

struct OsFamily {
  std::string name;
  // The prompt of any mode, matched at the very end of the output received (multi-line mode).
  std::string prompt;
  // The prompt of the unprivileged mode, from which `enable` is tried; empty when there is none.
  std::string exec_prompt;
  std::vector<std::string> init_commands;
  // Empty `config_enter`: the family has no configuration mode.
  std::string config_enter;
  std::string config_exit;
  // What the command line prints when it rejects a command; every service of a connection starts
  // with these among its error patterns.
  std::vector<std::string> error_patterns = {};
};

// The family of an `os` setting; the generic one for an unknown or empty name.
const OsFamily& os_family(std::string_view os);

}  // namespace trasko
