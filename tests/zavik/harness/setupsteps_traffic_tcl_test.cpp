// The Tcl family of traffic steps on stand-in generators: enablement, the mapping and
// configuration datafiles, the steps with their texts, the tolerated address-resolution failure,
// the waits, and the stop step with the generators it skips.
#include <gtest/gtest.h>

#include "dyn/logging.hpp"
#include "zavik/harness/setupsteps_traffic.hpp"
#include "zavik/harness/traffic_host.hpp"

namespace {

using namespace traffic_test;

// Maps each name to the same context, `tgn_ctx`, which in turn maps to `tgn`. The tests see the
// pair again as `alias=tgn_ctx` and `via=tgn` in the recorded connect call. A device left out of
// the list, such as T3 with the default settings, counts as unmapped.
Value tcl_mapping(std::initializer_list<const char*> names) {
  auto devices = dyn::Dict::make();
  for (const char* n : names)
    devices->set(Value(n), dyn::dict({{"context", "tgn_ctx"}, {"mapping", dyn::dict({{"tgn_ctx", "tgn"}})}}));
  return dyn::dict({{"devices", Value(devices)}});
}

// Fixture for the Tcl start and stop functions. A test edits `script_.settings`, calls `start` or
// `stop`, then reads the outcome from `section_`, the waits from `slept_` and the device calls
// from its own generators. Waiting goes through a callback that only records the seconds, so a
// wait of 30 costs no time.
class TclStepsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both mapped devices have exactly one configuration entry under the integer key 1, because a
    // second entry makes the start fail. The thresholds 0 and 30 are different on purpose: they
    // show which wait came from which setting. The `name` key collides with a field of the device
    // itself, and the first test checks that it does not replace it.
    script_.settings = {
        {"url", Value("https://docs")},
        {"mapping_data", tcl_mapping({"T1", "T2"})},
        {"config_data",
         dyn::dict(
             {{"devices", dyn::dict({{"T1", dyn::dict({{Value(1), dyn::dict({{"config", "/cfg/t1"}})}})},
                                     {"T2", dyn::dict({{Value(1), dyn::dict({{"config", ""}})}})}})}})},
        {"tgn_keys", dyn::dict({{"tgn_enable", true},
                                {"tgn_routing_threshold", 0},
                                {"tgn_first_sample_threshold", 30},
                                {"tgn_traffic_loss_tolerance_percentage", 5},
                                {"name", "not-a-name"}})}};
  }
  void start(std::vector<FakeTclGenerator*> gens) { run(traffic::initialize_traffic_tcl, gens); }
  void stop(std::vector<FakeTclGenerator*> gens) { run(traffic::stop_traffic_tcl, gens); }
  template <class F>
  void run(F f, std::vector<FakeTclGenerator*> gens) {
    // Each run starts with an empty section, so a test can call `start` or `stop` repeatedly and
    // read only the latest result. `slept_` is not reset here and keeps growing unless the test
    // clears it.
    section_ = RecordingSection();
    // The options are built anew for each run, so changes a test makes to the settings between two
    // runs take effect.
    traffic::Options options = script_.options();
    // A vector of pointers to the fake type does not convert to a vector of pointers to the
    // interface, hence the element by element copy.
    std::vector<zavik::harness::TclGenerator*> g(gens.begin(), gens.end());
    traffic::TclRun r{section_, options, g, [this](double s) { slept_.push_back(s); }};
    run_section([&] { f(r); });
  }
  // Changes the `tgn_keys` dictionary in place, so that entry must exist and hold a dictionary. A
  // test that erased it cannot call this before putting one back.
  void set_key(const std::string& key, Value v) {
    script_.settings["tgn_keys"].as<dyn::Dict>()->set(Value(key), std::move(v));
  }

  Script script_;
  RecordingSection section_;
  std::vector<double> slept_;
};

