// The feature library's lookups and its package directory.
#include "zavik/ops/utils.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "dyn/object.hpp"
#include "dyn/text.hpp"
#include "zavik/modules.hpp"

namespace {

using dyn::Value;

// A device as the lookups see it: a name, an os and, optionally, custom abstraction settings.
Value device(const char* os, Value custom = Value()) {
  // The class is made on the first call and shared by every later one, so devices differ only in
  // their attributes. Each call still makes a new instance.
  static dyn::Class* cls = dyn::Class::make("Device", {dyn::Object::class_object()}, "tests.ops");
  Value dev = dyn::call(cls->self());
  dyn::setattr(dev, "name", Value("R1"));
  dyn::setattr(dev, "os", Value(os));
  // Without settings the attribute is not set at all, so the lookups meet a device that lacks it
  // rather than one that holds none.
  if (!custom.is_none()) dyn::setattr(dev, "custom", custom);
  return dev;
}

class OpsUtils : public ::testing::Test {
 protected:
  void SetUp() override { zavik::register_modules(); }
};

TEST_F(OpsUtils, FeatureClassFitsTheDeviceTokens) {
  struct Case {
    const char* feature;
    const char* os;
    const char* cls;
  };
  // The text compared includes the module path, which is feature, token, feature again. The two
  // interface rows need that: both classes are called Interface and only frr or linux in the path
  // tells them apart.
  for (const Case& c : std::initializer_list<Case>{
           {"ospf", "frr", "<class 'zavik.libs.ops.ospf.frr.ospf.Ospf'>"},
           {"interface", "frr", "<class 'zavik.libs.ops.interface.frr.interface.Interface'>"},
           {"interface", "linux", "<class 'zavik.libs.ops.interface.linux.interface.Interface'>"},
           {"platform", "linux", "<class 'zavik.libs.ops.platform.linux.platform.Platform'>"},
       })
    EXPECT_EQ(dyn::repr(zavik::ops::get_ops(Value(c.feature), device(c.os))), c.cls)
        << c.feature << " " << c.os;
  // The abstraction order may name another attribute as the token.
  Value custom = dyn::dict({{"abstraction", dyn::dict({{"order", dyn::list({"family"})}})}});
  // No class fits the os "nosuch", as the next test shows for bgp, so finding the frr class here
  // proves that the token came from family.
  Value dev = device("nosuch", custom);
  dyn::setattr(dev, "family", Value("frr"));
  EXPECT_EQ(dyn::repr(zavik::ops::get_ops(Value("bgp"), dev)), "<class 'zavik.libs.ops.bgp.frr.bgp.Bgp'>");
}

TEST_F(OpsUtils, NoFittingClassIsALookupErrorNamingFeatureAndOs) {
  struct Case {
    const char* feature;
    const char* os;
  };
  // A feature must match exactly and have a class for the os: ospf exists for frr but not for
  // linux, "Ospf" is the class name rather than the feature, and "frr" is a token.
  for (const Case& c : std::initializer_list<Case>{{"ospf", "linux"},
                                                   {"bgp", "nosuch"},
                                                   {"Ospf", "frr"},
                                                   {"nosuch", "frr"},
                                                   {"frr", "frr"},
                                                   {"", "frr"}}) {
    try {
      zavik::ops::get_ops(Value(c.feature), device(c.os));
      // This records a failure without throwing, so the handler below does not see it and the
      // remaining cases still run.
      ADD_FAILURE() << c.feature << " " << c.os << " was found";
    } catch (const dyn::LookupError& e) {
      EXPECT_EQ(e.text(),
                "No feature '" + std::string(c.feature) + "' for device 'R1' with os '" + c.os + "'");
    }
  }
}

TEST_F(OpsUtils, FeatureNamesAndExclusions) {
  EXPECT_EQ(dyn::repr(zavik::ops::get_ops_features()), "['bgp', 'interface', 'ospf', 'platform', 'routing']");
  EXPECT_EQ(dyn::repr(zavik::ops::get_ops_exclude(Value("bgp"), device("frr"))),
            "['up_down', 'msg_rcvd', 'msg_sent']");
  // A feature class without exclusions gives an empty list, which is a different answer from
  // having no class at all.
  EXPECT_EQ(dyn::repr(zavik::ops::get_ops_exclude(Value("routing"), device("linux"))), "[]");
  // A copy: the caller cannot change the class's list.
  Value exclude = zavik::ops::get_ops_exclude(Value("ospf"), device("frr"));
  // Both calls for ospf on frr reach the same feature class. Were its own list handed out, the "x"
  // would show at the end of the second result.
  dyn::call_method(exclude, "append", {Value("x")});
  EXPECT_EQ(dyn::repr(zavik::ops::get_ops_exclude(Value("ospf"), device("frr"))), "['up_time', 'dead_time']");
  // The exclusions are read from the class found for the device, so a failed lookup is an error
  // here too, not an empty list.
  EXPECT_THROW(zavik::ops::get_ops_exclude(Value("ospf"), device("linux")), dyn::LookupError);
}

TEST_F(OpsUtils, PackageDirectoryHoldsOneDirectoryPerFeature) {
  Value package(dyn::import_module("zavik.libs.ops"));
  std::filesystem::path dir =
      std::filesystem::path(dyn::str(dyn::getattr(package, "__file__"))).parent_path();
  // A fatal check, because walking a directory that does not exist would throw instead of
  // reporting the path.
  ASSERT_TRUE(std::filesystem::is_regular_file(dir / "__init__")) << dir;
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.is_directory()) found.push_back(entry.path().filename().string());
  // Directory entries come in no set order, while the feature names are compared as one ordered
  // text.
  std::sort(found.begin(), found.end());
  auto names = dyn::List::make();
  for (const auto& n : found) names->append(Value(n));
  EXPECT_EQ(dyn::repr(Value(names)), dyn::repr(zavik::ops::get_ops_features()));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "ospf" / "frr"));
}

// The feature base: construction options, the engine's filters and the dictionary form.
TEST_F(OpsUtils, FeatureObjectsCarryWhatTheEngineReads) {
  Value dev = device("frr");
  Value object = dyn::call(zavik::ops::get_ops(Value("platform"), dev), {dev},
                           {{"attributes", dyn::list({"os"})}, {"commands", Value()}, {"timeout", Value(5)}});
  // Identity, not equality: the object must hold the very device it was given.
  EXPECT_TRUE(dyn::getattr(object, "device").is(dev));
  // The attributes option ends up on the maker, not on the feature object itself.
  EXPECT_EQ(dyn::repr(dyn::getattr(dyn::getattr(object, "maker"), "attributes")), "['os']");
  for (const char* attr : {"callables", "context_manager"})
    EXPECT_EQ(dyn::repr(dyn::getattr(object, attr)), "{}");
  EXPECT_EQ(dyn::repr(dyn::getattr(object, "diff_ignore")), "[]");
  // Nothing has been learned, so only the device is left, given by its name. The maker, the
  // callables and the other settings checked above stay out of the dictionary form.
  EXPECT_EQ(dyn::repr(dyn::call_method(object, "to_dict")), "{'device': 'R1'}");
  // A true filter that is not a list is refused by the engine.
  EXPECT_THROW(
      dyn::call(zavik::ops::get_ops(Value("platform"), dev), {dev}, {{"attributes", dyn::tuple({"os"})}}),
      dyn::AssertionError);
}

}  // namespace
