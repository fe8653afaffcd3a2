// The traffic steps against the traffic-generator simulator, on framework devices: the options
// family starts, checks, profiles and stops traffic; the Tcl family does the same through the Tcl
// library; injected loss and failures show as the steps' texts.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "dyn/containers.hpp"
#include "peers/process.hpp"
#include "zavik/harness/setupsteps_traffic.hpp"
#include "zavik/harness/tgn.hpp"
#include "zavik/harness/tgn_sim.hpp"
#include "zavik/harness/tgn_tcl.hpp"
#include "zavik/harness/traffic_host.hpp"

namespace {

using namespace traffic_test;
namespace fs = std::filesystem;

class TrafficOnSimulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = peers::make_temp_dir("traffic-sim-");
    // Durations the device passes to this callback go to the simulator's `advance` instead of
    // being slept through.
    dev_ =
        std::make_unique<zavik::harness::TgnDevice>(sim_.device("T1"), [this](double s) { sim_.advance(s); });
    // The configuration sits under the device's name and then under the integer key 1, not the
    // text "1".
    script_.settings = {
        {"url", Value("https://docs")},
        {"mapping_data", mapping_of({"T1"})},
        {"config_data",
         dyn::dict(
             {{"devices",
               dyn::dict({{"T1", dyn::dict({{Value(1),
                                             dyn::dict({{"config", tgn_test::config("two_ports")}})}})}})}})},
    };
  }
  void TearDown() override {
    // With an error code, a failed removal does not throw out of the teardown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  template <class F>
  void run(F step_function) {
    // A fresh section for each run, so `section_` describes the latest run only. The simulator,
    // the device and the files in `dir_` carry over, which lets a test start traffic in one run
    // and profile or stop it in the next.
    section_ = RecordingSection();
    traffic::Options options = script_.options();
    traffic::TrafficRun r{section_, options, {dev_.get()}, files_in(dir_)};
    run_section([&] { step_function(r); });
  }
  // Asks the simulator rather than the device, so the check does not rest on what the steps report
  // about themselves.
  std::string traffic_state() { return dyn::str(dyn::getitem(sim_.state(), Value("traffic"))); }

  // Declared before `dev_` and so destroyed after it, as the device's callback uses the simulator.
  tgn_test::Simulator sim_;
  fs::path dir_;
  std::unique_ptr<zavik::harness::TgnDevice> dev_;
  Script script_;
  RecordingSection section_;
};

// The runs build on each other: profiling needs the traffic the first run started, and the second
// profiling run needs the file the first one saved.
TEST_F(TrafficOnSimulatorTest, StartProfileAndStop) {
  fs::path data = dir_ / "streams.yaml";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // steps read it.
  std::ofstream(data) << "traffic_streams:\n  ipv4-east: {max_outage: 1}\n";
  script_.settings["tgn_traffic_streams_data"] = Value(data.string());
  run(traffic::initialize_traffic);
  // An assertion rather than an expectation, since the later runs mean nothing without started
  // traffic; the last step's text and error are printed to show why it failed.
  ASSERT_EQ(section_.result, "passed") << section_.steps.back().text << " " << section_.steps.back().error;
  EXPECT_EQ(section_.steps.size(), 10u);
  EXPECT_EQ(traffic_state(), "started");
  // The ending is added by the `unpickle_stream_data` of `files_in`; the steps pass the name
  // without it.
  EXPECT_TRUE(fs::is_regular_file(dir_ / "initialize_traffic_stream_data.yaml"));

  run(traffic::profile_traffic);
  ASSERT_EQ(section_.result, "passed");
  EXPECT_TRUE(fs::is_regular_file(dir_ / "golden_traffic_profile_T1"));

  // The saved profile as the next run's golden profile.
  script_.settings["tgn_golden_profile"] = Value(dir_.string());
  // The setting names the directory, not the file: the profile saved there by the previous run is
  // picked up by its name, golden_traffic_profile_T1.
  run(traffic::profile_traffic);
  EXPECT_EQ(section_.steps.back().text,
            "Verified key, values between current traffic profile and golden traffic profile match");

  run(traffic::stop_traffic);
  EXPECT_EQ(section_.result, "passed");
  EXPECT_EQ(traffic_state(), "stopped");
}

