// The traffic steps' logic on stand-in generators: the order and texts of their steps, the
// switches, the failures, the stream data file, the traffic profile files per generator, and the
// generators skipped on their own.
#include "zavik/harness/setupsteps_traffic.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "dyn/logging.hpp"
#include "peers/process.hpp"
#include "zavik/harness/traffic_host.hpp"

namespace {

using namespace traffic_test;
namespace fs = std::filesystem;

// Fixture for the start, stop and profile functions. A test adjusts the settings with `set`,
// passes one of those functions to `run`, and reads the steps from `section_` and the device calls
// from the fakes. GoogleTest builds a new fixture object for each test, so `t1_`, `t2_` and
// `section_` start out empty every time, and each test has its own directory for the files the
// steps write.
class TrafficStepsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = peers::make_temp_dir("traffic-steps-");
    script_.settings = {{"url", Value("https://docs")},
                        {"mapping_data", mapping_of({"T1", "T2"})},
                        {"config_data", config_of({"T1", "T2"})}};
    // `BRANCH` takes part in finding a golden profile inside a directory, so a value inherited
    // from the shell would change which file the profile tests find.
    unsetenv("BRANCH");
  }
  void TearDown() override {
    // The overload with an error code does not throw, so a directory that cannot be removed does
    // not turn a finished test into a failed one.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Gives each device a single entry under the key 1, for example `/cfg/T1` for T1. One entry is
  // what the load step accepts: none or two make it fail.
  static Value config_of(std::initializer_list<const char*> names) {
    auto devices = dyn::Dict::make();
    for (const char* n : names)
      devices->set(Value(n),
                   dyn::dict({{Value(1), dyn::dict({{"config", Value(std::string("/cfg/") + n)}})}}));
    return dyn::dict({{"devices", Value(devices)}});
  }

  // Runs `step_function` on the generators; the section's records.
  template <class F>
  void run(F step_function, std::vector<FakeGenerator*> generators) {
    // Built from the settings at each call, so a `set` between two runs counts for the second one.
    traffic::Options options = script_.options();
    std::vector<zavik::harness::TrafficGenerator*> gens(generators.begin(), generators.end());
    // `section_` is used as it is: unlike the Tcl fixture, this one does not clear it. A test that
    // runs twice has to assign a new `RecordingSection` in between, or the step indexes and counts
    // include the first run. `files_in(dir_)` sends the files written by the steps to the test's
    // own directory, where the tests look for them.
    traffic::TrafficRun r{section_, options, gens, files_in(dir_)};
    run_section([&] { step_function(r); });
  }
  // Replaces one whole top-level setting. The traffic options are plain settings named `tgn_...`
  // here, with no `tgn_keys` dictionary around them.
  void set(const std::string& name, Value v) { script_.settings[name] = std::move(v); }

  fs::path dir_;
  Script script_;
  RecordingSection section_;
  FakeGenerator t1_{"T1"}, t2_{"T2"};
};

// Ten titles stand for thirteen device calls, because three steps make two calls each: loading the
// configuration and assigning ports, reading the stream names and regenerating them, and sending
// ARP and NS.
const std::vector<std::string> kStartTitles{
    "Connect to traffic generator device 'T1'",
    "Load configuration and assign ports on traffic generator device 'T1'",
    "Start protocols on traffic generator device 'T1'",
    "Regenerate traffic streams on traffic generator device 'T1'",
    "Apply L2/L3 traffic on traffic generator device 'T1'",
    "Send ARP/NS packet from traffic generator device 'T1'",
    "Start L2/L3 traffic on traffic generator device 'T1'",
    "Clear all traffic, port, protocol statistics on traffic generator device 'T1'",
    "Create custom traffic items view 'ZAVIK' on traffic generator 'T1'",
    "Verify traffic loss (if any) within expected tolerance on traffic generator device 'T1'",
};

