/*
 * Checks the argument parser from declared arguments to parsed values, error messages and help
 * text. A test builds a parser, feeds it a list of words and compares the repr of the resulting
 * namespace, which shows values, their types and field order at once. Parses that should end the
 * program run under capture, which turns the SystemExit into a status and collects what was
 * printed. The fixture fixes the width at 80 columns, on which the expected line breaks in the
 * help depend.
 */
#include "tolvar/cmdline/argparse.hpp"

#include <gtest/gtest.h>

#include "dyn/containers.hpp"
#include "dyn/numtext.hpp"
#include "dyn/text.hpp"
#include "tolvar/cli/cli_fixture.hpp"

namespace {

using cli_test::capture;
using dyn::Value;
using tolvar::cli::ArgumentParser;
using tolvar::cli::int_type;

// A parser with the shapes of arguments the commands declare.
dyn::Ref<ArgumentParser> command_parser() {
  // The line breaks and indentation around the description are stripped in the help, where it
  // stands flush left.
  auto p = ArgumentParser::make("zavik parse", "",
                                "\n    Parse CLI commands into native nested data structures\n    ");
  // A positional with "*" that gets no words is an empty list. An option with "*" differs: it is
  // None when absent and an empty list when named without words.
  p->add_argument({"commands"},
                  {.nargs = "*",
                   .help = "Show command(s) to parse, all can instead be provided to parse all commands",
                   .metavar = "COMMANDS"});
  // The field is called testbed_file: the leading dashes go and inner dashes become underscores.
  // In upper case the same name stands for the value in the usage.
  p->add_argument({"--testbed-file"}, {.required = true, .help = "specify testbed_file yaml"});
  p->add_argument({"--devices"}, {.nargs = "*", .help = "Devices to issue commands to"});
  // The line break inside this text becomes a plain space when the help is wrapped.
  p->add_argument({"--output"},
                  {.help = "Directory to store output files to.\nWhen not provided, prints parsed "
                           "JSON output to screen. (Optional)"});
  p->add_argument({"--via"}, {.nargs = "*", .help = "List of connection to use per device \"vrenn-1:ssh\""});
  p->add_argument({"--fuzzy"}, {.action = "store_true", .help = "Enable fuzzy matching for commands"});
  p->add_argument({"--raw"}, {.action = "store_true", .help = "Store device output without parsing it"});
  p->add_argument({"--timeout"}, {.type = int_type(), .help = "Devices execution timeout"});
  // Shares the start "--d" with --devices, which the ambiguity case below relies on; renaming
  // either option would change that message.
  p->add_argument({"--developer"}, {.action = "store_true", .help = "Parser coloured developer mode"});
  // Takes a value, although the usage and the help show it bare, like a flag.
  p->add_argument({"--archive-dir"}, {.help = "Directory to store a .zip of the output", .metavar = ""});
  // The count starts from None, not 0, so an absent -v can be told from a given one; -vv makes it
  // 2. The field takes its name from the long option even though the short one is listed first.
  p->add_argument({"-v", "--verbose"},
                  {.action = "count", .help = "show more output: each -v lowers the log level one step"});
  return p;
}

class ArgumentParserTest : public cli_test::FixedWidth {};

TEST_F(ArgumentParserTest, KnownArgsFillTheNamespaceAndLeaveTheRestInOrder) {
  struct Case {
    std::vector<std::string> argv;
    std::string ns;  // the fields that differ from the defaults
    std::vector<std::string> extras;
  };
  const std::string base = "testbed_file='tb', ";
  // In the second case --devices is followed at once by --via, so both are given without words and
  // become empty lists. In the third, --devices stops collecting at --timeout, and "30" is stored
  // as a number while "r1" stays text.
  std::vector<Case> cases = {
      {{"--testbed-file", "tb"},
       "commands=[], devices=None, via=None, fuzzy=False, timeout=None, verbose=None",
       {}},
      {{"show version", "show ip", "--testbed-file", "tb", "--devices", "--via"},
       "commands=['show version', 'show ip'], devices=[], via=[], fuzzy=False, timeout=None, verbose=None",
       {}},
      {{"--testbed-file=tb", "--devices", "r1", "r2", "--timeout", "30", "--fuzzy", "-vv"},
       "commands=[], devices=['r1', 'r2'], via=None, fuzzy=True, timeout=30, verbose=2",
       {}},
      // Unknown words keep their order; "--x=1" stays one word; a positional after the first run of
      // positionals is left over too.
      {{"show version", "--testbed-file", "tb", "--x=1", "extra", "--fuzzy", "-z"},
       "commands=['show version'], devices=None, via=None, fuzzy=True, timeout=None, verbose=None",
       {"--x=1", "extra", "-z"}},
      // "--" ends the options; a repeated option keeps its last value; long options abbreviate.
      {{"--devices", "a", "--devices", "b", "--testbed", "tb", "--", "--fuzzy"},
       "commands=['--fuzzy'], devices=['b'], via=None, fuzzy=False, timeout=None, verbose=None",
       {}},
      // A negative number is a value, not an option.
      {{"--testbed-file", "tb", "--timeout", "-5", "--verbose"},
       "commands=[], devices=None, via=None, fuzzy=False, timeout=-5, verbose=1",
       {}},
  };
  for (const Case& c : cases) {
    auto p = command_parser();
    // Words the parser does not know come back in extras and are no error here; parse_args would
    // end with "unrecognized arguments" for the same input.
    auto [ns, extras] = p->parse_known_args(c.argv);
    // Six fields are put into one string so that a mismatch shows them together. testbed_file is
    // compared separately below; output, raw, developer and archive_dir are not looked at in this
    // test.
    std::string got =
        "commands=" + dyn::repr(ns->get("commands")) + ", devices=" + dyn::repr(ns->get("devices")) +
        ", via=" + dyn::repr(ns->get("via")) + ", fuzzy=" + dyn::repr(ns->get("fuzzy")) +
        ", timeout=" + dyn::repr(ns->get("timeout")) + ", verbose=" + dyn::repr(ns->get("verbose"));
    EXPECT_EQ(got, c.ns) << c.argv.front();
    EXPECT_EQ(ns->get("testbed_file"), Value("tb"));
    EXPECT_EQ(extras, c.extras) << c.argv.front();
  }
}

TEST_F(ArgumentParserTest, NamespaceShowsEveryFieldInDeclarationOrder) {
  auto [ns, extras] = command_parser()->parse_known_args({"--testbed-file", "tb", "--archive-dir", "z"});
  EXPECT_EQ(dyn::repr(Value(ns)),
            "Namespace(commands=[], testbed_file='tb', devices=None, output=None, via=None, fuzzy=False, "
            "raw=False, timeout=None, developer=False, archive_dir='z', verbose=None)");
  // Namespaces compare by their fields.
  auto same = command_parser()->parse_args({"--archive-dir=z", "--testbed-file=tb"});
  // Here archive_dir stays None where the first namespace has 'z', and that one field is enough to
  // make them differ.
  auto other = command_parser()->parse_args({"--testbed-file=tb"});
  EXPECT_EQ(Value(ns), Value(same));
  EXPECT_NE(Value(ns), Value(other));
}

TEST_F(ArgumentParserTest, ErrorsShowUsageAndMessageAndExitTwo) {
  struct Case {
    std::vector<std::string> argv;
    std::string message;
  };
  // An option that needs a value does not take a following option as one, so --output fails alike
  // at the end of the words and before --testbed-file. In the last case y fills commands, and z
  // comes after that run of positionals has closed, so it is reported along with --x=1.
  std::vector<Case> cases = {
      {{}, "the following arguments are required: --testbed-file"},
      {{"--testbed-file", "t", "--timeout", "x"}, "argument --timeout: invalid int value: 'x'"},
      {{"--testbed-file", "t", "--output"}, "argument --output: expected one argument"},
      {{"--output", "--testbed-file", "t"}, "argument --output: expected one argument"},
      {{"--testbed-file", "t", "--fuzzy=1"}, "argument --fuzzy: ignored explicit argument '1'"},
      {{"--testbed-file", "t", "--d"}, "ambiguous option: --d could match --devices, --developer"},
      {{"--testbed-file", "t", "y", "--x=1", "z"}, "unrecognized arguments: --x=1 z"},
  };
  for (const Case& c : cases) {
    auto p = command_parser();
    auto o = capture([&] { p->parse_args(c.argv); });
    // Labelled by the message and not by the first word, because the first case has no words and
    // front() on an empty vector is undefined.
    EXPECT_EQ(o.status, 2) << c.message;
    EXPECT_TRUE(o.out.empty());
    EXPECT_TRUE(o.err.starts_with("usage: zavik parse [-h] --testbed-file TESTBED_FILE")) << o.err;
    EXPECT_TRUE(o.err.ends_with("\nzavik parse: error: " + c.message + "\n")) << o.err;
  }
}

TEST_F(ArgumentParserTest, HelpHasTheLanguagesLayoutAndExitsZero) {
  auto p = command_parser();
  // --testbed-file is required but missing here, and still no error appears: --help prints and
  // exits as soon as it is met, before required options are checked.
  auto o = capture([&] { p->parse_args({"--help"}); });
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(o.err.empty());
  // Options come before positionals in the usage, although commands was declared first. Help texts
  // start at column 24; an entry too long to leave a gap before it, such as "--devices [DEVICES
  // ...]", has its help on the next line.
  EXPECT_EQ(o.out,
            "usage: zavik parse [-h] --testbed-file TESTBED_FILE [--devices [DEVICES ...]]\n"
            "                   [--output OUTPUT] [--via [VIA ...]] [--fuzzy] [--raw]\n"
            "                   [--timeout TIMEOUT] [--developer] [--archive-dir] [-v]\n"
            "                   [COMMANDS ...]\n"
            "\n"
            "Parse CLI commands into native nested data structures\n"
            "\n"
            "positional arguments:\n"
            "  COMMANDS              Show command(s) to parse, all can instead be provided\n"
            "                        to parse all commands\n"
            "\n"
            "options:\n"
            "  -h, --help            show this help message and exit\n"
            "  --testbed-file TESTBED_FILE\n"
            "                        specify testbed_file yaml\n"
            "  --devices [DEVICES ...]\n"
            "                        Devices to issue commands to\n"
            "  --output OUTPUT       Directory to store output files to. When not provided,\n"
            "                        prints parsed JSON output to screen. (Optional)\n"
            "  --via [VIA ...]       List of connection to use per device \"vrenn-1:ssh\"\n"
            "  --fuzzy               Enable fuzzy matching for commands\n"
            "  --raw                 Store device output without parsing it\n"
            "  --timeout TIMEOUT     Devices execution timeout\n"
            "  --developer           Parser coloured developer mode\n"
            "  --archive-dir         Directory to store a .zip of the output\n"
            "  -v, --verbose         show more output: each -v lowers the log level one\n"
            "                        step\n");
}

TEST_F(ArgumentParserTest, GivenUsageHasProgFilledIn) {
  auto p = ArgumentParser::make(
      "zavik parse", "{prog} [commands] [options]\n\nExample\n-------\n  {prog} \"show interfaces\"\n");
  // {prog} is replaced in the example as well as in the first line, and the text's own line breaks
  // are kept without wrapping. As the usage is given, -h is missing from it, though the help still
  // lists it under options.
  EXPECT_EQ(
      p->format_usage(),
      "usage: zavik parse [commands] [options]\n\nExample\n-------\n  zavik parse \"show interfaces\"\n");
  EXPECT_TRUE(
      p->format_help().starts_with("usage: zavik parse [commands] [options]\n\nExample\n-------\n  zavik "
                                   "parse \"show interfaces\"\n\noptions:\n"));
}

TEST_F(ArgumentParserTest, ActionsStoreWhatTheyShould) {
  auto p = ArgumentParser::make("t");
  p->add_argument({"-t", "--tag"}, {.action = "append"});
  p->add_argument({"--mode"}, {.default_value = "slow", .choices = {"fast", "slow"}});
  // The default is text and goes through the type as if it had been typed, so the namespace holds
  // the number 5 and not '5'.
  p->add_argument({"--level"}, {.default_value = "5", .type = int_type()});
  p->add_argument({"--pair"}, {.nargs = 2});
  // Has three outcomes: absent gives None, named without a word gives the constant 'c', and named
  // with a word gives that word.
  p->add_argument({"--maybe"}, {.nargs = "?", .const_value = "c"});
  p->add_argument({"--off"}, {.action = "store_false"});
  p->add_argument({"name"}, {.nargs = "?", .default_value = "anon"});

  auto defaults = p->parse_args({});
  EXPECT_EQ(dyn::repr(Value(defaults)),
            "Namespace(tag=None, mode='slow', level=5, pair=None, maybe=None, off=True, name='anon')");
  // "-tc" is -t with the value c attached, the third entry of the list. --maybe gets its constant
  // because an option follows it; "bob" goes to name because --off before it takes no value.
  // Directly after --maybe it would have been taken as that option's value.
  auto given = p->parse_args(
      {"-t", "a", "--tag=b", "-tc", "--mode", "fast", "--pair", "x", "y", "--maybe", "--off", "bob"});
  EXPECT_EQ(dyn::repr(Value(given)),
            "Namespace(tag=['a', 'b', 'c'], mode='fast', level=5, pair=['x', 'y'], maybe='c', off=False, "
            "name='bob')");

  auto o = capture([&] { p->parse_args({"--mode", "medium"}); });
  EXPECT_TRUE(
      o.err.ends_with("t: error: argument --mode: invalid choice: 'medium' (choose from 'fast', 'slow')\n"))
      << o.err;
  o = capture([&] { p->parse_args({"--pair", "x"}); });
  EXPECT_TRUE(o.err.ends_with("t: error: argument --pair: expected 2 arguments\n")) << o.err;
}

TEST_F(ArgumentParserTest, RequiredPositionalIsReportedByName) {
  auto p = ArgumentParser::make("t");
  p->add_argument({"src"});
  p->add_argument({"dst"}, {.nargs = "+"});
  // The single word goes to src, and dst needs at least one, so dst alone is named as missing.
  auto o = capture([&] { p->parse_args({"a"}); });
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "usage: t [-h] src dst [dst ...]\nt: error: the following arguments are required: dst\n");
  // The same parser is used again after a failed parse, so an error must leave nothing behind that
  // affects the next one.
  auto ns = p->parse_args({"a", "b", "c"});
  EXPECT_EQ(dyn::repr(Value(ns)), "Namespace(src='a', dst=['b', 'c'])");
}

