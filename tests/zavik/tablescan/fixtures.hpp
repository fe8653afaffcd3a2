// Shared by the parser generator's tests: captured outputs and markup, read from the test data.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "dyn/containers.hpp"

namespace tablescan_test {

inline std::string read_data(const std::string& relative) {
  std::ifstream in(std::string(ZAVIK_TEST_DATA) + "/" + relative, std::ios::binary);
  if (!in) throw std::runtime_error("missing test data " + relative);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Compares with the golden file; with ZAVIK_UPDATE_GOLDEN set, writes it instead (to be reviewed).
inline void expect_golden(const std::string& text, const std::string& relative) {
  if (std::getenv("ZAVIK_UPDATE_GOLDEN")) {
    std::ofstream(std::string(ZAVIK_TEST_DATA) + "/" + relative, std::ios::binary) << text;
    return;
  }
  EXPECT_EQ(text, read_data(relative)) << relative;
}

inline std::string frr_capture(const std::string& name) {
  return read_data("parsers/frr/frr_" + name + ".txt");
}

inline std::string markup(const std::string& name) {
  return read_data("tablescan/" + name + ".markup");
}

// A list of (attribute, expected value) tuples.
inline dyn::Value pairs(std::initializer_list<std::pair<dyn::Value, dyn::Value>> items) {
  auto l = dyn::List::make();
  for (const auto& [attribute, value] : items) l->append(dyn::tuple({attribute, value}));
  return dyn::Value(l);
}

}  // namespace tablescan_test