// Sets none of the `tgn_` options, so the arguments in the recorded calls are the defaults.
// Changing a default, or the order in which options are passed on, breaks this test first.
TEST_F(TrafficStepsTest, StartRunsEveryStepInOrderWithDefaultsAndItsTexts) {
  dyn::logging::CaptureLogs logs("zavik.harness.setupsteps", dyn::logging::INFO);
  set("mapping_data", mapping_of({"T1"}));
  run(traffic::initialize_traffic, {&t1_});
  EXPECT_EQ(section_.result, "passed");
  EXPECT_EQ(section_.titles(), kStartTitles);
  std::vector<std::string> texts;
  // The titles were already compared with `kStartTitles`, so only result and text are collected
  // here.
  for (const auto& s : section_.steps) texts.push_back(s.result + ": " + s.text);
  EXPECT_EQ(
      texts,
      (std::vector<std::string>{
          "passed: Successfully connected to traffic generator device 'T1'",
          "passed: Successfully loaded static configuration file onto traffic generator device 'T1' and "
          "assigned ports",
          "passed: Successfully started all protocols on traffic generator device 'T1'",
          "passed: Successfully regenerated all traffic streams on traffic generator device 'T1'",
          "passed: Successfully applied L2/L3 traffic on traffic generator device 'T1'",
          "passed: Successfully sent ARP/NS packet from traffic generator device 'T1",
          "passed: Successfully started L2/L3 traffic on traffic generator device 'T1'",
          "passed: Successfully cleared statistics on traffic generator device 'T1'",
          "passed: Successfully created custom traffic items view 'ZAVIK'on traffic generator device 'T1'",
          "passed: Traffic outage/loss is within expected thresholds for all traffic streams.",
      }));
  // Every option came from its default; the configuration entry went in unchanged.
  EXPECT_EQ(t1_.calls, (std::vector<std::string>{
                           "connect()",
                           "load_configuration('/cfg/T1', 0)",
                           "assign_ports(0)",
                           "start_all_protocols(0)",
                           "get_traffic_stream_names()",
                           "generate_traffic_streams([s1 s2], 0)",
                           "apply_traffic(0)",
                           "send_arp(0)",
                           "send_ns(0)",
                           "start_traffic(2)",
                           "clear_statistics(2)",
                           "create_zavik_statistics_view(1, 3, False, False)",
                           "check_traffic_loss(120, 15, 5, 3, 2, None, {})",
                       }));
  std::vector<std::string> messages = logs.messages();
  // These two messages are pinned to the start of the log: the purpose of the section, then the
  // documentation address built from the `url` setting.
  EXPECT_EQ(messages.at(0), "Connect to traffic generator device and configure/start traffic");
  EXPECT_EQ(
      messages.at(1),
      "For more information visit Zavik traffic section https://docs/userguide/harness/user/traffic.html");
}

// Every switch off: each switchable step still opens and passes with its SKIP text, and nothing
// but the connection, the view and the ARP/NS step (whose halves only log) reaches the device.
TEST_F(TrafficStepsTest, SwitchedOffStepsPassWithTheirSkipTexts) {
  dyn::logging::CaptureLogs logs("zavik.harness.setupsteps", dyn::logging::INFO);
  set("mapping_data", mapping_of({"T1"}));
  // Sets nine switches, from `tgn_disable_load_configuration` to `tgn_disable_check_traffic_loss`.
  // The string "yes" instead of a boolean shows that truth is judged by Python's rules, not by
  // comparison with True.
  for (const char* s : {"load_configuration", "start_protocols", "regenerate_traffic", "apply_traffic",
                        "send_arp", "send_ns", "start_traffic", "clear_statistics", "check_traffic_loss"})
    set(std::string("tgn_disable_") + s, Value("yes"));  // any true value counts
  script_.settings.erase("config_data");                 // not needed when loading is off
  run(traffic::initialize_traffic, {&t1_});
  EXPECT_EQ(section_.result, "passed");
  std::vector<std::string> texts;
  for (const auto& s : section_.steps) texts.push_back(s.text);
  // Seven of the nine switches show up here as step texts. The other two, for ARP and NS, share a
  // step that keeps its success text.
  EXPECT_EQ(texts,
            (std::vector<std::string>{
                "Successfully connected to traffic generator device 'T1'",
                "SKIP: 'tgn_disable_load_configuration' set to True.",
                "SKIP: 'tgn_disable_start_protocols' set to True.",
                "SKIP: 'tgn_disable_regenerate_traffic' set to True.",
                "SKIP: 'tgn_disable_apply_traffic' set to True.",
                "Successfully sent ARP/NS packet from traffic generator device 'T1",
                "SKIP: 'tgn_disable_start_traffic' set to True.",
                "SKIP: 'tgn_disable_clear_statistics' set to True.",
                "Successfully created custom traffic items view 'ZAVIK'on traffic generator device 'T1'",
                "SKIP: 'tgn_disable_check_traffic_loss' set to True.",
            }));
  // `assign_ports` has its own switch, which is not set, and still is not called: switching off
  // the load skips the whole step, port assignment included.
  EXPECT_EQ(t1_.operations(), (std::vector<std::string>{"connect", "create_zavik_statistics_view"}));
  std::vector<std::string> m = logs.messages();
  // The log is the one place where the ARP and NS switches leave a trace, since their common step
  // reports success either way.
  EXPECT_NE(std::find(m.begin(), m.end(), "SKIP: 'tgn_disable_send_arp' set to True."), m.end());
  EXPECT_NE(std::find(m.begin(), m.end(), "SKIP: 'tgn_disable_send_ns' set to True."), m.end());
}

