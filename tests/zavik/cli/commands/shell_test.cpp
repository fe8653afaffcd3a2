// The shell command: its banner byte for byte, statements on the loaded testbed and data, data
// files that are missing or malformed, a run's profile file, the language's texts and nesting, and
// a session in a terminal with line editing.
#include "zavik/cli/commands/shell.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "dyn/codec.hpp"
#include "dyn/containers.hpp"
#include "dyn/files.hpp"
#include "dyn/module.hpp"
#include "tolvar/cmdline/argv.hpp"
#include "tolvar/console.hpp"
#include "zavik/cli/commands/command_fixture.hpp"
#include "zavik/cli/commands/program.hpp"
#include "zavik/profile/profile.hpp"

namespace {

namespace fs = std::filesystem;
using dyn::Value;
using zavik::cli::commands::ShellCommand;

// An expected banner is this head, the version text, the lines that load the testbed and perhaps
// the data, and kTail. It is compared as one string, so a changed blank or line break fails the
// test.
const std::string kHead = "Welcome to Tolvar Interactive Shell\n===================================\n";
// The banner's end has 79 dashes and 12 spaces but no line break after them. Tests of a whole
// session also use it as a landmark: what follows it in the output came from the prompts and
// statements.
const std::string kTail = "\n" + std::string(79, '-') + std::string(12, ' ');

class ShellTest : public CommandTest {
 protected:
  // Tests give only the arguments, and the program's path is put in front of them. `words` is a
  // copy, so the case tables stay unchanged. With the default empty input the shell meets the end
  // of its input at the first prompt.
  ProgramRun zavik(std::vector<std::string> words, const std::string& input = {}) {
    words.insert(words.begin(), ZAVIK_PROGRAM);
    return run_program(words, input, dir_);
  }
  // The name is fixed, so a test has one data file at a time through this helper. A test that
  // needs another name saves the file itself.
  std::string data_file(const Value& v) {
    std::string path = (dir_ / "snap.bin").string();
    dyn::codec::save(path, v);
    return path;
  }
  // The version text comes from the command itself, so the expected banner follows the running
  // build instead of fixing a version here.
  static std::string lv() { return zavik::cli::commands::shell::language_and_version(); }
};

TEST_F(ShellTest, BannerByteForByte) {
  std::string tb = testbed();
  std::string data = data_file(Value(dyn::List::make()));
  // The head stops inside the open quote of load('. Each case adds the testbed's path, or the word
  // None, and closes the quote.
  const std::string head = kHead + lv() + "\n\n>>> from zavik.testbed import load\n>>> testbed = load('";
  // `tb_file` and `data_file` repeat the case's options as arguments for the direct call of
  // banner() below. An empty --pickle-file gives the same banner as no option at all: the three
  // lines that open the data file are absent.
  struct Case {
    std::vector<std::string> words;
    Value tb_file;
    std::string data_file, banner;
  } cases[] = {
      {{"shell"}, Value(), "", head + "None')" + kTail},
      {{"shell", "--pickle-file", ""}, Value(), "", head + "None')" + kTail},
      {{"shell", "--testbed-file", tb}, Value(tb), "", head + tb + "')" + kTail},
      {{"shell", "--testbed-file", tb, "--pickle-file", data, "--no-ipython"},
       Value(tb),
       data,
       head + tb + "')\n>>> with open('" + data + "', 'rb') as f:\n>>>     pickle_data = dyn.codec.load(f)" +
           kTail},
  };
  for (const Case& c : cases) {
    ProgramRun run = zavik(c.words);
    EXPECT_EQ(run.status, 0) << run.output;
    // The banner, then one prompt that meets the end of the input.
    EXPECT_EQ(run.output, c.banner + "\n>>> \n");
    // The function called directly must give the same text. The line break before the first prompt
    // is therefore the shell's and not part of the banner.
    EXPECT_EQ(zavik::cli::commands::shell::banner(c.tb_file, c.data_file), c.banner);
  }
}

TEST_F(ShellTest, StatementsOnTheTestbedAndTheData) {
  auto data = dyn::Dict::make();
  data->set(Value("routes"), Value(static_cast<dyn::Int>(12)));
  std::string path = data_file(Value(data));
  // The input is not echoed, so the expected text holds only prompts and results. A statement that
  // shows nothing, such as an assignment or a working import, leaves two prompts side by side:
  // ">>> >>> ".
  ProgramRun run = zavik({"shell", "--testbed-file", testbed(), "--pickle-file", path},
                         "testbed.devices['R1'].os\n"
                         "len(testbed.devices)\n"
                         "pickle_data['routes']\n"
                         "r = testbed.devices[\"H1\"]\n"
                         "r.alias\n"
                         "sorted(list(testbed.devices))\n"
                         "nope\n"
                         "testbed.devices[\n"
                         "from zavik.testbed import load\n"
                         "again = load('" +
                             testbed() +
                             "')\n"
                             "len(again.devices)\n"
                             "from zavik.testbed import nothing\n"
                             "print('', 'done', 1)\n");
  // The four kinds of result, values, silence, errors and printed text, leave the status at 0. A
  // failed statement is reported and the next one still runs.
  EXPECT_EQ(run.status, 0);
  std::string after = run.output.substr(run.output.find(kTail) + kTail.size());
  // The column counts from 1: "testbed.devices[" has 16 characters, so the line ends at column 17.
  // The last result starts with a blank because print joins '' and 'done' with one.
  EXPECT_EQ(after,
            "\n>>> 'frr'\n>>> 4\n>>> 12\n>>> >>> 'H1'\n>>> ['E1', 'G1', 'H1', 'R1']\n>>> "
            "Traceback (most recent call last):\nNameError: name 'nope' is not defined\n>>> "
            "Traceback (most recent call last):\nSyntaxError: unexpected end of line at column 17\n>>> >>> "
            ">>> 4\n>>> "
            "Traceback (most recent call last):\nImportError: cannot import name 'nothing' from "
            "'zavik.testbed'\n>>> "
            " done 1\n>>> \n")
      << run.output;
}

TEST_F(ShellTest, AFalseValueAndAQuotedPath) {
  std::string path = (dir_ / "it's.bin").string();
  dyn::codec::save(path, Value(dyn::List::make()));
  // The words the command does not know, "extra" and "--unknown", do not keep the shell from
  // starting.
  ProgramRun run = zavik({"shell", "--pickle-file", path, "extra", "--unknown"}, "pickle_data\n");
  EXPECT_EQ(run.status, 0);
  // The path stands unchanged between the quotes; the empty list is bound like any value.
  EXPECT_NE(run.output.find("\n>>> with open('" + path + "', 'rb') as f:\n"), std::string::npos)
      << run.output;
  // An empty list counts as false, so a test of its truth instead of its presence would leave the
  // name unbound and give a NameError here.
  EXPECT_EQ(run.output.substr(run.output.find(kTail) + kTail.size()), "\n>>> []\n>>> \n");
}

TEST_F(ShellTest, ExitEndsTheShellWithItsStatus) {
  // The rest of the input is dropped once exit runs, so the print on the next line has no effect.
  EXPECT_EQ(zavik({"shell"}, "exit(3)\nprint('not reached')\n").output.find("not reached"),
            std::string::npos);
  // The argument of exit becomes the program's status, and quit without an argument gives 0.
  EXPECT_EQ(zavik({"shell"}, "exit(3)\n").status, 3);
  EXPECT_EQ(zavik({"shell"}, "quit()\n").status, 0);
}

TEST_F(ShellTest, DataFilesThatCannotBeReadStopBeforeTheShell) {
  // A valid encoding of a short list, from which the truncated case drops the last two bytes. That
  // file begins correctly and fails only at its end, unlike the garbage, which is wrong from the
  // start.
  std::string good = dyn::codec::encode(Value(dyn::List::of({Value("a"), Value(static_cast<dyn::Int>(1))})));
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"garbage", "not a data file at all", "Error: DecodeError"},
      {"truncated", good.substr(0, good.size() - 2), "Error: DecodeError"},
      {"empty", "", "Error: DecodeError"},
  };
  for (const Case& c : cases) {
    fs::path file = dir_ / c.name;
    std::ofstream(file, std::ios::binary) << c.bytes;
    // The testbed can be loaded, so the data file alone accounts for the failure.
    ProgramRun run = zavik({"shell", "--pickle-file", file.string(), "--testbed-file", testbed()});
    EXPECT_EQ(run.status, 1) << c.name;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // the error is the first thing written. The absent "Welcome" then shows that the data is read
    // before the banner is printed.
    EXPECT_EQ(run.output.rfind(c.error, 0), 0u) << c.name << ": " << run.output;
    EXPECT_EQ(run.output.find("Welcome"), std::string::npos);
  }
  ProgramRun missing = zavik({"shell", "--pickle-file", "absent.bin"});
  EXPECT_EQ(missing.status, 1);
  // The message names the file just as it was typed, and nothing else is written.
  EXPECT_EQ(missing.output, "Error: FileNotFoundError: [Errno 2] No such file or directory: 'absent.bin'\n");
}

