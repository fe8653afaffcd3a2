// Profile comparison with its exclusions, and the boxed summary of a comparison.
#include <gtest/gtest.h>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "dyn/yaml.hpp"
#include "zavik/profile/profile.hpp"
#include "zavik/profile/profile_support.hpp"

namespace {

using dyn::Value;
using namespace zavik::utils::profile;

// R1 has the alias uut, and the profiles below use that alias as its key. R2 and H1 have no alias
// and go by their names. H1 is the one linux device, needed for the case whose exclusions depend
// on a linux parser.
const char* kTestbed =
    "devices:\n"
    "  R1:\n    os: frr\n    alias: uut\n    connections:\n      cli: {command: [true]}\n"
    "  R2:\n    os: frr\n    connections:\n      cli: {command: [true]}\n"
    "  H1:\n    os: linux\n    connections:\n      cli: {command: [true]}\n";

Value yaml(const char* text) {
  return dyn::yaml::safe_load(text);
}

// The keys are kept in iteration order, so the tests that use this check the order of a result as
// well as its content.
std::vector<std::string> keys_of(const Value& mapping) {
  std::vector<std::string> keys;
  for (const Value& k : dyn::iterate(mapping)) keys.push_back(dyn::str(k));
  return keys;
}

class ProfileCompare : public profile_test::ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    tb_ = testbed(kTestbed);
  }
  Value tb_;
};

TEST_F(ProfileCompare, ExcludedKeysLeaveTheDeviceAmongThePassed) {
  // The two exclude lists differ in reach: counter belongs to bgp alone, while uptime, at the top
  // level, applies to each feature compared.
  Value pts_data = yaml("bgp: {exclude: [counter]}\nexclude: [uptime]\n");
  struct Case {
    const char* feature;
    const char* device;
    const char* key;
    bool passes;
  };
  for (const Case& c : std::vector<Case>{
           {"bgp", "uut", "maker", true},                            // fixed
           {"bgp", "uut", "Current configuration: 42 bytes", true},  // fixed pattern
           {"bgp", "uut", "counter", true},                          // the feature's own in the datafile
           {"bgp", "uut", "uptime", true},                           // the datafile's for every feature
           {"ospf", "R2", "up_time", true},                          // the feature library's
           {"ip -o addr", "H1", "valid_lft", true},                  // the parser library's
           {"show nothing", "uut", "diff_ignore", true},             // fixed, without library keys
           {"bgp", "uut", "state", false},
           {"ospf", "R2", "valid_lft", false},  // a feature's keys come from the feature library only
           {"show nothing", "uut", "up_time", false},
       }) {
    // Builds a profile of one feature and one device with the key one level down, beside a value
    // that never changes. For counter the snapshots are {level: {counter: 1, same: 0}} and {level:
    // {counter: 2, same: 0}}, so the device passes only if that key is left out.
    auto snapshot = [&](int value) {
      Value inner = dyn::dict({{Value(c.key), Value(value)}, {Value("same"), Value(0)}});
      return dyn::dict(
          {{Value(c.feature), dyn::dict({{Value(c.device), dyn::dict({{Value("level"), inner}})}})}});
    };
    Value result = compare(snapshot(1), snapshot(2), pts_data, tb_);
    Value entry = dyn::getitem(result, Value(c.feature));
    // With a single device in the profile, a length of one under the expected heading means that
    // the device was put there.
    EXPECT_EQ(dyn::len(dyn::getitem(entry, Value(c.passes ? "passed" : "failed"))), 1u)
        << c.feature << " " << c.key << ": " << dyn::repr(result);
  }
}

