// The vexlo command against two simulated controllers over HTTPS (and one that the test CA did not
// sign): its options, the files and summaries of a whole run in both modes, the choice of
// connection, the failures it reports without stopping, and what it never writes.
#include "zavik/cli/commands/vexlo.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "dyn/containers.hpp"
#include "dyn/module.hpp"
#include "dyn/object.hpp"
#include "dyn/text.hpp"
#include "peers/ctrlsim.hpp"
#include "peers/http_peer.hpp"
#include "peers/test_ca.hpp"
#include "tolvar/cmdline/argv.hpp"
#include "zavik/cli/commands/command_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using dyn::Value;
using zavik::cli::commands::VexloCommand;

// Distinctive enough to be found wherever it would leak.
constexpr const char* kPassword = "pw-vexlo-4c19e";
// The testbed gives this one to W1, whose controller answers it with HTTP 401. It differs from the
// right password so that the leak test can search for both.
constexpr const char* kWrongPassword = "pw-wrong-b7d20";
// The path that the feature name "interface" stands for, needed to spell out the URL in an
// expected error.
constexpr const char* kInterface = "/trevo/intent/api/v1/interface";

std::string golden_path(const std::string& name) {
  return std::string(ZAVIK_TEST_DATA) + "/vexlo/" + name;
}

