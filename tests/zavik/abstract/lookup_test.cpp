/*
 * Checks how a device's tokens choose between several implementations of the same name in an
 * abstraction package. The fixture registers a small package in memory. A Lookup built from a
 * device, or from a list of tokens, is then walked by attribute from the short name `lib` down to
 * a value, trying the most specific token combination first and the generic modules last. The
 * registry that answers these steps hangs on the package's own module and fills when the first
 * Lookup is built, so the fixture must take it off again after each test.
 */
#include "zavik/abstract/lookup.hpp"

#include "zavik/abstract/package.hpp"

#include <gtest/gtest.h>

#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "zavik/modules.hpp"

using namespace dyn;
using zavik::abstract::AbstractPackage;
using zavik::abstract::declare_package;
using zavik::abstract::declare_token;
using zavik::abstract::Lookup;

namespace {

// A small abstraction package: a generic `services` module, a token package `frr` that overrides
// part of it, and inside `frr` a platform token package `x9` that overrides a little more.
class DemoLibrary : public ::testing::Test {
 protected:
  // Registration only stores the initialisers. The import at the end runs the one of `demo_lib`,
  // and the others run when something imports their modules.
  void SetUp() override {
    register_module({"demo_lib", true, [](Module& m) { declare_package(m); }});
    register_module({"demo_lib.services", false, [](Module& m) {
                       // `Greeter` exists at all three levels and `only_generic` at this one
                       // alone, so one shows overriding and the other the fall back.
                       m.set("Greeter", Value("generic"));
                       m.set("only_generic", Value("generic only"));
                     }});
    register_module({"demo_lib.frr", true, [](Module& m) { declare_token(m); }});
    register_module({"demo_lib.frr.services", false, [](Module& m) { m.set("Greeter", Value("frr")); }});
    register_module({"demo_lib.frr.x9", true, [](Module& m) { declare_token(m); }});
    register_module(
        {"demo_lib.frr.x9.services", false, [](Module& m) { m.set("Greeter", Value("frr x9")); }});
    // A package inside `frr` with no generic counterpart, and with no initialiser, so it is not a
    // token package itself.
    register_module({"demo_lib.frr.routing", true, nullptr});
    register_module({"demo_lib.frr.routing.bgp", false, [](Module& m) { m.set("Bgp", Value("frr bgp")); }});
    lib = Value(import_module("demo_lib"));
  }
  void TearDown() override {
    // The package's module holds its registry, which files the module itself: break the cycle.
    delattr(lib, "__abstract_pkg");
    forget_modules("demo_lib");
  }

  // A device with the given attributes (`custom` among them when given).
  static Value device(std::initializer_list<std::pair<const char*, Value>> attrs) {
    // A new class for each device, so attributes set on one cannot show on another.
    Value d = call(Value(Class::make("Device", {})->self()));
    for (auto& [name, value] : attrs) setattr(d, name, value);
    return d;
  }

  std::string walk(const Value& device, std::initializer_list<const char*> names) {
    // Each result becomes the object of the next step: {"lib", "services", "Greeter"} reads `lib`
    // from the Lookup, `services` from that, and then the value itself.
    Value at(Lookup::from_device(device, {{"lib", lib}}));
    for (auto* name : names) at = getattr(at, name);
    return str(at);
  }