TEST_F(ProfileCompare, FeaturesAndDevicesOfTheTwoProfiles) {
  // Feature a is only in the first profile and c only in the second, so neither has a counterpart.
  // Only b is compared device by device.
  Value before = yaml("a: {}\nb: {uut: {x: 1}, R2: {x: 1}, H1: {x: 1}}\n");
  Value after = yaml("b: {uut: {x: 2}, R2: {x: 1}}\nc: {}\n");
  Value result = compare(before, after, yaml("b: {}"), tb_);
  EXPECT_EQ(keys_of(result), (std::vector<std::string>{"not_compared", "b"}));
  EXPECT_EQ(dyn::repr(dyn::getitem(result, Value("not_compared"))), "{'a', 'c'}");
  Value b = dyn::getitem(result, Value("b"));
  EXPECT_EQ(keys_of(b), (std::vector<std::string>{"failed", "passed"}));
  // H1, only in the reference, is not visited; devices come in ascending order of key.
  EXPECT_EQ(dyn::repr(dyn::getitem(b, Value("passed"))), "{'R2': {}}");
  Value diff = dyn::getitem(dyn::getitem(b, Value("failed")), Value("uut"));
  EXPECT_EQ(dyn::str(diff), "-x: 1\n+x: 2");
  // The whole log is compared, so this also shows that R2, which passed, leaves no line.
  EXPECT_EQ(logged(),
            (std::vector<std::string>{
                "INFO: Verify 'b' snapshot with initial snapshot for device 'uut'\n    Failed", "INFO: \n"}));
  // The set of features not compared is present even when there is nothing to put in it.
  EXPECT_EQ(dyn::repr(compare(dyn::dict({}), dyn::dict({}), yaml("b: {}"), tb_)), "{'not_compared': set()}");
}

TEST_F(ProfileCompare, DevicesOrderedByKey) {
  Value before = yaml("f: {uut: {x: 1}, R2: {x: 1}, H1: {x: 1}}");
  Value after = yaml("f: {uut: {x: 2}, R2: {x: 2}, H1: {x: 2}}");
  // Every device differs between the profiles, so all three land under one heading and their order
  // can be seen. The input lists uut first; the result puts it last, since capitals sort before
  // small letters.
  Value failed =
      dyn::getitem(dyn::getitem(compare(before, after, yaml("f: {}"), tb_), Value("f")), Value("failed"));
  EXPECT_EQ(keys_of(failed), (std::vector<std::string>{"H1", "R2", "uut"}));
}

// The error of comparing these profiles: its kind and text.
std::string compare_error(const Value& before, const Value& after, const Value& pts_data, const Value& tb) {
  // A comparison that succeeds returns a plain text instead of throwing, so a missing error shows
  // up as a readable mismatch in the caller.
  try {
    compare(before, after, pts_data, tb);
  } catch (const dyn::Exception& e) {
    return e.kind_and_text();
  }
  return "no error";
}

TEST_F(ProfileCompare, WhatEndsAComparison) {
  Value one = yaml("f: {uut: {x: 1}}");
  // The two directions are not alike. A device only in the first profile is passed over, but one
  // only in the second ends the comparison, whether the testbed knows it, as with R2, or not, as
  // with R9.
  EXPECT_EQ(compare_error(one, yaml("f: {uut: {x: 1}, R2: {x: 1}}"), yaml("f: {}"), tb_), "KeyError: 'R2'");
  EXPECT_EQ(compare_error(one, yaml("f: {R9: {x: 1}}"), yaml("f: {}"), tb_), "KeyError: 'R9'");
  EXPECT_EQ(compare_error(one, one, yaml("f: {}"), Value()),
            "AttributeError: 'NoneType' object has no attribute 'devices'");
  // Searching backwards from position 0 can match only at the start, so this tests a prefix and
  // leaves the rest of the message open.
  EXPECT_EQ(compare_error(one, yaml("f: {uut: [1]}"), yaml("f: {}"), tb_)
                .rfind("TypeError: Both object are not of the same type", 0),
            0u);
  // Exclusions are regular expressions, so an entry that does not compile ends the comparison
  // instead of being taken literally.
  EXPECT_EQ(compare_error(one, one, yaml("f: {exclude: ['(unclosed']}"), tb_)
                .rfind("ValueError: '(unclosed' is not a valid regex", 0),
            0u);
  // A datafile path that names no file stays text, which cannot be looked up by feature.
  EXPECT_EQ(compare_error(one, one, Value("no-such-datafile.yaml"), tb_).rfind("TypeError: ", 0), 0u);
}

