/*
 * Checks how the command-line front end turns words into a command run, an exit status and printed
 * text. Two small commands are published through a module and entry points; run() hands words to
 * the fixture's CLI under capture, and the tests compare the returned status and both streams.
 * SetUp must come first, because the entries name a module that is registered there and forgotten
 * in TearDown. The last two tests call the entry-point functions directly, without a CLI.
 */
#include "tolvar/cli/core.hpp"

#include <gtest/gtest.h>

#include "dyn/containers.hpp"
#include "dyn/module.hpp"
#include "tolvar/cli/base.hpp"
#include "tolvar/cli/cli_fixture.hpp"
#include "tolvar/cmdline/argv.hpp"
#include "tolvar/cmdline/entrypoints.hpp"

namespace {

using dyn::Value;
using namespace tolvar::cli;

// Ends the way its --end option says: normally with a status, or by raising.
class EndingCommand : public Command {
  DYN_CLASS_DECL
 public:
  // The usage text is written by hand, so --status stays out of it although the parser takes it;
  // {prog} comes out as 'zavik end'.
  EndingCommand()
      : Command(CommandInfo{
            .name = "end", .help = "ends as told", .usage = "{prog} --end HOW", .standard_logging = false}) {
    parser->add_argument({"--end"}, {.required = true});
    // The conversion fails before required options are checked, so a bad value is reported even
    // when --end is missing too.
    parser->add_argument({"--status"}, {.default_value = 0, .type = int_type()});
  }
  // How run ends decides the status: a returned int is the status, None counts as 0, SystemExit
  // gives its own argument, KeyboardInterrupt gives 130 (128 plus signal number 2, the shell
  // convention), and the other errors raised here give 1 with a report on standard error.
  Value run(const dyn::Ref<Namespace>& args) override {
    std::string how = args->get("end").as_str();
    if (how == "error") dyn::raise_from(dyn::ValueError("boom"), dyn::KeyError(Value("k")));
    if (how == "chain") {
      // Raised while handling an error that was itself raised from another.
      dyn::TypeError outer("the file cannot be loaded");
      dyn::ValueError inner("line 3, column 1: end of map not found");
      // The cause is set before inner is cloned, so the clone that outer keeps carries it. The
      // short report prints the two ends of this chain and skips the ValueError between them.
      inner.cause = dyn::OSError("[Errno 5] the disk").clone();
      outer.context = inner.clone();
      throw outer;
    }
    if (how == "exit") throw dyn::SystemExit(dyn::Args{Value(3)});
    if (how == "interrupt") throw dyn::KeyboardInterrupt();
    if (how == "none") return dyn::None;
    return args->get("status");
  }
};
dyn::Class* EndingCommand::class_object() {
  static dyn::Class* c = dyn::Class::builtin("EndingCommand", "cli_test_commands", {Command::class_object()},
                                             [] { return std::make_shared<EndingCommand>(); });
  return c;
}

class Quiet : public Command {
  DYN_CLASS_DECL
 public:
  Quiet() : Command(CommandInfo{.name = "quiet", .help = "does nothing"}) {}
  Value run(const dyn::Ref<Namespace>&) override { return dyn::None; }
};
dyn::Class* Quiet::class_object() {
  static dyn::Class* c = dyn::Class::builtin("Quiet", "cli_test_commands", {Command::class_object()},
                                             [] { return std::make_shared<Quiet>(); });
  return c;
}

constexpr const char* kGroup = "cli_test.commands";

class CLITest : public cli_test::FixedWidth {
 protected:
  // Entries of an earlier test may still be registered; repeating a name adds nothing, because the
  // first one is kept. 'broken' can be registered although its module does not exist: that shows
  // when the command is run.
  void SetUp() override {
    cli_test::FixedWidth::SetUp();
    dyn::register_module({"cli_test_commands", false, [](dyn::Module& m) {
                            m.set("EndingCommand", EndingCommand::class_object()->self());
                            m.set("Quiet", Quiet::class_object()->self());
                          }});
    register_entry_point(kGroup, "quiet", "cli_test_commands:Quiet");
    register_entry_point(kGroup, "end", "cli_test_commands:EndingCommand");
    register_entry_point(kGroup, "broken", "cli_test_missing:Nothing");
  }
  void TearDown() override {
    dyn::forget_modules("cli_test_commands");
    cli_test::FixedWidth::TearDown();
  }

  CLI cli_{.COMMANDS_ENTRYPOINT = kGroup,
           .PROG = "zavik",
           .USAGE = "{prog} <command> [options]",
           .EPILOG = "\n        Run '{prog} <command> --help' for more information on a command.\n    "};

