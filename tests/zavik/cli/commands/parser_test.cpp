// The parse command: its options, its runs against simulated devices, and the files it writes.
#include "zavik/cli/commands/parser.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "dyn/containers.hpp"
#include "dyn/files.hpp"
#include "dyn/json.hpp"
#include "dyn/logging.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "dyn/warnings.hpp"
#include "tolvar/cli/argv.hpp"
#include "zavik/cli/commands/command_fixture.hpp"
#include "zavik/conf/main.hpp"
#include "zavik/modules.hpp"

namespace {

namespace fs = std::filesystem;
using dyn::Value;
using zavik::cli::commands::ParserCommand;

class ParseCommand : public CommandTest {
 protected:
  // Runs `zavik parse` with these words; returns what it printed on standard output.
  std::string run(std::vector<std::string> words, ParserCommand** out = nullptr) {
    command_ = std::make_shared<ParserCommand>();
    command_->set_prog("zavik parse");
    words.push_back("--testbed-file");
    words.push_back(testbed());
    testing::internal::CaptureStdout();
    try {
      // main() would also hand the root logger to the console; the test keeps its capture.
      auto args = command_->parse_args(words);
      command_->loglevel = tolvar::cli::Command::loglevel_from(*args);
      command_->run(args);
    } catch (...) {
      testing::internal::GetCapturedStdout();
      throw;
    }
    if (out) *out = command_.get();
    return testing::internal::GetCapturedStdout();
  }

  dyn::Ref<ParserCommand> command_;
};

TEST_F(ParseCommand, OptionsAsDeclared) {
  ParserCommand command;
  tolvar::cli::argv() = {"zavik", "parse", "x"};
  auto args = command.parse_args({"show version", "--testbed-file", "tb.yaml", "--devices", "--timeout", "30",
                                  "--unknown=1", "--raw", "extra"});
  Value ns(args);
  EXPECT_EQ(dyn::repr(dyn::getattr(ns, "commands")), "['show version']");
  EXPECT_EQ(dyn::repr(dyn::getattr(ns, "devices")), "[]");
  EXPECT_EQ(dyn::repr(dyn::getattr(ns, "via")), "None");
  EXPECT_EQ(dyn::repr(dyn::getattr(ns, "timeout")), "30");
  EXPECT_EQ(dyn::getattr(ns, "raw"), Value(true));
  EXPECT_EQ(dyn::getattr(ns, "fuzzy"), Value(false));
  // Words the command does not know are left in the process's argument vector, in their order.
  EXPECT_EQ(tolvar::cli::argv(), (std::vector<std::string>{"zavik", "--unknown=1", "extra"}));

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
  EXPECT_EQ(help.find("--archive-dir ARCHIVE_DIR"), std::string::npos) << help;
}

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
  Value parsed = dyn::json::loads(out);
  EXPECT_EQ(dyn::getitem(parsed, Value("product")), Value("FRRouting"));
  EXPECT_EQ(out.substr(0, 4), "{\n  ");
  // No directory: nothing written, no summary.
  EXPECT_FALSE(fs::exists(dir_ / "out"));
  EXPECT_FALSE(summary_has("Connected to R1"));
}

TEST_F(ParseCommand, WritesFilesAndSummaryPerCommand) {
  std::string out_dir = (dir_ / "out").string();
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
  EXPECT_EQ(exception.rfind("Issue with the parser show ip route vrf nosuch\n\nTraceback", 0), 0u)
      << exception;
  EXPECT_FALSE(fs::exists(prefix + "show-ip-route-vrf-nosuch_parsed.txt"));

  EXPECT_TRUE(summary_has("Zavik Parse Summary for R1"));
  EXPECT_TRUE(summary_has(" Connected to R1"));
  EXPECT_TRUE(summary_has(" -  Log: " + out_dir + "/connection_R1.txt"));
  EXPECT_TRUE(summary_has(" Parsed command 'show version'"));
  EXPECT_TRUE(summary_has(" -  Parsed structure: " + prefix + "show-version_parsed.txt"));
  EXPECT_TRUE(summary_has(" -  Device Console:   " + prefix + "show-version_console.txt"));
  EXPECT_TRUE(summary_has(" Could not parse 'show ip route vrf nosuch'"));
  EXPECT_TRUE(summary_has(" -  Exception:      " + prefix + "show-ip-route-vrf-nosuch_exception.txt"));
  EXPECT_TRUE(summary_has(" -  Device Console: " + prefix + "show-ip-route-vrf-nosuch_console.txt"));
  EXPECT_TRUE(summary_has("Could not find parser for 'show nonsense'"));
  // Every summary line is 80 wide.
  for (const std::string& line : summary_lines()) EXPECT_EQ(line.size(), 80u) << line;
}