// Follows one generator through a start where nothing fails. The eight steps and the eight device
// calls correspond one to one and in the same order, so a step added to the sequence has to show
// up in both lists.
TEST_F(TclStepsTest, StartRunsTheWholeSequenceWithItsTextsAndWaits) {
  dyn::logging::CaptureLogs logs("zavik.harness.setupsteps", dyn::logging::INFO);
  FakeTclGenerator t1("T1");
  start({&t1});
  EXPECT_EQ(section_.result, "passed");
  std::vector<std::string> lines;
  // Joining title, result and text into one string per step lets a single comparison check all
  // three, and a mismatch prints the whole sequence.
  for (const auto& s : section_.steps) lines.push_back(s.title + " -> " + s.result + ": " + s.text);
  EXPECT_EQ(
      lines,
      (std::vector<std::string>{
          "Connect to TGN 'T1' and load configuration -> passed: Successfully connected to TGN T1",
          "Learn traffic configuration on TGN 'T1' -> passed: Successfully learnt traffic configuration on "
          "TGN T1",
          "Start routing engine on TGN 'T1' -> passed: Successfully started routing engine on TGN 'T1'",
          "Initialize TGN ARP, ND, PIM on TGN 'T1' -> passed: Successfully initialized ARP, ND, PIM on TGN "
          "'T1'",
          "Start TGN traffic on TGN 'T1' -> passed: Successfully started traffic on TGN 'T1'",
          "Collecting first sample of traffic rates on TGN 'T1' -> passed: Successfully collected first "
          "sample of traffic rates on TGN 'T1'",
          "Collect reference traffic rates on TGN 'T1' -> passed: Successfully collected reference traffic "
          "rates on TGN 'T1'",
          "Validate traffic loss (if any) is within expected tolerance: 5% on TGN 'T1' -> passed: "
          "Successfully validated traffic loss is within expected tolerance on TGN 'T1'",
      }));
  EXPECT_EQ(t1.calls, (std::vector<std::string>{"connect(via=tgn, alias=tgn_ctx, config=/cfg/t1)",
                                                "learn_traffic_streams()", "start_routing()",
                                                "initialize_tgn_ArpNdPim()", "start_traffic()",
                                                "get_current_packet_rate(first_sample=True)",
                                                "get_reference_packet_rate()", "check_traffic_loss()"}));
  // The 0 is `tgn_routing_threshold` and the 30 is `tgn_first_sample_threshold`. A threshold of
  // zero still reaches the wait callback, so two entries are expected rather than one.
  EXPECT_EQ(slept_, (std::vector<double>{0, 30}));
  std::vector<std::string> m = logs.messages();
  // Only the opening message has a pinned position. The wait messages are searched for, which
  // leaves room for other log lines around them.
  EXPECT_EQ(m.at(0), "Starts the traffic");
  EXPECT_NE(std::find(m.begin(), m.end(), "Waiting 0 seconds after starting TGN routing engine."), m.end());
  EXPECT_NE(std::find(m.begin(), m.end(),
                      "Waiting 30 seconds after starting traffic for steady state to be reached"),
            m.end());
  // Every tgn_keys entry is a setting of the device; none replaces the device's own fields.
  EXPECT_EQ(dyn::str(t1.settings.at("name")), "not-a-name");
  EXPECT_EQ(t1.name(), "T1");
  EXPECT_TRUE(dyn::truthy(t1.settings.at("tgn_disable_traffic_post_execution")));  // a default
}

TEST_F(TclStepsTest, AddressResolutionFailureIsToleratedOthersEndTheSection) {
  FakeTclGenerator t1("T1");
  t1.failing = {"initialize_tgn_ArpNdPim"};
  start({&t1});
  EXPECT_EQ(section_.result, "passed");
  // Index 3 is the address-resolution step. It ends as `passx` and keeps the generator's error in
  // its record, while the section stays passed and the next step, index 4, runs normally.
  EXPECT_EQ(section_.steps.at(3),
            (StepRecord{"Initialize TGN ARP, ND, PIM on TGN 'T1'", "passx",
                        "Warning - Unable to initialize ARP, ND, PIM on TGN T1 - continuing "
                        "execution",
                        "initialize_tgn_ArpNdPim failed"}));
  EXPECT_EQ(section_.steps.at(4).result, "passed");

  struct Case {
    std::string op, text;
  };
  // These are the seven remaining operations of the sequence. For each one, the last recorded step
  // must carry the abort text, which also shows that no later step was opened.
  for (const Case& c : std::vector<Case>{
           {"connect", "Aborting subsection: Unable to connect to TGN 'T1'"},
           {"learn_traffic_streams",
            "Aborting subsection: Unable to learn traffic configuration on TGN 'T1'"},
           {"start_routing", "Aborting subsection: Unable to start routing engine on TGN 'T1'"},
           {"start_traffic", "Aborting subsection: Unable to start traffic on TGN 'T1'"},
           {"get_current_packet_rate",
            "Aborting subsection: Unable to colled first sample of traffic rates on TGN 'T1'"},
           {"get_reference_packet_rate",
            "Aborting subsection: Unable to collect reference traffic rates on TGN 'T1'"},
           {"check_traffic_loss", "Aborting subsection: Unexpected traffic loss is observed on TGN 'T1'"}}) {
    SCOPED_TRACE(c.op);
    // T2 is mapped and configured like T1, so it would be used if the section went on. Its empty
    // call list therefore shows that T1's failure ended the section for all generators, not just
    // for T1.
    FakeTclGenerator g1("T1"), g2("T2");
    g1.failing = {c.op};
    slept_.clear();
    start({&g1, &g2});
    EXPECT_EQ(section_.result, "failed");
    EXPECT_EQ(section_.steps.back().text, c.text);
    EXPECT_EQ(section_.steps.back().error, c.op + " failed");
    EXPECT_TRUE(g2.calls.empty());
  }
}

