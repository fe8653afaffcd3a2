// The feature-profile step's own logic, with the profiling operations replaced by stand-ins that
// learn a snapshot the test sets: the setup snapshot kept in `pts`, the golden profile found as a
// file or under "{BRANCH}/golden_pts", and every verdict with its text.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "zavik/harness/setupsteps_fixture.hpp"

namespace {

using dyn::Value;

class ProfileStep : public SetupStepsTest {
 protected:
  void SetUp() override {
    SetupStepsTest::SetUp();
    // A BRANCH inherited from the environment would change which golden path the step looks for.
    unsetenv("BRANCH");
    module_ = Value(dyn::import_module("zavik.harness.setupsteps"));
    // Saving has to come before the setattr calls below. A name the module lacks is saved as None
    // by way of the default.
    for (const char* name : {"Profile", "unpickle", "summarize_comparison"})
      saved_.emplace_back(name, dyn::getattr(module_, name, Value()));
    auto* profile = dyn::Class::make("Profile", {dyn::Object::class_object()}, "tests.profile");
    auto learn = dyn::Function::make(
        "learn_features", {{"features"}, {"testbed"}, {"pts_data"}, {"current_instance"}, {"testscript"}},
        [this](dyn::Args& a) {
          // Only the first requested feature is answered. The counter goes up before the throw
          // below, so a failed attempt counts as well.
          Value feature = dyn::getitem(a[0], Value(0));
          ++learnt_;
          if (dyn::str(feature) == "missing") throw dyn::KeyError(feature);
          // For 'show ip route' the result is {'show ip route': {'uut': {'as': 65001}}}: feature,
          // then device, then what was learnt.
          return dyn::dict({{feature, dyn::dict({{Value("uut"), snapshot_}})}});
        });
    auto compare = dyn::Function::make(
        "compare", {{"compare1"}, {"compare2"}, {"pts_data"}, {"testbed"}, {"verf_data"}}, [](dyn::Args& a) {
          auto result = dyn::Dict::make();
          // Walks the features of the second argument, so each must also be in the first or
          // getitem raises. A feature found only in the first is passed over.
          for (const Value& feature : dyn::iterate(a[1])) {
            Value before = dyn::getitem(a[0], feature), after = dyn::getitem(a[1], feature);
            auto failed = dyn::Dict::make();
            // Equal snapshots leave `failed` empty, and that is what separates a passing
            // comparison from a failing one; `passed` stays empty either way.
            if (!(before == after)) failed->set(Value("uut"), Value("a difference"));
            result->set(feature,
                        dyn::dict({{Value("failed"), Value(failed)}, {Value("passed"), dyn::dict({})}}));
          }
          return Value(result);
        });
    // As static methods, both get their arguments unshifted even when looked up on an instance, so
    // a[0] stays the first declared parameter.
    profile->set_member("learn_features", Value(std::make_shared<dyn::StaticMethod>(Value(learn))));
    profile->set_member("compare", Value(std::make_shared<dyn::StaticMethod>(Value(compare))));
    dyn::setattr(module_, "Profile", profile->self());
    // Answers for one exact path only, so a test that gets its golden profile back has also proved
    // which path the step built.
    dyn::setattr(module_, "unpickle", Value(dyn::Function::make("unpickle", {{"file"}}, [this](dyn::Args& a) {
                   if (dyn::str(a[0]) != golden_file_)
                     throw dyn::FileNotFoundError("no profile " + dyn::str(a[0]));
                   return golden_;
                 })));
    dyn::setattr(module_, "summarize_comparison",
                 Value(dyn::Function::make("summarize_comparison",
                                           {{"summarized_dict"}, {"passed_feature"}, {"print_not_compared"}},
                                           [this](dyn::Args& a) {
                                             summarized_.push_back(dyn::str(a[1]));
                                             return Value();
                                           })));
    load_testbed(frr_device("R1"));
    make_script("devices: {R1: {}}");
    // These go on the script object that make_script has just created, so they must follow it. A
    // `pts_golden_config` of None means no golden comparison in the setup.
    dyn::setattr(script_, "pts_data", dyn::dict({}));
    dyn::setattr(script_, "verifications", dyn::dict({}));
    dyn::setattr(script_, "pts_golden_config", Value());
  }
  void TearDown() override {
    for (auto& [name, value] : saved_) dyn::setattr(module_, name, value);
    unsetenv("BRANCH");
    SetupStepsTest::TearDown();
  }
  // Does the job of run() for a step that sits inside a holder of the same name instead of
  // directly in the module. Returning normally leaves the verdict "passed"; a ResultSignal
  // supplies the verdict and reason, and any other exception reaches the test.
  StepOutcome profile(const Value& section, const std::string& feature) {
    Value holder = dyn::getattr(module_, "ProfileSystem");
    Value step = dyn::getattr(holder, "ProfileSystem");
    StepOutcome out;
    try {
      dyn::call(step, {section},
                {{"feature", Value(feature)},
                 {"container", dyn::dict({})},
                 {"testscript", script_},
                 {"testbed", testbed_object()},
                 {"steps", Value()}});
    } catch (const tolvar::kadret::ResultSignal& s) {
      out.verdict = dyn::str(s.result);
      out.reason = dyn::str(s.reason);
    }
    return out;
  }