// Gives bare names, without the directory. A directory that does not exist gives the empty set, so
// a run that made nothing and a run that left its directory empty compare alike.
std::set<std::string> files_in(const fs::path& dir) {
  std::set<std::string> names;
  if (fs::exists(dir))
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// The last line of a text that ends with a line break.
std::string last_line(std::string text) {
  // Without this the search below would find the final line break and return an empty string.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  // If there is no line break, npos + 1 wraps to 0 and the whole text is returned. "a\nb\n" gives
  // "b".
  return text.substr(text.rfind('\n') + 1);
}

// The controllers are started once and shared by the tests of the suite, while the directory, the
// captured log and the command belong to a single test. Counts of requests therefore have to be
// taken as differences.
class VexloCommandTest : public CommandTest {
 protected:
  static void SetUpTestSuite() {
    // Without a test CA no controller is started and the pointers stay null. SetUp makes the same
    // check and skips each test before it could use them.
    if (!peers::TestCa::unavailable().empty()) return;
    controllers_ = new peers::Controllers(kPassword);
    r1_ = &controllers_->start("r1");
    r2_ = &controllers_->start("r2");
    // Serves the same data as r2, but with a certificate that the test CA did not sign, so only
    // the verification of the certificate can tell them apart.
    rogue_ = &controllers_->start("r2", false);
  }
  static void TearDownTestSuite() {
    // `controllers_` owns the peers, so the three pointers into it are cleared too. Deleting null
    // does nothing, which covers a suite that was never set up.
    delete controllers_;
    controllers_ = nullptr;
    r1_ = r2_ = rogue_ = nullptr;
  }
  void SetUp() override {
    CommandTest::SetUp();
    // The skip comes before `cwd_` is set, and TearDown reads the empty path as "the directory was
    // not changed".
    if (std::string why = peers::TestCa::unavailable(); !why.empty()) GTEST_SKIP() << why;
    // The summaries name the files as the command line gave the directory: relative, so the
    // expected summaries do not depend on where the test runs.
    cwd_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    // The directory is the whole process's state, so it is put back for later tests, and before
    // the base class tears down its own part.
    if (!cwd_.empty()) fs::current_path(cwd_);
    CommandTest::TearDown();
  }

  // A port other than 0 replaces the peer's own, which is how R1's "gone" connection gets port 1.
  // The CA file is always the test CA's, even for the rogue controller, whose certificate must
  // then fail against it.
  static std::string rest_block(const peers::HttpPeer* sim, int port = 0) {
    return "{protocol: https, ip: 127.0.0.1, port: " + std::to_string(port ? port : sim->port()) +
           ", ca_file: '" + controllers_->ca().ca_file() + "'}";
  }
  // The four blanks place the block inside a device's entry, on a level with `os` and
  // `connections`.
  static std::string credentials(const std::string& password) {
    return "    credentials: {rest: {username: admin, password: " + password + "}}\n";
  }

  // R1 (alias core) and R2 (alias edge) behind their controllers, R1 with further connections;
  // H1 a linux host and N1 without os, both behind R1's controller; S1 without a REST
  // connection; W1 with a wrong password.
  std::string testbed() {
    std::string path = (dir_ / "testbed.yaml").string();
    // The file names an environment variable in place of the right password. W1's wrong password,
    // in contrast, is written out in plain text.
    std::string env = "\"%ENV{" + std::string(peers::kCtrlsimPasswordVariable) + "}\"";
    // The stream is a temporary that is closed at the end of this statement, so the file is
    // complete before its path is returned.
    std::ofstream(path)
        << "devices:\n"
        << "  R1:\n    os: merun\n    alias: core\n"
        << credentials(env) << "    connections:\n      rest: " << rest_block(r1_)
        << "\n      rest2: " << rest_block(r2_) << "\n      gone: " << rest_block(r1_, 1) << "\n"
        << "  R2:\n    os: merun\n    alias: edge\n"
        << credentials(env) << "    connections:\n      rest: " << rest_block(r2_)
        << "\n      rogue: " << rest_block(rogue_) << "\n"
        << "  H1:\n    os: linux\n"
        << credentials(env) << "    connections:\n      rest: " << rest_block(r1_) << "\n"
        << "  N1:\n"
        << credentials(env) << "    connections:\n      rest: " << rest_block(r1_) << "\n"
        << "  S1:\n    os: merun\n    connections:\n      cli: {protocol: ssh, ip: 127.0.0.1}\n"
        << "  W1:\n    os: merun\n"
        << credentials(kWrongPassword) << "    connections:\n      rest: " << rest_block(r1_) << "\n";
    return path;
  }

  // Runs `zavik vexlo` with these words and the testbed; gives what run returns.
  Value run(std::vector<std::string> words, bool with_testbed = true) {
    // Each run gets a new command, so no choice of an earlier run carries over. It is kept in
    // `command_` for tests that look at its state afterwards.
    command_ = std::make_shared<VexloCommand>();
    command_->set_prog("zavik vexlo");
    if (with_testbed) {
      // The option is appended after the test's words, so it also ends an open list such as the
      // one after --devices or --via. Exceptions from parsing or running pass through to the test.
      words.push_back("--testbed-file");
      words.push_back(testbed());
    }
    auto args = command_->parse_args(words);
    return command_->run(args);
  }
  // Every record logged, each followed by a line break.
  std::string log_text() const {
    std::string text;
    for (const std::string& m : logged()) text += m + "\n";
    return text;
  }
  static int requests(const peers::HttpPeer* sim, const std::string& path) {
    std::string log = sim->log();
    int n = 0;
    // The blank after the path ends the match, so requests for ".../interface/ospf" are not
    // counted as ".../interface".
    for (std::size_t at = 0; (at = log.find("GET " + path + " ", at)) != std::string::npos; ++at) ++n;
    return n;
  }
  static bool has_line(const std::string& text, const std::string& line) {
    // The added line break lets the first line match like the others. The text must end with one
    // as well, which log_text provides.
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
  }
  // Compares with the golden file; with ZAVIK_UPDATE_GOLDEN set, writes it instead (to be reviewed).
  static void expect_golden(const std::string& text, const std::string& name) {
    // In this mode nothing is compared, so the test's result says nothing about the text.
    if (std::getenv("ZAVIK_UPDATE_GOLDEN")) {
      fs::create_directories(fs::path(golden_path(name)).parent_path());
      std::ofstream(golden_path(name), std::ios::binary) << text;
      return;
    }
    EXPECT_EQ(text, dyn::read_file(golden_path(name))) << name;
  }

  fs::path cwd_;
  dyn::Ref<VexloCommand> command_;
  // Owned by the suite. The peers below are borrowed from it and must not be used once it is
  // deleted.
  static peers::Controllers* controllers_;
  static const peers::HttpPeer *r1_, *r2_, *rogue_;
};

peers::Controllers* VexloCommandTest::controllers_ = nullptr;
const peers::HttpPeer* VexloCommandTest::r1_ = nullptr;
const peers::HttpPeer* VexloCommandTest::r2_ = nullptr;
const peers::HttpPeer* VexloCommandTest::rogue_ = nullptr;

TEST_F(VexloCommandTest, OptionsAsDeclared) {
  VexloCommand command;
  tolvar::cli::argv() = {"zavik", "vexlo"};
  // The bare --devices is followed directly by another option and so gives an empty list, which
  // differs from the None of an option that was not given.
  Value ns(
      command.parse_args({"interface,isis", "all", "--devices", "--via", "R1:ssh", "--unknown", "extra"}));
  // Words are never split at commas; a word after an unknown option is left over, not a feature.
  EXPECT_EQ(dyn::repr(dyn::getattr(ns, "feature")), "['interface,isis', 'all']");
  EXPECT_EQ(dyn::repr(dyn::getattr(ns, "devices")), "[]");
  EXPECT_EQ(dyn::repr(dyn::getattr(ns, "via")), "['R1:ssh']");
  EXPECT_EQ(dyn::getattr(ns, "output"), Value("."));
  EXPECT_EQ(dyn::getattr(ns, "single_process"), Value(false));
  EXPECT_EQ(dyn::repr(dyn::getattr(ns, "testbed_file")), "None");
  EXPECT_EQ(tolvar::cli::argv(), (std::vector<std::string>{"zavik", "--unknown", "extra"}));
  // With no words at all the features are an empty list, not None, so the missing feature is found
  // by the run and not by the parser.
  EXPECT_EQ(dyn::repr(dyn::getattr(VexloCommand().parse_args({}), "feature")), "[]");

  command.set_prog("zavik vexlo");
  std::string help = command.parser->format_help();
  // The parser's help and the command's info hold separate texts, and each is compared as it
  // stands.
  for (const char* text :
       {"List of Feature to learn, comma separated, interface,", "specify testbed_file yaml",
        "zavik vexlo interface --testbed-file tb.yaml --output snapshot1",
        "Command to learn VEXLO features and save to fil (Prototype)", "\"vrenn-1:ssh\""})
    EXPECT_NE(help.find(text), std::string::npos) << text << "\n" << help;
  EXPECT_EQ(command.info().help, "Command to learn VEXLO features and save to file (Prototype)");

  // The same constants must be reachable through the module's dotted name, including the logger
  // and `pcall`.
  Value module(dyn::import_module("zavik.cli.commands.vexlo"));
  EXPECT_EQ(dyn::repr(dyn::getattr(module, "FEATURES")),
            "{'interface': '/trevo/intent/api/v1/interface', 'ospf': '/trevo/intent/api/v1/interface/ospf', "
            "'isis': '/trevo/intent/api/v1/interface/isis'}");
  EXPECT_EQ(dyn::str(dyn::getattr(dyn::getattr(module, "log"), "name")), "zavik.cli.commands.vexlo");
  EXPECT_TRUE(dyn::hasattr(module, "pcall"));
}

TEST_F(VexloCommandTest, CommandLineErrorsComeFirst) {
  struct Case {
    std::vector<std::string> words;
    bool with_testbed;
    std::string message;
  };
  // The rows fix the order of the checks. With neither testbed nor feature the testbed is
  // reported, and the third row asks for a feature although its testbed path does not exist, so
  // the file has not been looked for yet.
  const std::vector<Case> cases = {
      {{}, false, "No --testbed-file provided, zavik vexlo --help for usage"},
      {{"interface"}, false, "No --testbed-file provided, zavik vexlo --help for usage"},
      {{"--testbed-file", "/nonexistent/tb.yaml"},
       false,
       "No feature provided, zavik vexlo --help for usage"},
      {{"interface", "--testbed-file", "/nonexistent/tb.yaml"},
       false,
       "File /nonexistent/tb.yaml doesn't exist"},
  };
  for (const Case& c : cases) {
    try {
      run(c.words, c.with_testbed);
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const dyn::Exception& e) {
      EXPECT_EQ(e.text(), c.message);
    }
  }
  // A malformed --via ends the run after the testbed is read, before anything is made.
  EXPECT_THROW(run({"interface", "--via", "R1", "--output", "out"}), dyn::ValueError);
  EXPECT_THROW(run({"interface", "--via", "R1:rest:x", "--output", "out"}), dyn::ValueError);
  EXPECT_FALSE(fs::exists("out"));
  EXPECT_TRUE(summary_lines().empty());
}

TEST_F(VexloCommandTest, EveryFeatureOnTwoControllersTheSameInBothModes) {
  // Both modes are held to the same golden files. The parallel run must therefore log in the same
  // order as the single process, whichever request finishes first.
  for (const char* mode : {"parallel", "single"}) {
    SCOPED_TRACE(mode);
    // Records and files of the first mode are removed, or the second could pass on what the first
    // left behind.
    capture_->clear();
    fs::remove_all("out");
    // "out" has just been removed, so the run has to make both levels of "out/all".
    std::vector<std::string> words{"all", "--devices", "R1", "R2", "--output", "out/all"};
    if (std::string(mode) == "single") words.push_back("--single-process");
    EXPECT_TRUE(run(words).is_none()) << "every feature was learnt";
    expect_golden(log_text(), "all.log");
    std::set<std::string> files = files_in("out/all");
    // Comparing the sets of names first catches a missing or an extra file, which the loop over
    // the files that exist would not show.
    EXPECT_EQ(files, files_in(golden_path("all")));
    for (const std::string& name : files) expect_golden(slurp(fs::path("out/all") / name), "all/" + name);
  }
}

TEST_F(VexloCommandTest, ViaChoosesTheNamesEntryThenTheAliassThenRest) {
  // The two controllers give different interface data, so the content of R1's file tells which of
  // them answered.
  std::string from_r1 = dyn::read_file(golden_path("all/interface_merun_R1_feature.txt"));
  std::string from_r2 = dyn::read_file(golden_path("all/interface_merun_R2_feature.txt"));
  struct Case {
    std::vector<std::string> vias;
    // A reference to one of the two texts above, which outlive the table.
    const std::string& expected;
  };
  // With "R1:rest" and "core:rest2" both given, the entry under the name wins over the alias, so
  // r1 answers. Given twice under the same name, the later entry wins.
  const std::vector<Case> cases = {
      {{}, from_r1},
      {{"core:rest2"}, from_r2},
      {{"R1:rest", "core:rest2"}, from_r1},
      {{"core:rest", "R1:rest2"}, from_r2},
      {{"R1:rest2", "R1:rest"}, from_r1},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words{"interface", "--devices", "R1", "--output", "out", "--single-process"};
    if (!c.vias.empty()) words.push_back("--via");
    words.insert(words.end(), c.vias.begin(), c.vias.end());
    run(words);
    EXPECT_EQ(slurp("out/interface_merun_R1_feature.txt"), c.expected) << dyn::repr(command_->vias);
  }
  // After the last case only the later of the two R1 entries is left.
  EXPECT_EQ(dyn::repr(command_->vias), "{'R1': 'rest'}");
}

TEST_F(VexloCommandTest, FailedRetrievalsGiveExceptionFilesAndTheRunGoesOn) {
  std::string r1 = r1_->url(), rogue = rogue_->url();
  const std::vector<std::string> features = {"/trevo/intent/api/v1/report.html",
                                             "/trevo/intent/api/v1/overloaded", "interface",
                                             "/trevo/intent/api/v1/health"};
  // "edge" is R2's alias, so R2 alone goes to the rogue controller and R1 keeps its default
  // connection.
  std::vector<std::string> words{"--devices", "R1", "R2", "--via", "edge:rogue", "--output", "out"};
  // The features go in front, because a word placed after --devices or --via would be taken into
  // that option's list.
  words.insert(words.begin(), features.begin(), features.end());
  EXPECT_EQ(run(words), Value(1));

  struct Expected {
    std::string file, last_line;
  };
  const std::vector<Expected> failed = {
      {"trevo-intent-api-v1-report.html_merun_R1",
       "json.decoder.JSONDecodeError: Expecting value: line 1 column 1 (char 0)"},
      {"trevo-intent-api-v1-overloaded_merun_R1", "trasko.rest.HTTPError: GET " + r1 +
                                                      "/trevo/intent/api/v1/overloaded on device 'R1' "
                                                      "(connection 'rest'): HTTP 503 Service Unavailable"},
      {"interface_merun_R2",
       "trasko.core.errors.ConnectionError: GET " + rogue + kInterface +
           " on device 'R2' (connection 'rogue') failed: SSL certificate problem: unable to get "
           "local issuer certificate"},
  };
  for (const Expected& e : failed) {
    // The file name is the feature, the os and the device. A path loses its first slash and has
    // its other slashes turned into hyphens, while dots stay: "/trevo/intent/api/v1/report.html"
    // becomes "trevo-intent-api-v1-report.html".
    std::string text = slurp("out/" + e.file + "_exception.txt");
    EXPECT_EQ(text.rfind("Issue while learning the feature\n\nTraceback (most recent call last):\n", 0), 0u)
        << text;
    EXPECT_EQ(last_line(text), e.last_line);
    // A failure leaves the exception file alone, so no reader can take a partial answer for data.
    EXPECT_FALSE(fs::exists("out/" + e.file + "_feature.txt"));
  }
  // The answer is written as JSON indented by two blanks, without a line break at the end.
  EXPECT_EQ(slurp("out/trevo-intent-api-v1-health_merun_R1_feature.txt"),
            "{\n  \"status\": \"ok\",\n  \"uptime\": 86400\n}");
  EXPECT_TRUE(fs::exists("out/interface_merun_R1_feature.txt"));
  // Four features on two devices give eight files: one for each pair, whether it was learnt or
  // not.
  EXPECT_EQ(files_in("out").size(), 2u * features.size());

  std::string log = log_text();
  for (const char* line :
       {"|  Could not learn '/trevo/intent/api/v1/overloaded'                           |",
        "|  -  Feature not yet developed for this os                                    |",
        "|  Learnt 'interface'                                                          |",
        "|  -  output:  out/interface_merun_R1_feature.txt                              |",
        "|  Could not learn 'interface'                                                 |",
        "|  -  Exception:      out/interface_merun_R2_exception.txt                     |"})
    EXPECT_TRUE(has_line(log, line)) << line << "\n" << log;
  // A long path wraps in the box; read as one text it is whole.
  EXPECT_TRUE(summary_has(" -  Exception:      out/trevo-intent-api-v1-overloaded_merun_R1_exception.txt"));
}

TEST_F(VexloCommandTest, UnknownFeaturesAndAnUnreachableControllerAreFailuresOfTheirOwn) {
  // Names are matched exactly: "Interface" with a capital and the unsplit "interface,isis" are not
  // known features, and without a leading slash they are not paths either. R1 also goes to a port
  // where no controller answers.
  EXPECT_EQ(run({"Interface", "interface,isis", "connected", "/trevo/intent/api/v1/nothing", "--devices",
                 "R1", "R2", "--via", "R1:gone", "--output", "out"}),
            Value(1));
  struct Expected {
    std::string file, last_line;
  };
  const std::vector<Expected> cases = {
      // Not a path under the base URL: never fetched, whatever it looks like.
      {"Interface_merun_R2",
       "ValueError: a REST request takes a path under the connection's base URL, starting with '/', not "
       "'Interface'"},
      {"interface,isis_merun_R2",
       "ValueError: a REST request takes a path under the connection's base URL, "
       "starting with '/', not 'interface,isis'"},
      {"trevo-intent-api-v1-nothing_merun_R2", "trasko.rest.HTTPError: GET " + r2_->url() +
                                                   "/trevo/intent/api/v1/nothing on device 'R2' (connection "
                                                   "'rest'): HTTP 404 Not Found"},
      {"trevo-intent-api-v1-nothing_merun_R1",
       "trasko.core.errors.ConnectionError: GET https://127.0.0.1:1"
       "/trevo/intent/api/v1/nothing on device 'R1' (connection 'gone') "
       "failed: "},
  };
  for (const Expected& e : cases) {
    std::string line = last_line(slurp("out/" + e.file + "_exception.txt"));
    // Only the expected length is compared, because the reason after "failed: " is left open.
    EXPECT_EQ(line.substr(0, e.last_line.size()), e.last_line);
  }
  // Four features on two devices again give eight files, so the unreachable R1 did not keep R2
  // from being tried.
  EXPECT_EQ(files_in("out").size(), 8u);
  // A feature named like the summary's own entries is a feature like any other.
  EXPECT_TRUE(summary_has_lines(
      {" Could not learn 'connected'", " -  Exception:      out/connected_merun_R2_exception.txt"}));
}

TEST_F(VexloCommandTest, DevicesTheTestbedLacks) {
  // One unknown device is enough for the result 1, even though R2 exists.
  EXPECT_EQ(run({"isis", "--devices", "R2", "R9", "--output", "out"}), Value(1));
  expect_golden(log_text(), "missing_device.log");

  // The next check compares the whole log, so the records of the first run have to go.
  capture_->clear();
  // With no known device left, the run says so and writes no files.
  EXPECT_EQ(run({"isis", "--devices", "R8", "R9", "--output", "none"}), Value(1));
  EXPECT_EQ(log_text(), "\nLearning '['isis']' on devices '['R8', 'R9']'\nNo devices provided exists\n");
  EXPECT_TRUE(files_in("none").empty());
}

TEST_F(VexloCommandTest, ADeviceWithoutARestConnectionEndsTheRun) {
  try {
    // S1 has only a cli connection. Unlike a failed request, this is thrown out of the run instead
    // of being written to an exception file.
    run({"interface", "--devices", "R1", "S1", "--output", "out"});
    ADD_FAILURE() << "S1 was connected";
  } catch (const dyn::Exception& e) {
    EXPECT_EQ(e.text(),
              "Failed to connect to device 'S1' (connection 'rest'): the device has no such connection");
  }
  EXPECT_TRUE(summary_lines().empty());
  // R1 could have been reached, yet it has no file either: one device that cannot be connected
  // stops the run before results are written.
  EXPECT_TRUE(files_in("out").empty());
}

TEST_F(VexloCommandTest, TheSummaryTellsAMissingOsFromAFeatureOfAnotherOs) {
  run({"interface", "--devices", "H1", "N1", "--output", "out"});
  // The os is part of the file name, and N1, which has none, gets the word None in its place.
  EXPECT_EQ(files_in("out"),
            (std::set<std::string>{"interface_linux_H1_exception.txt", "interface_None_N1_exception.txt"}));
  std::string log = log_text();
  EXPECT_TRUE(
      has_line(log, "|  -  Feature not yet developed for this os                                    |"));
  EXPECT_TRUE(
      has_line(log, "|  -  Mandatory field 'os' was not given in the yaml file                      |"))
      << log;
  // The controller was reachable for both devices, so what fails is the search for a parser, and
  // the message lists the tokens it searched with.
  EXPECT_EQ(
      last_line(slurp("out/interface_linux_H1_exception.txt")),
      "Exception: Could not find parser for '/trevo/intent/api/v1/interface' on device 'H1' with tokens "
      "['linux']");
}

TEST_F(VexloCommandTest, TheFilesOfAFeatureDescribeTheLastRun) {
  // The same feature succeeds, fails and succeeds again in one directory. Each time the other kind
  // of file must disappear, or a stale result would stand beside the new one.
  run({"interface", "--devices", "R1", "--output", "out"});
  EXPECT_EQ(files_in("out"), (std::set<std::string>{"interface_merun_R1_feature.txt"}));
  run({"interface", "--devices", "R1", "--via", "R1:gone", "--output", "out"});
  EXPECT_EQ(files_in("out"), (std::set<std::string>{"interface_merun_R1_exception.txt"}));
  run({"interface", "--devices", "R1", "--output", "out", "--single-process"});
  EXPECT_EQ(files_in("out"), (std::set<std::string>{"interface_merun_R1_feature.txt"}));

  // A feature file that cannot be written: the failure is the feature's, and nothing is left that
  // looks like its data.
  fs::remove_all("out");
  // A directory takes the place of the feature file. As it is not empty, it can be neither
  // overwritten nor removed like an old file.
  fs::create_directories("out/isis_merun_R1_feature.txt/kept");
  EXPECT_EQ(run({"isis", "--devices", "R1", "--output", "out", "--single-process"}), Value(1));
  std::string text = slurp("out/isis_merun_R1_exception.txt");
  EXPECT_EQ(text.rfind("Issue while learning the feature\n\nTraceback (most recent call last):\n", 0), 0u)
      << text;
  // What was in the way is left untouched, and the log names it as a remainder.
  EXPECT_TRUE(fs::is_directory("out/isis_merun_R1_feature.txt/kept"));
  EXPECT_TRUE(was_logged("out/isis_merun_R1_feature.txt is left from an earlier run: Directory not empty"))
      << log_text();
}

TEST_F(VexloCommandTest, ADeviceAskedForTwiceIsLearnedOnce) {
  // The controller's log also holds requests of earlier tests, so only the increase counts.
  int before = requests(r1_, "/trevo/intent/api/v1/interface/ospf");
  run({"ospf", "--devices", "R1", "R1", "--output", "out"});
  EXPECT_EQ(requests(r1_, "/trevo/intent/api/v1/interface/ospf"), before + 1);
  std::string log = log_text();
  // The first and the last occurrence are at the same place, so there is no second summary for R1.
  // The opening line of the log still repeats the devices as they were asked for.
  EXPECT_EQ(log.find("Zavik VEXLO Summary for device R1"), log.rfind("Zavik VEXLO Summary for device R1"));
  EXPECT_NE(log.find("on devices '['R1', 'R1']'"), std::string::npos);
}

TEST_F(VexloCommandTest, CredentialsNeverReachFilesLogsOrSummaries) {
  // At this level the requests themselves are logged, so the search below covers the most detailed
  // output.
  dyn::logging::root().setLevel(dyn::logging::DEBUG);
  // One run covers a success, an answer that is not JSON and a refused login, so tracebacks are
  // searched as well as data.
  run({"interface", "/trevo/intent/api/v1/report.html", "--devices", "R1", "W1", "--output", "out"});
  // The 401 shows that W1's login was tried and refused, so an exception file exists that could
  // have quoted the password.
  EXPECT_NE(last_line(slurp("out/interface_merun_W1_exception.txt")).find("HTTP 401 Unauthorized"),
            std::string::npos);
  std::string shown = log_text();
  for (const std::string& name : files_in("out")) shown += slurp(fs::path("out") / name);
  // If the debug records were not captured, the absence of the passwords would prove nothing.
  EXPECT_NE(shown.find("GET " + r1_->url()), std::string::npos) << "the requests are logged at debug";
  for (const char* secret : {kPassword, kWrongPassword})
    EXPECT_EQ(shown.find(secret), std::string::npos) << shown;
}

}  // namespace
