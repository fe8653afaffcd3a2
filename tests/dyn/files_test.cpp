#include "dyn/files.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

// The names that devices, features and commands give files: what each character becomes.
TEST(FileSafeName, ReplacesPathSeparatorsAndNulOnly) {
  struct Case {
    std::string name;
    char replacement;
    std::string safe;
  };
  const Case cases[] = {
      {"", '-', ""},
      {"r1", '-', "r1"},
      {"Ethernet1/1", '-', "Ethernet1-1"},
      {"/etc/passwd", '-', "-etc-passwd"},
      {"../..", '-', "..-.."},  // no separator is left to climb with
      {"a\0b"s, '-', "a-b"},
      {"core/1", '_', "core_1"},
      {"show ip route | include 10.0.0.0", '-', "show ip route | include 10.0.0.0"},
      {"a\\b:c*d?", '-', "a\\b:c*d?"},  // not separators here: a name keeps them
      {"r\xC3\xA9seau/2", '-', "r\xC3\xA9seau-2"},
  };
  for (const Case& c : cases) EXPECT_EQ(dyn::file_safe_name(c.name, c.replacement), c.safe) << c.name;
}

}  // namespace