// Two runs on one simulator: the first loads the configuration but starts no traffic, the second
// keeps that configuration and starts traffic with a loss on one stream.
TEST_F(TrafficOnSimulatorTest, InjectedLossFailsTheCheckAndDisabledStartStillClears) {
  script_.settings["tgn_disable_start_traffic"] = Value(true);
  run(traffic::initialize_traffic);
  EXPECT_EQ(section_.step("Start L2/L3 traffic on traffic generator device 'T1'").text,
            "SKIP: 'tgn_disable_start_traffic' set to True.");
  EXPECT_EQ(
      section_.step("Clear all traffic, port, protocol statistics on traffic generator device 'T1'").result,
      "passed");
  // Nothing runs, so the check fails on every stream.
  EXPECT_EQ(section_.steps.back().text, "Traffic outage/loss observed for configured traffic streams.");

  // Loading the configuration again would drop the injected loss.
  script_.settings.erase("tgn_disable_start_traffic");
  script_.settings["tgn_disable_load_configuration"] = Value(true);
  // 40 percent is well over the 15 percent limit in the expected error, a limit this test does not
  // set itself.
  sim_.control("loss", dyn::dict({{"stream", "ipv4-west"}, {"percent", 40}}));
  run(traffic::initialize_traffic);
  // Points into `section_`, so it must not be used after another `run`, which replaces the
  // section.
  const StepRecord& check = section_.steps.back();
  EXPECT_EQ(check.text, "Traffic outage/loss observed for configured traffic streams.");
  EXPECT_NE(check.error.find("ipv4-west: loss 40.000% exceeds 15.000%"), std::string::npos) << check.error;
}

// On a virtual clock by default; the waits of the steps move it.
class TclOnSimulatorTest : public ::testing::Test {
 protected:
  // One flag picks the clock for both sides: it is given to the simulator, and `run` uses it to
  // choose how to wait. The two must agree.
  explicit TclOnSimulatorTest(bool virtual_time = true) : virtual_time_(virtual_time), sim_(virtual_time) {}
  void SetUp() override {
    // The "name" and "type" entries in `tgn_keys` clash with the device's own fields on purpose;
    // the first test checks that they end up as settings only.
    script_.settings = {
        {"url", Value("https://docs")},
        {"mapping_data",
         dyn::dict(
             {{"devices", dyn::dict({{"T1", dyn::dict({{"context", "tgn_ctx"},
                                                       {"mapping", dyn::dict({{"tgn_ctx", "tgn"}})}})}})}})},
        {"config_data",
         dyn::dict(
             {{"devices",
               dyn::dict({{"T1", dyn::dict({{Value(1),
                                             dyn::dict({{"config", tgn_test::config("two_ports")}})}})}})}})},
        {"tgn_keys", dyn::dict({{"tgn_enable", true},
                                {"tgn_routing_threshold", 0},
                                {"tgn_first_sample_threshold", 5},
                                {"tgn_traffic_loss_tolerance_percentage", 5},
                                {"name", "renamed"},
                                {"type", "router"}})},
    };
  }
  template <class F>
  void run(F f) {
    section_ = RecordingSection();
    traffic::Options options = script_.options();
    // The last member is the steps' way to wait: on the virtual clock it advances the simulator at
    // once, on the real one it sleeps for that many seconds.
    traffic::TclRun r{section_, options, {&dev_}, [this](double s) {
                        if (virtual_time_)
                          sim_.advance(s);
                        else
                          std::this_thread::sleep_for(std::chrono::duration<double>(s));
                      }};
    run_section([&] { f(r); });
  }
  void set_key(const std::string& key, Value v) {
    // Changes the mapping held in `settings` in place, so the other keys stay as `SetUp` made
    // them. Call it before `run`.
    script_.settings["tgn_keys"].as<dyn::Dict>()->set(Value(key), std::move(v));
  }
  std::vector<std::string> results() const {
    std::vector<std::string> out;
    for (const auto& s : section_.steps) out.push_back(s.result);
    return out;
  }

  bool virtual_time_;
  tgn_test::Simulator sim_;
  // The order of these members matters: the device comes from `sim_` and `dev_` is built on the
  // device, so each must be declared after the one it uses.
  Value device_ = sim_.device("T1");
  zavik::harness::TclTgnDevice dev_{device_};
  Script script_;
  RecordingSection section_;
};

TEST_F(TclOnSimulatorTest, StartThenStopThroughTheTclLibrary) {
  run(traffic::initialize_traffic_tcl);
  ASSERT_EQ(section_.result, "passed") << section_.steps.back().text << ": " << section_.steps.back().error;
  // Checks the number of steps and their results together: exactly eight, each a plain pass, so a
  // passx would fail here.
  EXPECT_EQ(results(), std::vector<std::string>(8, "passed"));
  EXPECT_EQ(dyn::str(dyn::getitem(sim_.state(), Value("traffic"))), "started");
  // The settings never replace the device's own fields.
  EXPECT_EQ(dev_.name(), "T1");
  EXPECT_EQ(dyn::str(dyn::getattr(device_, "type")), "tgn");
  // The clashing "renamed" can be read back as a setting while `name()` still gives T1; likewise
  // the type stays "tgn" although the keys say "router".
  EXPECT_EQ(dyn::str(dev_.setting("name")), "renamed");

  run(traffic::stop_traffic_tcl);
  EXPECT_EQ(section_.result, "passed");
  EXPECT_EQ(dyn::str(dyn::getitem(sim_.state(), Value("traffic"))), "stopped");
}

