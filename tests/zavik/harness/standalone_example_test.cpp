// The standalone example (examples/jobs/standalone.cpp) run through `tolvar run job` as a user runs
// it, its datafiles given as the script's own options after "--", in both option styles: on a
// simulated router, and on the FRR lab.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "dyn/files.hpp"
#include "zavik/frr_lab.hpp"
#include "zavik/program_run.hpp"

namespace {

namespace fs = std::filesystem;

// TOLVAR_CLI_STYLE set (or unset) for the programs a test runs, put back afterwards.
class CliStyle {
 public:
  explicit CliStyle(const char* style) {
    if (const char* was = std::getenv("TOLVAR_CLI_STYLE")) saved_ = was;
    if (style)
      setenv("TOLVAR_CLI_STYLE", style, 1);
    else
      unsetenv("TOLVAR_CLI_STYLE");
  }
  ~CliStyle() {
    if (saved_)
      setenv("TOLVAR_CLI_STYLE", saved_->c_str(), 1);
    else
      unsetenv("TOLVAR_CLI_STYLE");
  }
  CliStyle(const CliStyle&) = delete;
  CliStyle& operator=(const CliStyle&) = delete;

 private:
  std::optional<std::string> saved_;
};

class StandaloneExample : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("standalone-example-" + std::to_string(::getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string example(const std::string& file) {
    return (fs::path(ZAVIK_TEST_DATA) / ".." / ".." / "examples" / "standalone" / file)
        .lexically_normal()
        .string();
  }

  // Runs the example job on `testbed` with the datafile options of `style` (null: the legacy
  // style, which applies when TOLVAR_CLI_STYLE is unset); the results trees it wrote.
  std::string run_example(const std::string& testbed, const char* style) {
    CliStyle env(style);
    std::vector<std::string> argv = {TOLVAR_PROGRAM,   "run",   "job", "examples.jobs.standalone",
                                     "--testbed-file", testbed, "--"};
    if (style)
      argv.insert(argv.end(), {"--trigger-datafile=" + example("trigger_datafile.yaml"),
                               "--verification-datafile", example("verification_datafile.yaml")});
    else
      argv.insert(argv.end(), {"-trigger_datafile", example("trigger_datafile.yaml"),
                               "-verification_datafile", example("verification_datafile.yaml")});
    fs::remove_all(dir_ / "runinfo");
    Ran ran = run_program(dir_, argv);
    EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
    EXPECT_NE(ran.out.find("Job standalone: PASSED\n"), std::string::npos) << ran.out;
    for (const auto& e : fs::directory_iterator(dir_ / "runinfo"))
      return dyn::read_file((e.path() / "results.txt").string());
    return {};
  }

  // The container's sections in the example's order, then the checks as steps.
  static void expect_the_run(const std::string& tree) {
    std::size_t from = 0;
    for (const char* line : {"|-- interface_flap                                          PASSED",
                             "|   |-- VerifyOspfNeighbors.r1_verify.1                     PASSED",
                             "|   |-- TriggerShutInterface.r1_verify_shut.4               PASSED",
                             "|   |-- VerifyRoutes.r1_verify.5                            PASSED",
                             "|   |-- TriggerNoShutInterface.r1_verify_unshut.7           PASSED",
                             "|   |-- VerifyOspfNeighbors.r1_verify.8                     PASSED",
                             "|   `-- report.9                                            PASSED",
                             "|   `-- run_checks                                          PASSED",
                             "|       |-- Step 1: VerifyOspfNeighbors.r1                  PASSED",
                             "|       `-- Step 2: VerifyRoutes.r1                         PASSED"}) {
      std::size_t at = tree.find(line, from);
      ASSERT_NE(at, std::string::npos) << line << " missing or out of order in\n" << tree;
      from = at;
    }
  }

  fs::path dir_;
};

TEST_F(StandaloneExample, RunsOnTheSimulatorInBothOptionStyles) {
  std::string testbed = (dir_ / "testbed.yaml").string();
  std::ofstream(testbed) << "devices:\n  r1:\n    os: frr\n    connections:\n      cli: {command: ["
                         << DEVSIM_PROGRAM << ", " << DEVSIM_PROFILES
                         << "/frr_shutnoshut.yaml, --hostname, r1]}\n";
  for (const char* style : {static_cast<const char*>(nullptr), "current"}) {
    SCOPED_TRACE(style ? style : "legacy");
    expect_the_run(run_example(testbed, style));
  }
}

// eth0 of r1 leads to r2: the OSPF neighbour comes back within the check's 30 seconds.
TEST_F(StandaloneExample, FrrLabInterfaceShutAndBroughtBack) {
  if (std::string why = FrrLab::unavailable(); !why.empty()) GTEST_SKIP() << why;
  FrrLab lab("zavik-standalone-example");
  ASSERT_TRUE(lab.up());
  expect_the_run(run_example(lab.testbed(), "current"));
}

}  // namespace
