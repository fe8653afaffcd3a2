#include "trasko/os.hpp"

#include <array>

namespace trasko {

namespace {

const OsFamily kFrr{
    "frr", R"((?m)^[\w.-]+(?:\([\w-]+\))?# ?\Z)", "", {"terminal length 0"}, "configure terminal", "end"};
const OsFamily kLinux{"linux", R"((?m)^.*[$#] ?\Z)", "", {}, "", ""};
const OsFamily kIos{"ios",
                    R"((?m)^[\w.-]+(?:\([\w./-]+\))?[>#] ?\Z)",
                    R"(> ?\Z)",
                    {"terminal length 0"},
                    "configure terminal",
                    "end"};
const OsFamily kGeneric{
    "generic", R"((?m)^[\w.@:~/-]+(?:\([\w./-]+\))?[>#$%] ?\Z)", R"(> ?\Z)", {}, "configure terminal", "end"};

}  // namespace

const OsFamily& os_family(std::string_view os) {
  static const std::array<std::pair<std::string_view, const OsFamily*>, 7> table{{
      {"frr", &kFrr},
      {"linux", &kLinux},
      {"ios", &kIos},
      {"iosxe", &kIos},
      {"iosxr", &kIos},
      {"nxos", &kIos},
      {"ios_like", &kIos},
  }};
  for (const auto& [name, family] : table)
    if (name == os) return *family;
  return kGeneric;
}

}  // namespace trasko