TEST_F(ArgumentParserTest, KeywordFormMatchesTheStructForm) {
  auto p = ArgumentParser::make("t");
  // "dest" sets both the field name, n, and the value's name in the help, N. The option strings
  // keep the order given here, long before short.
  p->add_argument({"--count", "-c"},
                  dyn::Kwargs{{"type", int_type()}, {"default", 1}, {"dest", "n"}, {"help", "how many"}});
  p->add_argument({"--flag"}, dyn::Kwargs{{"action", "store_true"}});
  EXPECT_EQ(dyn::repr(Value(p->parse_args({"-c", "3", "--flag"}))), "Namespace(n=3, flag=True)");
  EXPECT_NE(p->format_help().find("  --count N, -c N  how many\n"), std::string::npos) << p->format_help();

  EXPECT_THROW(p->add_argument({"--x"}, dyn::Kwargs{{"colour", "red"}}), dyn::TypeError);
  EXPECT_THROW(p->add_argument({"--x"}, dyn::Kwargs{{"action", "explode"}}), dyn::ValueError);
  // Caught by hand and not with EXPECT_THROW because the message is compared too; the failure line
  // is reached when nothing was thrown.
  try {
    p->add_argument({"-c"});
    ADD_FAILURE() << "a conflicting option was accepted";
  } catch (const tolvar::cli::ArgumentError& e) {
    EXPECT_EQ(e.text(), "argument -c: conflicting option string: -c");
  }
}

