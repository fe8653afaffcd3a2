/*
 * Registers a small tree of modules under one root name, writes it to a temporary directory and
 * checks the files on disk. The steps build on each other: a first write beside a foreign file, a
 * second write after one module is forgotten, then calls that must fail. The registrations outlive
 * the fixture object, so its tear-down forgets the root name.
 */
#include "zavik/library_package.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "zavik/json/fixture_library.hpp"

namespace zavik::libs {
namespace {

namespace fs = std::filesystem;
using json::testing::FixtureLibrary;
using json::testing::read_text;

class PackageTree : public ::testing::Test {
 protected:
  void TearDown() override { dyn::forget_modules("ptree"); }
  FixtureLibrary tmp_;
};

TEST_F(PackageTree, WritesADirectoryPerPackageAndAFilePerModuleAndReplacesAnOldTree) {
  std::string root = tmp_.dir() + "/lib";
  auto add = [&](std::string name, bool package, dyn::SourceRecord source = {}) {
    register_library_module("ptree", root, std::move(name), package, nullptr, std::move(source));
  };
  add("ptree", true);
  add("ptree.vrenn", true);
  add("ptree.vrenn.get", false, {"src/ptree/vrenn/get.cpp", {{"get", 3}}});
  add("ptree.util", false);
  FixtureLibrary::write(root + "/vrenn/stale", "left from an earlier tree");
  write_package_tree("ptree");
  EXPECT_EQ(read_text(root + "/__init__"), "# package ptree\n");
  EXPECT_EQ(read_text(root + "/vrenn/__init__"), "# package ptree.vrenn\n");
  EXPECT_EQ(read_text(root + "/vrenn/get"), "# module ptree.vrenn.get, defined in src/ptree/vrenn/get.cpp\n");
  EXPECT_EQ(read_text(root + "/util"), "# module ptree.util\n");
  EXPECT_TRUE(fs::exists(root + "/vrenn/stale")) << "a directory that is not a tree written before is kept";

  // The directory now holds a tree written before, so this write replaces it whole. The forgotten
  // module's file and the stale one both go, and the remaining modules are written again.
  dyn::forget_modules("ptree.util");
  write_package_tree("ptree");
  EXPECT_FALSE(fs::exists(root + "/util"));
  EXPECT_FALSE(fs::exists(root + "/vrenn/stale"));
  EXPECT_TRUE(fs::exists(root + "/vrenn/get"));

  // A plain module and an unregistered name are both refused.
  EXPECT_THROW(write_package_tree("ptree.vrenn.get"), dyn::ValueError);
  EXPECT_THROW(write_package_tree("ptree.none"), dyn::ValueError);
}

}  // namespace
}  // namespace zavik::libs