  Value module_, snapshot_ = dyn::dict({{Value("as"), Value(65001)}}), golden_;
  std::string golden_file_;
  std::vector<std::pair<std::string, Value>> saved_;
  std::vector<std::string> summarized_;
  int learnt_ = 0;
};

TEST_F(ProfileStep, SetupKeepsTheSnapshotAndTheCleanupComparesWithIt) {
  EXPECT_EQ(profile(setup_, "show ip route").verdict, "passed");
  EXPECT_NE(box("Show Ip Route PTS Summary")
                .find("No comparison to be performed, 'pts_golden_config' is not provided"),
            std::string::npos);
  EXPECT_TRUE(
      was_logged("Take a snapshot of 'show ip route' to be compared within the Common Cleanup This verify "
                 "the feature stability after executing all the triggers"));
  EXPECT_EQ(dyn::repr(parameter("pts")), "{'show ip route': {'uut': {'as': 65001}}}");
  EXPECT_EQ(dyn::repr(parameter("learnt_dict")), "{}");
  EXPECT_EQ(profile(cleanup_, "show ip route").verdict, "passed");
  // Assigns a new dict instead of altering the old one, which `pts` may still share. The setup
  // side therefore keeps 65001 against 65002 here, and the comparison fails for 'uut'.
  snapshot_ = dyn::dict({{Value("as"), Value(65002)}});
  StepOutcome changed = profile(cleanup_, "show ip route");
  EXPECT_EQ(changed.verdict, "failed");
  EXPECT_EQ(
      changed.reason,
      "Comparison between snapshot taken at common setup and the one taken at common cleanup are not equal, "
      "Check the summary table for more details");
  // Three calls but two summaries: the setup call had nothing to compare with, while both cleanup
  // calls summarize, the equal one included.
  EXPECT_EQ(summarized_, (std::vector<std::string>{"show ip route", "show ip route"}));
  EXPECT_TRUE(
      was_logged("Take a snapshot of 'show ip route' and compare it with the snapshot taken in Common Setup. "
                 "This verify the feature stability after executing all the triggers "));
}

TEST_F(ProfileStep, GoldenProfileAsAFileOrUnderTheBranchDirectory) {
  golden_file_ = (dir_ / "golden").string();
  // Has the same shape as a learnt result and holds the current snapshot, so the first 'bgp' call
  // compares equal.
  golden_ = dyn::dict({{Value("bgp"), dyn::dict({{Value("uut"), snapshot_}})}});
  dyn::setattr(script_, "pts_golden_config", Value(golden_file_));
  std::ofstream(golden_file_) << "profile";
  EXPECT_EQ(profile(setup_, "bgp").verdict, "passed");
  StepOutcome absent = profile(setup_, "ospf");
  EXPECT_EQ(absent.verdict, "skipped");
  EXPECT_EQ(absent.reason, "No information about 'ospf' in the golden config");
  // The snapshot is kept even though the golden comparison was skipped.
  EXPECT_TRUE(dyn::contains(parameter("pts"), Value("ospf")));
  // The golden profile still holds 65001, so learning 1 now makes the two differ.
  snapshot_ = dyn::dict({{Value("as"), Value(1)}});
  EXPECT_EQ(profile(setup_, "bgp").reason,
            "Comparison between pts_golden_config and snapshot is different, Check the summary table for "
            "more details");

  // A directory: the golden file lies under "{BRANCH}/golden_pts", and the script keeps that path.
  std::filesystem::create_directories(dir_ / "b1");
  golden_file_ = (dir_ / "b1/golden_pts").string();
  std::ofstream(golden_file_) << "profile";
  dyn::setattr(script_, "pts_golden_config", Value(dir_.string()));
  setenv("BRANCH", "b1", 1);
  // The outcome is ignored because the snapshot still differs from the golden profile; only the
  // chosen path matters here.
  profile(setup_, "bgp");
  EXPECT_TRUE(was_logged("Golden PTS file path is '" + golden_file_ + "'"));
  EXPECT_EQ(dyn::str(dyn::getattr(script_, "pts_golden_config")), golden_file_);
  // The previous call replaced the directory with the file's full path, so the directory must be
  // set again before the next case.
  dyn::setattr(script_, "pts_golden_config", Value(dir_.string()));
  setenv("BRANCH", "b2", 1);
  StepOutcome missing = profile(setup_, "bgp");
  EXPECT_EQ(missing.verdict, "failed");
  EXPECT_EQ(missing.reason, "Golden pts file is not found under the image branch directory '" +
                                (dir_ / "b2/golden_pts").string() + "'");
  // Without BRANCH the directory itself is read, and cannot be.
  unsetenv("BRANCH");
  dyn::setattr(script_, "pts_golden_config", Value(dir_.string()));
  EXPECT_EQ(profile(setup_, "bgp").reason, "Failed in processing the provided golden PTS file '" +
                                               dir_.string() + "', please verify its a valid file");
}

TEST_F(ProfileStep, ACleanupWithoutTheSetupsSnapshotSaysSo) {
  // The common setup ended before its profile step (a device could not be connected).
  StepOutcome out = profile(cleanup_, "ospf");
  EXPECT_EQ(out.verdict, "skipped");
  EXPECT_EQ(out.reason, "No snapshot of 'ospf' was taken in the Common Setup to compare with");
  // Zero shows that the step gives up before learning anything, not after a wasted snapshot.
  EXPECT_EQ(learnt_, 0);
}

TEST_F(ProfileStep, AFeatureTheProfilingDataLacksErrorsTheSection) {
  StepOutcome out = profile(setup_, "missing");
  EXPECT_EQ(out.verdict, "errored");
  EXPECT_EQ(out.reason, "'missing' does not exists in pts_data file");
  // The feature keeps an empty entry although learning raised, so finding its key in `pts` does
  // not prove that a snapshot was taken.
  EXPECT_EQ(dyn::repr(parameter("pts")), "{'missing': {}}");
}

}  // namespace
