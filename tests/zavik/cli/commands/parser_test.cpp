// The parse command: its options, its runs against simulated devices, and the files it writes.
#include "zavik/cli/commands/parser.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "dyn/containers.hpp"
#include "dyn/files.hpp"
#include "dyn/json.hpp"
#include "dyn/logging.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "dyn/warnings.hpp"
#include "tolvar/cli/core.hpp"
#include "tolvar/cmdline/argv.hpp"
#include "zavik/cli/commands/command_fixture.hpp"
#include "zavik/cli/commands/registry.hpp"
#include "zavik/conf/main.hpp"
#include "zavik/modules.hpp"

namespace {

namespace fs = std::filesystem;
using dyn::Value;
using zavik::cli::commands::ParserCommand;

// Runs the parse command in process against simulated devices and checks what it prints, logs,
// writes and returns. run() builds a new command for each call, adds the fixture's testbed and
// returns the captured standard output, while command_ and status_ keep the command and its result
// for later checks. Summaries and log records come from the fixture's capture, so a test that
// needs only the second run's records clears it in between. Output directories are relative to the
// current directory. The plain tests at the end check the JSON writer and the file name helper
// without any device.
class ParseCommand : public CommandTest {
 protected:
  // Runs `zavik parse` with these words; returns what it printed on standard output.
  std::string run(std::vector<std::string> words, ParserCommand** out = nullptr) {
    // A new command for every call keeps options and state of an earlier run in the same test from
    // leaking into this one.
    command_ = std::make_shared<ParserCommand>();
    command_->set_prog("zavik parse");
    // The testbed goes last, and its leading dashes also close an open list such as "--devices R1
    // H1". A test that needs another testbed cannot use run() and has to build the command itself.
    words.push_back("--testbed-file");
    words.push_back(testbed());
    testing::internal::CaptureStdout();
    try {
      // main() would also hand the root logger to the console; the test keeps its capture.
      auto args = command_->parse_args(words);
      // The command is run directly rather than through main(), so the level chosen by words such
      // as -q has to be set here before the run starts.
      command_->loglevel = tolvar::cli::Command::loglevel_from(*args);
      // When the run throws, this assignment does not happen and status_ keeps the value of the
      // previous run, so it means nothing after an expected exception.
      status_ = command_->run(args);
    } catch (...) {
      // GoogleTest allows one standard output capture at a time. Without ending it here, the next
      // run() after an expected exception would abort the test program. The captured text is
      // dropped.
      testing::internal::GetCapturedStdout();
      throw;
    }
    // The pointer is borrowed from command_, which the next run() replaces, so use it only until
    // then.
    if (out) *out = command_.get();
    return testing::internal::GetCapturedStdout();
  }

