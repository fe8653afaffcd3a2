/*
 * Runs commands through main() and checks what comes back: the value of run(), the log level, or
 * the exit status and text when parsing ends the call. RecordingCommand stands for an ordinary
 * command and shows by its kept arguments whether run() was reached. A group is then tested with
 * one built-in member and one found through a registered entry point. Since main() changes the
 * process-wide root logger, the fixture restores it after each test.
 */
#include "tolvar/cli/base.hpp"

#include <gtest/gtest.h>

#include "dyn/containers.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "tolvar/cli/cli_fixture.hpp"

namespace {

using cli_test::capture;
using dyn::Value;
using namespace tolvar::cli;

// A command that keeps what it was run with.
class RecordingCommand : public Command {
 public:
  explicit RecordingCommand(CommandInfo info) : Command(std::move(info)) {
    // The base constructor has already made the parser, so options can be added here. The integer
    // type is what makes "soon" an argument error below.
    parser->add_argument({"--timeout"}, {.type = int_type()});
  }
  Value run(const dyn::Ref<Namespace>& args) override {
    ran_with = args;
    return Value(7);
  }
  // Stays null until run() is called, which is how a test sees that parsing stopped first.
  dyn::Ref<Namespace> ran_with;
};

// Keeps the root logger's handlers and level and puts them back.
class RootLoggerGuard {
 public:
  RootLoggerGuard() : handlers_(dyn::logging::root().handlers()), level_(dyn::logging::root().level()) {}
  ~RootLoggerGuard() {
    dyn::logging::root().setHandlers(handlers_);
    dyn::logging::root().setLevel(level_);
  }

 private:
  dyn::Ref<dyn::List> handlers_;
  int level_;
};

class CommandTest : public cli_test::FixedWidth {
 protected:
  RootLoggerGuard guard_;
};

TEST_F(CommandTest, MainParsesSetsTheLogLevelAndReturnsWhatRunReturns) {
  struct Case {
    std::vector<std::string> argv;
    int loglevel;
  };
  // The level starts at 20, and each -v takes off 10 while each -q adds 10, held between 10 and
  // 50. So -vv stays at 10, -qqqq stops at 50 instead of 60, and -q with -v cancel out.
  std::vector<Case> cases = {
      {{}, 20}, {{"-v"}, 10}, {{"-vv"}, 10}, {{"--quiet"}, 30}, {{"-qqqq"}, 50}, {{"-q", "-v"}, 20},
  };
  for (const Case& c : cases) {
    auto cmd = std::make_shared<RecordingCommand>(CommandInfo{.name = "rec"});
    EXPECT_EQ(cmd->main(c.argv), Value(7));
    EXPECT_EQ(cmd->loglevel, c.loglevel) << dyn::repr(Value(cmd->ran_with));
    // The standard console log: one handler on standard output, at the command's level.
    auto handlers = dyn::logging::root().handlers();
    // The root logger is shared by all rounds of the loop, so a single handler also shows that
    // main() replaces the earlier ones and does not add to them.
    ASSERT_EQ(handlers->size(), 1u);
    auto* console = handlers->items[0].as<dyn::logging::StreamHandler>();
    ASSERT_NE(console, nullptr);
    EXPECT_EQ(console->stream(), stdout);
    EXPECT_EQ(dyn::logging::root().level(), c.loglevel);
  }
}

TEST_F(CommandTest, CommandWithoutStandardLoggingLeavesTheLogAlone) {
  auto before = dyn::logging::root().handlers();
  auto cmd = std::make_shared<RecordingCommand>(CommandInfo{.name = "rec", .standard_logging = false});
  cmd->main({"-v"});
  // The option is still parsed and the level worked out; it is just not applied to the root
  // logger.
  EXPECT_EQ(cmd->loglevel, 10);
  EXPECT_EQ(dyn::logging::root().handlers(), before);
}

TEST_F(CommandTest, ArgumentErrorsEndBeforeRun) {
  auto cmd = std::make_shared<RecordingCommand>(CommandInfo{.name = "rec", .usage = "{prog} [options]"});
  cmd->set_prog("tool rec");
  // main() does not return normally on a bad argument; capture() gives the exit status and what
  // was printed.
  auto o = capture([&] { cmd->main({"--timeout", "soon"}); });
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err,
            "usage: tool rec [options]\ntool rec: error: argument --timeout: invalid int value: 'soon'\n");
  EXPECT_EQ(cmd->ran_with, nullptr);
}

