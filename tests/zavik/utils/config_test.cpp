// Configuration text as a tree of its lines.
#include "zavik/utils/config.hpp"

#include <gtest/gtest.h>

#include "dyn/containers.hpp"
#include "dyn/json.hpp"
#include "dyn/module.hpp"
#include "zavik/modules.hpp"

namespace {

using dyn::Value;
using zavik::utils::config_tree;

std::string tree_json(std::string_view text) {
  return dyn::json::dumps(config_tree(text));
}

TEST(ConfigTree, NestsIndentedLinesAndDropsFraming) {
  const char* running =
      "Building configuration...\n"
      "\n"
      "Current configuration:\n"
      "!\n"
      "hostname r1\n"
      "interface eth0\n"
      " ip address 192.0.2.1/24\n"
      "exit\n"
      "!\n"
      "router bgp 65001\n"
      " neighbor 192.0.2.2 remote-as 65002\n"
      " !\n"
      " address-family ipv4 unicast\n"
      "  network 203.0.113.0/26\n"
      " exit-address-family\n"
      "exit\n"
      "!\n"
      "end\n";
  EXPECT_EQ(tree_json(running),
            R"({"hostname r1": {}, "interface eth0": {"ip address 192.0.2.1/24": {}}, "router bgp 65001": )"
            R"({"neighbor 192.0.2.2 remote-as 65002": {}, "address-family ipv4 unicast": )"
            R"({"network 203.0.113.0/26": {}}}})");
}

TEST(ConfigTree, EdgeCases) {
  struct Case {
    const char* text;
    const char* tree;
  } cases[] = {
      {"", "{}"},
      {"!\n! only comments\n# and these\n", "{}"},
      // A block given twice gathers both bodies under its first place.
      {"a\n x\nb\na\n y\n", R"({"a": {"x": {}, "y": {}}, "b": {}})"},
      // Trailing blanks are not part of a key; a dedent closes only the deeper blocks.
      {"a  \n  b\n    c\n  d\ne\n", R"({"a": {"b": {"c": {}}, "d": {}}, "e": {}})"},
      // Tabs indent too; CR LF line ends are lines.
      {"a\r\n\tb\r\n", R"({"a": {"b": {}}})"},
      // Text that starts indented still forms a tree.
      {"  a\n    b\n  c\n", R"({"a": {"b": {}}, "c": {}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(tree_json(c.text), c.tree) << c.text;
}

TEST(ConfigTree, ConfigObjectBuildsItsTreeOnRequest) {
  zavik::register_modules();
  Value cls = dyn::getattr(Value(dyn::import_module("zavik.utils.config")), "Config");
  Value config = dyn::call(cls, {Value("hostname r1\n")});
  EXPECT_EQ(dyn::json::dumps(dyn::getattr(config, "config")), "{}");
  Value tree = dyn::call_method(config, "tree");
  EXPECT_TRUE(tree.is(dyn::getattr(config, "config")));
  EXPECT_EQ(dyn::json::dumps(tree), R"({"hostname r1": {}})");
}

}  // namespace