// The options of a group are a section of their own in the help, and a compact group is one part
// of the usage; they parse like any other option.
TEST_F(ArgumentParserTest, GroupedOptionsHaveTheirOwnSectionAndACompactGroupOneUsagePart) {
  auto p = ArgumentParser::make("t");
  p->add_argument({"--a"}, {.help = "first"});
  p->add_argument({"--g1"}, {.help = "one", .metavar = "N", .group = "more options"});
  p->add_argument({"--b"}, {.action = "store_true"});
  p->add_argument({"--g2"}, {.action = "store_true", .help = "two", .group = "more options"});
  const std::string sections =
      "options:\n  -h, --help  show this help message and exit\n  --a A       first\n  --b\n\n"
      "more options:\n  --g1 N      one\n  --g2        two\n";
  // Without compacting, the usage follows declaration order, so --b stands between the two grouped
  // options, while the sections below gather options by group. The help column is 14 here: two
  // spaces, the ten characters of "-h, --help" and two more.
  EXPECT_EQ(p->format_help(), "usage: t [-h] [--a A] [--g1 N] [--b] [--g2]\n\n" + sections);
  // Affects the usage line alone: the group's options shrink to one part after the others, and the
  // sections stay the same. The fields of the namespace keep declaration order as well.
  p->compact_groups.push_back("more options");
  EXPECT_EQ(p->format_help(), "usage: t [-h] [--a A] [--b] [more options]\n\n" + sections);
  EXPECT_EQ(dyn::repr(Value(p->parse_args({"--g1", "3", "--g2"}))),
            "Namespace(a=None, g1='3', b=False, g2=True)");
}

