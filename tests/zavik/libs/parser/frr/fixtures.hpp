// The frr parsers' captures and golden files, and running a parser the way its class does.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "dyn/json.hpp"
#include "zavik/extractor/util/schemaengine.hpp"
#include "zavik/libs/parser/frr/frr.hpp"

namespace frr_test {

inline std::string data_path(const std::string& name) {
  return std::string(ZAVIK_TEST_DATA) + "/parsers/frr/" + name;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << path;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string capture(const std::string& name) {
  return read_file(data_path(name));
}

inline const zavik::libs::parser::ParserDef& parser_named(const std::string& name) {
  static const auto all = zavik::libs::parser::frr::frr_parsers();
  for (const auto& def : all) {
    if (def.name == name) return def;
  }
  throw std::runtime_error("no frr parser " + name);
}

inline dyn::Value parse(const std::string& parser, const std::string& output, const dyn::Kwargs& args = {}) {
  return parser_named(parser).parse(output, args);
}

// The output checked by the parser's schema, as the language's json.dumps(indent=2) writes it.
inline std::string checked_json(const std::string& parser, const dyn::Value& parsed) {
  zavik::extractor::util::Schema schema(parser_named(parser).schema());
  dyn::json::DumpOptions options;
  options.indent = 2;
  return dyn::json::dumps(schema.validate(parsed), options) + "\n";
}

// Compares with the golden file; with ZAVIK_UPDATE_GOLDEN set, writes it instead (to be reviewed).
inline void expect_golden(const std::string& text, const std::string& golden) {
  if (std::getenv("ZAVIK_UPDATE_GOLDEN")) {
    std::ofstream(data_path(golden), std::ios::binary) << text;
    return;
  }
  EXPECT_EQ(text, read_file(data_path(golden))) << golden;
}

}  // namespace frr_test