// A profile file as a run writes it, holding a learned object of the feature library: the shell
// rebuilds the object through the feature's registered class, as the run reads such files.
TEST_F(ShellTest, AProfileFileOfARunOpensWithItsFeatureObjects) {
  Value device =
      dyn::getitem(dyn::getattr(zavik::conf::Zavik::init(Value(testbed())), "devices"), Value("R1"));
  // The class is found through its module's dotted name and called with the device, which makes
  // the object without learning anything. Its `info` is then set by hand, so no connection to R1
  // is needed.
  Value ospf =
      dyn::call(dyn::getattr(Value(dyn::import_module("zavik.libs.ops.ospf.frr.ospf")), "Ospf"), {device});
  dyn::setattr(ospf, "info", dyn::dict({{"vrf", dyn::dict({{"default", 1}})}}));
  // The nesting is feature, then device, then object, and the statements below follow the same
  // keys. The last two arguments give the directory and the file name, which is why the shell
  // opens dir_/pts.
  zavik::utils::profile::pickle(dyn::dict({{"ospf", dyn::dict({{"uut", ospf}})}}), Value(dir_.string()),
                                Value("pts"));
  ProgramRun run = zavik({"shell", "--pickle-file", (dir_ / "pts").string()},
                         "type(pickle_data['ospf']['uut'])\npickle_data['ospf']['uut'].info\n");
  EXPECT_EQ(run.status, 0) << run.output;
  // The first answer proves that the object came back as its own class and not as a plain dict,
  // the second that its attribute survived the file.
  EXPECT_EQ(run.output.substr(run.output.find(kTail) + kTail.size()),
            "\n>>> <class 'zavik.libs.ops.ospf.frr.ospf.Ospf'>\n>>> {'vrf': {'default': 1}}\n>>> \n")
      << run.output;
}