TEST_F(ArgumentParserTest, TypeFunctionsMayRejectWithTheirOwnMessage) {
  auto p = ArgumentParser::make("t");
  // The name given here appears in the generic message, "invalid even value", which is used when
  // parse_int rejects the text. An ArgumentTypeError brings its own wording instead: 3 leaves a
  // remainder of 1, so "odd number 3" is printed.
  auto even = dyn::Function::make("even", {dyn::Param{"x"}}, [](dyn::Args& a) -> Value {
    auto n = dyn::parse_int(a[0].as_str());
    if (n % 2) throw tolvar::cli::ArgumentTypeError("odd number " + a[0].as_str());
    return n;
  });
  p->add_argument({"--n"}, {.type = even});
  EXPECT_EQ(p->parse_args({"--n", "4"})->get("n"), Value(4));
  auto o = capture([&] { p->parse_args({"--n", "3"}); });
  EXPECT_TRUE(o.err.ends_with("t: error: argument --n: odd number 3\n")) << o.err;
  o = capture([&] { p->parse_args({"--n", "x"}); });
  EXPECT_TRUE(o.err.ends_with("t: error: argument --n: invalid even value: 'x'\n")) << o.err;
}

}  // namespace

namespace {

// Options of a titled group, given whole or not at all.
TEST_F(ArgumentParserTest, GroupsAreTitledSectionsAndAbbreviationsCanBeRefused) {
  auto p = ArgumentParser::make("prog");
  p->add_argument({"--verbose"}, {.action = "store_true"});
  // A long name behind a single dash is matched as one option and not as a row of short ones; it
  // can be abbreviated and can take its value after "=".
  p->add_argument(
      {"-trigger_datafile"},
      {.nargs = Value("?"), .help = "Trigger datafile", .metavar = "FILE", .group = "cli_standalone"});
  EXPECT_NE(p->format_help().find(
                "\noptions:\n  -h, --help            show this help message and exit\n  "
                "--verbose\n\ncli_standalone:\n  -trigger_datafile [FILE]\n                        "
                "Trigger datafile\n"),
            std::string::npos)
      << p->format_help();
  EXPECT_EQ(dyn::repr(Value(p->parse_known_args({"-trigger", "t", "--verb"}).first)),
            "Namespace(verbose=True, trigger_datafile='t')");
  // The setting acts on the next parse of the same parser. "-trigger" and "--verb" worked as
  // abbreviations just before; now they are unknown words, and "t" is left over with them because
  // no option claims it and no positional is declared.
  p->allow_abbrev = false;
  auto [ns, rest] = p->parse_known_args({"-trigger", "t", "--verb", "-trigger_datafile=x", "--verbose"});
  EXPECT_EQ(dyn::repr(Value(ns)), "Namespace(verbose=True, trigger_datafile='x')");
  EXPECT_EQ(rest, (std::vector<std::string>{"-trigger", "t", "--verb"}));
}

}  // namespace