  struct Run {
    int status;
    std::string out, err;
  };
  // main has to return the status itself. Should a SystemExit escape it, the assignment is skipped
  // and status stays -1, which matches no expected value; the status in the captured outcome is
  // not looked at.
  Run run(const std::vector<std::string>& words) {
    int status = -1;
    auto o = cli_test::capture([&] { status = cli_.main(words); });
    return {status, o.out, o.err};
  }
};

TEST_F(CLITest, ExitStatusFollowsHowTheCommandEnded) {
  struct Case {
    std::vector<std::string> words;
    int status;
    std::string err;  // the end of standard error
  };
  std::vector<Case> cases = {
      {{"end", "--end", "status", "--status", "4"}, 4, ""},
      {{"end", "--end", "none"}, 0, ""},
      {{"end", "--end", "exit"}, 3, ""},
      {{"end", "--end", "interrupt"}, 130, ""},
      {{"end", "--end", "error"}, 1, "Error: ValueError: boom\nCause: KeyError: 'k'\n"},
      // Without -v, the first error of the chain stands below the last.
      {{"end", "--end", "chain"},
       1,
       "Error: TypeError: the file cannot be loaded\nCause: OSError: [Errno 5] the disk\n"},
      // With -v the whole traceback, cause first.
      {{"end", "--end", "error", "-v"},
       1,
       "\nThe above exception was the direct cause of the following exception:\n\nTraceback (most recent "
       "call "
       "last):\nValueError: boom\n"},
      {{"end", "--status", "x"}, 2, "zavik end: error: argument --status: invalid int value: 'x'\n"},
      {{"nope"}, 2, "zavik: error: invalid choice: 'nope' (choose from 'quiet', 'end', 'broken')\n"},
      {{"broken"}, 1, "Error: ModuleNotFoundError: No module named 'cli_test_missing'\n"},
  };
  for (const Case& c : cases) {
    Run r = run(c.words);
    EXPECT_EQ(r.status, c.status) << c.words.back();
    EXPECT_TRUE(r.err.ends_with(c.err)) << c.words.back() << ": " << r.err;
    // Any text ends with the empty string, so the check above proves nothing for these cases and
    // silence needs its own comparison.
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "") << c.words.back();
    }
  }
}

TEST_F(CLITest, CommandUsageShowsTheWordsThatStartIt) {
  Run r = run({"end"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "usage: zavik end --end HOW\nzavik end: error: the following arguments are required: --end\n");
}

TEST_F(CLITest, HelpListsTheCommands) {
  register_entry_point("cli_test.help", "quiet", "cli_test_commands:Quiet");
  register_entry_point("cli_test.help", "end", "cli_test_commands:EndingCommand");
  cli_.COMMANDS_ENTRYPOINT = "cli_test.help";
  // The list is sorted by name, 'end' before 'quiet', although they were registered the other way
  // round; the invalid-choice message keeps registration order.
  const std::string help =
      "usage: zavik <command> [options]\n\n"
      "Commands:\n"
      "    end      ends as told\n"
      "    quiet    does nothing\n\n"
      "General Options:\n"
      "  -h, --help            show this help message and exit\n\n"
      "        Run 'zavik <command> --help' for more information on a command.\n    \n";
  Run r = run({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, help);
  // With no words the same help goes to standard output, but the status is 1 and not 0.
  r = run({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, help);
}

TEST_F(CLITest, MainSetsTheProcessArgumentVector) {
  const char* words[] = {"/usr/bin/zavik", "quiet", "-q"};
  int status = -1;
  cli_test::capture([&] { status = cli_.main(3, const_cast<char**>(words)); });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(argv(), (std::vector<std::string>{"/usr/bin/zavik", "quiet", "-q"}));
}

// A later entry of a taken name (a plug-in's, say) never replaces the one registered first.
TEST(EntryPoints, KeepRegistrationOrderAndTheFirstOfAName) {
  // The second 'b' is dropped, which leaves b and a in that order; the 'b' of cli_test.other stays
  // because names are compared within a group.
  register_entry_point("cli_test.order", "b", "m:B");
  register_entry_point("cli_test.order", "a", "m:A");
  register_entry_point("cli_test.order", "b", "m2:B2");
  register_entry_point("cli_test.other", "b", "m3:B3");
  auto entries = entry_points("cli_test.order");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "b");
  EXPECT_EQ(entries[0].module(), "m");
  EXPECT_EQ(entries[0].attr(), "B");
  EXPECT_EQ(entries[1].name, "a");
  EXPECT_EQ(entry_points("cli_test.other").front().value, "m3:B3");
  EXPECT_TRUE(entry_points("cli_test.none").empty());
  for (const char* bad : {"m", ":A", "m:"})
    EXPECT_THROW(register_entry_point("cli_test.order", "c", bad), dyn::ValueError);
}

TEST(EntryPoints, LoadingAnEntryThatIsNoCommandFails) {
  dyn::register_module(
      {"cli_test_notcmd", false, [](dyn::Module& m) { m.set("Thing", dyn::Dict::class_object()->self()); }});
  // Dict can be loaded but is no Command, hence TypeError; a name the module lacks fails as
  // AttributeError.
  EXPECT_THROW(load_command({"g", "thing", "cli_test_notcmd:Thing"}), dyn::TypeError);
  EXPECT_THROW(load_command({"g", "thing", "cli_test_notcmd:Missing"}), dyn::AttributeError);
  dyn::forget_modules("cli_test_notcmd");
}

}  // namespace