TEST_F(ShellTest, ATestbedThatDoesNotLoadIsAnArgumentError) {
  ProgramRun run = zavik({"shell", "--testbed-file", "absent.yaml"});
  // A bad testbed is refused while the arguments are read, with status 2, whereas an unreadable
  // data file ends with status 1.
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(
      run.output.find("zavik shell: error: argument --testbed-file: FileNotFoundError: File absent.yaml "
                      "doesn't exist"),
      std::string::npos)
      << run.output;
}

TEST_F(ShellTest, OptionsAndLeftoverWords) {
  ShellCommand command;
  // The process-wide argument list is state that parse_args rewrites. It starts here with a word,
  // "--x", that is not among the parsed words, so the check below can tell a replaced list from an
  // extended one.
  tolvar::cli::argv() = {"zavik", "shell", "--x"};
  auto args = command.parse_args({"--no-ipython", "--pickle-file", "p.bin", "extra", "--other=1"});
  EXPECT_EQ(args->get("ipython"), Value(false));
  EXPECT_EQ(args->get("pickle_file"), Value("p.bin"));
  EXPECT_TRUE(args->get("testbed").is_none());
  // The program's name stays first and the words left over follow in their order. The recognised
  // options, "shell" and the old "--x" are gone.
  EXPECT_EQ(tolvar::cli::argv(), (std::vector<std::string>{"zavik", "extra", "--other=1"}));
  command.set_prog("zavik shell");
  std::string help = command.parser->format_help();
  for (const char* part : {"--testbed-file FILE", "--pickle-file FILE",
                           "input file to unpickled into usable data", "--no-ipython"})
    EXPECT_NE(help.find(part), std::string::npos) << part;
}

TEST(ShellLanguage, StatementsAndTheirErrors) {
  auto names = dyn::Dict::make();
  // The cases share this dictionary, which starts as d = {'k': [1, 2.5]}. Their order matters: one
  // assigns x and the next reads it.
  names->set(Value("d"), Value(dyn::Dict::of({{Value("k"), Value(dyn::List::of({Value(1), Value(2.5)}))}})));
  using tolvar::console::execute;
  struct Case {
    const char* line;
    const char* shown;  // the representation shown, "" for nothing shown
  } cases[] = {
      {"d['k'][1]", "2.5"},
      {"d[\"k\"][-1]", "2.5"},
      {"  len( d [ 'k' ] ) ", "2"},
      {"x = [1, 'two', None, True, -3, 1e3,]", ""},
      {"x", "[1, 'two', None, True, -3, 1000.0]"},
      {"'a\\'b\\n'", "\"a'b\\n\""},
      {"d.get('z', 'fallback')", "'fallback'"},
      {"d.get('z')", ""},
      {"type(d)", "<class 'dict'>"},
      {"", ""},
  };
  for (const Case& c : cases) {
    tolvar::console::Outcome outcome = execute(c.line, *names);
    // `show` separates a result to display from silence. Assignments, empty lines and expressions
    // that give None, such as d.get('z'), all compare as an empty string.
    EXPECT_EQ(outcome.show ? dyn::repr(outcome.value) : std::string(), c.shown) << c.line;
  }
  // These lines fail while being read: open brackets or quotes, a missing name, two values side by
  // side, or a positional argument after a keyword.
  for (const char* bad :
       {"d[", "d.", "'open", "1 2", "len(a=1, 2)", "= 3", "d)", "from", "from x y", "from x."})
    EXPECT_THROW(execute(bad, *names), tolvar::console::SyntaxError) << bad;
  // These lines are well formed and fail only when evaluated, so each error keeps its own type
  // instead of becoming a SyntaxError.
  EXPECT_THROW(execute("missing", *names), dyn::NameError);
  EXPECT_THROW(execute("d['nope']", *names), dyn::KeyError);
  EXPECT_THROW(execute("d.nope", *names), dyn::AttributeError);
}