  Value lib;
};

TEST_F(DemoLibrary, TokenImplementationFirstThenTheGenericOne) {
  Value frr = device({{"os", Value("frr")}});
  Value linux_dev = device({{"os", Value("linux")}});
  EXPECT_EQ(walk(frr, {"lib", "services", "Greeter"}), "frr");
  // The frr `services` module exists but lacks this name, so the fall back works for each name and
  // not for whole modules.
  EXPECT_EQ(walk(frr, {"lib", "services", "only_generic"}), "generic only");
  // No package carries the token `linux`, so the generic value answers, as it does for the next
  // device, which has no `os` at all.
  EXPECT_EQ(walk(linux_dev, {"lib", "services", "Greeter"}), "generic");
  EXPECT_EQ(walk(device({}), {"lib", "services", "Greeter"}), "generic");
  EXPECT_EQ(walk(frr, {"lib", "routing", "bgp", "Bgp"}), "frr bgp");
}

TEST_F(DemoLibrary, TokenOrderComesFromTheDevicesCustomSettings) {
  Value order = dict({{"abstraction", dict({{"order", list({"os", "platform"})}})}});
  Value x9 = device({{"os", Value("frr")}, {"platform", Value("x9")}, {"custom", order}});
  // `x1` matches no package, so only the platform is given up: ('frr', 'x1') fails and ('frr',)
  // answers.
  Value other = device({{"os", Value("frr")}, {"platform", Value("x1")}, {"custom", order}});
  // Without `custom` the platform is not used for the choice, although the device has one.
  Value os_only = device({{"os", Value("frr")}, {"platform", Value("x9")}});
  EXPECT_EQ(walk(x9, {"lib", "services", "Greeter"}), "frr x9");
  EXPECT_EQ(walk(other, {"lib", "services", "Greeter"}), "frr");
  EXPECT_EQ(walk(os_only, {"lib", "services", "Greeter"}), "frr");

  // The abstraction settings may give a token's value themselves.
  Value given =
      dict({{"abstraction", dict({{"order", list({"os", "platform"})}, {"platform", Value("x9")}})}});
  // This device has no `platform` attribute; `x9` can come only from the settings.
  EXPECT_EQ(walk(device({{"os", Value("frr")}, {"custom", given}}), {"lib", "services", "Greeter"}),
            "frr x9");
}

// Tokens are dropped from the end, one at a time, down to the empty tuple. The first null cuts off
// everything behind it, so (frr, null, m1) gives ('frr',) and (), and a null in front leaves (). A
// token that is not a string is turned into one: 7 becomes '7'.
TEST_F(DemoLibrary, CombinationsAreTriedMostSpecificFirst) {
  struct Case {
    std::vector<Value> tokens;
    std::vector<const char*> tried;
  } cases[] = {
      {{Value("frr"), Value("x9"), Value("m1")}, {"('frr', 'x9', 'm1')", "('frr', 'x9')", "('frr',)", "()"}},
      {{Value("frr"), Value(), Value("m1")}, {"('frr',)", "()"}},
      {{Value(), Value("x9")}, {"()"}},
      {{Value(7)}, {"('7',)", "()"}},
  };
  for (const auto& c : cases) {
    auto lookup = Lookup::make(c.tokens, {{"lib", lib}});
    std::vector<std::string> tried;
    for (const Value& t : lookup->combinations()) tried.push_back(repr(t));
    EXPECT_EQ(tried, std::vector<std::string>(c.tried.begin(), c.tried.end()));
  }
}

TEST_F(DemoLibrary, NothingFittingIsALookupErrorNamingTheAbstractionPackage) {
  Value linux_dev = device({{"os", Value("linux")}});
  // The first walk fails at a name that no `services` module has, the second because `routing`
  // exists only under `frr`. The whole walk is inside the try, so the test does not fix which step
  // raises.
  for (auto names :
       {std::vector<const char*>{"lib", "services", "Missing"}, {"lib", "routing", "bgp", "Bgp"}}) {
    Value at(Lookup::from_device(linux_dev, {{"lib", lib}}));
    try {
      for (auto* name : names) at = getattr(at, name);
      ADD_FAILURE() << "found " << repr(at);
    } catch (const LookupError& e) {
      EXPECT_NE(e.text().find("abstraction package"), std::string::npos) << e.text();
    }
  }
  try {
    walk(linux_dev, {"lib", "services", "Missing"});
    ADD_FAILURE() << "Missing was found";
  } catch (const LookupError& e) {
    EXPECT_EQ(e.text(),
              "Could not find 'Missing' in 'demo_lib.services' of the abstraction package 'demo_lib' for the "
              "tokens ('linux',)");
  }
}

TEST_F(DemoLibrary, LearnsOnceAndKeepsTheRegistryOnThePackage) {
  auto registry = getattr(lib, "__abstract_pkg").ref<AbstractPackage>();
  ASSERT_TRUE(registry);
  // The registry is still empty at this point and must count as true all the same.
  EXPECT_TRUE(truthy(getattr(lib, "__abstract_pkg")));
  // Importing the package declares the registry but learns nothing; the first Lookup does that.
  EXPECT_EQ(registry->matrix().size(), 0u);
  Lookup::from_device(device({{"os", Value("frr")}}), {{"lib", lib}});
  std::size_t learnt = registry->matrix().size();
  EXPECT_GT(learnt, 0u);
  // A device with the same token adds no entries, as the registry has already been learnt.
  Lookup::from_device(device({{"os", Value("frr")}}), {{"lib", lib}});
  EXPECT_EQ(registry->matrix().size(), learnt);
  // Only token packages carry a token.
  EXPECT_TRUE(hasattr(Value(loaded_module("demo_lib.frr")), "__abstract_token"));
  for (auto* plain : {"demo_lib", "demo_lib.services", "demo_lib.frr.services", "demo_lib.frr.routing"})
    EXPECT_FALSE(hasattr(Value(loaded_module(plain)), "__abstract_token")) << plain;
}

TEST_F(DemoLibrary, OnlyAbstractionPackagesAndTheirShortNames) {
  // This package never calls declare_package, so it has no registry and a Lookup refuses it at
  // once.
  register_module({"demo_lib_plain", true, nullptr});
  Value plain(import_module("demo_lib_plain"));
  EXPECT_THROW(Lookup::make({Value("frr")}, {{"plain", plain}}), TypeError);
  Value lookup(Lookup::make({Value("frr")}, {{"lib", lib}}));
  // An unknown short name is a plain missing attribute, unlike a name missing inside a package,
  // which is a LookupError.
  EXPECT_THROW(getattr(lookup, "other"), AttributeError);
  // A step that reaches a module gives a node that carries the lookup on, not the module itself.
  EXPECT_EQ(repr(getattr(getattr(lookup, "lib"), "services")), "<LookupNode demo_lib.services>");
}

TEST(AbstractModules, PackageModulesExposeTheirClasses) {
  // Must come before the import, which can only find registered modules.
  zavik::register_modules();
  Value front(import_module("zavik.abstract"));
  // Identity is compared, so the module must hand out the very class object that C++ uses and not
  // a second one.
  EXPECT_TRUE(getattr(front, "Lookup").is(Value(Lookup::class_object()->self())));
  EXPECT_TRUE(getattr(front, "AbstractPackage").is(Value(AbstractPackage::class_object()->self())));
  // Loading the registry's module loads the token module.
  EXPECT_TRUE(loaded_modules().contains(Value("zavik.abstract.token")));
  EXPECT_TRUE(hasattr(Value(loaded_module("zavik.abstract.package")), "TokenChain"));
}

}  // namespace