// A failing operation fails its step with its own text and the error, and ends the section: no
// later step, no later generator.
TEST_F(TrafficStepsTest, AFailingOperationFailsItsStepAndEndsTheSection) {
  // `op` is the device operation made to fail, `title` the step it belongs to, and `reason` the
  // text that step must end with.
  struct Case {
    std::string op, title, reason;
  };
  // Covers all thirteen operations of a start. Operations that share a step also share a title but
  // have their own reasons, so the text tells which half failed: for example `send_arp` and
  // `send_ns` both fail the "Send ARP/NS packet" step.
  const std::vector<Case> cases{
      {"connect", "Connect to traffic generator device 'T1'",
       "Error while connecting to traffic generator device 'T1'"},
      {"load_configuration", "Load configuration and assign ports on traffic generator device 'T1'",
       "Error while loading static configuration file onto traffic generator device 'T1'"},
      {"assign_ports", "Load configuration and assign ports on traffic generator device 'T1'",
       "Error while assigning physical ports to virtual ports in configuration on traffic generator device "
       "'T1'"},
      {"start_all_protocols", "Start protocols on traffic generator device 'T1'",
       "Error while starting all protocols on traffic generator device 'T1'"},
      {"get_traffic_stream_names", "Regenerate traffic streams on traffic generator device 'T1'",
       "Error while getting all traffic streams configured on traffic generator device 'T1'"},
      {"generate_traffic_streams", "Regenerate traffic streams on traffic generator device 'T1'",
       "Error while regenerating traffic items on traffic generator device 'T1'"},
      {"apply_traffic", "Apply L2/L3 traffic on traffic generator device 'T1'",
       "Error while applying L2/L3 traffic on traffic generator device 'T1'"},
      {"send_arp", "Send ARP/NS packet from traffic generator device 'T1'",
       "Error while sending ARP from traffic generator device 'T1'"},
      {"send_ns", "Send ARP/NS packet from traffic generator device 'T1'",
       "Error while sending NS packet from traffic generator device 'T1'"},
      {"start_traffic", "Start L2/L3 traffic on traffic generator device 'T1'",
       "Unable to start L2/L3 traffic on traffic generator device 'T1'"},
      {"clear_statistics", "Clear all traffic, port, protocol statistics on traffic generator device 'T1'",
       "Error while clear statistics on traffic generator device 'T1'"},
      {"create_zavik_statistics_view", "Create custom traffic items view 'ZAVIK' on traffic generator 'T1'",
       "Unable to created custom traffic items view 'ZAVIK' on traffic generator device 'T1'"},
      {"check_traffic_loss",
       "Verify traffic loss (if any) within expected tolerance on traffic generator device 'T1'",
       "Traffic outage/loss observed for configured traffic streams."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    RecordingSection section;
    // `run` keeps adding to `section_`, so it is replaced for each operation. Otherwise the
    // records of the previous case would stay in front of the new ones.
    section_ = section;
    // Local generators are used because both the failing set and the recorded calls have to start
    // empty in each case. T2 is mapped and configured, so its empty call list can only come from
    // the section having ended at T1.
    FakeGenerator t1("T1"), t2("T2");
    t1.failing = {c.op};
    run(traffic::initialize_traffic, {&t1, &t2});
    EXPECT_EQ(section_.result, "failed");
    // The whole record is compared. The error is the fake's own message, such as `send_arp
    // failed`, kept apart from the text written by the step.
    EXPECT_EQ(section_.steps.back(), (StepRecord{c.title, "failed", c.reason, c.op + " failed"}));
    // The failing call itself is recorded, and being the last one it shows that nothing more was
    // tried on the same device.
    EXPECT_EQ(t1.operations().back(), c.op);
    EXPECT_TRUE(t2.calls.empty());
  }
}

// Checks how the load step treats the configuration datafile. No data, or no entry for the device,
// skips the section; a device entry that does not hold exactly one configuration fails it.
TEST_F(TrafficStepsTest, ConfigurationDatafileChecksEndTheSection) {
  struct Case {
    std::string name;
    // `std::nullopt` means the setting is erased, as opposed to set to an empty dictionary. Both
    // must give the same skip text.
    std::optional<Value> config_data;
    std::string result, text;
  };
  // Two numbered configurations under the same device, so there is no single one to load.
  auto two =
      dyn::dict({{"devices", dyn::dict({{"T1", dyn::dict({{Value(1), dyn::dict({{"config", "a"}})},
                                                          {Value(2), dyn::dict({{"config", "b"}})}})}})}});
  // T1 is listed but has no configuration under it. This gives the same failure as two entries,
  // while a device that is not listed at all is skipped.
  auto none = dyn::dict({{"devices", dyn::dict({{"T1", dyn::dict({})}})}});
  const std::string multiple =
      "Multiple configuration files found for device 'T1'\nOnly single configuration file loading is "
      "supported";
  const std::vector<Case> cases{
      {"absent", std::nullopt, "skipped",
       "Argument 'config_datafile' is not provided in the jobfile or the command line arguments."},
      {"empty", dyn::dict({}), "skipped",
       "Argument 'config_datafile' is not provided in the jobfile or the command line arguments."},
      {"other device", config_of({"T2"}), "skipped",
       "Device 'T1' configuration information not provided in config_datafile"},
      {"two entries", two, "failed", multiple},
      {"no entry", none, "failed", multiple},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    section_ = RecordingSection();
    FakeGenerator t1("T1");
    if (c.config_data)
      set("config_data", *c.config_data);
    else
      script_.settings.erase("config_data");
    run(traffic::initialize_traffic, {&t1});
    EXPECT_EQ(section_.result + ": " + section_.text, c.result + ": " + c.text);
    // The connection is already made when the datafile is examined, so `connect` is recorded even
    // in the skipped cases. No load is attempted.
    EXPECT_EQ(t1.operations(), std::vector<std::string>{"connect"});
  }
}

TEST_F(TrafficStepsTest, AssignPortsSwitchedOffPassesAfterTheLoad) {
  set("tgn_disable_assign_ports", Value(true));
  set("tgn_load_configuration_time", Value("30"));
  run(traffic::initialize_traffic, {&t1_});
  // The second step reports the SKIP text although the configuration was loaded: its text comes
  // from the port half, which runs last.
  EXPECT_EQ(section_.steps.at(1).text, "SKIP: 'tgn_disable_assign_ports' set to True.");
  // The time was given as the string "30" and reaches the device as a string, quotes included. No
  // conversion to a number takes place on the way.
  EXPECT_EQ(t1_.calls.at(1), "load_configuration('/cfg/T1', '30')");  // the value unchanged
  // Protocols start directly after the load, with no `assign_ports` call between them.
  EXPECT_EQ(t1_.calls.at(2), "start_all_protocols(0)");
}

// Runs the stop function with one, then no mapped generator, and finally with no generator at all.
// T1 comes first in the list, so its skip must not prevent T2 from being handled.
TEST_F(TrafficStepsTest, AGeneratorMissingFromTheMappingSkipsOnlyItself) {
  dyn::logging::CaptureLogs logs("zavik.harness.setupsteps", dyn::logging::INFO);
  set("mapping_data", mapping_of({"T2"}));
  run(traffic::stop_traffic, {&t1_, &t2_});
  EXPECT_EQ(section_.result, "passed");
  EXPECT_TRUE(t1_.calls.empty());
  EXPECT_EQ(t2_.operations(), (std::vector<std::string>{"connect", "stop_all_protocols", "stop_traffic"}));
  std::vector<std::string> m = logs.messages();
  EXPECT_NE(std::find(m.begin(), m.end(), "Traffic generator devices not specified in --devices"), m.end());
  EXPECT_NE(std::find(m.begin(), m.end(), "Skipped traffic generator device 'T1'"), m.end());

  // With nobody mapped there is nothing left to do, and the message that was just a log line for
  // T1 above becomes the reason the whole section is skipped.
  section_ = RecordingSection();
  set("mapping_data", mapping_of({}));
  run(traffic::stop_traffic, {&t1_});
  EXPECT_EQ(section_.result + ": " + section_.text,
            "skipped: Traffic generator devices not specified in --devices");

  section_ = RecordingSection();
  // An empty generator list has its own text, which points to the testbed rather than to the
  // device mapping.
  run(traffic::stop_traffic, {});
  EXPECT_EQ(section_.result + ": " + section_.text,
            "skipped: Traffic generator devices not found in testbed YAML");
}

TEST_F(TrafficStepsTest, StopStopsEveryGeneratorAndRemovesTheConfigurationWhenAsked) {
  set("tgn_stop_traffic_time", Value(7));
  run(traffic::stop_traffic, {&t1_, &t2_});
  // Two generators with three steps each: connect, stop protocols, stop traffic. Removing the
  // configuration adds no step unless it is asked for.
  EXPECT_EQ(section_.titles().size(), 6u);
  // The 7 goes to `stop_traffic` alone; the protocols have a time of their own, which stays at its
  // default of 0.
  EXPECT_EQ(t2_.calls, (std::vector<std::string>{"connect()", "stop_all_protocols(0)", "stop_traffic(7)"}));

  section_ = RecordingSection();
  // A new generator, so its last call belongs to this run and not to the one above.
  FakeGenerator t1("T1");
  set("tgn_remove_configuration", Value(true));
  set("tgn_remove_configuration_time", Value(9));
  run(traffic::stop_traffic, {&t1});
  EXPECT_EQ(section_.steps.back(),
            (StepRecord{"Remove configuration on traffic generator device 'T1'", "passed",
                        "Successfully removed configuration on traffic generator device 'T1'", ""}));
  // Removal comes last, after protocols and traffic have been stopped, and gets its own time.
  EXPECT_EQ(t1.calls.back(), "remove_configuration(9)");
}

// One generator's failures keep no other from being stopped, nor its own traffic: the section
// fails once every generator was tried.
TEST_F(TrafficStepsTest, StopTriesEveryGeneratorWhateverFails) {
  // T1 fails in the middle of its sequence and T2 at its start, which gives two different
  // outcomes: T1 still has its traffic stopped, T2 is left alone because there is no connection to
  // work with.
  FakeGenerator t1("T1"), t2("T2");
  t1.failing = {"stop_all_protocols"};
  t2.failing = {"connect"};
  // T3 has no failure and follows the two failing generators, so its complete call list shows that
  // the loop went on. It has to be added to the mapping, since `SetUp` maps only T1 and T2.
  FakeGenerator t3("T3");
  set("mapping_data", mapping_of({"T1", "T2", "T3"}));
  run(traffic::stop_traffic, {&t1, &t2, &t3});
  // T3's success does not cover up the earlier failures: the section still ends as failed.
  EXPECT_EQ(section_.result, "failed");
  EXPECT_EQ(section_.step("Stop protocols on traffic generator device 'T1'").text,
            "Error while stoping all protocols on traffic generator device 'T1'");
  EXPECT_EQ(t1.operations(), (std::vector<std::string>{"connect", "stop_all_protocols", "stop_traffic"}));
  EXPECT_EQ(t2.operations(), std::vector<std::string>{"connect"});  // nothing more without a connection
  EXPECT_EQ(t3.operations(), (std::vector<std::string>{"connect", "stop_all_protocols", "stop_traffic"}));
}

// Follows a stream data file from the option to the loss check: it is copied, its streams are
// listed in the log and compared with those on the device, and its content is passed on to the
// check.
TEST_F(TrafficStepsTest, StreamDataFileIsCopiedListedAndCheckedPerGenerator) {
  dyn::logging::CaptureLogs logs("zavik.harness.setupsteps", dyn::logging::INFO);
  fs::path data = dir_ / "streams.yaml";
  // `s1` is one of the streams the fake reports and `missing` is not, so the file holds one stream
  // of each kind. The temporary stream object closes the file at the end of the statement, so the
  // content is written before the step reads it.
  std::ofstream(data) << "traffic_streams:\n  s1: {max_outage: 3}\n  missing: {loss_tolerance: 1}\n";
  set("tgn_traffic_streams_data", Value(data.string()));
  // The same switches as in the skip test, except for `check_traffic_loss`, which has to stay on
  // because the stream data is used there.
  for (const char* s : {"load_configuration", "start_protocols", "regenerate_traffic", "apply_traffic",
                        "send_arp", "send_ns", "start_traffic", "clear_statistics"})
    set(std::string("tgn_disable_") + s, Value(true));
  run(traffic::initialize_traffic, {&t1_});
  EXPECT_EQ(section_.result, "passed");
  // One name query per listed stream, then the check with the whole data.
  EXPECT_EQ(t1_.operations(),
            (std::vector<std::string>{"connect", "create_zavik_statistics_view", "get_traffic_stream_names",
                                      "get_traffic_stream_names", "check_traffic_loss"}));
  // The last argument of the check holds the parsed file. Without a file, the same position holds
  // an empty dictionary, as in the first test's recorded call.
  EXPECT_NE(t1_.calls.back().find("{'traffic_streams': {'s1': {'max_outage': 3}"), std::string::npos);
  // The copy has a fixed name, different from `streams.yaml`, so it does not collide with the
  // user's file in the same directory.
  EXPECT_TRUE(fs::is_regular_file(dir_ / "initialize_traffic_stream_data.yaml"));
  std::vector<std::string> m = logs.messages();
  auto at =
      std::find(m.begin(), m.end(), "User has provided outage/tolerance values for the following streams:");
  // An assertion that ends the test, because the lines below dereference `at` and the positions
  // after it.
  ASSERT_NE(at, m.end());
  // The four messages must follow one another directly: the heading, `s1`, `missing`, and then the
  // warning about `missing`. Another log line in between would break the offsets.
  EXPECT_EQ(*(at + 1), "-> s1");
  EXPECT_EQ(*(at + 2), "-> missing");
  EXPECT_EQ(*(at + 3),
            "WARNING: Traffic item 'missing' was not found in configuration but provided in traffic "
            "streams YAML");
  // The offset found in `messages()` is used as an index into `records()`, as both list the same
  // log entries in order. The entry is logged at ERROR level although its text starts with
  // WARNING.
  EXPECT_EQ(logs.records().at(static_cast<std::size_t>(at + 3 - m.begin())).levelname, "ERROR");
}

TEST_F(TrafficStepsTest, AMissingStreamDataFileLeavesTheStepUnguarded) {
  set("tgn_traffic_streams_data", Value((dir_ / "nowhere.yaml").string()));
  // The exception for an absent file leaves the step function and `run` as well, unlike a failing
  // device operation, which ends up as a failed step in the section.
  EXPECT_THROW(run(traffic::initialize_traffic, {&t1_}), ZavikTgnError);
  // The view was created and the loss check never called, so the file is read after the view step
  // and before the device is asked about losses.
  EXPECT_EQ(t1_.operations().back(), "create_zavik_statistics_view");
}

// The device's own message and the step's text take separate ways: the first is logged as an
// error, the second stays the same whatever the device said.
TEST_F(TrafficStepsTest, LossFailureLogsTheErrorThenFailsWithTheFixedText) {
  dyn::logging::CaptureLogs logs("zavik.harness.setupsteps", dyn::logging::INFO);
  t1_.failing = {"check_traffic_loss"};
  run(traffic::initialize_traffic, {&t1_});
  EXPECT_EQ(section_.steps.back().text, "Traffic outage/loss observed for configured traffic streams.");
  // The error has to be the very last log record, so nothing may be logged after it when the
  // section ends.
  EXPECT_EQ(logs.records().back().levelname, "ERROR");
  EXPECT_EQ(logs.records().back().message, "check_traffic_loss failed");
}

// Each generator saves its own profile and is compared with its own golden profile; one without
// a golden profile has its comparison skipped and the next one is still handled.
TEST_F(TrafficStepsTest, ProfilesAreSavedAndComparedPerGenerator) {
  // No golden profile is set for this run, so both generators save their table and then pass the
  // comparison step with a SKIP text.
  run(traffic::profile_traffic, {&t1_, &t2_});
  EXPECT_EQ(section_.result, "passed");
  EXPECT_TRUE(fs::is_regular_file(dir_ / "golden_traffic_profile_T1"));
  EXPECT_TRUE(fs::is_regular_file(dir_ / "golden_traffic_profile_T2"));
  EXPECT_EQ(section_.steps.at(1),
            (StepRecord{"Create and save traffic profile of configured streams on traffic "
                        "generator device 'T1'",
                        "passed", "Saved traffic profile to runtime logs", ""}));
  EXPECT_EQ(section_.steps.at(2),
            (StepRecord{"Compare current traffic profile to golden traffic profile for traffic "
                        "generator device 'T1",
                        "passed", "SKIP: 'tgn_golden_profile' not provided.", ""}));
  // Two generators with three steps each: connect, save, compare. T1 therefore has indexes 0 to 2
  // and T2 has 3 to 5, and the second run below is read the same way.
  EXPECT_EQ(section_.steps.size(), 6u);
  EXPECT_EQ(t1_.calls.at(1), "create_traffic_streams_table(True, False, 2)");

  // The first run's directory as the golden profile: T1 finds its own, T3 has none.
  fs::path golden = dir_ / "run1";
  fs::create_directories(golden);
  // T1's table from the first run serves as its golden profile. Nothing is copied for T3, which
  // gives one generator with a file and one without in the same directory.
  fs::copy_file(dir_ / "golden_traffic_profile_T1", golden / "golden_traffic_profile_T1");
  set("tgn_golden_profile", Value(golden.string()));
  set("mapping_data", mapping_of({"T1", "T3"}));
  section_ = RecordingSection();
  // New fakes, because `t1_` and `t2_` still hold the calls of the first run.
  FakeGenerator t1("T1"), t3("T3");
  run(traffic::profile_traffic, {&t1, &t3});
  EXPECT_EQ(section_.result, "passed");
  EXPECT_EQ(section_.steps.at(2).text,
            "Verified key, values between current traffic profile and golden traffic "
            "profile match");
  // The comparison receives parsed tables, not file names: one row from the current profile and
  // one from the golden file.
  EXPECT_EQ(t1.calls.back(), "compare_traffic_profile(1 rows, 1 rows, 2, 2)");
  // Index 5 is the comparison step of the second generator. It passes, so a generator without a
  // golden profile does not spoil the section.
  EXPECT_EQ(section_.steps.at(5).text, "SKIP: no golden traffic profile for traffic generator device 'T3'");
  // The table is still created and saved for T3; `compare_traffic_profile` is not reached.
  EXPECT_EQ(t3.operations().back(), "create_traffic_streams_table");
}

// Three ways for a profile run to fail, one after the other: the device gives no table, the golden
// path does not exist, and the comparison reports differences. Each part replaces `section_` and
// uses its own generator.
TEST_F(TrafficStepsTest, ProfileFailures) {
  // No table: nothing written, and the step says so.
  t1_.table.reset();
  run(traffic::profile_traffic, {&t1_});
  EXPECT_EQ(
      section_.steps.back(),
      (StepRecord{"Create and save traffic profile of configured streams on traffic generator device 'T1'",
                  "failed", "Error while saving golden traffic profile to runtime logs",
                  "Traffic generator device 'T1' gave no traffic profile table: nothing was saved"}));
  // The file is absent altogether, so a later run cannot mistake an empty file for a saved
  // profile.
  EXPECT_FALSE(fs::exists(dir_ / "golden_traffic_profile_T1"));

  // A golden profile that is not there.
  section_ = RecordingSection();
  // This fake still has its table, which `t1_` lost above, so the run gets past saving and reaches
  // the golden profile.
  FakeGenerator t1("T1");
  set("tgn_golden_profile", Value((dir_ / "nowhere").string()));
  run(traffic::profile_traffic, {&t1});
  // A golden path that does not exist is an error. That differs from an existing directory that
  // merely has no file for one generator, where the comparison is skipped.
  EXPECT_EQ(section_.steps.back().text, "Error while unpacking golden traffic profile into table format");
  EXPECT_EQ(section_.steps.back().error, "Golden traffic profile file not found");

  // A comparison that finds differences: the error is logged, the step fails without it.
  dyn::logging::CaptureLogs logs("zavik.harness.setupsteps", dyn::logging::INFO);
  section_ = RecordingSection();
  FakeGenerator t1c("T1");
  // The differences are produced by the fake, not by the file's content. The golden file written
  // below is only there so that the step gets as far as comparing.
  t1c.failing = {"compare_traffic_profile"};
  set("tgn_golden_profile", Value((dir_ / "golden_traffic_profile_T1").string()));
  std::ofstream(dir_ / "golden_traffic_profile_T1") << "|Traffic Item|Loss %\n|s1|0.000\n";
  run(traffic::profile_traffic, {&t1c});
  // The error field is empty here, while the two failures above fill it. The device's message is
  // found in the log instead, as its last record.
  EXPECT_EQ(
      section_.steps.back(),
      (StepRecord{
          "Compare current traffic profile to golden traffic profile for traffic generator device 'T1",
          "failed", "Unexpected differences while comparing current traffic to golden traffic profile", ""}));
  EXPECT_EQ(logs.records().back().message, "compare_traffic_profile failed");
}

// Covers the choice of golden profile for a generator: a file is used as given, a directory
// depends on `BRANCH` and on the generator's name, and no match gives `std::nullopt`. It also
// covers the names under which profiles are saved.
TEST(GoldenProfileFor, FindsEachGeneratorsOwnFile) {
  fs::path dir = peers::make_temp_dir("golden-");
  fs::create_directories(dir / "b1");
  // One profile lies below a branch directory `b1` and one file lies at the top, so a single
  // directory serves all the lookups.
  std::ofstream(dir / "b1" / "golden_traffic_profile_T1") << "x";
  std::ofstream(dir / "single") << "x";
  unsetenv("BRANCH");
  // A path to a file is returned unchanged, even though its name does not mention T1.
  EXPECT_EQ(traffic::golden_profile_for((dir / "single").string(), "T1"), (dir / "single").string());
  EXPECT_EQ(traffic::golden_profile_for(dir.string(), "T1"), dir.string());  // read by branch
  setenv("BRANCH", "b1", 1);
  // With `BRANCH` set to `b1`, the branch directory and the generator's saved name are appended to
  // the given path.
  EXPECT_EQ(traffic::golden_profile_for(dir.string(), "T1"),
            (dir / "b1" / "golden_traffic_profile_T1").string());
  // `b1` holds T1's file only. T2 gets no path at all rather than T1's file, so it cannot be
  // compared with another device's profile.
  EXPECT_EQ(traffic::golden_profile_for(dir.string(), "T2"), std::nullopt);
  // The environment belongs to the whole process, so the variable is removed before other tests
  // run in it.
  unsetenv("BRANCH");
  // Slashes in a device name become underscores, so the result is a single file name inside the
  // target directory: `../a/b` ends as `.._a_b`. The dots are harmless there and stay, but a name
  // that is nothing except `..` has them replaced too.
  EXPECT_EQ(traffic::saved_profile_name("../a/b"), "golden_traffic_profile_.._a_b");
  EXPECT_EQ(traffic::saved_profile_name(".."), "golden_traffic_profile____");
  // This test does not use the fixture, so it has to remove its directory itself.
  fs::remove_all(dir);
}

// Checks the lookup order of options on the one set by the script, two that fall back to their
// defaults, and one that does not exist.
TEST(TrafficOptions, EveryOptionHasADefaultAndTheScriptWins) {
  Script script;
  // The value has to be set before `options()` is called, which builds the options from the
  // script's settings.
  script.settings["tgn_arp_wait_time"] = Value(11);
  traffic::Options o = script.options();
  EXPECT_EQ(dyn::repr(o.get("tgn_arp_wait_time")), "11");
  EXPECT_EQ(dyn::repr(o.get("tgn_ns_wait_time")), "0");
  EXPECT_FALSE(o.truthy("tgn_disable_start_traffic"));
  // An unknown name throws instead of counting as false or zero, so a misspelled option is noticed
  // at its first use.
  EXPECT_THROW(o.get("tgn_no_such_option"), dyn::AttributeError);
}

}  // namespace
