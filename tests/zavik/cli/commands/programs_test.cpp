// The `tolvar` and `zavik` programs run as a user runs them: a registered example job and the
// harness job, end to end, each in a scratch directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "dyn/files.hpp"
#include "zavik/program_run.hpp"

namespace {

namespace fs = std::filesystem;

// A test calls run() to execute a built program as a separate process, then reads the exit status,
// the two output streams and the files left in dir_. run_directory() looks at what those runs left
// under runinfo/, so it accepts one run's worth of directories at a time.
class Programs : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep concurrent test processes out of each other's files. A
    // directory left under the same name is removed first, since old runinfo/ entries would be
    // counted as this test's.
    dir_ = fs::temp_directory_path() / ("programs-" + std::to_string(::getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs `argv` in the scratch directory, its output kept.
  Ran run(const std::vector<std::string>& argv) const { return run_program(dir_, argv); }
  // The one run directory made under runinfo/; empty when there is none.
  fs::path run_directory() const {
    std::vector<fs::path> found;
    if (fs::exists(dir_ / "runinfo"))
      for (const auto& e : fs::directory_iterator(dir_ / "runinfo")) found.push_back(e.path());
    // A second directory fails the test without stopping it; the path returned is then whichever
    // entry the iterator gave first.
    EXPECT_LE(found.size(), 1u);
    return found.empty() ? fs::path() : found.front();
  }

  fs::path dir_;
};

TEST_F(Programs, TolvarRunsARegisteredJob) {
  Ran ran = run({TOLVAR_PROGRAM, "run", "job", "examples.jobs.basic", "--html-logs", "html"});
  EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
  fs::path rundir = run_directory();
  ASSERT_FALSE(rundir.empty());
  EXPECT_EQ(rundir.filename().string().rfind("basic.", 0), 0u);
  for (const char* file : {"TaskLog.txt", "results.json", "results.txt"})
    EXPECT_TRUE(fs::exists(rundir / file)) << file;
  // The HTML log takes the run directory's name, so its path can only be built once that directory
  // is known.
  EXPECT_TRUE(fs::exists(dir_ / "html" / (rundir.filename().string() + ".html")));
  EXPECT_NE(ran.out.find("Job basic: PASSX\n"), std::string::npos) << ran.out;
  EXPECT_EQ(ran.err, "");

  // The next job makes its own run directory. With the first one still there, run_directory()
  // would find two.
  fs::remove_all(dir_ / "runinfo");
  ran = run({TOLVAR_PROGRAM, "run", "job", "examples.jobs.failing"});
  EXPECT_EQ(ran.status, 1);
  EXPECT_NE(dyn::read_file((run_directory() / "results.txt").string())
                .find("Step 2: mtu of eth1                             FAILED: mtu 9000, expected 1500"),
            std::string::npos);
}

TEST_F(Programs, ZavikRunRunsTheHarnessJobAndSaysItIsDeprecated) {
  Ran ran = run({ZAVIK_PROGRAM, "run", "--loglevel", "WARNING"});
  EXPECT_EQ(ran.status, 0) << ran.err;
  // Both warnings, once each, the program's first.
  std::size_t first = ran.err.find(
      ": DeprecationWarning: Starting v20.1, 'zavik' command is deprecated. All of zavik's subcommands has "
      "been "
      "moved to tolvar. Please use 'tolvar' command instead.\n");
  std::size_t second = ran.err.find(
      ": DeprecationWarning: Starting v20.1, 'zavik run' command is deprecated. Please use 'tolvar run "
      "zavik' "
      "command instead.\n");
  EXPECT_EQ(ran.err.rfind("zavik/cli/core.cpp:", 0), 0u) << ran.err;
  // A missing first warning fails here, because npos is the largest value. A missing second one
  // would pass, since any position is below npos, so it is checked separately.
  EXPECT_LT(first, second) << ran.err;
  EXPECT_NE(second, std::string::npos) << ran.err;
  // Two newlines mean two lines in all, which rules out a repeated warning or any other message on
  // standard error.
  EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 2) << ran.err;
  fs::path rundir = run_directory();
  ASSERT_FALSE(rundir.empty());
  EXPECT_EQ(rundir.filename().string().rfind("zavik.", 0), 0u);
  EXPECT_NE(ran.out.find("Job zavik: SKIPPED\n"), std::string::npos) << ran.out;
}

TEST_F(Programs, TolvarRunZavikHelpAndBadOptions) {
  Ran ran = run({TOLVAR_PROGRAM, "run", "zavik", "--help"});
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.out.rfind("usage: tolvar run zavik [-h] [--testbed-file FILE]", 0), 0u) << ran.out;
  EXPECT_NE(ran.out.find("--verification-uids NAME [NAME ...]"), std::string::npos);
  EXPECT_EQ(ran.err, "");

  ran = run({TOLVAR_PROGRAM, "run", "zavik", "--trigger-datafile", "triggers.yaml"});
  EXPECT_EQ(ran.status, 1);
  EXPECT_NE(ran.err.find("triggers.yaml: datafile not found"), std::string::npos) << ran.err;
  ran = run({TOLVAR_PROGRAM, "run", "zavik", "--trigger-uids", "Or('Sleep',"});
  EXPECT_EQ(ran.status, 1);
  // Positions count from 1: the text has 11 characters, so 12 is just past its end, where the
  // parser still wanted another operand.
  EXPECT_NE(ran.err.find("at position 12"), std::string::npos) << ran.err;
  ran = run({TOLVAR_PROGRAM, "run", "zavik", "--testbed-file", "missing.yaml"});
  EXPECT_EQ(ran.status, 1);
  EXPECT_NE(ran.err.find("missing.yaml"), std::string::npos) << ran.err;
  ran = run({TOLVAR_PROGRAM, "run", "zavik", "--no-such-option"});
  // Words the argument parser rejects give 2; the values above were accepted as words and failed
  // later, which gives 1.
  EXPECT_EQ(ran.status, 2);
  // Checked after the help call and all four failures, so none of them may have created a run
  // directory.
  EXPECT_FALSE(fs::exists(dir_ / "runinfo"));
}

}  // namespace