TEST_F(ParseCommand, RawModeAndRunningConfiguration) {
  std::string printed = run({"show version", "--devices", "R1", "--raw"});
  EXPECT_NE(printed.find("FRRouting 8.4.4"), std::string::npos);

  std::string out_dir = (dir_ / "raw").string();
  EXPECT_EQ(run({"show version", "--devices", "R1", "--raw", "--output", out_dir}), "");
  EXPECT_FALSE(fs::exists(out_dir + "/R1_show-version_parsed.txt"));
  EXPECT_TRUE(summary_has("Zavik Execute Summary for R1"));
  EXPECT_TRUE(summary_has(" Executed command 'show version'"));

  Value config = dyn::json::loads(run({"show running-config", "--devices", "R1"}));
  EXPECT_TRUE(dyn::contains(config, Value("hostname r1")));
}

TEST_F(ParseCommand, AllExpandsPerOperatingSystem) {
  std::string out_dir = (dir_ / "all").string();
  run({"all", "--devices", "R1", "H1", "--output", out_dir});
  EXPECT_TRUE(fs::exists(out_dir + "/R1_show-ip-route_parsed.txt"));
  EXPECT_TRUE(fs::exists(out_dir + "/H1_uname--a_parsed.txt"));
  EXPECT_FALSE(fs::exists(out_dir + "/H1_show-ip-route_parsed.txt"));
  // Commands with arguments are never part of "all".
  for (const auto& entry : fs::directory_iterator(out_dir))
    EXPECT_EQ(entry.path().filename().string().find("{"), std::string::npos);
}

TEST_F(ParseCommand, DeviceWithoutOsNamesTheMissingField) {
  std::string out_dir = (dir_ / "generic").string();
  run({"show version", "--devices", "G1", "--output", out_dir, "--fuzzy"});
  // No parser exists for a device without os: the command is reported and skipped.
  EXPECT_TRUE(summary_has("Could not find parser for 'show version'"));
}

TEST_F(ParseCommand, FrameFailuresEndTheRun) {
  std::string out_dir = (dir_ / "frame").string();
  try {
    run({"show version", "--devices", "R1", "R9", "--output", out_dir});
    FAIL() << "an unknown device must end the run";
  } catch (const dyn::Exception& e) {
    EXPECT_EQ(e.text(), "Could not find device 'R9' in Testbed file");
  }
  // The first device was done and its summary printed.
  EXPECT_TRUE(summary_has(" Parsed command 'show version'"));
  EXPECT_THROW(run({"show version", "--via", "R1-cli"}), dyn::ValueError);
  EXPECT_THROW(run({"show version", "--via", "R1:a:b"}), dyn::ValueError);
}

TEST_F(ParseCommand, ViaTimeoutAndArchive) {
  std::string out_dir = (dir_ / "via").string();
  std::string archive_dir = (dir_ / "archives").string();
  ParserCommand* command = nullptr;
  run({"show version", "--devices", "R1", "--via", "uut:other", "--timeout", "300", "--output", out_dir,
       "--archive-dir", archive_dir},
      &command);
  EXPECT_EQ(dyn::repr(command->vias), "{'uut': 'other'}");
  Value r1 = dyn::getitem(dyn::getattr(testbed_object(), "devices"), Value("R1"));
  EXPECT_EQ(dyn::getattr(dyn::getattr(r1, "execute"), "timeout"), Value(300));
  std::string zip_path = archive_dir + "/snapshot.zip";
  ASSERT_TRUE(fs::exists(zip_path));
  int err = 0;
  zip_t* zip = zip_open(zip_path.c_str(), ZIP_RDONLY, &err);
  ASSERT_NE(zip, nullptr);
  EXPECT_GE(zip_name_locate(zip, "R1_show-version_parsed.txt", 0), 0);
  EXPECT_GE(zip_name_locate(zip, "connection_R1.txt", 0), 0);
  zip_close(zip);
  bool logged_archive = false;
  for (const std::string& m : logged())
    logged_archive |= m == "Creating archive file: " + archive_dir + "/snapshot.zip";
  EXPECT_TRUE(logged_archive);
}

TEST(ParsedJson, KeysSortByTheirOwnValuesElseAsText) {
  struct Case {
    Value output;
    std::string json;
  };
  auto d = [](std::initializer_list<std::pair<Value, Value>> items) { return Value(dyn::Dict::of(items)); };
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
  EXPECT_EQ(zavik::cli::commands::file_safe_command("show ip route | include 10.0.0.0/8"),
            "show-ip-route-pipe-include-10.0.0.0-8");
  EXPECT_EQ(zavik::cli::commands::file_safe_command("show ../../etc"), "show-..-..-etc");
}

}  // namespace