// Table of conditions that stop a start before any step succeeds. Each case changes the settings
// through `arrange`, runs its generators and compares the section's result and text as one string,
// for example `skipped: TGN arguments not configured.` The generators are shared between cases, so
// their call lists are not examined here.
TEST_F(TclStepsTest, EnablementMappingAndConfigurationChecks) {
  FakeTclGenerator t1("T1"), t2("T2"), t3("T3");
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::vector<FakeTclGenerator*> gens;
    std::string result;
  };
  // Kept so that a case that erases or replaces a top-level setting does not affect the cases
  // after it.
  auto base = script_.settings;
  const std::vector<Case> cases{
      {"no tgn_keys",
       [&] { script_.settings.erase("tgn_keys"); },
       {&t1},
       "skipped: TGN arguments not configured."},
      {"not enabled",
       [&] { set_key("tgn_enable", Value(false)); },
       {&t1},
       "skipped: Traffic not enabled; 'tgn_enable' is set to False"},
      {"no generator", [] {}, {}, "skipped: No traffic generator devices has been found in the testbed."},
      {"only unmapped", [] {}, {&t3}, "skipped: TGN 'T3' information not found in mapping datafile"},
      {"no config_data",
       [&] { script_.settings.erase("config_data"); },
       {&t1},
       "skipped: Device configuration datafile not provided."},
      {"not in config_data",
       [&] {
         script_.settings["config_data"] = dyn::dict({{"devices", dyn::dict({})}});
       },
       {&t1},
       "skipped: TGN 'T1' information not found in configuration datafile"},
      {"two configurations",
       [&] {
         script_.settings["config_data"] = dyn::dict(
             {{"devices",
               dyn::dict({{"T1", dyn::dict({{Value(1), dyn::dict({})}, {Value(2), dyn::dict({})}})}})}});
       },
       {&t1},
       "failed: Multiple configuration files found for TGN 'T1'. Only single configuration file loading "
       "supported."},
  };
  // The order inside the loop matters. Settings are restored first, then `tgn_keys` gets a new
  // dictionary, and `arrange` comes last. If `arrange` ran earlier, the case that erases
  // `tgn_keys` would find it put back.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script_.settings = base;
    // A new dictionary per case also drops whatever `set_key` wrote in the case before, whether or
    // not the copied settings share their dictionaries. Thresholds and the other keys from `SetUp`
    // are gone as well, leaving just the enabling switch.
    script_.settings["tgn_keys"] = dyn::dict({{"tgn_enable", true}});
    c.arrange();
    start(c.gens);
    EXPECT_EQ(section_.result + ": " + section_.text, c.result);
  }
}

