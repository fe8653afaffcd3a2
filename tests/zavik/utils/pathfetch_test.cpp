/*
 * Pins down how a key path such as a[b][1] is split into typed keys, how the regular expressions
 * among those keys are checked, and how a dotted attribute name is resolved to a value. The path
 * tests need no set-up: a text goes in, and a list of keys or an error comes out. The
 * LoadAttribute tests share a fixture that registers a small module tree before each test and
 * forgets it afterwards. The last test calls the same functions through the dynamic module, partly
 * with keywords.
 */
#include "zavik/utils/pathfetch.hpp"

#include <gtest/gtest.h>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "dyn/re.hpp"
#include "dyn/text.hpp"
#include "zavik/abstract/lookup.hpp"
#include "zavik/modules.hpp"

using namespace dyn;
using zavik::utils::load_attribute;
using zavik::utils::str_to_list;
using zavik::utils::structure_verifier;

namespace {

// The keys as the language shows a list of them: texts quoted, integers bare.
std::string keys(std::string_view path) {
  auto found = str_to_list(path);
  // Going through a list's repr lets one comparison cover order, count and kind: the integer key 1
  // shows as 1, a text key of the same digit as '1'.
  return repr(Value(List::make(std::vector<Value>(found.begin(), found.end()))));
}

TEST(StrToList, KeyPaths) {
  // In a[-1][01][1.5] the item 01 loses its leading zero as the integer 1, while 1.5 stays text
  // because only whole numbers convert. a[b]c[d] shows that a closing bracket ends a key without
  // any blank after it.
  struct Case {
    const char* path;
    const char* keys;
  } cases[] = {
      {"a[b][(?P<x>.*)][c d]", "['a', 'b', '(?P<x>.*)', 'c d']"},
      {"info[vrf][default][1]", "['info', 'vrf', 'default', 1]"},
      {"a[-1][01][1.5]", "['a', -1, 1, '1.5']"},
      {"vrf[(.*)][af][(ipv.*)][peer]", "['vrf', '(.*)', 'af', '(ipv.*)', 'peer']"},
      {"a[(?P<n>[0-9]+)][x y]", "['a', '(?P<n>[0-9]+)', 'x y']"},
      {"a[b c][d  e]", "['a', 'b c', 'd  e']"},
      {"a[b]c[d]", "['a', 'b', 'c', 'd']"},
      {"a b", "['a', 'b']"},
      // The blank before a bracketed item joins the two words into one key.
      {"a b[c]", "['a b', 'c']"},
      {"a [b]", "['a', 'b']"},
      {"a b c[d]", "['a b c', 'd']"},
      {"a[b c d][e]", "['a', 'b c d', 'e']"},
      {"a[b c][b c]", "['a', 'b c', 'b c']"},
  };
  for (const auto& c : cases) EXPECT_EQ(keys(c.path), c.keys) << c.path;
}

TEST(StrToList, EdgeCases) {
  // Empty and blank paths give an empty list, not a list holding an empty text, and doubled
  // brackets add no empty key. Blanks around a number do not hinder its conversion, typed or
  // written as "~": a[ 7 ] and a[~7~] both end in the integer 7.
  struct Case {
    const char* path;
    const char* keys;
  } cases[] = {
      {"", "[]"},
      {"   ", "[]"},
      {"[a][b]", "['a', 'b']"},
      {"a[[b]]", "['a', 'b']"},
      {"a[d  e]", "['a', 'd  e']"},
      // Only the blank is protected inside brackets; other white space separates keys.
      {"a[b\tc]", "['a', 'b', 'c']"},
      {"a\tb[c d]", "['a', 'b', 'c d']"},
      {"a[b]\n[c]", "['a', 'b', 'c']"},
      {"a[\u00a0x]", "['a', 'x']"},
      // "~" stands for a blank.
      {"a[b~c]", "['a', 'b c']"},
      {"a[(~x)]", "['a', '( x)']"},
      // A regular-expression part holding a blank is split at it like any other text.
      {"a[(x y)]", "['a', '(x', 'y)']"},
      {"vrf[(?P<vrf>.*)][(?P<af>ipv4 unicast)]", "['vrf', '(?P<vrf>.*)', '(?P<af>ipv4', 'unicast)']"},
      {"a[(.*)][(.*)]", "['a', '(.*)', '(.*)']"},
      {"a[(?P<a>(x|y))][b]", "['a', '(?P<a>(x|y))', 'b']"},
      {"x[(a)(b)][c]", "['x', '(a)(b)', 'c']"},
      {"neighbor[(?P<nbr>[0-9.]+)][state]", "['neighbor', '(?P<nbr>[0-9.]+)', 'state']"},
      {"(x)[y]", "['(x)', 'y']"},
      {"a[(bad]", "['a', '(bad']"},
      // Integers: sign, leading zeros, single underscores between digits; nothing else.
      {"5", "[5]"},
      {"a[ 7 ]", "['a', 7]"},
      {"a[+3]", "['a', 3]"},
      {"a[1_000][1__0][_1][-][True][0x1]", "['a', 1000, '1__0', '_1', '-', 'True', '0x1']"},
      {"a[~7~]", "['a', 7]"},
      // Past the 128-bit range a numeral stays text.
      {"a[170141183460469231731687303715884105727][170141183460469231731687303715884105728]",
       "['a', 170141183460469231731687303715884105727, '170141183460469231731687303715884105728']"},
      // Characters beyond ASCII, in words and in regular-expression parts.
      {"a[é f][(ü|ö)][ß]", "['a', 'é f', '(ü|ö)', 'ß']"},
      {"a[x (é) y][z]", "['a', 'x (é) y', 'z']"},
  };
  for (const auto& c : cases) EXPECT_EQ(keys(c.path), c.keys) << c.path;
}

TEST(StrToList, IntegerKeysAreIntegers) {
  auto found = str_to_list("a[1][-2]");
  ASSERT_EQ(found.size(), 3u);
  EXPECT_TRUE(found[1].is_int());
  EXPECT_EQ(found[1].as_int(), 1);
  EXPECT_EQ(found[2].as_int(), -2);
}

TEST(StructureVerifier, CompilesEveryRegularExpressionKey) {
  for (const char* good : {"a[1][(x)]", "a[(.*)][b][(?P<n>[0-9]+)]", "plain[keys][only]", ""})
    EXPECT_NO_THROW(structure_verifier(good, None)) << good;

  // The error has to quote the failing key alone. In a[(.*)][(?P<n>x][z] the first key compiles
  // and the second does not, so the message names (?P<n>x, not the whole path.
  struct Case {
    const char* path;
    const char* bad;
  } cases[] = {
      {"a[(bad]", "(bad"},
      // Keys after a valid regular expression are checked too.
      {"a[(x)][(bad]", "(bad"},
      {"a[(.*)][(?P<n>x][z]", "(?P<n>x"},
      {"a[(*)]", "(*)"},
  };
  for (const auto& c : cases) {
    try {
      structure_verifier(c.path, dict({}));
      ADD_FAILURE() << c.path;
    } catch (const ValueError& e) {
      EXPECT_EQ(e.text(), std::string("'") + c.bad + "' is not a valid regex expression");
      ASSERT_TRUE(e.cause) << c.path;
      EXPECT_TRUE(isinstance(Value(e.cause), re::error::class_object())) << c.path;
    }
  }
}

// A tiny module tree: an abstraction package "pfx.lib" whose `services` have a generic and an frr
// implementation, a plain package "pfplain" that imports one sub-module itself and not the other,
// and a plain module "pfmod.x".
class LoadAttribute : public ::testing::Test {
 protected:
  // Runs before each test, since TearDown forgets the tree. The second field marks packages, which
  // shows in the messages expected below as 'pfplain/__init__' against 'pfplain/helpers'. The
  // initialisers run at import, so registering pfplain.sub does not by itself make it an attribute
  // of pfplain.
  void SetUp() override {
    zavik::register_modules();
    register_module({"pfx", true, nullptr});
    register_module({"pfx.lib", true, [](Module& m) { zavik::abstract::declare_package(m); }});
    register_module({"pfx.lib.services", false, [](Module& m) {
                       m.set("Greeter", Value("generic greeter"));
                       m.set("only_generic", Value("generic only"));
                     }});
    register_module({"pfx.lib.frr", true, [](Module& m) { zavik::abstract::declare_token(m); }});
    register_module(
        {"pfx.lib.frr.services", false, [](Module& m) { m.set("Greeter", Value("frr greeter")); }});
    register_module({"pfplain", true, [](Module& m) {
                       import_module("pfplain.helpers");
                       m.set("func", Value("package func"));
                     }});
    register_module({"pfplain.helpers", false, [](Module& m) { m.set("func", Value("helpers func")); }});
    register_module({"pfplain.sub", false, [](Module& m) { m.set("func", Value("sub func")); }});
    register_module({"pfmod", true, nullptr});
    register_module({"pfmod.x", false, [](Module& m) { m.set("z", Value("the z")); }});
  }
  // The registry attribute is deleted first, while pfx.lib can still be looked up, and only then
  // are the trees forgotten. The lookup is guarded because some tests do not import pfx.lib at
  // all.
  void TearDown() override {
    // The abstraction package's module holds its registry, which files the module itself.
    if (loaded_modules().contains(Value("pfx.lib")))
      delattr(Value(loaded_module("pfx.lib")), "__abstract_pkg");
    forget_modules("pfx");
    forget_modules("pfplain");
    forget_modules("pfmod");
  }