  dyn::Ref<ParserCommand> command_;
  Value status_;  // what the last run returned: None, or 1 when a command failed
};

TEST_F(ParseCommand, OptionsAsDeclared) {
  ParserCommand command;
  // The "x" stands for earlier words: parsing keeps only the program name of this vector and puts
  // the unknown words after it.
  tolvar::cli::argv() = {"zavik", "parse", "x"};
  // "--devices" is followed at once by another option, so it is present with no values and gives
  // an empty list. "extra" comes after the flag --raw and is left over instead of joining the
  // commands.
  auto args = command.parse_args({"show version", "--testbed-file", "tb.yaml", "--devices", "--timeout", "30",
                                  "--unknown=1", "--raw", "extra"});
  Value ns(args);
  EXPECT_EQ(dyn::repr(dyn::getattr(ns, "commands")), "['show version']");
  EXPECT_EQ(dyn::repr(dyn::getattr(ns, "devices")), "[]");
  EXPECT_EQ(dyn::repr(dyn::getattr(ns, "via")), "None");
  // No quotes in the text form: the timeout has been turned from a word into a number.
  EXPECT_EQ(dyn::repr(dyn::getattr(ns, "timeout")), "30");
  EXPECT_EQ(dyn::getattr(ns, "raw"), Value(true));
  EXPECT_EQ(dyn::getattr(ns, "fuzzy"), Value(false));
  // Words the command does not know are left in the process's argument vector, in their order.
  EXPECT_EQ(tolvar::cli::argv(), (std::vector<std::string>{"zavik", "--unknown=1", "extra"}));

  // With the options absent the defaults differ: no commands is an empty list, but no devices is
  // None, unlike the empty list that a bare "--devices" gives above. The leftovers of the first
  // parse must also be gone from the argument vector.
  ParserCommand bare;
  auto none = bare.parse_args({"--testbed-file", "tb.yaml"});
  EXPECT_EQ(dyn::repr(dyn::getattr(Value(none), "commands")), "[]");
  EXPECT_EQ(dyn::repr(dyn::getattr(Value(none), "devices")), "None");
  EXPECT_EQ(tolvar::cli::argv(), (std::vector<std::string>{"zavik"}));
}

TEST_F(ParseCommand, HelpListsTheTenOptions) {
  ParserCommand command;
  command.set_prog("zavik parse");
  std::string help = command.parser->format_help();
  for (const char* text : {"Show command(s) to parse, all can instead be provided",
                           "specify testbed_file yaml", "Devices to issue commands to",
                           "Directory to store output files to.", "List of connection to use per device",
                           "Enable fuzzy matching for commands", "Store device output without parsing it",
                           "Devices execution timeout", "Parser coloured developer mode",
                           "Directory to store a .zip of the output", "zavik parse \"show interfaces\""})
    EXPECT_NE(help.find(text), std::string::npos) << text << "\n" << help;
  EXPECT_NE(help.find("--archive-dir "), std::string::npos) << help;
  // Together with the check above: the option is listed with something after its name, but that is
  // not its own name in capitals.
  EXPECT_EQ(help.find("--archive-dir ARCHIVE_DIR"), std::string::npos) << help;
}

// The first case lacks the testbed option and the second gives a timeout that is not a number.
// Standard error is captured only to keep the messages out of the test's output; their text is not
// checked.
TEST_F(ParseCommand, ArgumentErrorsEndBeforeTheRun) {
  for (std::vector<std::string> words :
       {std::vector<std::string>{"show version"}, {"--testbed-file", "t.yaml", "--timeout", "soon"}}) {
    ParserCommand command;
    testing::internal::CaptureStderr();
    EXPECT_THROW(command.main(words), dyn::SystemExit);
    testing::internal::GetCapturedStderr();
  }
}

TEST_F(ParseCommand, PrintsParsedJsonWithoutAnOutputDirectory) {
  std::string out = run({"show version", "--devices", "R1"});
  // The whole output has to be one JSON document; any other line printed beside it would make this
  // load fail.
  Value parsed = dyn::json::loads(out);
  EXPECT_EQ(dyn::getitem(parsed, Value("product")), Value("FRRouting"));
  EXPECT_EQ(out.substr(0, 4), "{\n  ");
  // No directory: nothing written, no summary.
  EXPECT_FALSE(fs::exists("out"));
  EXPECT_FALSE(summary_has("Connected to R1"));
}

TEST_F(ParseCommand, WritesFilesAndSummaryPerCommand) {
  std::string out_dir = "out";
  // One command that parses, one that the router refuses and one that has no parser, so a single
  // run shows all three outcomes side by side.
  std::string printed = run(
      {"show version", "show ip route vrf nosuch", "show nonsense", "--devices", "R1", "--output", out_dir});
  EXPECT_EQ(printed, "");
  std::string prefix = out_dir + "/R1_";
  // Success: parsed file with the exclusions, console file with the device's traffic.
  Value parsed = dyn::json::loads(slurp(prefix + "show-version_parsed.txt"));
  EXPECT_TRUE(dyn::contains(parsed, Value("_exclude")));
  EXPECT_NE(slurp(prefix + "show-version_console.txt").find("FRRouting"), std::string::npos);
  EXPECT_NE(slurp(out_dir + "/connection_R1.txt").find("show version"), std::string::npos);
  // A command the router refuses: exception file, no parsed file.
  std::string exception = slurp(prefix + "show-ip-route-vrf-nosuch_exception.txt");
  // rfind with position 0 can only match at the very start, so a result of 0 means that the file
  // begins with this text.
  EXPECT_EQ(exception.rfind("Issue with the parser show ip route vrf nosuch\n\nTraceback", 0), 0u)
      << exception;
  EXPECT_FALSE(fs::exists(prefix + "show-ip-route-vrf-nosuch_parsed.txt"));

  // The summary exactly, every blank of its lines included.
  EXPECT_EQ(summary_text(), golden("parse_summary.txt"));
  // One parsed command does not hide the failures beside it.
  EXPECT_EQ(status_, Value(1));
}

TEST_F(ParseCommand, RawModeAndRunningConfiguration) {
  std::string printed = run({"show version", "--devices", "R1", "--raw"});
  EXPECT_NE(printed.find("FRRouting 8.4.4"), std::string::npos);

  std::string out_dir = "raw";
  EXPECT_EQ(run({"show version", "--devices", "R1", "--raw", "--output", out_dir}), "");
  // Raw mode keeps the device's text as it came, so there is no parsed structure to write, and the
  // summary says "Execute" and "Executed" instead of "Parse" and "Parsed".
  EXPECT_FALSE(fs::exists(out_dir + "/R1_show-version_parsed.txt"));
  EXPECT_TRUE(summary_has("Zavik Execute Summary for R1"));
  EXPECT_TRUE(summary_has(" Executed command 'show version'"));

  // The running configuration is printed as JSON too, with the configuration lines themselves as
  // keys.
  Value config = dyn::json::loads(run({"show running-config", "--devices", "R1"}));
  EXPECT_TRUE(dyn::contains(config, Value("hostname r1")));
}

TEST_F(ParseCommand, AllExpandsPerOperatingSystem) {
  std::string out_dir = "all";
  run({"all", "--devices", "R1", "H1", "--output", out_dir});
  EXPECT_TRUE(fs::exists(out_dir + "/R1_show-ip-route_parsed.txt"));
  // The blank of "uname -a" becomes a dash next to the dash of the option, hence the two dashes in
  // "uname--a".
  EXPECT_TRUE(fs::exists(out_dir + "/H1_uname--a_parsed.txt"));
  EXPECT_FALSE(fs::exists(out_dir + "/H1_show-ip-route_parsed.txt"));
  // Commands with arguments are never part of "all".
  for (const auto& entry : fs::directory_iterator(out_dir))
    EXPECT_EQ(entry.path().filename().string().find("{"), std::string::npos);
}

TEST_F(ParseCommand, DeviceWithoutOsNamesTheMissingField) {
  std::string out_dir = "generic";
  run({"show version", "--devices", "G1", "--output", out_dir, "--fuzzy"});
  // No parser exists for a device without os: the command is reported and skipped.
  EXPECT_TRUE(summary_has("Could not find parser for 'show version'"));
}

TEST_F(ParseCommand, FrameFailuresEndTheRun) {
  std::string out_dir = "frame";
  try {
    // The order matters: R1 comes before the unknown R9, so the test can see that R1 was finished
    // before the run ended.
    run({"show version", "--devices", "R1", "R9", "--output", out_dir});
    FAIL() << "an unknown device must end the run";
  } catch (const dyn::Exception& e) {
    EXPECT_EQ(e.text(), "Could not find device 'R9' in Testbed file");
  }
  // The first device was done and its summary printed.
  EXPECT_TRUE(summary_has(" Parsed command 'show version'"));
  // A choice needs exactly one colon between device and connection: "R1-cli" has none and "R1:a:b"
  // has two.
  EXPECT_THROW(run({"show version", "--via", "R1-cli"}), dyn::ValueError);
  EXPECT_THROW(run({"show version", "--via", "R1:a:b"}), dyn::ValueError);
}

TEST_F(ParseCommand, ViaTimeoutAndArchive) {
  std::string out_dir = "via";
  std::string archive_dir = "archives";
  ParserCommand* command = nullptr;
  run({"show version", "--devices", "R1", "--via", "uut:other", "--timeout", "300", "--output", out_dir,
       "--archive-dir", archive_dir},
      &command);
  // The choice is stored under the word that was typed, here the alias, and not under the device's
  // name R1.
  EXPECT_EQ(dyn::repr(command->vias), "{'uut': 'other'}");
  Value r1 = dyn::getitem(dyn::getattr(testbed_object(), "devices"), Value("R1"));
  // The timeout is set on the execute service of the testbed's device object, which is why it can
  // still be read there after the run.
  EXPECT_EQ(dyn::getattr(dyn::getattr(r1, "execute"), "timeout"), Value(300));
  std::string zip_path = archive_dir + "/snapshot.zip";
  ASSERT_TRUE(fs::exists(zip_path));
  int err = 0;
  zip_t* zip = zip_open(zip_path.c_str(), ZIP_RDONLY, &err);
  ASSERT_NE(zip, nullptr);
  // zip_name_locate gives -1 for a name it does not find, so 0 or more means present. The entries
  // are named without the output directory in front.
  EXPECT_GE(zip_name_locate(zip, "R1_show-version_parsed.txt", 0), 0);
  EXPECT_GE(zip_name_locate(zip, "connection_R1.txt", 0), 0);
  zip_close(zip);
  bool logged_archive = false;
  for (const std::string& m : logged())
    logged_archive |= m == "Creating archive file: " + archive_dir + "/snapshot.zip";
  EXPECT_TRUE(logged_archive);
}

TEST_F(ParseCommand, AnArchiveDirectoryThatCannotBeMadeStopsTheRunBeforeAnyDevice) {
  // A regular file used as a parent directory makes creating "file/arch" fail with "Not a
  // directory".
  std::ofstream("file") << "a regular file\n";
  try {
    run({"show version", "--devices", "R1", "--output", "parsed", "--archive-dir", "file/arch"});
    ADD_FAILURE() << "the run went on";
  } catch (const dyn::OSError& e) {
    EXPECT_EQ(e.kind_and_text(), "OSError: [Errno 20] Not a directory: 'file/arch'");
  }
  // is_empty throws for a path that does not exist, so this also requires that the output
  // directory was already made when the archive directory failed. Not even a connection log may be
  // in it.
  EXPECT_TRUE(fs::is_empty("parsed"));
}

TEST_F(ParseCommand, ExitStatusIsOneForEveryReportedFailure) {
  struct Case {
    std::vector<std::string> words;
    Value status;  // None: exit status 0
  };
  // The same two commands on R1 alone give None, but give 1 once H1 joins: one failure on one
  // device decides the status of the whole run.
  const Case cases[] = {
      {{"show version", "--devices", "R1"}, Value()},
      {{"show version", "show ip route", "--devices", "R1", "H1", "--output", "ok"},
       Value(1)},  // H1: no parser
      {{"show version", "show ip route", "--devices", "R1", "--output", "ok"}, Value()},
      {{"show nonsense", "--devices", "R1"}, Value(1)},                              // no parser
      {{"show ip route vrf nosuch", "--devices", "R1", "--output", "o"}, Value(1)},  // the device refuses
      {{"show ip route vrf nosuch", "--devices", "R1", "--raw"}, Value(1)},
      {{"show ip ospf neighbor", "--devices", "E1"}, Value(1)},                            // parsed empty
      {{"show version", "--devices", "E1", "--timeout", "1", "--output", "t"}, Value(1)},  // too slow
      {{"show version", "--devices", "G1"}, Value(1)},  // no os, so no parser
  };
  // Each case has to be a failure that the command reports by itself. One that ends the run with
  // an exception, like an unknown device, would leave this loop.
  for (const Case& c : cases) {
    run(c.words);
    EXPECT_EQ(status_, c.status) << c.words.front() << " " << c.words.back();
  }
  // The timeout was reported like any failure of a command.
  EXPECT_EQ(slurp("t/E1_show-version_exception.txt").rfind("Issue with the parser show version\n\n", 0), 0u);
}

TEST_F(ParseCommand, DevicesByAlias) {
  run({"show version", "--devices", "uut", "--output", "out"});
  EXPECT_EQ(status_, Value());
  EXPECT_TRUE(summary_has("Zavik Parse Summary for R1"));
  EXPECT_TRUE(fs::exists("out/R1_show-version_parsed.txt"));
  // The connection log carries the device's own name here, while the learn command names it after
  // the word asked for, as in connection_uut.txt.
  EXPECT_TRUE(fs::exists("out/connection_R1.txt"));
}

TEST_F(ParseCommand, EmptyParseIsReportedWithoutFiles) {
  run({"show ip ospf neighbor", "--devices", "E1", "--output", "out"});
  EXPECT_TRUE(summary_has_lines({" Parsed command 'show ip ospf neighbor' but it returned empty",
                                 " -  Device Console: out/E1_show-ip-ospf-neighbor_console.txt"}));
  // An empty result is neither a success nor an exception: the device's traffic is kept, but there
  // is no structure and no traceback to write.
  EXPECT_TRUE(fs::exists("out/E1_show-ip-ospf-neighbor_console.txt"));
  EXPECT_FALSE(fs::exists("out/E1_show-ip-ospf-neighbor_parsed.txt"));
  EXPECT_FALSE(fs::exists("out/E1_show-ip-ospf-neighbor_exception.txt"));
  // Without an output directory it is logged as an error, and nothing is printed.
  capture_->clear();
  // The capture was cleared just before, so the line looked for below can only come from this
  // second run.
  EXPECT_EQ(run({"show ip ospf neighbor", "--devices", "E1"}), "");
  EXPECT_TRUE(was_logged(" Parsed command 'show ip ospf neighbor' but it returned empty"));
}

TEST_F(ParseCommand, DeveloperModeWritesTheColouredView) {
  run({"show version", "--devices", "R1", "--output", "dev", "--developer"});
  EXPECT_TRUE(summary_has_lines({" Parsed command 'show version'",
                                 " -  Parsed structure: dev/R1_show-version_parsed.txt",
                                 " -  Developer console: dev/R1_show-version_console_dev.txt",
                                 " -  Device Console:   dev/R1_show-version_console.txt"}));
  std::string view = slurp("dev/R1_show-version_console_dev.txt");
  EXPECT_NE(view.find("FRRouting"), std::string::npos) << view;
  EXPECT_NE(view.find("\nDeveloper percentage: "), std::string::npos) << view;
  EXPECT_NE(view.back(), '\n');
}

TEST_F(ParseCommand, FuzzyMatchingFillsTheCommandsArguments) {
  // The name "red" has to travel all the way: into the command shown in the summary, into the file
  // names, and into the parsed tree as a key under "vrf".
  run({"show ip route vrf red", "--devices", "R1", "--output", "fz", "--fuzzy"});
  EXPECT_EQ(status_, Value());
  // The command parsed is the parser's, its argument filled in.
  EXPECT_TRUE(summary_has_lines({" Parsed command 'show ip route vrf red'",
                                 " -  Parsed structure: fz/R1_show-ip-route-vrf-red_parsed.txt"}));
  Value parsed = dyn::json::loads(slurp("fz/R1_show-ip-route-vrf-red_parsed.txt"));
  EXPECT_TRUE(dyn::contains(dyn::getitem(parsed, Value("vrf")), Value("red"))) << dyn::repr(parsed);
}

TEST_F(ParseCommand, QuietModeKeepsTheConsoleOutOfTheLog) {
  // A handler on the device's console log: at the default level it sees the console while a
  // command runs; with -q no handler attached before the command sees any of its records, and the
  // files are written all the same.
  auto console = dyn::logging::CaptureHandler::make();
  // Loggers live as long as the process and are found by name, so the handler has to be removed at
  // the end or later tests would go on feeding it.
  dyn::logging::getLogger("tolvar.topology.device.R1")->addHandler(console);
  auto shown = [&] {
    for (const std::string& m : console->messages())
      if (m.find("FRRouting 8.4.4") != std::string::npos) return true;
    return false;
  };
  // This run proves that the handler does see the console. Without it, the check under -q could
  // pass just because the handler was attached to the wrong logger.
  run({"show version", "--devices", "R1"});
  EXPECT_TRUE(shown());
  // Records of the first run would still match in shown() if they were kept.
  console->clear();
  capture_->clear();
  std::string printed = run({"show version", "--devices", "R1", "-q", "--output", "q"});
  EXPECT_EQ(printed, "");
  EXPECT_FALSE(shown());
  EXPECT_NE(slurp("q/R1_show-version_console.txt").find("FRRouting 8.4.4"), std::string::npos);
  EXPECT_TRUE(fs::exists("q/R1_show-version_parsed.txt"));
  dyn::logging::getLogger("tolvar.topology.device.R1")->removeHandler(console);
}

// "all" expands only when it is the sole command. Beside another one it is looked up like any
// name, finds no parser and counts as a failure, while the other command still runs.
TEST_F(ParseCommand, AllBesideAnotherCommandIsACommandName) {
  run({"all", "show version", "--devices", "R1", "--output", "a"});
  EXPECT_TRUE(summary_has("Could not find parser for 'all'"));
  EXPECT_TRUE(summary_has(" Parsed command 'show version'"));
  EXPECT_FALSE(fs::exists("a/R1_show-ip-route_parsed.txt"));
  EXPECT_EQ(status_, Value(1));
}

TEST_F(ParseCommand, OverLongFileNamesAreShortenedAndTheRunGoesOn) {
  // A device whose name alone nearly fills a file name: its files get a shortened name, unique
  // through a hash, and keep their suffixes.
  const std::string name(240, 'r');
  // With 240 characters for the device, "_show-version" (13) and "_console.txt" (12) would give
  // 265, more than the 255 that a file name may have.
  std::ofstream("long.yaml") << "devices:\n  " << name
                             << ":\n    os: frr\n    connections:\n      cli: {command: [" << DEVSIM_PROGRAM
                             << ", " << DEVSIM_PROFILES << "/frr.yaml]}\n";
  // run() would append the fixture's testbed, so the steps are repeated here with long.yaml. No
  // devices are named, and the testbed's only device is used.
  command_ = std::make_shared<ParserCommand>();
  auto args = command_->parse_args(
      {"show version", "show ip route", "--testbed-file", "long.yaml", "--output", "long"});
  command_->loglevel = tolvar::cli::Command::loglevel_from(*args);
  EXPECT_EQ(command_->run(args), Value());
  std::map<std::string, int> suffixes;
  std::set<std::string> stems;
  for (const auto& entry : fs::directory_iterator("long")) {
    std::string file = entry.path().filename().string();
    EXPECT_LE(file.size(), 255u) << file;
    std::size_t tilde = file.find('~');
    // This has to stop the test: npos + 9 wraps around to 8, and the cuts below would then give
    // meaningless stems and suffixes.
    ASSERT_NE(tilde, std::string::npos) << file;
    // The stem ends with the tilde and the eight characters after it; the rest is the suffix.
    // Console and parsed file of one command must share a stem, so five files give three stems.
    stems.insert(file.substr(0, tilde + 9));
    ++suffixes[file.substr(tilde + 9)];
  }
  EXPECT_EQ(stems.size(), 3u);  // the connection log and one stem per command
  EXPECT_EQ(suffixes, (std::map<std::string, int>{{".txt", 1}, {"_console.txt", 2}, {"_parsed.txt", 2}}));
}

TEST_F(ParseCommand, ATestbedThatDoesNotLoadSaysWhy) {
  struct Case {
    const char* file;
    const char* text;
    std::string cause;
  };
  // Each cause is the text that follows the quoted file name in the message. The first case leaves
  // its flow mapping open until the text ends, which the YAML reader itself reports; the others
  // have readable YAML or no content at all.
  const Case cases[] = {
      {"syntax.yaml", "devices:\n  r1: {os: frr\n", "line 3, column 1: end of map flow not found"},
      {"shape.yaml", "devices:\n  r1:\n    credentials: 5\n",
       ": device 'r1': 'credentials' must be a mapping, not int"},
      {"empty.yaml", "", ": the file is empty"},
      {"list.yaml", "- r1\n", ": the top level must be a mapping, not list"},
      {"twice.yaml", "devices:\n  r1: {}\n  r1: {}\n",
       ", line 3, column 3: key 'r1' given twice (first on line 2, column 3)"},
  };
  // Going through the whole command line turns the exception into exit status 1 and two lines on
  // standard error, which is what this test compares.
  tolvar::cli::CLI cli{.COMMANDS_ENTRYPOINT = zavik::cli::commands::kCommandsGroup, .PROG = "zavik"};
  for (const Case& c : cases) {
    std::ofstream(c.file) << c.text;
    for (const char* command : {"parse", "learn"}) {
      testing::internal::CaptureStderr();
      // The same words serve both commands. For learn, "show version" is merely a feature name,
      // and it does not matter because loading the testbed fails first.
      int status = cli.main(std::vector<std::string>{command, "show version", "--testbed-file", c.file});
      std::string err = testing::internal::GetCapturedStderr();
      EXPECT_EQ(status, 1);
      std::string place = c.cause.starts_with("line") ? ", " : "";
      EXPECT_EQ(err, std::string("Error: TypeError: Argument should be a path to a Tolvar testbed file, or a "
                                 "Tolvar Testbed object not ") +
                         c.file + "\nCause: ValueError: testbed file '" + c.file + "'" + place + c.cause +
                         "\n")
          << command;
    }
  }
}

TEST(ParsedJson, KeysSortByTheirOwnValuesElseAsText) {
  struct Case {
    Value output;
    std::string json;
  };
  auto d = [](std::initializer_list<std::pair<Value, Value>> items) { return Value(dyn::Dict::of(items)); };
  // Integer keys sort as numbers, so 2 comes before 10. The integer 10 and the text "2" have no
  // common order, so they sort as text and "10" comes first. True, None and "a" sort by the text
  // they are written as: a, null, true. Empty containers stay on one line, and characters outside
  // ASCII are escaped.
  std::vector<Case> cases = {
      {d({{Value(10), Value("a")}, {Value(2), Value("b")}}), "{\n  \"2\": \"b\",\n  \"10\": \"a\"\n}"},
      {d({{Value("x"), d({{Value(10), Value(1)}, {Value("2"), Value(2)}})}}),
       "{\n  \"x\": {\n    \"10\": 1,\n    \"2\": 2\n  }\n}"},
      {d({{Value("e"), d({})}, {Value("l"), Value(dyn::List::make())}, {Value("u"), Value("\xc3\xa9")}}),
       "{\n  \"e\": {},\n  \"l\": [],\n  \"u\": \"\\u00e9\"\n}"},
      {d({{Value(true), Value(1)}, {Value(dyn::None), Value(2)}, {Value("a"), Value(3)}}),
       "{\n  \"a\": 3,\n  \"null\": 2,\n  \"true\": 1\n}"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(zavik::cli::commands::parsed_json(c.output), c.json) << dyn::repr(c.output);
  // Two keys that would both be written "1" cannot be written without losing one of them.
  EXPECT_THROW(zavik::cli::commands::parsed_json(d({{Value(1), Value("int")}, {Value("1"), Value("text")}})),
               dyn::ValueError);
}

TEST(FileSafeCommand, BlanksSlashesAndPipes) {
  // Blanks and slashes become dashes and the pipe becomes the word "pipe", so " | " turns into
  // "-pipe-" and "/8" into "-8". Dots are kept.
  EXPECT_EQ(zavik::cli::commands::file_safe_command("show ip route | include 10.0.0.0/8"),
            "show-ip-route-pipe-include-10.0.0.0-8");
  // The dots stay, but with no slash left the result is a single path component and cannot lead to
  // another directory.
  EXPECT_EQ(zavik::cli::commands::file_safe_command("show ../../etc"), "show-..-..-etc");
}

}  // namespace
