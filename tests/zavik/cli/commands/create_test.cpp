// The create group: its members, the renderer check, the trigger and parser projects from options
// and from piped answers, and testbed files from inventories, run as a user runs the tool.
#include "zavik/cli/commands/create.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "dyn/files.hpp"
#include "dyn/module.hpp"
#include "tolvar/cmdline/entrypoints.hpp"
#include "tolvar/topology/loader.hpp"
#include "zavik/cli/commands/command_fixture.hpp"
#include "zavik/cli/commands/labsheet.hpp"
#include "zavik/cli/commands/program.hpp"
#include "zavik/cli/commands/scaffoldcase.hpp"
#include "zavik/cli/commands/scaffoldscan.hpp"

namespace {

namespace fs = std::filesystem;
using dyn::Value;
using tolvar::utils::projecttemplate::Context;
using namespace zavik::cli::commands;

// Runs the commands in two ways: inside the test process, where the renderer can be swapped and
// the log captured, and as the built program in the scratch directory, where exit status, prompts
// and written files are checked. Swapping the renderer has no effect on the program, which is a
// separate process.
class CreateCommandTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    // The renderer is shared by the whole process, so the one in place is kept here for TearDown
    // to put back.
    saved_ = create::renderer();
  }
  void TearDown() override {
    // The recording renderer holds a pointer to this fixture, so it has to be replaced before the
    // fixture is destroyed.
    create::set_renderer_for_testing(saved_);
    CommandTest::TearDown();
  }

  // Replaces the renderer by one that records its calls.
  void record_renders() {
    create::set_renderer_for_testing(
        [this](const std::string& location, bool no_input, const Context& context) {
          // The arguments are copied and nothing is written to disk, so tests can look at the
          // calls after the command has ended.
          renders_.push_back({location, no_input, context});
        });
  }

  // The program's path becomes the first word, and the run starts in the scratch directory, so
  // relative paths and generated projects end up there. The input stands in for what a user would
  // type.
  ProgramRun zavik(std::vector<std::string> words, const std::string& input = {}) {
    words.insert(words.begin(), ZAVIK_PROGRAM);
    return run_program(words, input, dir_);
  }
  // Counts overlapping matches too, as the search resumes one character after the last hit: "aa"
  // is found twice in "aaa".
  static int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
    return n;
  }

  struct Render {
    std::string location;
    bool no_input;
    Context context;
  };
  std::vector<Render> renders_;
  // Empty when no renderer was installed, a state that set_renderer_for_testing accepts as well.
  std::optional<create::Render> saved_;
};

