// A harness job end to end, as a user runs it: `zavik run` with the example datafiles against a
// simulated router whose interface is shut and brought back, then against the FRR lab when it can
// be brought up; what its run directory keeps of a failure, and of an interrupted run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dyn/errors.hpp"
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
    return job_as({ZAVIK_PROGRAM, "run"}, testbed, (examples / "trigger_datafile.yaml").string(),
                  "Or('^Trigger(No)?ShutInterface$')", (examples / "verification_datafile.yaml").string());
  }
  // The same with `program` (its words), the trigger and verification datafiles and the triggers
  // selected given.
  std::vector<std::string> job_as(std::vector<std::string> program, const std::string& testbed,
                                  const std::string& triggers, const std::string& trigger_uids,
                                  const std::string& verifications) const {
    std::ofstream(dir_ / "subsections.yaml")
        << "setup: {sections: [zavik.harness.setupsteps.connect]}\n"
        << "cleanup: {sections: [zavik.harness.setupsteps.disconnect]}\n";
    std::ofstream(dir_ / "mapping.yaml") << "devices: {r1: {}}\n";
    std::vector<std::string> options = {"--testbed-file",
                                        testbed,
                                        "--trigger-datafile",
                                        triggers,
                                        "--verification-datafile",
                                        verifications,
                                        "--subsection-datafile",
                                        (dir_ / "subsections.yaml").string(),
                                        "--mapping-datafile",
                                        (dir_ / "mapping.yaml").string(),
                                        "--trigger-uids",
                                        trigger_uids,
                                        "--verification-uids",
                                        "VerifyOspfNeighbors",
                                        "--html-logs",
                                        "html"};
    program.insert(program.end(), options.begin(), options.end());
    return program;
  }
  // A testbed of r1 simulated by devsim, under the host name `hostname`; its path.
  std::string simulated_testbed(const std::string& hostname = "r1") const {
    std::string testbed = (dir_ / "testbed.yaml").string();
    std::ofstream(testbed)
        << "devices:\n  r1:\n    os: frr\n    alias: uut\n    connections:\n      cli: {command: ["
        << DEVSIM_PROGRAM << ", " << DEVSIM_PROFILES << "/frr_shutnoshut.yaml, --hostname, " << hostname
        << "]}\n";
    return testbed;
  }
  // The one run directory.
  fs::path run_directory() const { return fs::directory_iterator(dir_ / "runinfo")->path(); }

  // The testbed of one simulated router, r1 (alias uut), whose eth0 can be shut.
  std::string simulated_testbed() const {
    std::string testbed = (dir_ / "testbed.yaml").string();
    std::ofstream(testbed)
        << "devices:\n  r1:\n    os: frr\n    alias: uut\n    connections:\n      cli: {command: ["
        << DEVSIM_PROGRAM << ", " << DEVSIM_PROFILES << "/frr_shutnoshut.yaml]}\n";
    return testbed;
  }

  // The text of the one run's task log.
  std::string task_log() const {
    std::string log;
    for (const auto& e : fs::directory_iterator(dir_ / "runinfo"))
      log = dyn::read_file((e.path() / "TaskLog.txt").string());
    return log;
  }

  fs::path dir_;
};

// `argv` with the values of `option` replaced by `values`; without `values`, without the option.
std::vector<std::string> with_option(std::vector<std::string> argv, const std::string& option,
                                     const std::vector<std::string>& values) {
  auto at = std::find(argv.begin(), argv.end(), option);
  if (at != argv.end()) {
    auto end = std::find_if(at + 1, argv.end(), [](const std::string& w) { return w.starts_with("--"); });
    at = argv.erase(at, end);
  }
  if (!values.empty()) {
    at = argv.insert(at, option) + 1;
    argv.insert(at, values.begin(), values.end());
  }
  return argv;
}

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
  Ran ran = run(job(simulated_testbed()));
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

