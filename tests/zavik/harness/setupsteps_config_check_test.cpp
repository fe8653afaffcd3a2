// The configuration snapshot checks against simulated devices: snapshots in worker processes kept
// as `configs`, a line added between setup and cleanup shown as "+line" and failing the cleanup,
// the volatile header lines and `exclude_config_check` left out, devices without a snapshot
// command or whose snapshot fails, and the device selection.
#include <gtest/gtest.h>

#include <optional>

#include "zavik/harness/setupsteps_fixture.hpp"

namespace {

using dyn::Value;

class ConfigCheckSteps : public SetupStepsTest {
 protected:
  void SetUp() override {
    SetupStepsTest::SetUp();
    if (std::string why = peers::Tftpd::unavailable(); !why.empty()) GTEST_SKIP() << why;
    tftpd_ = std::make_unique<peers::Tftpd>();
    tftpd_->add("extra.cfg", "snmp-server community lab RO\n");
  }
  // R1 and R2 (routers with a running configuration), H1 (a Linux host: no snapshot command),
  // T1 (a traffic generator).
  void lab(const std::string& config = "{}") {
    load_testbed(sim_device("R1", router_profile("R1")) + sim_device("R2", router_profile("R2")) +
                 "  H1:\n    os: linux\n    type: host\n    connections:\n      cli: {command: [" +
                 DEVSIM_PROGRAM + ", " + DEVSIM_PROFILES + "/linux.yaml]}\n" + tgn_device("T1"));
    make_script("devices: {R2: {}, R1: {}, T1: {}}", config);
    ASSERT_EQ(run("connect", setup_, {{"steps", Value()}}).verdict, "passed");
  }
  // A change made on R1 between the two snapshots.
  void add_line_on_r1() {
    dyn::call_method(
        device("R1"), "execute", {Value("copy tftp://" + tftpd_->address() + "/extra.cfg running-config")},
        {{"reply", dyn::call(dyn::getattr(Value(dyn::import_module("trasko.dialog")), "Statement"), {},
                             {{"pattern", Value(R"(Destination filename.*\? ?$)")},
                              {"action", Value("")},
                              {"loop_continue", Value(true)}})}});
  }
  StepOutcome check_config(Value devices = Value()) {
    return run("check_config", setup_, {{"testscript", script_}, {"steps", Value()}, {"devices", devices}});
  }
  StepOutcome check_post_config() {
    return run("check_post_config", cleanup_,
               {{"testscript", script_}, {"steps", Value()}, {"configs", parameter("configs")}});
  }

