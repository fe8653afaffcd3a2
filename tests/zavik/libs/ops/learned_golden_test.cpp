// Every feature of the library learned from the simulated devices, byte for byte: the dictionary
// form the learn command writes, and which command each learned leaf came from. The learning
// engine's merges decide the order of every key, so any change to them shows here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "dyn/json.hpp"
#include "zavik/libs/ops/simulated_devices.hpp"
#include "zavik/ops/base/maker.hpp"
#include "zavik/ops/utils.hpp"

namespace {

using dyn::Value;
using zavik::ops::base::CmdDict;

// The command records of a learned tree, one line per level that has any: "path: {key: command}".
void records(const Value& tree, const std::string& path, std::string& out) {
  auto* level = tree.as<CmdDict>();
  if (!level) return;
  if (!level->leaf_dict->empty()) out += path + ": " + dyn::repr(Value(level->leaf_dict)) + "\n";
  for (auto [key, value] : level->items()) records(value, path + "[" + dyn::repr(key) + "]", out);
}

// The dictionary form of the feature as json.dumps(indent=2) writes it, then its records.
std::string learned_text(const Value& feature) {
  dyn::json::DumpOptions options;
  options.indent = 2;
  std::string text = dyn::json::dumps(dyn::call_method(feature, "to_dict"), options) + "\n";
  std::set<std::string> done;  // an attribute is named once per rule that learned it
  for (const Value& name : dyn::iterate(dyn::getattr(dyn::getattr(feature, "maker"), "_keys")))
    if (done.insert(dyn::str(name)).second)
      records(dyn::getattr(feature, dyn::str(name)), dyn::str(name), text);
  return text;
}

std::string golden_path(const std::string& name) {
  return std::string(ZAVIK_TEST_DATA) + "/ops/learned/" + name + ".txt";
}

class LearnedGolden : public SimulatedDevices {};

TEST_F(LearnedGolden, EveryFeatureLearnsTheSameBytes) {
  const std::vector<std::pair<const char*, std::vector<const char*>>> families = {
      {"frr", {"interface", "routing", "ospf", "bgp", "platform"}},
      {"linux", {"interface", "routing", "platform"}},
  };
  for (const auto& [os, features] : families) {
    Value dev = simulated(os);
    for (const char* name : features) {
      Value feature = dyn::call(zavik::ops::get_ops(Value(name), dev), {dev});
      dyn::call_method(feature, "learn");
      std::string text = learned_text(feature);
      std::string golden = golden_path(std::string(os) + "_" + name);
      // With ZAVIK_UPDATE_GOLDEN set, writes the golden file instead (to be reviewed).
      if (std::getenv("ZAVIK_UPDATE_GOLDEN")) {
        std::ofstream(golden, std::ios::binary) << text;
        continue;
      }
      std::ifstream in(golden, std::ios::binary);
      std::stringstream expected;
      expected << in.rdbuf();
      EXPECT_EQ(text, expected.str()) << golden;
    }
  }
}

}  // namespace