// The unmapped T3 comes first, so the start has to get past it to reach T2. With a usable
// generator left the section passes, whereas T3 alone, in the table above, makes the whole section
// skipped.
TEST_F(TclStepsTest, SkippedConfigurationAndUnmappedGeneratorsSkipOnlyThemselves) {
  dyn::logging::CaptureLogs logs("zavik.harness.setupsteps", dyn::logging::INFO);
  set_key("tgn_skip_configuration", Value(true));
  script_.settings.erase("config_data");  // not read
  FakeTclGenerator t3("T3"), t2("T2");
  start({&t3, &t2});
  EXPECT_EQ(section_.result, "passed");
  EXPECT_TRUE(t3.calls.empty());
  // Without configuration loading the title loses its "and load configuration" ending, and the
  // connect call has no `config` argument.
  EXPECT_EQ(section_.steps.at(0).title, "Connect to TGN 'T2'");
  EXPECT_EQ(t2.calls.at(0), "connect(via=tgn, alias=tgn_ctx)");
  std::vector<std::string> m = logs.messages();
  EXPECT_NE(std::find(m.begin(), m.end(), "TGN 'T3' information not found in mapping datafile"), m.end());
  // Two fragments are looked for within the same message, so the layout of the banner around them
  // is free to change.
  bool banner = std::any_of(m.begin(), m.end(), [](const std::string& l) {
    return l.find("User has elected to skip loading configuration on TGN 'T2'.") != std::string::npos &&
           l.find("configured by user prior to launching Zavik.") != std::string::npos;
  });
  EXPECT_TRUE(banner);

  // A configuration entry with an empty config connects without one.
  FakeTclGenerator t2b("T2");
  // With the switch off again, the title mentions the configuration even though the connect call
  // below carries none: the title depends on the switch, not on the entry's content.
  set_key("tgn_skip_configuration", Value(false));
  script_.settings["config_data"] =
      dyn::dict({{"devices", dyn::dict({{"T2", dyn::dict({{Value(1), dyn::dict({{"config", ""}})}})}})}});
  start({&t2b});
  EXPECT_EQ(section_.steps.at(0).title, "Connect to TGN 'T2' and load configuration");
  EXPECT_EQ(t2b.calls.at(0), "connect(via=tgn, alias=tgn_ctx)");
}

TEST_F(TclStepsTest, StopStopsEveryConnectedGeneratorAndReportsTheOthers) {
  dyn::logging::CaptureLogs logs("zavik.harness.setupsteps", dyn::logging::INFO);
  FakeTclGenerator t1("T1"), t2("T2"), t3("T3");
  // All three are opened alike and then only T1 is marked as disconnected, so T1 is passed over
  // for its connection and T3 for its absence from the mapping. T2 is last in the list, after both
  // skipped ones.
  for (auto* t : {&t1, &t2, &t3}) t->open("tgn_ctx");
  t1.connected = false;
  stop({&t1, &t3, &t2});
  EXPECT_EQ(section_.result, "passed");
  EXPECT_TRUE(t1.calls.empty());
  EXPECT_TRUE(t3.calls.empty());
  EXPECT_EQ(t2.calls, std::vector<std::string>{"stop_traffic()"});
  std::vector<std::string> m = logs.messages();
  EXPECT_EQ(m.at(0), "Stops the traffic");
  // The address is the `url` setting from `SetUp` followed by a constant path.
  EXPECT_EQ(
      m.at(1),
      "For more information visit Zavik traffic section https://docs/userguide/harness/user/traffic.html");
  EXPECT_NE(std::find(m.begin(), m.end(), "TGN 'T1' not connected."), m.end());
  EXPECT_NE(std::find(m.begin(), m.end(), "TGN 'T3' information not found in mapping datafile"), m.end());
  // Three generators but one message: it is logged only for the generator that is really stopped.
  EXPECT_EQ(std::count(m.begin(), m.end(), "Stopping traffic"), 1);

  // A failure to stop one generator does not keep the next from being stopped.
  FakeTclGenerator a("T1"), b("T2");
  a.open("tgn_ctx");
  b.open("tgn_ctx");
  a.failing = {"stop_traffic"};
  // The first generator raises and the second is still stopped. The failure is then reported on
  // the section itself, with the generator's message as the error.
  stop({&a, &b});
  EXPECT_EQ(b.calls, std::vector<std::string>{"stop_traffic()"});
  EXPECT_EQ(section_.result + ": " + section_.text, "failed: Unable to stop traffic after Zavik execution.");
  EXPECT_EQ(section_.error, "stop_traffic failed");

  // Despite its name, true is the value that lets the traffic be stopped, and it is the default
  // seen in the first test. False leaves the traffic running and skips the section.
  set_key("tgn_disable_traffic_post_execution", Value(false));
  FakeTclGenerator c("T1");
  c.open("tgn_ctx");
  stop({&c});
  EXPECT_EQ(section_.result + ": " + section_.text,
            "skipped: User has elected *NOT* to stop traffic after Zavik execution completes.");
  EXPECT_TRUE(c.calls.empty());

  // The switch is still false for the two runs below, yet neither reports the user's choice. The
  // empty list and the lost connection are thus both detected before the switch is looked at.
  stop({});
  EXPECT_EQ(section_.text, "No traffic generator devices has been found in the testbed.");
  FakeTclGenerator d("T1");
  d.connected = false;
  stop({&d});
  EXPECT_EQ(section_.result + ": " + section_.text, "skipped: TGN 'T1' not connected.");
}

}  // namespace
