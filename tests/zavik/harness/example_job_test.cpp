// The example harness job of examples/harness, run by the zavik program as a user runs it: simulated
// routers, a traffic generator and a TFTP server, the common setup and cleanup made of the
// ready-made steps, and triggers with verifications between them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dyn/containers.hpp"
#include "dyn/files.hpp"
#include "dyn/json.hpp"
#include "dyn/text.hpp"
#include "peers/http_peer.hpp"
#include "peers/process.hpp"
#include "peers/tftpd.hpp"
#include "zavik/harness/datafile/kinds.hpp"
#include "zavik/library_package.hpp"
#include "zavik/modules.hpp"
#include "zavik/program_run.hpp"

namespace {

namespace fs = std::filesystem;
using dyn::Value;

// The test data directory lies two levels below the source root. ZAVIK_TEST_DATA has to be an
// absolute path: SetUp uses this path as a symlink target, and a relative target would be resolved
// from the scratch directory that holds the link.
const fs::path kSource = fs::path(ZAVIK_TEST_DATA) / ".." / "..";

// Works on its own copy of `text` and returns it with every occurrence of `from` changed. A text
// without `from` comes back unchanged and without complaint, so the patterns in SetUp must match
// the example files letter for letter. `from` must not be empty, because an empty pattern matches
// at every position and the loop would not end.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a replacement may itself contain `from`, as
  // the absolute form of tools/tgnsim/ does. With "ab" to "xab" in "abab", the match at 0 gives
  // "xabab", the search resumes at 3 and gives "xabxab", and the search from 6 finds nothing.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Each test gets a scratch directory that stands in for the source tree, with its own TFTP server
// and traffic simulator. SetUp starts the servers first and then writes copies of the testbed and
// config datafile that point at them. A test calls run() one or more times, and each run leaves a
// directory under runinfo, which run_directories() lists and verdicts() turns into indented text
// to compare.
class ExampleJob : public testing::Test {
 protected:
  void SetUp() override {
    // Skipping leaves SetUp here and the test body does not run, but TearDown still does, with an
    // empty `dir_` and null server pointers.
    if (std::string why = peers::Tftpd::unavailable(); !why.empty()) GTEST_SKIP() << why;
    dir_ = peers::make_temp_dir("example-job-");
    // The example's relative paths resolve in the scratch directory as in the source tree.
    for (const char* top : {"examples", "src", "tools"})
      fs::create_directory_symlink(kSource / top, dir_ / top);
    // Both servers have to be running before the testbed is written, because their address and
    // port are known only then.
    tftpd_ = std::make_unique<peers::Tftpd>();
    tftpd_->add("r2.cfg", dyn::read_file((kSource / "examples/harness/tftp/r2.cfg").string()));
    tgnsim_ =
        std::make_unique<peers::HttpPeer>(std::vector<std::string>{TGNSIM_PROGRAM}, dir_ / "tgnsim.log");
    // The example's testbed, with the servers' ports of this run and the built simulator.
    std::string testbed = dyn::read_file((kSource / "examples/harness/sim_testbed.yaml").string());
    testbed = replaced(testbed, "127.0.0.1:6969", tftpd_->address());
    testbed = replaced(testbed, "port: 8765", "port: " + std::to_string(tgnsim_->port()));
    // The bracket and comma limit the match to a list whose first item is devsim: "[devsim, x]"
    // becomes "[<built program>, x]", and other mentions of the name stay.
    testbed = replaced(testbed, "[devsim,", std::string("[") + DEVSIM_PROGRAM + ",");
    peers::write_file(dir_ / "testbed.yaml", testbed);
    // The traffic configuration is a file on the simulator's machine, which runs elsewhere.
    std::string config = dyn::read_file((kSource / "examples/harness/config_datafile.yaml").string());
    // The relative tools/tgnsim/ would not resolve where the simulator runs, so it is made
    // absolute. The trailing slash stays on both sides, so the file name that follows still joins
    // correctly.
    peers::write_file(dir_ / "config_datafile.yaml",
                      replaced(config, "tools/tgnsim/", (kSource / "tools/tgnsim/").string()));
  }
  // The servers go first, since the simulator's log lies inside the directory being removed.
  // remove_all deletes the links to examples, src and tools themselves and does not follow them,
  // so the source tree stays. With the error code a failed removal does not throw.
  void TearDown() override {
    tgnsim_.reset();
    tftpd_.reset();
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  Ran run(const std::vector<std::string>& more) {
    // The relative paths resolve in `dir_`: testbed.yaml and config_datafile.yaml are the copies
    // written by SetUp, the examples/ paths go through the symlink. The optional "No" in the uid
    // pattern selects both TriggerShutInterface and TriggerNoShutInterface, and the anchors keep
    // longer names out.
    std::vector<std::string> argv{ZAVIK_PROGRAM,
                                  "run",
                                  "--testbed-file",
                                  "testbed.yaml",
                                  "--trigger-datafile",
                                  "examples/harness/trigger_datafile.yaml",
                                  "--verification-datafile",
                                  "examples/harness/verification_datafile.yaml",
                                  "--subsection-datafile",
                                  "examples/harness/subsection_datafile.yaml",
                                  "--mapping-datafile",
                                  "examples/harness/mapping_datafile.yaml",
                                  "--config-datafile",
                                  "config_datafile.yaml",
                                  "--pts-datafile",
                                  "examples/harness/pts_datafile.yaml",
                                  "--pts-features",
                                  "ospf",
                                  "--trigger-uids",
                                  "Or('^Trigger(No)?ShutInterface$')"};
    // The test's own options follow the common ones, so a test can add options but not take one
    // away.
    argv.insert(argv.end(), more.begin(), more.end());
    return run_program(dir_, argv);
  }
  // The run directory's results report: the uid (a step's name) and verdict of the script and of
  // every section and step below it, in run order.
  std::string verdicts(const fs::path& rundir) {
    std::string out;
    Value report = dyn::json::loads(dyn::read_file((rundir / "results.json").string()));
    // Each task's root starts without indentation, and collect() adds two spaces per level below
    // it.
    for (const Value& task : dyn::iterate(dyn::getitem(report, Value("tasks"))))
      collect(dyn::getitem(task, Value("results")), "", out);
    return out;
  }
  // The run directories, oldest first.
  std::vector<fs::path> run_directories() const {
    std::vector<fs::path> found;
    // The iterator throws when there is no runinfo directory, which fails the calling test. Its
    // order is unspecified, hence the sort; oldest first holds as long as the directory names sort
    // in the order of the runs.
    for (const auto& e : fs::directory_iterator(dir_ / "runinfo")) found.push_back(e.path());
    std::sort(found.begin(), found.end());
    return found;
  }
  // Writes a node before its children, which keeps the report's order. The script is at indent 0,
  // a section at 2, a subsection at 4 and a step at 6, so a section gives a line such as "
  // common_setup passed".
  static void collect(const Value& node, const std::string& indent, std::string& out) {
    // A step shows its name, "Step 1: ...".
    Value name = dyn::getitem(node, Value(dyn::contains(node, Value("name")) ? "name" : "uid"));
    out += indent + dyn::str(name) + " " + dyn::str(dyn::getitem(node, Value("result"))) + "\n";
    for (const Value& child : dyn::iterate(dyn::getitem(node, Value("children"))))
      collect(child, indent + "  ", out);
  }

  fs::path dir_;
  std::unique_ptr<peers::Tftpd> tftpd_;
  std::unique_ptr<peers::HttpPeer> tgnsim_;
};

TEST_F(ExampleJob, EveryStepOfTheCommonSectionsAndEveryTriggerPasses) {
  // Only VerifyRoutes is selected. It runs before the first trigger and after each one, so two
  // triggers give the runs .1, .2 and .3 in the expected text.
  Ran ran = run({"--verification-uids", "VerifyRoutes"});
  EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
  const std::string traffic_start =
      "      Step 1: Connect to traffic generator device 'T1' passed\n"
      "      Step 2: Load configuration and assign ports on traffic generator device 'T1' passed\n"
      "      Step 3: Start protocols on traffic generator device 'T1' passed\n"
      "      Step 4: Regenerate traffic streams on traffic generator device 'T1' passed\n"
      "      Step 5: Apply L2/L3 traffic on traffic generator device 'T1' passed\n"
      "      Step 6: Send ARP/NS packet from traffic generator device 'T1' passed\n"
      "      Step 7: Start L2/L3 traffic on traffic generator device 'T1' passed\n"
      "      Step 8: Clear all traffic, port, protocol statistics on traffic generator device 'T1' passed\n"
      "      Step 9: Create custom traffic items view 'ZAVIK' on traffic generator 'T1' passed\n"
      "      Step 10: Verify traffic loss (if any) within expected tolerance on traffic generator device "
      "'T1' passed\n";
  // Fatal, because front() on an empty vector below would be undefined behaviour.
  ASSERT_EQ(run_directories().size(), 1u);
  // The whole text is compared, so an added, missing, renamed or reordered section or step fails
  // the test, not just a changed verdict.
  EXPECT_EQ(
      verdicts(run_directories().front()),
      "zavik.harness.script passed\n"
      "  common_setup passed\n"
      "    connect passed\n"
      "    configure passed\n"
      "    check_config passed\n"
      "    initialize_traffic passed\n" +
          traffic_start +
          "    profile_traffic passed\n"
          "      Step 1: Connect to traffic generator device 'T1' passed\n"
          "      Step 2: Create and save traffic profile of configured streams on traffic generator device "
          "'T1' passed\n"
          // This title has no closing quote.
          "      Step 3: Compare current traffic profile to golden traffic profile for traffic generator "
          "device 'T1 passed\n"
          "    profile_ospf_pre passed\n"
          "  VerifyRoutes.uut.1 passed\n"
          "    verify passed\n"
          "  TriggerShutInterface.uut passed\n"
          "    verify_prerequisite passed\n"
          "    shut passed\n"
          "    verify_shut passed\n"
          "  VerifyRoutes.uut.2 passed\n"
          "    verify passed\n"
          "  TriggerNoShutInterface.uut passed\n"
          "    unshut passed\n"
          "    verify_unshut passed\n"
          "  VerifyRoutes.uut.3 passed\n"
          "    verify passed\n"
          "  common_cleanup passed\n"
          "    check_post_config passed\n"
          "    profile_ospf_post passed\n"
          "    stop_traffic passed\n"
          "      Step 1: Connect to traffic generator device 'T1' passed\n"
          "      Step 2: Stop protocols on traffic generator device 'T1' passed\n"
          "      Step 3: Stop L2/L3 traffic on traffic generator device 'T1' passed\n"
          "    disconnect passed\n");
}

// A later run compares the traffic profile and the profiled features with the first run's files.
TEST_F(ExampleJob, ASecondRunComparesWithTheFirstRunsProfiles) {
  ASSERT_EQ(run({"--verification-uids", "VerifyRoutes"}).status, 0);
  // Taken before the second run adds another directory, so it surely names the first run's files.
  fs::path first = run_directories().front();
  for (const char* file : {"golden_traffic_profile_T1", "pts"}) EXPECT_TRUE(fs::exists(first / file)) << file;
  Ran ran =
      run({"--verification-uids", "VerifyRoutes", "--tgn-golden-profile",
           (first / "golden_traffic_profile_T1").string(), "--pts-golden-config", (first / "pts").string()});
  EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
  // The verdict alone would not show that profiles were compared, since this step also passes in a
  // run without a golden profile. The message in the output does.
  EXPECT_NE(ran.out.find(
                "Compare current traffic profile to golden traffic profile for traffic generator device 'T1  "
                "PASSED: Verified key, values between current traffic profile and golden traffic profile "
                "match"),
            std::string::npos)
      << ran.out;
  EXPECT_NE(ran.out.find("Comparison between Common Setup snapshot and OPS object snapshots are equal"),
            std::string::npos);
}

// The Tcl traffic steps take their settings from --tgn-keys, and start and stop the example's
// traffic generator.
TEST_F(ExampleJob, TheTclTrafficStepsTakeTheirSettingsFromTheCommandLine) {
  // The two sections name only the Tcl steps, without the connect step or the steps of the
  // example's own datafile.
  peers::write_file(dir_ / "tcl_subsections.yaml",
                    "setup: {sections: [zavik.harness.setupsteps.initialize_traffic_tcl]}\n"
                    "cleanup: {sections: [zavik.harness.setupsteps.stop_traffic_tcl]}\n");
  // Bypasses run(), whose fixed options would bring in the example's subsection datafile, triggers
  // and profiles.
  Ran ran = run_program(
      dir_, {ZAVIK_PROGRAM, "run", "--testbed-file", "testbed.yaml", "--subsection-datafile",
             "tcl_subsections.yaml", "--mapping-datafile", "examples/harness/mapping_datafile.yaml",
             "--config-datafile", "config_datafile.yaml", "--tgn-keys",
             "{tgn_enable: true, tgn_routing_threshold: 0, tgn_first_sample_threshold: 1, "
             "tgn_disable_traffic_post_execution: true}"});
  EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
  // The local variable hides the method of the same name, hence `this->`.
  std::string verdicts = this->verdicts(run_directories().front());
  // The lines are matched as one piece, so the Tcl step must come directly below common_setup,
  // with nothing between them.
  EXPECT_NE(verdicts.find(
                "  common_setup passed\n    initialize_traffic_tcl passed\n      Step 1: Connect to TGN 'T1' "
                "and load configuration passed\n"),
            std::string::npos)
      << verdicts;
  EXPECT_NE(verdicts.find("  common_cleanup passed\n    stop_traffic_tcl passed\n"), std::string::npos)
      << verdicts;
  EXPECT_NE(ran.out.find("INFO: Stopping traffic\n"), std::string::npos) << ran.out;

  // Without --tgn-keys the Tcl steps have nothing to go by and say so.
  ran = run_program(dir_,
                    {ZAVIK_PROGRAM, "run", "--testbed-file", "testbed.yaml", "--subsection-datafile",
                     "tcl_subsections.yaml", "--mapping-datafile", "examples/harness/mapping_datafile.yaml"});
  // A skipped step does not fail the run: the status is 0 here too, so only the SKIPPED line shows
  // the difference.
  EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
  EXPECT_NE(ran.out.find(
                "initialize_traffic_tcl                              SKIPPED: TGN arguments not configured."),
            std::string::npos)
      << ran.out;
}

// Every datafile of the examples is one that the harness loads.
TEST(ExampleDatafiles, LoadAsTheHarnessReadsThem) {
  zavik::register_modules();
  using zavik::harness::datafile::DatafileKind;
  // The harness example has one datafile of each kind, named after it.
  std::vector<std::pair<std::string, DatafileKind>> files{{"traffic/mapping.yaml", DatafileKind::Mapping},
                                                          {"traffic/config.yaml", DatafileKind::Config}};
  // A kind named "trigger" would give harness/trigger_datafile.yaml. A kind added to the table
  // therefore also needs an example file named this way.
  for (const auto& [name, kind] : datafile_test::kKinds)
    files.emplace_back("harness/" + std::string(name) + "_datafile.yaml", kind);
  for (const auto& [file, kind] : files) {
    // The try block is inside the loop, so one bad datafile is reported by name and the remaining
    // ones are still loaded.
    try {
      zavik::harness::datafile::load_datafile(kind, (kSource / "examples" / file).string());
    } catch (const dyn::Exception& e) {
      ADD_FAILURE() << file << ": " << e.text();
    }
  }
}

// The default datafiles that a job's own extend are in the data directory, as a prefix installs
// them, and each loads as the harness reads it.
TEST(ShippedDatafiles, EveryFamilyHasItsTriggersVerificationsAndCommonSteps) {
  zavik::register_modules();
  using zavik::harness::datafile::DatafileKind;
  const std::pair<const char*, DatafileKind> kinds[] = {{"trigger", DatafileKind::Trigger},
                                                        {"verification", DatafileKind::Verification},
                                                        {"subsection", DatafileKind::Subsection}};
  // Two families with three kinds each make six files, for example
  // libs/sdk/datafiles/frr/trigger_datafile.yaml. A new family has to bring all three.
  for (const char* family : {"frr", "linux"}) {
    for (const auto& [name, kind] : kinds) {
      fs::path file = fs::path(zavik::libs::data_dir()) / "libs/sdk/datafiles" / family /
                      (std::string(name) + "_datafile.yaml");
      try {
        Value loaded = zavik::harness::datafile::load_datafile(kind, file.string());
        // Loading without an exception is not enough: a datafile that comes out empty fails as
        // well.
        EXPECT_GT(dyn::len(loaded), 0u) << file;
      } catch (const dyn::Exception& e) {
        ADD_FAILURE() << file << ": " << e.text();
      }
    }
  }
}

}  // namespace
