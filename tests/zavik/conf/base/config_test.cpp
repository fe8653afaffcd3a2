/*
 * Checks that a configuration's string, repr, lines and truth value all follow from its text, and
 * that the device and flag given to make can be read back.
 */
#include "zavik/conf/base/config.hpp"

#include <gtest/gtest.h>

#include "dyn/containers.hpp"
#include "dyn/text.hpp"

using dyn::Value;
using zavik::conf::base::CliConfig;

namespace {

TEST(CliConfig, TextFormIsTheConfiguration) {
  auto device = dyn::Dict::make();
  auto config = CliConfig::make("interface Ethernet1\n shutdown", Value(device), true);
  Value v(config);
  EXPECT_EQ(dyn::str(v), "interface Ethernet1\n shutdown");
  EXPECT_EQ(dyn::repr(v), "<CliConfig: 'interface Ethernet1\\n shutdown'>");
  EXPECT_EQ(config->lines(), (std::vector<std::string>{"interface Ethernet1", " shutdown"}));
  EXPECT_EQ(config->device().obj(), device.get());
  EXPECT_TRUE(config->unconfig());
  EXPECT_TRUE(dyn::truthy(v));

  // Without text there are no lines at all, not one empty line.
  auto empty = CliConfig::make();
  EXPECT_FALSE(dyn::truthy(Value(empty)));
  EXPECT_TRUE(empty->lines().empty());
  EXPECT_EQ(dyn::repr(Value(empty)), "<CliConfig: ''>");
}

}  // namespace
