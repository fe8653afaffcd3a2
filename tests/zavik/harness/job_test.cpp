// A harness job end to end, as a user runs it: `zavik run` with the example datafiles against a
// simulated router whose interface is shut and brought back, then against the FRR lab when it can
// be brought up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dyn/files.hpp"
#include "zavik/frr_lab.hpp"
#include "zavik/program_run.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path kSource = fs::path(ZAVIK_TEST_DATA) / ".." / "..";

class HarnessJob : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("harness-job-" + std::to_string(::getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  Ran run(const std::vector<std::string>& argv) const { return run_program(dir_, argv); }

  // The results tree of the one run, and its HTML page.
  std::pair<std::string, std::string> results() const {
    std::string tree, page;
    for (const auto& e : fs::directory_iterator(dir_ / "runinfo"))
      tree = dyn::read_file((e.path() / "results.txt").string());
    for (const auto& e : fs::directory_iterator(dir_ / "html")) page = dyn::read_file(e.path().string());
    return {tree, page};
  }

  // The job's common sections connect and disconnect r1, the one device of its mapping datafile.
  std::vector<std::string> job(const std::string& testbed) const {
    fs::path examples = kSource / "examples" / "harness";
    std::ofstream(dir_ / "subsections.yaml") << "setup: {sections: [zavik.harness.setupsteps.connect]}\n"
                                              << "cleanup: {sections: [zavik.harness.setupsteps.disconnect]}\n";
    std::ofstream(dir_ / "mapping.yaml") << "devices: {r1: {}}\n";
    return {ZAVIK_PROGRAM,
            "run",
            "--testbed-file",
            testbed,
            "--trigger-datafile",
            (examples / "trigger_datafile.yaml").string(),
            "--verification-datafile",
            (examples / "verification_datafile.yaml").string(),
            "--subsection-datafile",
            (dir_ / "subsections.yaml").string(),
            "--mapping-datafile",
            (dir_ / "mapping.yaml").string(),
            "--trigger-uids",
            "Or('^Trigger(No)?ShutInterface$')",
            "--verification-uids",
            "VerifyOspfNeighbors",
            "--html-logs",
            "html"};
  }

  fs::path dir_;
};

// The verdict shown for `uid` in a results tree; empty when the tree does not show it.
std::string verdict(const std::string& tree, const std::string& uid) {
  std::istringstream lines(tree);
  for (std::string line; std::getline(lines, line);) {
    auto at = line.find(uid + " ");
    if (at == std::string::npos || (at > 0 && line[at - 1] != ' ')) continue;
    for (const char* v : {"PASSED", "FAILED", "ERRORED", "SKIPPED", "BLOCKED"})
      if (line.find(v, at) != std::string::npos) return v;
  }
  return "";
}

TEST_F(HarnessJob, AShutInterfaceFailsTheOspfVerificationUntilItIsBackUp) {
  std::string testbed = (dir_ / "testbed.yaml").string();
  std::ofstream(testbed)
      << "devices:\n  r1:\n    os: frr\n    alias: uut\n    connections:\n      cli: {command: ["
      << DEVSIM_PROGRAM << ", " << DEVSIM_PROFILES << "/frr_shutnoshut.yaml]}\n";
  Ran ran = run(job(testbed));
  EXPECT_EQ(ran.status, 1) << ran.out << ran.err;
  auto [tree, page] = results();
  const std::pair<const char*, const char*> expected[] = {
      {"common_setup", "PASSED"},
      {"VerifyOspfNeighbors.uut.1", "PASSED"},
      {"TriggerShutInterface.uut", "PASSED"},
      {"VerifyOspfNeighbors.uut.2", "FAILED"},
      {"TriggerNoShutInterface.uut", "PASSED"},
      {"VerifyOspfNeighbors.uut.3", "PASSED"},
      {"common_cleanup", "PASSED"},
  };
  std::size_t last = 0;
  for (const auto& [uid, result] : expected) {
    EXPECT_EQ(verdict(tree, uid), result) << uid << "\n" << tree;
    auto at = tree.find(uid);
    EXPECT_GT(at, last == 0 ? 0 : last - 1) << uid << " out of order\n" << tree;
    if (at != std::string::npos) last = at + 1;
    EXPECT_NE(page.find(uid), std::string::npos) << uid;
  }
  EXPECT_NE(tree.find("OSPF neighbours are Full, expected at least 1"), std::string::npos) << tree;
}

// The same job against the routers of the FRR lab: r1's eth0 (towards r2) is shut, so r1 loses its
// OSPF neighbour there until it is brought back. The datafiles run the entries on r1.
TEST_F(HarnessJob, FrrLabInterfaceShutAndBroughtBack) {
  if (std::string why = FrrLab::unavailable(); !why.empty()) GTEST_SKIP() << why;
  FrrLab lab("zavik-harness-job");
  ASSERT_TRUE(lab.up());
  fs::path examples = kSource / "examples" / "harness";
  std::ofstream(dir_ / "triggers.yaml") << "extends: " << (examples / "trigger_datafile.yaml").string()
                                        << "\nTriggerShutInterface: {devices: [r1]}\n"
                                        << "TriggerNoShutInterface: {devices: [r1]}\n";
  std::ofstream(dir_ / "verifications.yaml")
      << "extends: " << (examples / "verification_datafile.yaml").string()
      << "\nVerifyOspfNeighbors: {devices: [r1]}\n";
  std::vector<std::string> argv = job(lab.testbed());
  argv[5] = (dir_ / "triggers.yaml").string();
  argv[7] = (dir_ / "verifications.yaml").string();
  Ran ran = run(argv);
  EXPECT_EQ(ran.status, 1) << ran.out << ran.err;
  auto [tree, page] = results();
  EXPECT_EQ(verdict(tree, "VerifyOspfNeighbors.r1.1"), "PASSED") << tree;
  EXPECT_EQ(verdict(tree, "TriggerShutInterface.r1"), "PASSED") << tree;
  EXPECT_EQ(verdict(tree, "VerifyOspfNeighbors.r1.2"), "FAILED") << tree;
  EXPECT_EQ(verdict(tree, "TriggerNoShutInterface.r1"), "PASSED") << tree;
  EXPECT_EQ(verdict(tree, "VerifyOspfNeighbors.r1.3"), "PASSED") << tree;
}

}  // namespace