TEST_F(CreateCommandTest, TheGroupHoldsOnlyThePluginMembers) {
  CreateCommand group;
  group.set_prog("zavik create");
  // With no members of its own, the group must get the three names below from the entry point
  // group.
  EXPECT_TRUE(group.SUBCOMMANDS.empty());
  EXPECT_EQ(group.SUBCMDS_ENTRYPOINT, "zavik.cli.commands.create");
  std::vector<std::string> names;
  for (const auto& m : group.subcommands()) names.push_back(m->info().name);
  EXPECT_EQ(names, (std::vector<std::string>{"trigger", "parser", "testbed"}));
  // The same members must also show up in the real program, whose registrations are made outside
  // this test process.
  ProgramRun help = zavik({"create", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("create a new Zavik trigger from template"), std::string::npos) << help.output;
  EXPECT_NE(help.output.find("create a testbed file automatically"), std::string::npos);
}

TEST_F(CreateCommandTest, TemplateCheckLogsThenRaisesOnlyWithoutRenderer) {
  // The first half of the test needs an installed renderer; without one the check below would
  // throw.
  ASSERT_TRUE(create::renderer().has_value());
  create::checkCookiecutterStatus();
  EXPECT_EQ(logged(), (std::vector<std::string>{"Checking that the project-template renderer is installed"}));
  create::set_renderer_for_testing(std::nullopt);
  // The ImportError handler stands first because the general handler would otherwise take that
  // error as well and hide the difference.
  try {
    create::checkCookiecutterStatus();
    ADD_FAILURE();
  } catch (const dyn::ImportError&) {
    ADD_FAILURE() << "a general error, not a missing-module error";
  } catch (const dyn::Exception& e) {
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(e.kind_and_text().rfind("Exception: The project-template renderer is not installed", 0), 0u);
  }
  // The second check logged its message before it threw, so there are now two records.
  EXPECT_EQ(logged().size(), 2u);
}

TEST_F(CreateCommandTest, WithoutRendererNothingIsAsked) {
  create::set_renderer_for_testing(std::nullopt);
  ScaffoldCase command;
  auto args = command.parse_args({"--trigger-name", "T", "--action", "A", "--undo-action", "U"});
  testing::internal::CaptureStdout();
  // EXPECT_THROW catches the error, so the line after it still runs and ends the capture of
  // stdout.
  EXPECT_THROW(command.run(args), dyn::Exception);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(CreateCommandTest, AllOptionsGivenAsksNothingAndHandsThemUnchanged) {
  record_renders();
  ScaffoldCase trigger;
  // The leading blank in " Remove" must survive, since option values are not trimmed; answers
  // typed at a prompt are.
  auto args =
      trigger.parse_args({"--trigger-name", "My Trigger", "--action", "Add", "--undo-action", " Remove"});
  testing::internal::CaptureStdout();
  trigger.run(args);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_EQ(renders_.size(), 1u);
  EXPECT_EQ(renders_[0].location, scaffoldcase::DEFAULT_COOKIE);
  // The command has settled the values itself, so the renderer is told not to ask for any.
  EXPECT_TRUE(renders_[0].no_input);
  EXPECT_EQ(renders_[0].context,
            (Context{{"trigger_name", "My Trigger"}, {"action", "Add"}, {"undo_action", " Remove"}}));
  EXPECT_EQ(logged(), (std::vector<std::string>{"Checking that the project-template renderer is installed",
                                                "Generating your project..."}));

  ScaffoldScan parser;
  // Neither value would come through a prompt like this: "a b/c" has characters outside the
  // allowed set, and a prompted os is lower-cased. Given as options, both are passed on as they
  // are.
  parser.run(parser.parse_args({"--parser-name", "a b/c", "--os", "TALO"}));
  ASSERT_EQ(renders_.size(), 2u);
  EXPECT_EQ(renders_[1].location, scaffoldscan::DEFAULT_COOKIE);
  EXPECT_EQ(renders_[1].context, (Context{{"parser_name", "a b/c"}, {"norvik_OS", "TALO"}}));
}

TEST_F(CreateCommandTest, AllowedCharacters) {
  const auto& set = scaffoldcase::ALLOWED_CHARSET();
  // 26 lower-case letters, 26 capitals, 10 digits and the three signs "_", "." and "-" make 65.
  EXPECT_EQ(set.size(), 65u);
  // The empty text passes because it holds no character outside the set, so this check alone does
  // not reject an empty answer.
  for (const char* ok : {"", "abcXYZ019", "_.-", "my.parser-1"})
    EXPECT_TRUE(scaffoldcase::string_in(ok, set)) << ok;
  // The accented letter is two bytes in UTF-8, and neither of them is in the set.
  for (const char* bad : {"a b", "wow!", "caf\xc3\xa9", "a/b", "tab\t"})
    EXPECT_FALSE(scaffoldcase::string_in(bad, set)) << bad;
}

TEST_F(CreateCommandTest, ParserFromPipedAnswers) {
  // The four lines are used up in order: "bad name" is refused for its blank, "  my_parser  " is
  // trimmed and accepted, the empty line is refused as an os, and "MERUN" is accepted. That makes
  // two prompts for each question.
  ProgramRun run = zavik({"create", "parser"}, "bad name\n  my_parser  \n\nMERUN\n");
  ASSERT_EQ(run.status, 0) << run.output;
  // A rejected answer is logged once and its own question asked again; the os is lower-cased.
  EXPECT_EQ(count(run.output, "Please provide a parser name within the allowed character set: [A-Za-z_]+\n"),
            1);
  EXPECT_EQ(count(run.output, "Parser Name: "), 2);
  EXPECT_EQ(count(run.output, "Norvik OS for the parser [TALO/MERUN/KESTA/VRENN]: "), 2);
  EXPECT_EQ(count(run.output, "Please provide the Norvik OS"), 1);
  EXPECT_NE(run.output.find("Generating your project..."), std::string::npos);
  std::string source = dyn::read_file((dir_ / "my_parser" / "src" / "parser.cpp").string());
  // The os appears in lower case both as a field and inside the module name, and the underscore of
  // the parser's name turns into a blank in the command "my parser".
  EXPECT_NE(source.find("\"merun\",\n      \"zavik.libs.parser.merun.my_parser\",\n      \"my_parser\",\n"
                        "      {\"my parser\"},"),
            std::string::npos)
      << source;
  EXPECT_TRUE(fs::exists(dir_ / "my_parser" / "CMakeLists.txt"));
  EXPECT_TRUE(fs::exists(dir_ / "my_parser" / "tests" / "my_parser.txt"));
  EXPECT_NE(
      dyn::read_file((dir_ / "my_parser" / "CMakeLists.txt").string()).find("find_package(zavik REQUIRED)"),
      std::string::npos);
}

TEST_F(CreateCommandTest, TriggerFromOptionsAndFromAnswers) {
  ProgramRun given =
      zavik({"create", "trigger", "--trigger-name", "Flap", "--action", "Shut", "--undo-action", "NoShut"});
  ASSERT_EQ(given.status, 0) << given.output;
  // With all three options given there is no question at all, not even for the first value.
  EXPECT_EQ(given.output.find("Trigger Name: "), std::string::npos);
  std::string source = dyn::read_file((dir_ / "Flap" / "src" / "trigger.cpp").string());
  EXPECT_NE(source.find(".test(\"Shut\", {\"uut\"}"), std::string::npos) << source;
  EXPECT_NE(source.find(".test(\"NoShut\", {\"uut\"}"), std::string::npos);

  // The action is given, so the answers serve the other two questions: "Bgp.Clear-1" names the
  // trigger, "with blank" is refused as the undo action, and "Remove" is taken on the second try.
  ProgramRun asked = zavik({"create", "trigger", "--action", "Add"}, "Bgp.Clear-1\nwith blank\nRemove\n");
  ASSERT_EQ(asked.status, 0) << asked.output;
  EXPECT_EQ(count(asked.output, "Trigger Name: "), 1);
  EXPECT_EQ(count(asked.output, "Action the trigger will perform (ex. Add): "), 0);
  EXPECT_EQ(count(asked.output, "Undo action the trigger will perform (ex. Remove): "), 2);
  // The directory keeps the name as typed, while the CMake project name has its dot and hyphen
  // replaced by underscores.
  EXPECT_NE(dyn::read_file((dir_ / "Bgp.Clear-1" / "CMakeLists.txt").string()).find("project(Bgp_Clear_1"),
            std::string::npos);

  // The place is taken now: the renderer refuses it and leaves it as it was.
  ProgramRun again =
      zavik({"create", "trigger", "--trigger-name", "Flap", "--action", "A", "--undo-action", "B"});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.output.find("Error: FileExistsError"), std::string::npos) << again.output;
}

// The generated sources compile against the project's headers. (Building the plug-in libraries
// with find_package(zavik) needs the installed package.)
TEST_F(CreateCommandTest, GeneratedSourcesCompile) {
  ASSERT_EQ(zavik({"create", "parser", "--parser-name", "show_clock", "--os", "linux"}).status, 0);
  // The dot in "Flap.1" and the hyphen in "No-Shut" are not allowed in C++ identifiers, so a
  // template that used either value unchanged as an identifier would fail to compile.
  ASSERT_EQ(
      zavik({"create", "trigger", "--trigger-name", "Flap.1", "--action", "Shut", "--undo-action", "No-Shut"})
          .status,
      0);
  for (const fs::path& source :
       {dir_ / "show_clock" / "src" / "parser.cpp", dir_ / "Flap.1" / "src" / "trigger.cpp"}) {
    // -fsyntax-only checks the source without producing an object file, and -Werror makes a mere
    // warning fail the test too.
    ProgramRun compile = run_program({ZAVIK_CXX, "-std=c++20", "-fsyntax-only", "-Wall", "-Wextra", "-Werror",
                                      "-I", ZAVIK_INCLUDE_DIR, source.string()},
                                     "", dir_);
    EXPECT_EQ(compile.status, 0) << source << "\n" << compile.output;
  }
}

// Option values are used as given, so the templates escape them wherever they reach code: a
// quote, a backslash or a line break in a value changes nothing in what the generated code does.
TEST_F(CreateCommandTest, OptionValuesCannotChangeTheGeneratedCode) {
  // The text starts with a line break so that, if it were pasted in raw, `#error` and
  // `message(...)` would each begin a line of their own, where the preprocessor or CMake would act
  // on them.
  const std::string inject = "\n#error injected\nmessage(FATAL_ERROR injected)\n";
  ASSERT_EQ(zavik({"create", "parser", "--parser-name", "show \"x\" \\", "--os", "ta\"lo" + inject}).status,
            0);
  ASSERT_EQ(zavik({"create", "trigger", "--trigger-name", "Flap \"1\"" + inject, "--action",
                   "Shut \"now\"\\" + inject, "--undo-action", "*/ caf\xc3\xa9 \\"})
                .status,
            0);
  // The project directories carry the raw names, quotes and line breaks included, so the paths are
  // built from the same text as the options.
  const fs::path parser = dir_ / "show \"x\" \\", trigger = dir_ / ("Flap \"1\"" + inject);
  for (const fs::path& source : {parser / "src" / "parser.cpp", trigger / "src" / "trigger.cpp"}) {
    ProgramRun compile = run_program({ZAVIK_CXX, "-std=c++20", "-fsyntax-only", "-Wall", "-Wextra", "-Werror",
                                      "-I", ZAVIK_INCLUDE_DIR, source.string()},
                                     "", dir_);
    // A raw `#error` line or a broken string literal in the source would make this status
    // non-zero.
    EXPECT_EQ(compile.status, 0) << source << "\n" << compile.output;
  }
  // Nor does a value become a command of the CMake projects.
  for (const fs::path& project : {parser, trigger}) {
    std::istringstream lines(slurp(project / "CMakeLists.txt"));
    // Whole lines are compared, because the words may well appear inside an escaped text; only a
    // line made of nothing else would be run as a command.
    for (std::string line; std::getline(lines, line);) EXPECT_NE(line, "message(FATAL_ERROR injected)");
  }
  EXPECT_NE(
      slurp(trigger / "src" / "trigger.cpp").find("log().info(\"Shut \\\"now\\\"\\\\\\n#error injected"),
      std::string::npos);
}

TEST_F(CreateCommandTest, NamesThatWouldLeaveTheDirectoryAreRefused) {
  // The cases cover the parent directory, a path through it, an absolute path and the current
  // directory itself.
  for (const char* name : {"..", "../escape", "/tmp/abs", "."}) {
    ProgramRun run = zavik({"create", "parser", "--parser-name", name, "--os", "talo"});
    EXPECT_EQ(run.status, 1) << name;
    EXPECT_NE(run.output.find("Error: ValueError: refusing the rendered path component"), std::string::npos)
        << run.output;
    // The refusal must come before anything is created, so not even an empty project directory may
    // remain.
    EXPECT_TRUE(fs::is_empty(dir_)) << name;
  }
  // A prompted ".." passes the character check; the renderer still refuses it.
  ProgramRun asked = zavik({"create", "parser", "--os", "talo"}, "..\n");
  // Both dots are in the allowed set, so the prompt accepts the answer and the failure comes from
  // rendering.
  EXPECT_EQ(asked.status, 1);
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(CreateCommandTest, EndOfInputWhileAskingRendersNothing) {
  // The one line answers the question for the name; the question for the os then meets the end of
  // input. As rendering waits for the last answer, no partial project is left.
  ProgramRun run = zavik({"create", "parser"}, "my_parser\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("Error: EOFError: EOF when reading a line"), std::string::npos) << run.output;
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(CreateCommandTest, TestbedFromACsvTableLoads) {
  std::ofstream(dir_ / "devices.csv")
      << "hostname,ip,port,os\nR1,127.0.0.1,2222,frr\nH1,127.0.0.1,2223,linux\n";
  // Both file names are relative and resolve against the scratch directory, where the program
  // runs.
  ProgramRun run = zavik({"create", "testbed", "file", "--output", "tb.yaml", "--path", "devices.csv"});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, "Testbed file generated: tb.yaml\nDevices (2): R1, H1\n");
  // Loading the file in the test process shows that it is a usable testbed, not just that some
  // text was written.
  Value tb = zavik::conf::Zavik::init(Value((dir_ / "tb.yaml").string()));
  std::vector<std::string> names;
  for (const Value& n : dyn::iterate(dyn::getattr(tb, "devices"))) names.push_back(dyn::str(n));
  // The devices keep the order of the table's rows.
  EXPECT_EQ(names, (std::vector<std::string>{"R1", "H1"}));
}

// A loader registered later under a built-in loader's name (by a plug-in, say) is never built.
TEST_F(CreateCommandTest, TheFirstLoaderOfANameIsBuilt) {
  // This registration exists only in the test process, so the command is run here and not through
  // the program. The name points to a module that is not there, so building this loader in place
  // of the built-in one would fail.
  tolvar::cli::register_entry_point("tolvar.topology.loader", "file", "create_test_missing:Impostor");
  // No port or os column is given: a name and an address are enough for a device.
  std::ofstream(dir_ / "devices.csv") << "hostname,ip\nR1,127.0.0.1\n";
  LabSheet command;
  testing::internal::CaptureStdout();
  command.run(command.parse_args({"file", "--output", "tb.yaml", "--path", "devices.csv"}));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Testbed file generated: tb.yaml\nDevices (1): R1\n");
}

TEST_F(CreateCommandTest, TestbedFromAnswers) {
  // The answers include some that are refused: an empty line where R1's address is due, "LAB PW",
  // which cannot name an environment variable because of its blank, and a second "R1", which is
  // already listed. H1 leaves its port empty and chooses telnet, and the closing empty lines end
  // the questions.
  ProgramRun run =
      zavik({"create", "testbed", "interactive", "--output", "asked.yaml"},
            "R1\n\n127.0.0.1\n2222\n\nfrr\nadmin\nLAB PW\nLAB_PW\nR1\nH1\n127.0.0.2\n\ntelnet\nlinux\n\n\n");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("The device 'R1' is in the list already"), std::string::npos);
  EXPECT_NE(run.output.find("Testbed file generated: asked.yaml\nDevices (2): R1, H1\n"), std::string::npos);
  ::setenv("LAB_PW", "x", 1);
  // The file refers to LAB_PW instead of holding a password, so the variable is set just for the
  // time of loading.
  Value tb = zavik::conf::Zavik::init(Value((dir_ / "asked.yaml").string()));
  ::unsetenv("LAB_PW");
  Value h1 = dyn::getitem(dyn::getattr(tb, "devices"), Value("H1"));
  EXPECT_EQ(dyn::str(dyn::getattr(h1, "os")), "linux");
  std::string text = dyn::read_file((dir_ / "asked.yaml").string());
  // Only the variable's name is written to the file.
  EXPECT_NE(text.find("password: '%ENV{LAB_PW}'"), std::string::npos) << text;
  EXPECT_NE(text.find("protocol: telnet"), std::string::npos) << text;
}

TEST_F(CreateCommandTest, TestbedWithoutAKnownSource) {
  // A missing source is shown as "None", "File" does not match 'file' because case counts, and
  // "netbox" is a source that the help names but this installation lacks.
  struct Case {
    std::vector<std::string> words;
    const char* shown;
  } cases[] = {
      {{"create", "testbed", "--output", "tb.yaml"}, "None"},
      {{"create", "testbed", "File", "--output", "tb.yaml"}, "File"},
      {{"create", "testbed", "netbox", "--output", "tb.yaml"}, "netbox"},
  };
  for (const Case& c : cases) {
    ProgramRun run = zavik(c.words);
    EXPECT_EQ(run.status, 1);
    std::string first = std::string(
                            "Error: Exception: tolvar.topology.loader is a required dependency for "
                            "this command. '") +
                        c.shown + "' source cannot be found.\n";
    // Comparing the start of the output, and not searching in it, requires the error to come first
    // and prints both texts when they differ.
    EXPECT_EQ(run.output.substr(0, first.size()), first);
    // The next line names the sources there are, and those the help names that need other packages.
    EXPECT_NE(run.output.find("The sources of this installation: 'file', "), std::string::npos) << run.output;
    bool unshipped = std::string(c.shown) == "netbox";
    // Comparing two booleans checks both directions: the hint about loader packages must appear
    // for "netbox" and must be absent for the other two.
    EXPECT_EQ(
        run.output.find("need loader packages that this installation does not ship") != std::string::npos,
        unshipped)
        << run.output;
  }
  // The help shows the option that the file sources read.
  ProgramRun help = zavik({"create", "testbed", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("--path PATH"), std::string::npos) << help.output;
  ProgramRun no_output = zavik({"create", "testbed", "file"});
  // A command line that does not parse ends with status 2, while a command that starts and then
  // fails ends with 1.
  EXPECT_EQ(no_output.status, 2);
  EXPECT_NE(no_output.output.find("the following arguments are required: --output"), std::string::npos);
  // None of the failed runs may have left a tb.yaml behind.
  EXPECT_TRUE(fs::is_empty(dir_));
}

}  // namespace
