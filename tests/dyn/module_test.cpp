/*
 * Checks how modules are registered, imported, listed and forgotten. A test describes modules with
 * register_module, then reads them back through import_module, the table of loaded modules or the
 * listing functions. Registrations outlast a single test, so the fixture forgets the "tpkg" tree
 * after each one; a name outside that tree is not covered by it.
 */
#include <gtest/gtest.h>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/module.hpp"

using namespace dyn;

namespace {

class Modules : public ::testing::Test {
 protected:
  void TearDown() override { forget_modules("tpkg"); }
};

TEST_F(Modules, ImportedOnceWithParentsFirst) {
  std::vector<std::string> order;
  register_module({"tpkg", true, [&](Module&) { order.push_back("tpkg"); }});
  register_module({"tpkg.sub", true, [&](Module&) { order.push_back("tpkg.sub"); }});
  register_module({"tpkg.sub.mod", false, [&](Module& m) {
                     order.push_back("tpkg.sub.mod");
                     m.set("answer", 42);
                   }});
  auto m = import_module("tpkg.sub.mod");
  import_module("tpkg.sub.mod");
  // The second import leaves no trace in the order: the loaded module is found and no initialiser
  // runs again. The parents come first although just the innermost name was asked for.
  EXPECT_EQ(order, (std::vector<std::string>{"tpkg", "tpkg.sub", "tpkg.sub.mod"}));
  EXPECT_EQ(m->get("answer").as_int(), 42);
  EXPECT_EQ(m->get("__name__").as_str(), "tpkg.sub.mod");
  // Importing a submodule also binds it on its parent, under the last part of its dotted name.
  EXPECT_TRUE(getattr(Value(loaded_module("tpkg.sub")), "mod").is(Value(m)));
  EXPECT_EQ(loaded_module("tpkg")->path(), (std::vector<std::string>{"tpkg"}));
}

TEST_F(Modules, InitialiserErrorSurfacesAndLeavesTheModuleUnloaded) {
  int runs = 0;
  register_module({"tpkg", true, nullptr});
  register_module({"tpkg.broken", false, [&](Module&) {
                     ++runs;
                     throw ValueError("cannot load");
                   }});
  EXPECT_THROW(import_module("tpkg.broken"), ValueError);
  EXPECT_FALSE(loaded_modules().contains("tpkg.broken"));
  EXPECT_THROW(import_module("tpkg.broken"), ValueError);
  // A failed import is not remembered, so the second attempt runs the initialiser afresh: one run
  // for each of the two attempts.
  EXPECT_EQ(runs, 2);
}

TEST_F(Modules, UnknownNamesAndMissingTableEntries) {
  try {
    import_module("tpkg.nothing");
    FAIL();
  } catch (const ModuleNotFoundError& e) {
    // Nothing is registered here. Parents are looked up first, so the message names 'tpkg' and not
    // the full name that was asked for.
    EXPECT_EQ(e.text(), "No module named 'tpkg'");
  }
  try {
    loaded_module("tpkg.never");
    FAIL();
  } catch (const KeyError& e) {
    EXPECT_EQ(e.text(), "'tpkg.never'");
  }
}

TEST_F(Modules, ListingGivesChildrenPerDirectorySortedWithoutRepeats) {
  register_module({"tpkg", true, nullptr, {"d1", "d2"}});
  register_module({"tpkg.zeta", false, nullptr, {}, "d1/zeta"});
  register_module({"tpkg.alpha", true, nullptr, {"d1/alpha"}});
  register_module({"tpkg.beta", false, nullptr, {}, "d2/beta"});
  register_module({"tpkg_other.zeta", false, nullptr, {}, "d2/zeta"});  // same child name in d2: shadowed
  auto listed = list_modules({"d1", "d2"});
  std::vector<std::string> names;
  for (auto& info : listed) names.push_back(info.name + (info.is_package ? "/" : ""));
  // Directories keep the order given and names are sorted inside each: d1 yields alpha and zeta,
  // then d2 yields beta. A package is placed by its own directory, a plain module by its location.
  EXPECT_EQ(names, (std::vector<std::string>{"alpha/", "zeta", "beta"}));
}

TEST_F(Modules, SourceRecordReachesTheLoadedModule) {
  register_module({"tpkg", true, nullptr});
  ModuleDef def{"tpkg.mod", false, nullptr};
  def.source = {"src/tpkg/mod.cpp", {{"Parser", 12}, {"helper", 40}}};
  register_module(std::move(def));
  register_module({"tpkg.bare", false, nullptr});
  auto m = import_module("tpkg.mod");
  EXPECT_EQ(m->source().file, "src/tpkg/mod.cpp");
  EXPECT_EQ(m->source().line_of("helper"), 40);
  EXPECT_EQ(m->source().line_of("Other"), std::nullopt);
  EXPECT_EQ(import_module("tpkg.bare")->source().file, "");
}

TEST_F(Modules, RegisteredModulesOfAPackageAreItAndWhatLiesBelow) {
  // The last two names share the letters "tpkg" but no dot follows, so they are not below the
  // package.
  for (const char* name : {"tpkg", "tpkg.b", "tpkg.a", "tpkg.a.x", "tpkg_other", "tpkgz"})
    register_module({name, true, nullptr});
  std::vector<std::string> names;
  for (const auto& def : registered_modules("tpkg")) names.push_back(def.name);
  EXPECT_EQ(names, (std::vector<std::string>{"tpkg", "tpkg.a", "tpkg.a.x", "tpkg.b"}));
  EXPECT_TRUE(registered_modules("tpkg.c").empty());
  forget_modules("tpkg_other");
  forget_modules("tpkgz");
}

// A package whose attribute leads back to the package itself (as an abstraction package's registry
// does) is freed once forgotten: forgetting empties the module.
TEST_F(Modules, ForgettingEmptiesTheModuleSoThatItCanGo) {
  register_module({"tpkg", true, [](Module& m) { m.set("itself", Value(List::make({Value(m.self())}))); }});
  // The strong reference returned here ends with the statement, so afterwards just the module
  // table and the module's own list keep it alive.
  std::weak_ptr<Object> watched = import_module("tpkg");
  forget_modules("tpkg");
  EXPECT_TRUE(watched.expired());
  EXPECT_FALSE(is_registered("tpkg"));
}

}  // namespace
