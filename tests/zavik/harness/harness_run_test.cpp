// A harness script run in-process by the engine with the harness's discoverers, against a
// simulated router whose eth0 can be shut: the triggers and verifications of the service library.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "dyn/containers.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "dyn/warnings.hpp"
#include "dyn/yaml.hpp"
#include "tolvar/kadret/engine.hpp"
#include "zavik/cli/commands/job.hpp"
#include "zavik/conf/main.hpp"
#include "zavik/frr_lab.hpp"
#include "zavik/harness/script.hpp"
#include "zavik/modules.hpp"

namespace {

using dyn::Value;
namespace fs = std::filesystem;

// SetUp builds a script object with a testbed and neutral datafile attributes, and each test then
// fills in triggers, verifications and uids with set(), shut_then_unshut() or add_entry(). run()
// executes the script in this process and returns the result tree as text, which expect_in_order()
// searches. The attributes have to be complete before run(), and the pieces a run leaves in the
// script's parameters can be read afterwards.
class HarnessRun : public testing::Test {
 protected:
  void SetUp() override {
    zavik::register_modules();
    // The device library's warnings are not what these tests are about; the filters come back after.
    warnings_.emplace();
    // Must follow the emplace above, which saves the filters; the saved state returns when the
    // fixture object is destroyed, after TearDown.
    dyn::warnings::simplefilter(dyn::warnings::Action::Ignore);
    // The process id keeps test processes running side by side apart. Tests in one process reuse
    // the name, which works because TearDown removes the directory.
    dir_ = fs::temp_directory_path() / ("harness-run-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    std::string testbed = (dir_ / "testbed.yaml").string();
    // The stream is a temporary, closed at the end of this statement, so the file is complete when
    // the testbed is loaded below. The alias lets datafiles say uut for the device r1.
    std::ofstream(testbed)
        << "devices:\n  r1:\n    os: frr\n    alias: uut\n    connections:\n      cli: {command: ["
        << DEVSIM_PROGRAM << ", " << DEVSIM_PROFILES << "/frr_shutnoshut.yaml]}\n";
    script_ = std::make_shared<zavik::harness::TestScript>();
    script_->init_script(dyn::import_module("zavik.harness.script"), Value());
    script_->parameters().set(Value("testbed"), zavik::conf::Zavik::init(Value(testbed)));
    // SetUp leaves out triggers, verifications and their uids, so each test has to set these
    // itself.
    for (const char* attr : {"mapping_data", "config_data", "pts_data"}) set(attr, Value(dyn::Dict::make()));
    set("pts_features", Value(dyn::List::make()));
    for (const char* attr : {"trigger_groups", "verification_groups", "random"}) set(attr, Value());
    set("subsection_data", dyn::yaml::safe_load("{setup: {sections: [zavik.harness.commons.connect]}, "
                                                "cleanup: {sections: [zavik.harness.commons.disconnect]}}"));
  }
  void TearDown() override { fs::remove_all(dir_); }

  void use_testbed(const std::string& path) {
    script_->parameters().set(Value("testbed"), zavik::conf::Zavik::init(Value(path)));
  }
  // Writes the same testbed as SetUp and loads it again, so the script gets a newly built testbed
  // object.
  void use_simulated_router() {
    std::string testbed = (dir_ / "testbed.yaml").string();
    std::ofstream(testbed)
        << "devices:\n  r1:\n    os: frr\n    alias: uut\n    connections:\n      cli: {command: ["
        << DEVSIM_PROGRAM << ", " << DEVSIM_PROFILES << "/frr_shutnoshut.yaml]}\n";
    use_testbed(testbed);
  }
  // eth0 of `device` shut by one trigger and brought back by the next, with the OSPF and route
  // checks around them.
  void shut_then_unshut(const std::string& device, int max_time) {
    // The two leading spaces are part of the YAML: they put these keys beside `source` under both
    // Shut and NoShut. For "uut" and 0 the fragment includes "  devices: [uut]" and "  max_time:
    // 0". Both triggers must share the interface, or the second would not bring back what the
    // first shut.
    std::string common = "  interface: eth0\n  devices: [" + device +
                         "]\n  max_time: " + std::to_string(max_time) + "\n  check_interval: 1\n";
    set("triggers",
        dyn::yaml::safe_load("order: [Shut, NoShut]\nShut:\n  source: {pkg: sdk, class: "
                             "triggers.shutnoshut.interface.shutnoshut.TriggerShutInterface}\n" +
                             common +
                             "NoShut:\n  source: {pkg: sdk, class: "
                             "triggers.shutnoshut.interface.shutnoshut.TriggerNoShutInterface}\n" +
                             common));
    set("verifications",
        dyn::yaml::safe_load(
            "Ospf: {source: {pkg: sdk, class: verifications.ospf.ospf.verify_ospf_neighbors}, "
            "devices: [" +
            device + "], parameters: {max_time: " + std::to_string(max_time) +
            ", check_interval: 1}}\n"
            "Routes: {source: {pkg: sdk, class: verifications.routing.routing.verify_routes}, "
            "devices: [" +
            device + "], parameters: {min_routes: 2}}\n"));
    set("trigger_uids", dyn::list({"Shut", "NoShut"}));
    set("verification_uids", dyn::list({"Ospf", "Routes"}));
  }
  // Each uid of `expected` shows in the tree, in that order, with its verdict.
  static void expect_in_order(const std::string& tree,
                              const std::vector<std::pair<std::string, std::string>>& expected) {
    std::size_t from = 0;
    for (const auto& [uid, verdict] : expected) {
      // The space after the uid keeps "Ospf.uut.1" from matching "Ospf.uut.10".
      std::size_t at = tree.find(uid + " ", from);
      // Leaves only this helper, not the calling test, and the entries after the missing one are
      // not checked.
      ASSERT_NE(at, std::string::npos) << uid << " missing or out of order in\n" << tree;
      std::size_t eol = tree.find('\n', at);
      // The verdict is looked for up to the end of the uid's own line, so one belonging to a child
      // or a later section does not count.
      EXPECT_NE(tree.substr(at, eol - at).find(verdict), std::string::npos) << uid << "\n" << tree;
      // The next search starts at this match, not behind it, so the same uid listed twice would
      // find the same line again. The run numbers keep repeated verifications distinct.
      from = at;
    }
  }

  void set(const char* attr, Value v) { script_->setattr(attr, std::move(v)); }

  std::string run() {
    tolvar::kadret::RunOptions options;
    // These are the discoverers the job command supplies; they find the harness's sections from
    // the attributes set on the script.
    options.discoverers = zavik::cli::commands::harness_discoverers();
    // Nothing is asserted here: a failed section shows up only in the returned text, which the
    // test has to check.
    return tolvar::kadret::format_tree(tolvar::kadret::run(*script_, options));
  }

  // Adds the entry `uid` (YAML text) to the datafile of `attr`.
  void add_entry(const char* attr, const char* uid, const std::string& entry) {
    // Changes the mapping already stored on the script, so it has to come after
    // shut_then_unshut(), which replaces the whole mapping and would drop the entry.
    dyn::setitem(dyn::getattr(Value(script_), attr), Value(uid), dyn::yaml::safe_load(entry));
  }

  // Optional so that the filters are saved in SetUp and not when the fixture is constructed.
  std::optional<dyn::warnings::catch_warnings> warnings_;
  fs::path dir_;
  dyn::Ref<zavik::harness::TestScript> script_;
};

TEST_F(HarnessRun, TheOspfVerificationFailsWhileTheInterfaceIsDown) {
  use_simulated_router();
  shut_then_unshut("uut", 0);
  // The OSPF feature, compared with its first learning.
  add_entry("verifications", "Feature", "{source: {pkg: ops, class: ospf.ospf.Ospf}}");
  set("verification_uids", dyn::list({"Ospf", "Routes", "Feature"}));
  std::string tree = run();
  // The second round runs between the two triggers, with eth0 down: no neighbour is Full and the
  // OSPF feature differs from its first learning, while the route check still finds its two
  // routes. The third round matches the first again. Entries may be left out of this list, as
  // Routes.uut.3 is.
  expect_in_order(tree, {{"connect", "PASSED"},
                         {"Ospf.uut.1", "PASSED"},
                         {"Routes.uut.1", "PASSED"},
                         {"Feature.uut.1", "PASSED"},
                         {"verify_shut", "PASSED"},
                         {"Ospf.uut.2", "FAILED"},
                         {"Routes.uut.2", "PASSED"},
                         {"Feature.uut.2", "FAILED"},
                         {"verify_unshut", "PASSED"},
                         {"Ospf.uut.3", "PASSED"},
                         {"Feature.uut.3", "PASSED"},
                         {"disconnect", "PASSED"}});
  // Shows that the verification failed for the lost neighbour and not for some other error.
  EXPECT_NE(tree.find("0 OSPF neighbours are Full, expected at least 1"), std::string::npos) << tree;
}

TEST_F(HarnessRun, ProfilesAreTakenInTheSetupAndComparedInTheCleanup) {
  use_simulated_router();
  // With no triggers or verifications, only the common setup and cleanup have work to do.
  for (const char* attr : {"triggers", "verifications"}) set(attr, Value(dyn::Dict::make()));
  for (const char* attr : {"trigger_uids", "verification_uids"}) set(attr, Value());
  set("pts_data", dyn::yaml::safe_load("{ospf: {devices: [uut]}}"));
  set("pts_features", dyn::list({"show version", "ospf"}));
  // The profiles are taken before the devices are disconnected.
  set("subsection_data", dyn::yaml::safe_load("{setup: {sections: [zavik.harness.commons.connect]}, "
                                              "cleanup: {sections: [zavik.harness.commons.disconnect], "
                                              "order: ['(profile_.*)', disconnect]}}"));
  std::string tree = run();
  // The feature "show version" appears with an underscore in its section names, with _pre in the
  // setup and _post in the cleanup.
  expect_in_order(tree, {{"connect", "PASSED"},
                         {"profile_show_version_pre", "PASSED"},
                         {"profile_ospf_pre", "PASSED"},
                         {"profile_show_version_post", "PASSED"},
                         {"profile_ospf_post", "PASSED"},
                         {"disconnect", "PASSED"}});
  // The profiles are stored by the feature as it was written, with the space, and then by the
  // device name r1, although the datafile selected it as uut.
  Value pts = dyn::getitem(dyn::getattr(Value(script_), "parameters"), Value("pts"));
  EXPECT_NE(dyn::str(dyn::getitem(dyn::getitem(pts, Value("show version")), Value("r1"))).find("FRRouting"),
            std::string::npos);
}

// The same on the FRR lab: r1's eth0 leads to r2, so r1 loses that OSPF neighbour while it is down
// and has it Full again within a few seconds of bringing it back.
TEST_F(HarnessRun, FrrLabInterfaceShutAndBroughtBack) {
  if (std::string why = FrrLab::unavailable(); !why.empty()) GTEST_SKIP() << why;
  // A local object, so the lab exists until the test ends and outlives the run.
  FrrLab lab("zavik-harness-run");
  ASSERT_TRUE(lab.up());
  use_testbed(lab.testbed());
  // The device is given as r1 here, and the uids below follow it: Ospf.r1.1 instead of Ospf.uut.1.
  // Real routers need time to form the neighbour again, hence 30 seconds where the simulated
  // router gets 0.
  shut_then_unshut("r1", 30);
  // Then the OSPF process is cleared and the neighbour comes back.
  add_entry(
      "triggers", "Clear",
      "{source: {pkg: sdk, class: triggers.clear.ospf.clear.TriggerClearOspf}, devices: [r1], max_time: 60, "
      "check_interval: 1}");
  // Appends to the stored list in place. A further trigger has to be entered in three places: the
  // datafile mapping, this order list and trigger_uids.
  dyn::getitem(dyn::getattr(Value(script_), "triggers"), Value("order"))
      .as<dyn::List>()
      ->append(Value("Clear"));
  set("trigger_uids", dyn::list({"Shut", "NoShut", "Clear"}));
  std::string tree = run();
  // Three triggers give four rounds of verifications, so the check after the OSPF process was
  // cleared is Ospf.r1.4. The second round has to fail even after polling, because eth0 stays shut
  // until the next trigger.
  expect_in_order(tree, {{"connect", "PASSED"},
                         {"Ospf.r1.1", "PASSED"},
                         {"verify_shut", "PASSED"},
                         {"Ospf.r1.2", "FAILED"},
                         {"verify_unshut", "PASSED"},
                         {"Ospf.r1.3", "PASSED"},
                         {"Clear.r1", "PASSED"},
                         {"verify_recover", "PASSED"},
                         {"Ospf.r1.4", "PASSED"},
                         {"disconnect", "PASSED"}});
}

}  // namespace
