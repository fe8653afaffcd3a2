/*
 * Checks how a class is chosen for a device from a YAML `source` entry, and how named keys are
 * stripped from nested data. The class tests build a two-device testbed, load a class for one
 * device and compare its module and qualified name with the expected text. The same `pkg` and
 * `class` pair has to end in different modules for R1 and H1, because their os differs.
 */
#include "zavik/harness/utils.hpp"

#include <gtest/gtest.h>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "dyn/yaml.hpp"
#include "zavik/modules.hpp"
#include "zavik/profile/profile_support.hpp"

namespace {

using dyn::Value;

class HarnessUtils : public profile_test::ScratchDir {};

// A value that is no class gives its repr, so a mismatch shows what was loaded instead.
std::string qualified(const Value& cls) {
  auto* c = cls.as<dyn::Class>();
  return c ? c->module() + "." + c->qualname() : "not a class: " + dyn::repr(cls);
}

TEST_F(HarnessUtils, LoadClassForTheDevice) {
  Value tb = testbed(
      "devices:\n  R1:\n    os: frr\n    connections: {cli: {command: [true]}}\n"
      "  H1:\n    os: linux\n    connections: {cli: {command: [true]}}\n");
  Value entry = dyn::yaml::safe_load("source: {pkg: zavik.libs.ops, class: interface.interface.Interface}");
  EXPECT_EQ(qualified(zavik::harness::load_class(entry, device_of(tb, "R1"))),
            "zavik.libs.ops.interface.frr.interface.Interface");
  EXPECT_EQ(qualified(zavik::harness::load_class(entry, device_of(tb, "H1"))),
            "zavik.libs.ops.interface.linux.interface.Interface");
  // Without `pkg` the dotted name is complete in itself, and no os enters the result.
  Value dotted = dyn::yaml::safe_load("source: {class: zavik_profile_test.Probe}");
  EXPECT_EQ(qualified(zavik::harness::load_class(dotted, device_of(tb, "R1"))), "zavik_profile_test.Probe");

  auto error_of = [&](const char* yaml) {
    try {
      zavik::harness::load_class(dyn::yaml::safe_load(yaml), device_of(tb, "H1"));
    } catch (const dyn::Exception& e) {
      return e.kind_and_text();
    }
    return std::string("no error");
  };
  EXPECT_EQ(error_of("devices: [R1]"), "KeyError: 'source'");
  EXPECT_EQ(error_of("source: {pkg: zavik.libs.ops}"), "KeyError: 'class'");
  // rfind from position 0 can match only at the start, so this compares the kind and leaves the
  // message open.
  EXPECT_EQ(error_of("source: {pkg: zavik.libs.ops, class: ospf.ospf.Ospf}").rfind("LookupError: ", 0), 0u);
  EXPECT_EQ(error_of("source: {pkg: no.such.pkg, class: a.B}").rfind("ModuleNotFoundError: ", 0), 0u);
  EXPECT_EQ(error_of("source: {class: os.system}"),
            "Exception: Cannot translate 'os.system' into a callable object/class");
}

TEST(RecursiveTrim, MembersGoneAtEveryDepthTheDataUntouched) {
  Value data = dyn::yaml::safe_load(
      "py/object: Top\nkeep: {__dict__: {a: 1}, py/object: X, b: [{py/object: Y, c: 2}, 3]}\n");
  Value trimmed = zavik::harness::recursive_trim(data, {"py/object", "__dict__"});
  EXPECT_EQ(dyn::repr(trimmed), "{'keep': {'b': [{'c': 2}, 3]}}");
  // Both top-level keys are still there, so the trim did not remove `py/object` from its argument.
  EXPECT_EQ(dyn::len(data), 2u);
}

}  // namespace