// Texts are read as the language reads its literals: every escape, adjacent texts joined, and a
// backslash before any other character kept.
TEST(ShellLanguage, TextsTakeTheLanguagesEscapes) {
  auto names = dyn::Dict::make();
  // Raw strings hand the backslashes to the shell's reader unchanged. For example, \x41 and \101
  // are hexadecimal and octal for 65, the letter A, while the unknown \d keeps its backslash,
  // which the representation then doubles.
  struct Case {
    const char* line;
    const char* shown;
  } cases[] = {
      {R"('\x41')", "'A'"},
      {R"("\101\u00e9\U0001F600")", "'A\u00e9\U0001F600'"},
      {R"('tab\there' "and" 'on')", R"('tab\thereandon')"},
      {R"('Eth\d+')", R"('Eth\\d+')"},
      {R"(len('\x41\x42'))", "2"},
      {R"(x = '\'')", ""},
      {"x", R"("'")"},
  };
  for (const Case& c : cases) {
    tolvar::console::Outcome outcome = tolvar::console::execute(c.line, *names);
    EXPECT_EQ(outcome.show ? dyn::repr(outcome.value) : std::string(), c.shown) << c.line;
  }
  // Refused are \x with fewer than two hexadecimal digits, half of a surrogate pair, and a text
  // without its end, even when a complete text stands before it.
  for (const char* bad : {R"('\x4')", R"('\xZZ')", R"('\ud800')", "'open", "'a' 'b"})
    EXPECT_THROW(tolvar::console::execute(bad, *names), tolvar::console::SyntaxError) << bad;
}

// Brackets nest as deep as the language lets them; deeper nesting, however deep, is a SyntaxError
// of its own and never exhausts the stack.
TEST(ShellLanguage, NestingPastTheLimitIsASyntaxError) {
  auto names = dyn::Dict::make();
  names->set(Value("d"), Value(dyn::Dict::of({{Value("k"), Value("v")}})));
  // Repeats the opening and closing parts `depth` times around the inner text: depth 2 with "[",
  // "1" and "]" gives "[[1]]".
  auto nested = [](std::size_t depth, const std::string& open, const std::string& inner,
                   const std::string& close) {
    std::string line;
    for (std::size_t i = 0; i < depth; ++i) line += open;
    line += inner;
    for (std::size_t i = 0; i < depth; ++i) line += close;
    return line;
  };
  // At 200 levels the line still runs. The outermost list holds a single item, hence length 1,
  // whereas round brackets add no value of their own and leave the 7.
  EXPECT_EQ(dyn::len(tolvar::console::execute(nested(200, "[", "1", "]"), *names).value), 1u);
  EXPECT_EQ(tolvar::console::execute(nested(200, "(", "7", ")"), *names).value, Value(7));
  // 201 is the first depth refused. The far deeper lines cover lists, grouping and calls, and the
  // last one is never closed.
  for (const std::string& line :
       {nested(201, "[", "", "]"), nested(50'000, "[", "", "]"), nested(50'000, "(", "1", ")"),
        nested(50'000, "len(", "d", ")"), std::string(50'000, '[')}) {
    try {
      tolvar::console::execute(line, *names);
      ADD_FAILURE() << "ran " << line.substr(0, 10);
    } catch (const tolvar::console::SyntaxError& e) {
      // The prefix matters for the unclosed line: the depth must be reported, not the missing
      // bracket.
      EXPECT_EQ(e.text().rfind("too many nested parentheses at column ", 0), 0u) << e.text();
    }
  }
}

// A session in a real terminal: tmux runs the tool, keys are typed, the screen is read back.
class ShellTerminal : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // The skip comes before `socket_` is set. TearDown runs all the same and takes the empty name
    // to mean that there is no server to stop.
    if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    // The process id gives each test process a tmux server of its own, apart from the user's
    // sessions and from parallel runs.
    socket_ = "zavik-shell-test-" + std::to_string(::getpid());
  }
  void TearDown() override {
    if (!socket_.empty()) tmux("kill-server");
    ShellTest::TearDown();
  }
  // Returns 0 when tmux succeeds. The words pass through the system's shell, so a typed line needs
  // double quotes around it, while single quotes inside reach tmux as they are.
  int tmux(const std::string& words) {
    return std::system(("tmux -L " + socket_ + " " + words + " >/dev/null 2>&1").c_str());
  }
  std::string screen() {
    std::string file = (dir_ / "screen.txt").string();
    std::system(("tmux -L " + socket_ + " capture-pane -p -t shell > " + file + " 2>/dev/null").c_str());
    return dyn::read_file(file);
  }
  // Waits (at most 30 s of short polls, for a loaded machine) until the screen shows `text` `times`
  // times.
  bool wait_for(const std::string& text, int times = 1) {
    for (int i = 0; i < 600; ++i) {
      std::string s = screen();
      int n = 0;
      // Searching on from p + 1 lets matches share a character: "\n4\n4\n" holds "\n4\n" twice.
      for (auto p = s.find(text); p != std::string::npos; p = s.find(text, p + 1)) ++n;
      if (n >= times) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  std::string socket_;
};

TEST_F(ShellTerminal, EvaluatesOnTheLoadedTestbedWithLineEditing) {
  std::string command = std::string(ZAVIK_PROGRAM) + " shell --testbed-file " + testbed();
  // A detached session has no terminal to take its size from, so width and height are given.
  ASSERT_EQ(tmux("new-session -d -s shell -x 160 -y 50 \"" + command + "\""), 0);
  ASSERT_TRUE(wait_for(">>> ")) << screen();
  EXPECT_NE(screen().find("Welcome to Tolvar Interactive Shell"), std::string::npos);
  // A mistyped name mended with the backspace key.
  tmux("send-keys -t shell \"testbed.devices['R1'].oz\" BSpace s Enter");
  ASSERT_TRUE(wait_for("'frr'")) << screen();
  // The arrow keys: Left to insert inside the line, Up to take the last line from the history.
  tmux("send-keys -t shell \"len(testbed.devics)\" Left Left e Enter");
  ASSERT_TRUE(wait_for("\n4\n")) << screen();
  tmux("send-keys -t shell Up Enter");
  // The first 4 is still on the screen, so the repeated line is proved only by a second one.
  ASSERT_TRUE(wait_for("\n4\n", 2)) << screen();
  // Ctrl-C abandons the line being typed and the shell goes on.
  tmux("send-keys -t shell \"len([1, 2\" C-c");
  ASSERT_TRUE(wait_for("KeyboardInterrupt")) << screen();
  // A fresh line that gives 1 shows that nothing of the abandoned "len([1, 2" was kept.
  tmux("send-keys -t shell \"len([7])\" Enter");
  ASSERT_TRUE(wait_for("\n1\n")) << screen();
  tmux("send-keys -t shell \"exit()\" Enter");
}

TEST_F(ShellTerminal, NoIpythonKeepsThePlainConsoleInATerminal) {
  std::string command = std::string(ZAVIK_PROGRAM) + " shell --no-ipython --testbed-file " + testbed();
  ASSERT_EQ(tmux("new-session -d -s shell -x 160 -y 50 \"" + command + "\""), 0);
  ASSERT_TRUE(wait_for(">>> ")) << screen();
  // This line comes before the arrow key so that a history, if there were one, would have
  // something to bring back and would show a second 4.
  tmux("send-keys -t shell \"len(testbed.devices)\" Enter");
  ASSERT_TRUE(wait_for("\n4\n")) << screen();
  // Without line editing the arrow key reaches the console as an escape sequence, not the history.
  tmux("send-keys -t shell Up Enter");
  ASSERT_TRUE(wait_for("SyntaxError")) << screen();
  // Ctrl-C must behave as it does with line editing: the line is dropped and the console takes the
  // next one.
  tmux("send-keys -t shell \"len([1, 2\" C-c");
  ASSERT_TRUE(wait_for("KeyboardInterrupt")) << screen();
  tmux("send-keys -t shell \"len([7])\" Enter");
  ASSERT_TRUE(wait_for("\n1\n")) << screen();
  tmux("send-keys -t shell \"exit()\" Enter");
}

}  // namespace
