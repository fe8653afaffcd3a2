/*
 * Holds one constant description per OS family and looks it up by name. The lookup returns a
 * reference to one of these constants, so callers share it and need not copy it.
 */
#include "trasko/os.hpp"

#include <array>

namespace trasko {

namespace {

// Takes "r1# " and "r1(config-if)# " as prompts but not "r1> ", which fits the empty
// `exec_prompt`.
const OsFamily kFrr{"frr",
                    R"((?m)^[\w.-]+(?:\([\w-]+\))?# ?\Z)",
                    "",
                    {"terminal length 0"},
                    "configure terminal",
                    "end",
                    {"% Unknown command", "% Command incomplete", "% Ambiguous command",
                     R"(% VRF \S+ not found)", "% Can't find interface"}};
// A shell that has no such command says so as "-bash: show: command not found" (bash) or
// "sh: 1: show: not found" (dash).
const OsFamily kLinux{"linux",
                      R"((?m)^.*[$#] ?\Z)",
                      "",
                      {},
                      "",
                      "",
                      {R"((?m)^-?[\w./-]*sh: (?:line \d+: |\d+: )?\S+: (?:command )?not found)"}};
// `error_patterns` keeps its empty default, so the family adds none to a service.
const OsFamily kClassic{"classic",
                        R"((?m)^[\w.-]+(?:\([\w./-]+\))?[>#] ?\Z)",
                        R"(> ?\Z)",
                        {"terminal length 0"},
                        "configure terminal",
                        "end"};
const OsFamily kGeneric{
    "generic", R"((?m)^[\w.@:~/-]+(?:\([\w./-]+\))?[>#$%] ?\Z)", R"(> ?\Z)", {}, "configure terminal", "end"};

}  // namespace

const OsFamily& os_family(std::string_view os) {
  static const std::array<std::pair<std::string_view, const OsFamily*>, 3> table{{
      {"frr", &kFrr},
      {"linux", &kLinux},
      {"classic", &kClassic},
  }};
  // The name must match exactly: "FRR" falls through to the generic family.
  for (const auto& [name, family] : table)
    if (name == os) return *family;
  return kGeneric;
}

}  // namespace trasko