  std::unique_ptr<peers::Tftpd> tftpd_;
};

TEST_F(ConfigCheckSteps, UnchangedThenAddedLineThenExcludedLine) {
  lab();
  StepOutcome setup = check_config();
  ASSERT_EQ(setup.verdict, "passed") << setup.reason;
  EXPECT_EQ(box("Check config Summary"), golden("check_config_summary.txt"));
  EXPECT_EQ(dyn::repr(dyn::call_method(parameter("configs"), "keys")), "['R1', 'R2']");
  // Every snapshot header differs between two calls (its byte count, its clock): never a change.
  StepOutcome unchanged = check_post_config();
  EXPECT_EQ(unchanged.verdict, "passed") << unchanged.reason;

  add_line_on_r1();
  capture_->clear();
  StepOutcome changed = check_post_config();
  EXPECT_EQ(changed.verdict, "failed");
  EXPECT_EQ(
      changed.reason,
      "Comparison of Configuration in Common Setup and Common Cleanup has been modified.  Check the summary "
      "table for more details");
  EXPECT_EQ(box("Check Post configuration Summary"), golden("check_post_config_changed.txt"));

  dyn::setattr(script_, "config_data", dyn::yaml::safe_load("exclude_config_check: ['(snmp-server .*)']"));
  EXPECT_EQ(check_post_config().verdict, "passed");
  EXPECT_EQ(dyn::len(parameter("post_configs")), 2u);
}

TEST_F(ConfigCheckSteps, SelectionAndDevicesThatGiveNoSnapshot) {
  lab();
  // A blank after the comma stays part of the name.
  EXPECT_THROW(
      {
        try {
          check_config(Value("R1, R2"));
        } catch (const dyn::ValueError& e) {
          EXPECT_EQ(e.text(), "' R2' is not a valid device");
          throw;
        }
      },
      dyn::ValueError);
  ASSERT_EQ(check_config(Value("R1,H1")).verdict, "passed");
  EXPECT_TRUE(
      summary_mentions("Skipped configuration check, device is not in the provided devices list: 'R1, H1'"));
  EXPECT_TRUE(summary_mentions("Skipped configuration check, subsection is not supported for TGN devices"));
  // H1 is not mapped: never captured. Only R1 is.
  EXPECT_EQ(dyn::len(parameter("configs")), 1u);
}

TEST_F(ConfigCheckSteps, ADeviceThatCannotBeComparedFailsTheCheck) {
  lab();
  make_script("devices: {R1: {}, H1: {}}");
  ASSERT_EQ(check_config().verdict, "passed");
  EXPECT_EQ(dyn::repr(dyn::getitem(parameter("configs"), Value("H1"))), "'N/A'");
  StepOutcome out = check_post_config();
  EXPECT_TRUE(was_logged("Could not diff configuration for device 'H1'"));
  EXPECT_EQ(out.verdict, "failed");
  EXPECT_EQ(out.reason,
            "The configuration of one of the devices could not be compared, check summary table for details");
  EXPECT_TRUE(summary_mentions("* Summary for device: H1"));
}

TEST_F(ConfigCheckSteps, FailedSnapshotsErrorTheSetupAndMakeTheCleanupPassx) {
  lab();
  ASSERT_EQ(check_config().verdict, "passed");
  // R2's session is gone by the cleanup: its fresh snapshot fails.
  dyn::call_method(device("R2"), "disconnect");
  StepOutcome out = check_post_config();
  EXPECT_EQ(out.verdict, "passx");
  EXPECT_EQ(
      out.reason,
      "Post configuration snapshot is missing for one of the devices but a snapshot was taken in the Common "
      "Setup, Check summary table for details");
  EXPECT_TRUE(summary_mentions("Failed to save configuration snapshot"));
  EXPECT_TRUE(summary_mentions(
      "Configuration snapshot was taken in Common Setup but failed while taking in the Common Cleanup"));
  capture_->clear();
  StepOutcome setup = check_config();
  EXPECT_EQ(setup.verdict, "errored");
  EXPECT_EQ(
      setup.reason,
      "Issue while taking configuration snapshot on one of the devices, check summary table for details");
  EXPECT_EQ(dyn::len(parameter("configs")), 1u);
}

TEST_F(ConfigCheckSteps, NoSetupSnapshotSkipsTheCleanupCheck) {
  lab();
  // An empty snapshot, none, or none at all: a common setup that ended before its snapshot step
  // leaves no `configs` parameter.
  for (std::optional<Value> configs :
       {std::optional(Value(dyn::Dict::make())), std::optional(Value()), std::optional<Value>()}) {
    dyn::Kwargs kwargs{{"testscript", script_}, {"steps", Value()}};
    if (configs) kwargs.set("configs", *configs);
    StepOutcome out = run("check_post_config", cleanup_, std::move(kwargs));
    EXPECT_EQ(out.verdict, "skipped");
    EXPECT_EQ(out.reason, "No initial configuration was taken in Common Setup");
  }
}

TEST_F(ConfigCheckSteps, SnapshotsRunThroughTheModulesParallelCall) {
  lab();
  Value module(dyn::import_module("zavik.harness.setupsteps"));
  Value bound = dyn::getattr(module, "pcall");
  // The module's attribute is the one the steps call: replaced, it sees every snapshot round.
  std::vector<std::string> calls;
  Value recording(dyn::Function::raw("pcall", [&](dyn::Args& args, dyn::Kwargs& kwargs) {
    calls.push_back(dyn::str(dyn::getattr(args.at(0), "__name__")) + " over " +
                    std::to_string(dyn::len(kwargs.get("device"))) + " device(s)");
    return dyn::call(bound, args, kwargs);
  }));
  dyn::setattr(module, "pcall", recording);
  StepOutcome setup = check_config();
  dyn::setattr(module, "pcall", bound);
  EXPECT_EQ(setup.verdict, "passed") << setup.reason;
  EXPECT_EQ(calls, std::vector<std::string>{"asynchronous_configure_snapshot over 2 device(s)"});
}

}  // namespace