TEST_F(TclOnSimulatorTest, FailedAddressResolutionIsAPassxAndLossFailsTheCheck) {
  // The injected failure hits one operation only, so the fourth step becomes a passx and the steps
  // after it still run.
  sim_.control("failure", dyn::dict({{"operation", "send_arp"}, {"message", "no ARP reply"}}));
  run(traffic::initialize_traffic_tcl);
  EXPECT_EQ(section_.steps.at(3).result, "passx");
  EXPECT_EQ(section_.steps.at(3).text,
            "Warning - Unable to initialize ARP, ND, PIM on TGN T1 - continuing execution");
  EXPECT_EQ(section_.steps.at(3).error, "send_arp: no ARP reply");
  // A passx does not touch the section's result, which stays "passed".
  EXPECT_EQ(section_.result, "passed");

  // A loss on one stream is that stream's, however small a share of all the traffic it is.
  zavik::harness::TclTrafficConnection& c = dev_.connection("tgn_ctx");
  // With 40 percent lost, a rate of 1000 arrives as 600. The 5 percent tolerance allows no less
  // than 950, so the check must throw.
  sim_.control("loss", dyn::dict({{"stream", "ipv4-west"}, {"percent", 40}}));
  try {
    // Called on the connection directly, using the alias the first run opened, so that the
    // library's own error text can be compared in full.
    c.check_traffic_loss();
    // Reached only when the check did not throw; without it the test would pass silently.
    ADD_FAILURE() << "no loss seen";
  } catch (const zavik::harness::ZavikTgnError& e) {
    EXPECT_EQ(e.text(),
              "check_traffic_loss: traffic loss beyond the tolerance of 5% on ipv4-west: receive rate "
              "600.000 is more than 5.000% below the rate 1000.000");
  }
}

// On the real clock.
class TclOnRealTimeTest : public TclOnSimulatorTest {
 protected:
  // Passing false makes the simulator run in real time and the steps' waits really sleep.
  TclOnRealTimeTest() : TclOnSimulatorTest(false) {}
};

TEST_F(TclOnRealTimeTest, LossPresentBeforeTheStepFailsTheCheck) {
  // The generator is configured and one stream already loses 40% of its frames when the step
  // starts; the step leaves the configuration as it is.
  sim_.operation("load_configuration", dyn::dict({{"configuration", tgn_test::config("two_ports")}}));
  // The ports are assigned here, directly on the simulator, because the step is told below to skip
  // the configuration.
  sim_.operation("assign_ports");
  sim_.control("loss", dyn::dict({{"stream", "ipv4-west"}, {"percent", 40}}));
  set_key("tgn_skip_configuration", Value(true));
  // Replaces the fixture's 5. Both keys stay set for the second run of this test as well.
  set_key("tgn_first_sample_threshold", Value(0.2));
  run(traffic::initialize_traffic_tcl);
  EXPECT_EQ(section_.result, "failed");
  // Refers into `section_`, which the second run below replaces, so every check on it comes before
  // that run.
  const StepRecord& check = section_.steps.back();
  // The 5% in the title is `tgn_traffic_loss_tolerance_percentage` from the script's keys;
  // changing that key changes the title.
  EXPECT_EQ(check.title, "Validate traffic loss (if any) is within expected tolerance: 5% on TGN 'T1'");
  EXPECT_EQ(check.text, "Aborting subsection: Unexpected traffic loss is observed on TGN 'T1'");
  // Looks for the stream's name only, since rates measured on the real clock are not fixed numbers
  // to compare with.
  EXPECT_NE(check.error.find("on ipv4-west: "), std::string::npos) << check.error;
  // The other stream loses nothing and is not named.
  EXPECT_EQ(check.error.find("ipv4-east"), std::string::npos) << check.error;

  // Without the loss, the same start passes.
  sim_.control("loss", dyn::dict({{"stream", "ipv4-west"}, {"percent", 0}}));
  // Setting the loss to 0 affects new frames only; the counters are cleared so that frames already
  // lost do not weigh on the second run.
  sim_.operation("clear_statistics");
  run(traffic::initialize_traffic_tcl);
  EXPECT_EQ(section_.result, "passed") << section_.steps.back().text << ": " << section_.steps.back().error;
}

}  // namespace