TEST_F(CommandTest, HelpShowsUsageDescriptionAndGeneralOptions) {
  // The description is given with the line breaks and indentation of a source literal, and the
  // help must show it stripped. {prog} in the usage takes the name from set_prog().
  auto cmd = std::make_shared<RecordingCommand>(CommandInfo{
      .name = "rec", .help = "one line", .description = "\n    Records.\n    ", .usage = "{prog} [x]\n"});
  cmd->set_prog("tool rec");
  auto o = capture([&] { cmd->main({"-h"}); });
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out,
            "usage: tool rec [x]\n\nRecords.\n\noptions:\n"
            "  -h, --help         show this help message and exit\n"
            "  --timeout TIMEOUT\n"
            "  -v, --verbose      show more output: each -v lowers the log level one step\n"
            "  -q, --quiet        show less output: each -q raises the log level one step\n");
}

// --- Command groups ------------------------------------------------------------------------------

class MemberCommand : public Subcommand {
  DYN_CLASS_DECL
 public:
  MemberCommand() : Subcommand(CommandInfo{.name = "beta", .help = "the plug-in member"}) {
    parser->add_argument({"--x"});
  }
  // The option has no type, so its value stays text: "1" below is a string, not a number.
  Value run(const dyn::Ref<Namespace>& args) override { return args->get("x"); }
};
dyn::Class* MemberCommand::class_object() {
  // The static makes one class object at the first call and returns that same object afterwards.
  // The last argument is the factory for new instances.
  static dyn::Class* c =
      dyn::Class::builtin("MemberCommand", "cli_test_members", {Subcommand::class_object()},
                          [] { return std::make_shared<MemberCommand>(); });
  return c;
}

TEST_F(CommandTest, GroupHandsTheWordsToTheNamedMember) {
  // The entry point names its class as "module:attribute", so the module must be registered and
  // must set that attribute for the group to find the member.
  dyn::register_module({"cli_test_members", false, [](dyn::Module& m) {
                          m.set("MemberCommand", MemberCommand::class_object()->self());
                        }});
  register_entry_point("cli_test.group", "beta", "cli_test_members:MemberCommand");
  CommandWithSubcommands group(
      CommandInfo{.name = "grp", .help = "a group"},
      {[] { return std::make_shared<RecordingCommand>(CommandInfo{.name = "alpha", .help = "built in"}); }},
      "cli_test.group");
  group.set_prog("tool grp");

  // The two results differ in kind, so they show which member ran: the option's text from beta,
  // the fixed 7 from alpha.
  EXPECT_EQ(group.main({"beta", "--x", "1"}), Value("1"));
  EXPECT_EQ(group.main({"alpha", "--timeout", "3"}), Value(7));

  auto o = capture([&] { group.main({"gamma"}); });
  EXPECT_EQ(o.status, 2);
  // The choices list the built-in and the plug-in member together.
  EXPECT_EQ(o.err,
            "usage: tool grp <subcommand> [options]\ntool grp: error: invalid choice: 'gamma' (choose from "
            "'alpha', 'beta')\n");

  const std::string help =
      "usage: tool grp <subcommand> [options]\n\nSubcommands:\n    alpha    built in\n    beta     the "
      "plug-in "
      "member\n\nRun 'tool grp <subcommand> --help' for more information on a subcommand.\n";
  // Without any words the group prints the same help as --help, also on standard output, but ends
  // with status 1 instead of 0.
  o = capture([&] { group.main({}); });
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, help);
  o = capture([&] { group.main({"--help"}); });
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, help);

  // A member's prog is the group's followed by its name.
  o = capture([&] { group.main({"beta", "--y"}); });
  // Only the end is compared, because usage text comes before the error line.
  EXPECT_TRUE(o.err.ends_with("tool grp beta: error: unrecognized arguments: --y\n")) << o.err;
  // The registration outlasts this test unless it is taken back.
  dyn::forget_modules("cli_test_members");
}

}  // namespace