TEST_F(ProfileCompare, ProfilesFromFilesAndTheDefaultDatafile) {
  Value before = yaml("platform: {uut: {version: '8.4'}}");
  // Stored under a bare name and given to the comparison below by that same name, in place of the
  // profile itself.
  pickle(before, Value(), Value("golden_pts"));
  Value after = yaml("platform: {uut: {version: '8.5'}}");
  // A path is read; none as datafile loads the default profiling datafile; the module's form takes
  // the verifications and leaves them alone.
  Value compare_fn =
      dyn::getattr(dyn::getattr(Value(dyn::import_module("zavik.utils.profile")), "Profile"), "compare");
  // No datafile is passed, which is what brings in the default one. The first profile is a path
  // and the second a value in memory, so the two kinds can be mixed.
  Value result = dyn::call(compare_fn, {Value("golden_pts"), after},
                           {{"testbed", tb_}, {"verf_data", Value("anything")}});
  EXPECT_EQ(keys_of(dyn::getitem(dyn::getitem(result, Value("platform")), Value("failed"))),
            (std::vector<std::string>{"uut"}));
}

// --- Summary ----------------------------------------------------------------------------------

class ProfileSummary : public ProfileCompare {
 protected:
  // ospf failed on uut and passed on R2; bgp passed on uut; "show version" only before, ospf3v2
  // only after.
  Value result() {
    Value before = yaml(
        "ospf: {uut: {neighbors: {192.0.2.2: {state: Full}}, router_id: 198.51.100.1}, R2: {state: Full}}\n"
        "bgp: {uut: {as: 65001}}\nshow version: {uut: {}}\n");
    Value after = yaml(
        "ospf: {uut: {neighbors: {192.0.2.3: {state: Init}}, router_id: 198.51.100.1}, R2: {state: Full}}\n"
        "bgp: {uut: {as: 65001}}\nospf3v2: {}\n");
    Value r = compare(before, after, yaml("ospf: {}"), tb_);
    // The comparison logs a line of its own for a device that fails. Clearing the log here leaves
    // only what the summary writes, and also drops the lines of an earlier summary in the same
    // test.
    logs_.handler().clear();
    return r;
  }
  std::string summary(const Value& passed_feature, bool print_not_compared) {
    summarize_comparison(result(), passed_feature, print_not_compared);
    std::string out;
    for (const auto& line : logged()) out += line + "\n";
    return out;
  }
};

TEST_F(ProfileSummary, BoxesOfEveryFeatureThenOfThoseNotCompared) {
  EXPECT_EQ(summary(Value(), true), profile_test::golden("summary_all.txt"));
}

TEST_F(ProfileSummary, OneFeatureOnly) {
  EXPECT_EQ(summary(Value("bgp"), false), profile_test::golden("summary_bgp.txt"));
  // A feature the result does not hold gets no box; the boxes of the features not compared still
  // follow when asked for.
  std::string rest = summary(Value("isis"), true);
  // Box titles capitalise each letter that follows a non-letter: "ospf3v2" becomes "Ospf3V2" and
  // "show version" becomes "Show Version". The names searched for have to be spelled that way.
  EXPECT_EQ(rest.find("Isis PTS Summary"), std::string::npos);
  EXPECT_NE(rest.find("| Ospf3V2 PTS Summary "), std::string::npos) << rest;
  EXPECT_NE(rest.find("| Show Version PTS Summary "), std::string::npos) << rest;
}

TEST_F(ProfileSummary, AFeatureWithoutDevicesAndAResultWithoutItsParts) {
  summarize_comparison(yaml("not_compared: []\nospf3v2: {failed: {}, passed: {}}"));
  // A box is 150 characters wide: 148 signs between two corners. The title line matches it, as "|
  // Ospf3V2 PTS Summary" takes 21, the padding 128 and the closing bar 1.
  std::string border = "INFO: +" + std::string(148, '=') + "+";
  EXPECT_EQ(logged(), (std::vector<std::string>{
                          border, "INFO: | Ospf3V2 PTS Summary" + std::string(128, ' ') + "|", border}));
  // A feature's failed and passed parts and the result's not_compared must all be there. A missing
  // one is an error and is not read as empty.
  EXPECT_THROW(summarize_comparison(yaml("ospf: {failed: {}}\nnot_compared: []")), dyn::KeyError);
  EXPECT_THROW(summarize_comparison(yaml("ospf: {failed: {}, passed: {}}")), dyn::KeyError);
}

}  // namespace