// The text of a page as a real browser makes it: Debian's chromium, headless, loads the page and
// dumps its document; the text is what lies between the tags, entities read. Empty, with the
// reason in `why`, when there is no browser.
std::string page_text(const fs::path& page, const fs::path& scratch, std::string& why) {
  const char* browser = "/usr/bin/chromium";
  if (::access(browser, X_OK) != 0) {
    why = "chromium is not installed (scripts/setup installs it): the page was not checked in a browser";
    return {};
  }
  fs::create_directories(scratch / "profile");
  Ran ran = run_program(scratch, {"/usr/bin/timeout", "120", browser, "--headless", "--no-sandbox",
                                  "--disable-gpu", "--disable-quic", "--no-first-run",
                                  "--disable-background-networking", "--disable-component-update",
                                  "--disable-sync", "--user-data-dir=" + (scratch / "profile").string(),
                                  "--dump-dom", "file://" + fs::absolute(page).string()});
  EXPECT_EQ(ran.status, 0) << ran.err;
  std::string text = std::regex_replace(ran.out, std::regex("<[^>]*>"), "");
  for (const auto& [entity, character] : std::vector<std::pair<std::string, std::string>>{
           {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&nbsp;", " "}, {"&amp;", "&"}})
    for (std::size_t at; (at = text.find(entity)) != std::string::npos;)
      text.replace(at, entity.size(), character);
  return text;
}

// A failed verification explained after the fact: its reason and what the device said are in the
// task log and on the page as a browser shows it; on the terminal the device's output and the log
// lines each keep lines of their own.
TEST_F(HarnessJob, TheRunDirectoryExplainsAFailedVerification) {
  fs::path examples = kSource / "examples" / "harness";
  std::ofstream(dir_ / "verifications.yaml")
      << "extends: " << (examples / "verification_datafile.yaml").string()
      << "\nVerifyOspfNeighbors: {parameters: {min_full: 1, max_time: 0}}\n";
  Ran ran = run(job_as({TOLVAR_PROGRAM, "run", "zavik"}, simulated_testbed(),
                       (examples / "trigger_datafile.yaml").string(), "Or('^TriggerShutInterface$')",
                       (dir_ / "verifications.yaml").string()));
  EXPECT_EQ(ran.status, 1) << ran.out << ran.err;
  const std::string reason = "0 OSPF neighbours are Full, expected at least 1";
  std::string log = dyn::read_file((run_directory() / "TaskLog.txt").string());
  for (const std::string& said :
       {std::string(": tolvar.topology.device.r1: INFO: console:\n"),
        std::string("show ip ospf neighbor\r\n"), std::string("Neighbor ID     Pri State"),
        std::string("198.51.100.2      1 Full/-"), " is => FAILED\nReason: " + reason + "\n"})
    EXPECT_NE(log.find(said), std::string::npos) << said << "\n" << log;

  // A log line starts its own line, whatever the device printed before it.
  const std::regex stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3}: [A-Z]+: )");
  std::istringstream lines(ran.out);
  int records = 0;
  for (std::string line; std::getline(lines, line);) {
    std::smatch found;
    if (!std::regex_search(line, found, stamp)) continue;
    ++records;
    EXPECT_EQ(found.position(0), 0) << line;
  }
  EXPECT_GT(records, 10);
  EXPECT_NE(ran.out.find("r1# "), std::string::npos) << ran.out;

  std::string why;
  std::string text =
      page_text(dir_ / "html" / (run_directory().filename().string() + ".html"), dir_ / "browser", why);
  if (!why.empty()) GTEST_SKIP() << why;
  for (const std::string& shown :
       {std::string("VerifyOspfNeighbors.uut.2"), reason, "Reason: " + reason,
        std::string("show ip ospf neighbor"), std::string("Neighbor ID     Pri State")})
    EXPECT_NE(text.find(shown), std::string::npos) << shown << "\n" << text;
}

// An interrupted job keeps what ran: the program asked to stop during a long trigger ends what it
// started, writes its results with the rest not run, and exits as an interrupted command does.
TEST_F(HarnessJob, AnInterruptedJobWritesTheResultsOfWhatRan) {
  fs::path examples = kSource / "examples" / "harness";
  std::ofstream(dir_ / "triggers.yaml") << "extends: " << (examples / "trigger_datafile.yaml").string()
                                        << "\nTriggerSleep: {sleep_time: 300}\n";
  std::string hostname = "r1-" + std::to_string(::getpid());
  std::vector<std::string> argv =
      job_as({TOLVAR_PROGRAM, "run", "zavik"}, simulated_testbed(hostname), (dir_ / "triggers.yaml").string(),
             "Or('^TriggerSleep$')", (examples / "verification_datafile.yaml").string());
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir_.c_str()) != 0) ::_exit(126);
    int out = ::open(".out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::dup2(out, 2);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  // Waits (at most two minutes) until `done` says so.
  auto wait_for = [](const std::function<bool()>& done) {
    for (int i = 0; i < 1200; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  };
  bool sleeping = wait_for([&] {
    if (!fs::exists(dir_ / "runinfo") || fs::is_empty(dir_ / "runinfo")) return false;
    return dyn::read_file((run_directory() / "TaskLog.txt").string()).find("Starting section sleep") !=
           std::string::npos;
  });
  EXPECT_TRUE(sleeping) << dyn::read_file((dir_ / ".out").string());
  ::kill(pid, SIGINT);
  int status = 0;
  bool ended = wait_for([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(ended) << "the job went on after SIGINT";
  std::string out = dyn::read_file((dir_ / ".out").string());
  ASSERT_TRUE(WIFEXITED(status)) << out;
  EXPECT_EQ(WEXITSTATUS(status), 130) << out;

  std::string tree = dyn::read_file((run_directory() / "results.txt").string());
  for (const auto& [uid, line] : std::vector<std::pair<std::string, std::string>>{
           {"connect", "PASSED"},
           {"VerifyOspfNeighbors.uut.1", "PASSED"},
           {"TriggerSleep.uut", "ABORTED: interrupted by SIGINT"},
           {"sleep", "ABORTED: interrupted by SIGINT"},
           {"VerifyOspfNeighbors.uut.2", "BLOCKED: not run: interrupted by SIGINT"},
           {"common_cleanup", "BLOCKED: not run: interrupted by SIGINT"}}) {
    std::smatch found;
    EXPECT_TRUE(std::regex_search(tree, found, std::regex(" " + uid + " +" + line + "\n"))) << uid << "\n"
                                                                                            << tree;
  }
  EXPECT_TRUE(fs::exists(run_directory() / "results.json"));
  EXPECT_TRUE(fs::exists(dir_ / "html" / (run_directory().filename().string() + ".html")));
  EXPECT_NE(out.find("The job was interrupted by SIGINT"), std::string::npos) << out;
  // The simulated router was ended with the job.
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string cmdline;
    try {
      cmdline = dyn::read_file((e.path() / "cmdline").string());
    } catch (const dyn::OSError&) {
      continue;
    }
    EXPECT_EQ(cmdline.find(hostname), std::string::npos) << e.path();
  }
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

// A trigger datafile that passes its layout but gives a trigger's sections, local verifications or
// device attributes of the wrong kind errors that trigger alone: the others and the common cleanup
// run, and nothing crashes.
TEST_F(HarnessJob, AnEntryOfTheWrongKindErrorsItsTestcaseOnly) {
  const char* nap =
      "source: {pkg: sdk, class: triggers.sleep.sleep.TriggerSleep}, devices: [r1], sleep_time: 0";
  std::ofstream(dir_ / "triggers.yaml")
      << "Nap: {" << nap << "}\n"
      << "Sections: {" << nap << ", devices_attributes: {r1: {sections: [x]}}}\n"
      << "Locals: {" << nap << ", devices_attributes: {r1: {verifications: [VerifyOspfNeighbors]}}}\n"
      << "Attributes: {" << nap << ", devices_attributes: {r1: soon}}\n";
  std::vector<std::string> argv =
      with_option(job(simulated_testbed()), "--trigger-datafile", {(dir_ / "triggers.yaml").string()});
  argv = with_option(argv, "--trigger-uids", {"Sections", "Locals", "Attributes", "Nap"});
  Ran ran = run(argv);
  EXPECT_EQ(ran.status, 1) << ran.out << ran.err;
  auto [tree, page] = results();
  for (const char* errored : {"Sections.uut", "Locals.uut", "Attributes"})
    EXPECT_EQ(verdict(tree, errored), "ERRORED") << errored << "\n" << tree;
  for (const char* passed :
       {"Nap.uut", "VerifyOspfNeighbors.uut.1", "VerifyOspfNeighbors.uut.5", "common_cleanup"})
    EXPECT_EQ(verdict(tree, passed), "PASSED") << passed << "\n" << tree;
  EXPECT_NE(tree.find("AttributeError: 'list' object has no attribute 'items'"), std::string::npos) << tree;
  EXPECT_NE(tree.find("Issue while loading Attributes"), std::string::npos) << tree;
}

// A datafile whose common steps or configuration wait cannot be run is refused before anything
// runs, naming the file and the key.
TEST_F(HarnessJob, DatafilesTheJobCouldNotRunAreRefusedBeforeTheRun) {
  struct Case {
    const char* option;
    const char* content;
    const char* reason;
  };
  const Case cases[] = {
      {"--subsection-datafile",
       "setup: {sections: zavik.harness.commons.connect}\ncleanup: {sections: "
       "[zavik.harness.commons.disconnect]}\n",
       "setup / sections: expected a list of step names or a mapping of steps, got 'str' "
       "('zavik.harness.commons.connect')"},
      {"--config-datafile", "sleep: soon\n",
       "sleep: expected a number of seconds (0 or more), got 'str' ('soon')"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = job(simulated_testbed());
    std::string file = (dir_ / "refused.yaml").string();
    std::ofstream(file) << c.content;
    Ran ran = run(with_option(argv, c.option, {file}));
    EXPECT_NE(ran.status, 0) << c.option;
    EXPECT_NE((ran.out + ran.err).find(file + ": " + c.reason), std::string::npos) << ran.out << ran.err;
    EXPECT_FALSE(fs::exists(dir_ / "runinfo")) << c.option;
  }
}

// Datafiles of triggers and verifications with nothing selected: the job runs its common sections
// alone, as the selection rules say, and tells so in its log and its final report.
TEST_F(HarnessJob, AJobThatSelectsNothingSaysSo) {
  std::vector<std::string> argv = with_option(job(simulated_testbed()), "--trigger-uids", {});
  Ran ran = run(with_option(argv, "--verification-uids", {}));
  EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
  std::string log = task_log();
  for (std::string kind : {"trigger", "verification"}) {
    std::string note = "No " + kind + " was selected: the " + kind + " datafile's " + kind +
                       "s run only when --" + kind + "-uids or --" + kind + "-groups selects them";
    EXPECT_NE(ran.out.find("WARNING: " + note), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find("\nNote: " + note + "\n"), std::string::npos) << ran.out;
    EXPECT_NE(log.find("WARNING: " + note), std::string::npos) << log;
    EXPECT_NE(log.find("Note: " + note), std::string::npos) << log;
  }
  // A job that selects its triggers and verifications is told nothing.
  fs::remove_all(dir_ / "runinfo");
  Ran selected = run(job(simulated_testbed()));
  EXPECT_EQ(selected.out.find("was selected"), std::string::npos) << selected.out;
}

}  // namespace