  // Makes an instance of a new dynamic class with the two attributes the tests rely on: os decides
  // which implementation is picked, and name appears in the error text.
  static Value device(const char* name, const char* os) {
    Value d = call(Value(Class::make("Device", {})->self()));
    setattr(d, "name", Value(name));
    setattr(d, "os", Value(os));
    return d;
  }
};

// R1 gets the Greeter of the frr package; no package is declared for linux, so H1 gets the generic
// one. The frr module lacks only_generic, so the fallback works for each name, not for the module
// as a whole.
TEST_F(LoadAttribute, AbstractionPackageGivesTheDevicesImplementation) {
  EXPECT_EQ(load_attribute("pfx.lib", "services.Greeter", device("R1", "frr")), Value("frr greeter"));
  EXPECT_EQ(load_attribute("pfx.lib", "services.Greeter", device("H1", "linux")), Value("generic greeter"));
  EXPECT_EQ(load_attribute("pfx.lib", "services.only_generic", device("R1", "frr")), Value("generic only"));
}

TEST_F(LoadAttribute, NothingForTheDeviceNamesThePathAsAsked) {
  try {
    load_attribute("pfx.lib", "services.Missing", device("R1", "frr"));
    ADD_FAILURE() << "found";
  } catch (const LookupError& e) {
    EXPECT_EQ(e.kind(), "LookupError");
    EXPECT_EQ(e.text(), "Could not find pfx.lib.services.Missing for device R1");
  }
  try {
    load_attribute("pfx.lib", "nowhere.Greeter", device("R1", "frr"));
    ADD_FAILURE() << "found";
  } catch (const LookupError& e) {
    EXPECT_EQ(e.text(), "Could not find pfx.lib.nowhere.Greeter for device R1");
  }
  try {
    load_attribute("pfx.lib", "services.Missing");
    ADD_FAILURE() << "found";
  } catch (const LookupError& e) {
    EXPECT_EQ(e.text(), "Could not find pfx.lib.services.Missing for device None");
  }
}

// pfplain does not call declare_package, so names are followed as plain attributes from the
// imported package. helpers can be reached because the package's initialiser imports it.
TEST_F(LoadAttribute, PlainPackageIsWalkedFromItsModule) {
  EXPECT_EQ(load_attribute("pfplain", "func"), Value("package func"));
  EXPECT_EQ(load_attribute("pfplain", "helpers.func"), Value("helpers func"));
  EXPECT_TRUE(load_attribute("pfplain", "helpers").is(Value(loaded_module("pfplain.helpers"))));
}

TEST_F(LoadAttribute, MissingNameAlongTheWalkIsAnError) {
  // The package does not import `sub` itself, so it is no attribute of the package.
  try {
    load_attribute("pfplain", "sub.func");
    ADD_FAILURE() << "found";
  } catch (const AttributeError& e) {
    // The message names the object where the walk stopped: the package here, but pfplain.helpers
    // in the second half, where the first step succeeded.
    EXPECT_EQ(e.text(), "Couldn't find 'sub' in '<module 'pfplain' from 'pfplain/__init__'>'");
    EXPECT_TRUE(e.cause);
  }
  try {
    load_attribute("pfplain", "helpers.nope");
    ADD_FAILURE() << "found";
  } catch (const AttributeError& e) {
    EXPECT_EQ(e.text(), "Couldn't find 'nope' in '<module 'pfplain.helpers' from 'pfplain/helpers'>'");
  }
}

// None, an empty text and false all count as no package. pfmod.x.z is then cut at its last dot:
// pfmod.x is imported and z is read from it.
TEST_F(LoadAttribute, WithoutPackageTheLastNameIsTheModulesAttribute) {
  for (Value no_package : {Value(), Value(""), Value(false)})
    EXPECT_EQ(load_attribute(no_package, "pfmod.x.z"), Value("the z")) << repr(no_package);

  try {
    // A name without a dot yields one part where a module and an attribute are needed, hence "got
    // 1".
    load_attribute(None, "z");
    ADD_FAILURE() << "found";
  } catch (const ValueError& e) {
    EXPECT_EQ(e.text(), "not enough values to unpack (expected 2, got 1)");
  }
  try {
    load_attribute(None, "pfmod.x.nope");
    ADD_FAILURE() << "found";
  } catch (const AttributeError& e) {
    EXPECT_EQ(e.text(), "Couldn't find 'nope' in '<module 'pfmod.x' from 'pfmod/x'>'");
    ASSERT_TRUE(e.cause);
    EXPECT_TRUE(isinstance(Value(e.cause), AttributeError::class_object()));
  }
}

// A missing module and an initialiser that throws come through as they are, not turned into the
// AttributeError or LookupError used for names that cannot be found.
TEST_F(LoadAttribute, ImportFailuresPassUnchanged) {
  EXPECT_THROW(load_attribute("pfnothere", "a"), ModuleNotFoundError);
  EXPECT_THROW(load_attribute(None, "pfnothere.a"), ModuleNotFoundError);
  register_module({"pfbroken", false, [](Module&) { throw RuntimeError("init failed"); }});
  EXPECT_THROW(load_attribute("pfbroken", "a"), RuntimeError);
  // TearDown does not cover this name, so the test has to forget it itself.
  forget_modules("pfbroken");
}

TEST_F(LoadAttribute, ModuleFunctionsTakeTheirKeywords) {
  zavik::register_modules();
  Value module(import_module("zavik.utils.pathfetch"));
  EXPECT_TRUE(getattr(module, "Lookup").is(Value(zavik::abstract::Lookup::class_object()->self())));
  EXPECT_EQ(repr(call(getattr(module, "str_to_list"), {}, {{"string", Value("a[b c][2]")}})),
            "['a', 'b c', 2]");
  EXPECT_EQ(
      call(getattr(module, "load_attribute"), {}, {{"pkg", Value()}, {"attr_name", Value("pfmod.x.z")}}),
      Value("the z"));
  EXPECT_EQ(call(getattr(module, "load_attribute"), {Value("pfx.lib"), Value("services.Greeter")},
                 {{"device", device("R1", "frr")}}),
            Value("frr greeter"));
  EXPECT_THROW(call(getattr(module, "structure_verifier"), {Value("a[(x]"), Value()}), ValueError);
  // None is accepted as the data, as in the call above, which gets as far as the bad expression.
  // Leaving the argument out fails even though (x) would compile.
  EXPECT_THROW(call(getattr(module, "structure_verifier"), {Value("a[(x)]")}), TypeError)
      << "data is required";
}

}  // namespace
