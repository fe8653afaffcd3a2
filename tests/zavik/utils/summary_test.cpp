/*
 * Checks a text box that is first queued and then logged. Calls on Summary wrap their text to the
 * box width and append finished lines, each with a level, to summary_msgs; print() shifts the
 * lines so that they align and sends them to the root logger. The longest level name seen so far
 * is kept in lenght and sets that shift. Tests built on SummaryLog compare what the logger
 * received, while the plain ones look at the box before any print(), which would change the queued
 * texts. TriggerSummary puts sections for a description and its parameters into the same queue.
 */
#include "zavik/utils/summary.hpp"
#include "zavik/modules.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "dyn/containers.hpp"
#include "dyn/logging.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "dyn/unicode.hpp"
#include "dyn/yaml.hpp"

using namespace dyn;
using zavik::utils::Summary;
using zavik::utils::TriggerSummary;

namespace {

// What the root logger received, one line per record: the level name in lower case, padded to 8
// columns, then the logged text between square brackets.
class SummaryLog : public ::testing::Test {
 protected:
  // Prints the box and joins the captured records into one text, then empties the capture so that
  // a second call would return only its own lines.
  std::string printed(Summary& box) {
    box.print();
    std::string out;
    for (const auto& r : capture_.records()) {
      std::string level = unicode::lower(r.levelname);
      // The larger of the two sizes is taken because resize with a smaller one would cut a level
      // name of more than 8 letters.
      level.resize(std::max<std::size_t>(level.size(), 8), ' ');
      out += level + "[" + r.message + "]\n";
    }
    capture_.handler().clear();
    return out;
  }

  // The empty name selects the root logger, and DEBUG lets the lower levels through. As a fixture
  // member it is made anew for each test, so records do not carry over.
  logging::CaptureLogs capture_{"", logging::DEBUG};
};

// A text block written with a leading line break for readability.
std::string block(const char* text) {
  // The text must begin with the line break, since its first character is dropped whatever it is.
  return std::string(text).substr(1);
}

// A message line of a box `width` wide.
std::string framed(const std::string& text, int width) {
  // The 3 covers "| " in front and "|" behind, so "T" in a width of 20 gets 16 blanks. The text
  // may have at most width - 3 characters, or the blank count would fall below zero. At exactly
  // that length this gives no blank before the bar while Summary does, so the tests spell such
  // lines out.
  return "| " + text + std::string(width - 3 - unicode::length(text), ' ') + "|";
}

std::vector<std::string> queued(const Summary& box) {
  std::vector<std::string> lines;
  for (const auto& m : box.summary_msgs) lines.push_back(m.msg);
  return lines;
}

// An object whose text form is given, standing in for a structure diff.
class TextForm : public Object {
 public:
  explicit TextForm(std::string text) : text_(std::move(text)) {}
  void str_into(std::string& out) override { out += text_; }

 private:
  std::string text_;
};

// The text column is 32 - 3 = 29 characters. "Failed to establish" takes 19 and " connection"
// would bring it to 30, so the line breaks there. error has one letter more than info, which puts
// one blank in front of the info lines.
TEST_F(SummaryLog, ConnectionSummaryAlignsInfoLinesWithErrorLines) {
  Summary box("Connection Summary", 32);
  box.add_message(Value("Connected to R1"), false, "info");
  box.add_sep_line();
  box.add_message(Value("Failed to establish connection to R2: timed out after 60 seconds"), false, "error");
  box.add_star_line();
  EXPECT_EQ(printed(box), block(R"(
info    [ +==============================+]
info    [ | Connection Summary           |]
info    [ +==============================+]
info    [ | Connected to R1              |]
info    [ |------------------------------|]
error   [| Failed to establish          |]
error   [| connection to R2: timed out  |]
error   [| after 60 seconds             |]
info    [ |******************************|]
)"));
}

// A piece of the whole text width keeps the blank before its closing bar: its line is one
// character wider than the box.
TEST_F(SummaryLog, PiecesOfExactlyTheTextWidthKeepTheBlankBeforeTheBar) {
  // The title has 21 characters, the full text column of 24 - 3, so its line becomes 2 + 21 + 2 =
  // 25 wide.
  Summary box("Pieces of exactly w-3", 24);
  // The empty element adds no line, the tab after three letters fills up to column 8 with five
  // blanks, and the line break inside an element becomes a blank. warning has 7 letters, so the
  // info lines move by three.
  box.add_message(Value(list({"abcdefghijklmnopqrstu", "", "tab\there", "two\nlines"})), false, "warning");
  EXPECT_EQ(printed(box), block(R"(
info    [   +======================+]
info    [   | Pieces of exactly w-3 |]
info    [   +======================+]
warning [| abcdefghijklmnopqrstu |]
warning [| tab     here         |]
warning [| two lines            |]
)"));
}

// With a device, a section starts with a header and a separator at info, and only the message
// takes the given level. The third call has no device and starts straight with its message; its
// last argument drops the dash but keeps the four blanks.
TEST_F(SummaryLog, DeviceSections) {
  Summary box("Disconnect Summary", 40);
  box.summarize_section("Disconnected from the device", Value("R1"));
  box.summarize_section("Disconnect failed", Value("R2"), "warning");
  box.summarize_section("no device header", None, "info", false);
  EXPECT_EQ(printed(box), block(R"(
info    [   +======================================+]
info    [   | Disconnect Summary                   |]
info    [   +======================================+]
info    [   | * Summary for device: R1             |]
info    [   |--------------------------------------|]
info    [   |     - Disconnected from the device   |]
info    [   |======================================|]
info    [   | * Summary for device: R2             |]
info    [   |--------------------------------------|]
warning [|     - Disconnect failed              |]
info    [   |======================================|]
info    [   |     no device header                 |]
info    [   |======================================|]
)"));
}

// Leaving the difference out gives the equal verdict at info. A given difference is cut at its
// line breaks: the empty line disappears, the leading blanks of the indented line stay, and both
// verdict and difference are at error. Continuation lines of the verdict lose its indent.
TEST_F(SummaryLog, ComparisonVerdicts) {
  Summary box("bgp PTS Summary", 60);
  box.summarize_profile(Value("R1"));
  box.summarize_profile(Value("R2"),
                        Value(std::make_shared<TextForm>("line one\n  indented line two\n\nline four")));
  EXPECT_EQ(printed(box), block(R"(
info    [ +==========================================================+]
info    [ | bgp PTS Summary                                          |]
info    [ +==========================================================+]
info    [ | * Summary for device: R1                                 |]
info    [ |     - Comparison between Common Setup snapshot and OPS   |]
info    [ | object snapshots are equal                               |]
info    [ |**********************************************************|]
info    [ | * Summary for device: R2                                 |]
error   [|     - Comparison between Common Setup snapshot and OPS   |]
error   [| object snapspshot is different as per the following      |]
error   [| diffs:                                                   |]
error   [| line one                                                 |]
error   [|   indented line two                                      |]
error   [| line four                                                |]
info    [ |**********************************************************|]
)"));
}

// The description keeps its line structure except for the empty line, and the parameters are
// written as YAML with four blanks for each level of nesting. All lines are info, so none is
// shifted.
TEST_F(SummaryLog, TriggerDescriptionAndParameters) {
  TriggerSummary box("Trigger summary", 50);
  box.summarize_trigger("Shut and unshut the feature.\n\n  step 1: shut\n  step 2: unshut",
                        dict({{"timeout", dict({{"interval", 15}, {"max_time", 180}})}}));
  EXPECT_EQ(printed(box), block(R"(
info    [+================================================+]
info    [| Trigger summary                                |]
info    [+================================================+]
info    [| Description                                    |]
info    [|------------------------------------------------|]
info    [| Shut and unshut the feature.                   |]
info    [|   step 1: shut                                 |]
info    [|   step 2: unshut                               |]
info    [|================================================|]
info    [| Trigger datafile parameters:                   |]
info    [|------------------------------------------------|]
info    [| timeout:                                       |]
info    [|     interval: 15                               |]
info    [|     max_time: 180                              |]
info    [|================================================|]
)"));
}

TEST(Summary, BordersAndTitleBlock) {
  Summary box("", 10);
  EXPECT_EQ(box.title_line, "+========+");
  EXPECT_EQ(box.subtitle_line, "|========|");
  EXPECT_EQ(box.sep_line, "|--------|");
  EXPECT_EQ(box.star_line, "|********|");
  // The title block is queued at info, whose 4 letters are the starting value.
  EXPECT_EQ(box.lenght, 4u);
  // An empty title gives no title line between the two borders.
  EXPECT_EQ(queued(box), (std::vector<std::string>{"+========+", "+========+"}));

  // A width of 10 leaves 7 characters of text. Seven digits fill them and give an 11-character
  // line; in the longer title the eighth digit is cut off onto a line of its own.
  Summary exact("1234567", 10);
  EXPECT_EQ(queued(exact)[1], "| 1234567 |");
  Summary longer("12345678", 10);
  EXPECT_EQ(queued(longer),
            (std::vector<std::string>{"+========+", "| 1234567 |", "| 8      |", "+========+"}));
}

// Every queued line is the box's width, but a message line whose text fills the whole text column,
// which keeps the blank before its closing bar.
TEST(Summary, EveryQueuedLineIsTheWidthButAFullTextColumn) {
  // 4 is the smallest width accepted and leaves a text column of one character, so words are cut
  // letter by letter. The box is not printed here, because the shift for shorter level names would
  // lengthen the lines.
  for (int width : {4, 5, 12, 33, 80, 150}) {
    Summary box("A title that may well be longer than the box itself", width);
    box.add_message(
        Value("words of several lengths, a hyphenated-word-here and a verylongwordthatmustbecut"));
    box.add_message(Value(list({"  indented", "\tTab", "naïve café élan ünïcödé ß"})), true, "error");
    box.add_sep_line();
    box.add_star_line();
    box.add_subtitle_line();
    box.summarize_section("section message", Value("R1"), "warning");
    box.summarize_profile(Value("R2"), Value("a diff line"));
    for (const auto& m : box.summary_msgs) {
      std::size_t length = unicode::length(m.msg);
      // The one exception let through is exactly one character over the width and has a blank next
      // to both bars.
      bool full =
          length == static_cast<std::size_t>(width) + 1 && m.msg.starts_with("| ") && m.msg.ends_with(" |");
      EXPECT_TRUE(full || length == static_cast<std::size_t>(width)) << width << ": " << m.msg;
    }
  }
}

// A width of 14 leaves 11 characters. "   indented" is 3 + 8 = 11 and fills them; after "ab " 8
// are left, so the long word is cut behind its h; "well-known-" is 11 with its hyphen, so "words"
// moves down.
TEST(Summary, WrappingOfMessages) {
  struct Case {
    Value msg;
    std::vector<std::string> lines;
  } cases[] = {
      // One flowing text: a line break is a blank.
      {Value("two\nlines"), {"| two lines  |"}},
      // A list keeps its line structure; empty elements add nothing.
      {list({"one", "", "two"}), {"| one        |", "| two        |"}},
      // The text's own leading blanks stay on its first line only.
      {Value("   indented and wrapped"), {"|    indented |", "| and wrapped |"}},
      // A word longer than the text width fills the current line, then continues.
      {Value("ab abcdefghijklmnop"), {"| ab abcdefgh |", "| ijklmnop   |"}},
      // A hyphenated word may be cut after a hyphen.
      {Value("well-known-words"), {"| well-known- |", "| words      |"}},
      {Value(""), {}},
      {Value("    "), {}},
      {list({}), {}},
  };
  for (const auto& c : cases) {
    Summary box("", 14);
    // Drops the two borders queued by the constructor, so that only the message's lines are
    // compared.
    box.summary_msgs.clear();
    box.add_message(c.msg);
    EXPECT_EQ(queued(box), c.lines) << repr(c.msg);
    Summary indented("", 14);
    indented.summary_msgs.clear();
    indented.add_message(c.msg, true);
    EXPECT_EQ(queued(indented), c.lines) << "indent changes nothing: " << repr(c.msg);
  }
}

// The level counts even when wrapping yields nothing: the blank message leaves the three title
// lines alone, yet lenght rises from 4 to the 7 letters of warning. The later error, with 5, does
// not lower it.
TEST(Summary, LevelLengthGrowsEvenWithoutLines) {
  Summary box("t", 20);
  box.add_message(Value("   "), false, "warning");
  EXPECT_EQ(box.summary_msgs.size(), 3u);
  EXPECT_EQ(box.lenght, 7u);
  box.add_message(Value("x"), false, "error");
  EXPECT_EQ(box.lenght, 7u) << "only grows";
}

TEST(Summary, CppListOverloadMatchesTheListValue) {
  Summary a("t", 20), b("t", 20);
  a.add_message(std::vector<std::string>{"one two three four five", "", "six"}, false, "error");
  b.add_message(list({"one two three four five", "", "six"}), false, "error");
  EXPECT_EQ(queued(a), queued(b));
  EXPECT_EQ(a.lenght, 5u);
}

// A number, None, a list with one element that is no text, and a tuple are refused. The valid
// "fine" ahead of the 7 is not queued either, so a failing list leaves no partial output behind
// the three title lines.
TEST(Summary, MessageOfTheWrongKindQueuesNothing) {
  for (Value bad : {Value(5), Value(), list({"fine", 7}), tuple({"a"})}) {
    Summary box("t", 20);
    EXPECT_THROW(box.add_message(bad, false, "warning"), AttributeError) << repr(bad);
    EXPECT_EQ(box.summary_msgs.size(), 3u) << repr(bad);
    EXPECT_EQ(box.lenght, 7u) << "raised before wrapping: " << repr(bad);
  }
}

// The number reported is the text column, width - 3, not the width passed in: 3 gives 0 and -5
// gives -8. An empty title does not avoid the check.
TEST(Summary, WidthBelowFourRefused) {
  for (int width : {3, 0, -5}) {
    try {
      Summary box("", width);
      ADD_FAILURE() << width;
    } catch (const ValueError& e) {
      EXPECT_EQ(e.text(), "invalid width " + std::to_string(width - 3) + " (must be > 0)");
    }
  }
}

TEST(Summary, AddIndent) {
  EXPECT_EQ(Summary::add_indent("x"), "    - x");
  EXPECT_EQ(Summary::add_indent("x", false), "    x");
}

// Alignment goes by the number of letters, not by severity: warning has 7, so error moves by two
// and info by three. Lines queued before the warning are shifted as well, since the shift is
// worked out at print time.
TEST_F(SummaryLog, LinesKeepTheirOrderAndWarningOutranksError) {
  Summary box("T", 12);
  box.add_message(Value("e"), false, "error");
  box.add_message(Value("w"), false, "warning");
  box.add_message(Value("i"));
  EXPECT_EQ(printed(box), block(R"(
info    [   +==========+]
info    [   | T        |]
info    [   +==========+]
error   [  | e        |]
warning [| w        |]
info    [   | i        |]
)"));
  // The queue keeps the aligned texts.
  EXPECT_EQ(box.summary_msgs[3].msg, "  | e        |");
}

TEST_F(SummaryLog, OnlyInfoLinesHaveNoLeadingBlanks) {
  Summary box("T", 12);
  box.add_message(Value("i"));
  EXPECT_EQ(printed(box), block(R"(
info    [+==========+]
info    [| T        |]
info    [+==========+]
info    [| i        |]
)"));
}

TEST_F(SummaryLog, UnknownLevelStopsThePrintAtItsLine) {
  Summary box("T", 12);
  // Queuing accepts the unknown level; the failure comes only when print() reaches this line,
  // after the three title lines have been logged.
  box.add_message(Value("bad"), false, "loud");
  box.add_message(Value("after"));
  try {
    box.print();
    ADD_FAILURE() << "printed";
  } catch (const AttributeError& e) {
    EXPECT_EQ(e.text(), "'RootLogger' object has no attribute 'loud'");
  }
  EXPECT_EQ(capture_.records().size(), 3u) << "the title block only";
  EXPECT_EQ(box.summary_msgs.back().msg, "| after    |") << "lines after the failure are not aligned";
}

TEST_F(SummaryLog, LinesAreLoggedAsTheyAreNeverAsTemplates) {
  Summary box("100% %s %(name)s", 30);
  box.print();
  // Index 1 is the title, behind the upper border.
  EXPECT_EQ(capture_.messages()[1], framed("100% %s %(name)s", 30));
}

// None, an empty text and false each mean no device: header and separator are left out, but the
// closing line still follows, at info.
TEST(Summary, SectionWithoutDevice) {
  for (Value device : {Value(), Value(""), Value(false)}) {
    Summary box("", 20);
    box.summarize_section("msg", device, "error");
    EXPECT_EQ(queued(box), (std::vector<std::string>{box.title_line, box.title_line, framed("    - msg", 20),
                                                     box.subtitle_line}))
        << repr(device);
    EXPECT_EQ(box.summary_msgs[2].level, "error");
    EXPECT_EQ(box.summary_msgs[3].level, "info");
  }
}

// The text column is 24 - 3 = 21, exactly the length of "* Summary for device:", so R1 moves to a
// second line. Continuation lines take the level of their text: both header lines are info, both
// message lines error.
TEST(Summary, SectionLevelsAndContinuationLines) {
  Summary box("", 24);
  box.summarize_section("a message long enough to continue", Value("R1"), "error");
  std::vector<std::string> levels;
  for (const auto& m : box.summary_msgs) levels.push_back(m.level);
  EXPECT_EQ(queued(box), (std::vector<std::string>{"+======================+", "+======================+",
                                                   "| * Summary for device: |", "| R1                   |",
                                                   "|----------------------|", "|     - a message long |",
                                                   "| enough to continue   |", "|======================|"}));
  EXPECT_EQ(levels,
            (std::vector<std::string>{"info", "info", "info", "info", "info", "error", "error", "info"}));
}

TEST(Summary, SectionDeviceByItsTextForm) {
  Summary box("", 40);
  box.summarize_section("m", Value(std::make_shared<TextForm>("device R7")));
  EXPECT_EQ(box.summary_msgs[2].msg, framed("* Summary for device: device R7", 40));
}

TEST(Summary, ProfileVerdictNames) {
  // golden changes the wording only when pts is true: the last two rows differ in golden and
  // expect the same texts. The first row has the wording that ComparisonVerdicts gets by leaving
  // both arguments out.
  struct Case {
    bool golden, pts;
    const char* different;
    const char* equal;
  } cases[] = {
      {false, true,
       "    - Comparison between Common Setup snapshot and OPS object snapspshot is different as per the "
       "following "
       "diffs:",
       "    - Comparison between Common Setup snapshot and OPS object snapshots are equal"},
      {true, true,
       "    - Comparison between pts_golden_config and OPS object snapspshot is different as per the "
       "following diffs:",
       "    - Comparison between pts_golden_config and OPS object snapshots are equal"},
      {false, false,
       "    - Comparison between original configuration taken at common setup and the one taken at common "
       "cleanup "
       "is different as per the following diffs:",
       "    - Comparison between original configuration taken at common setup and OPS object snapshots are "
       "equal"},
      {true, false,
       "    - Comparison between original configuration taken at common setup and the one taken at common "
       "cleanup "
       "is different as per the following diffs:",
       "    - Comparison between original configuration taken at common setup and OPS object snapshots are "
       "equal"},
  };
  // A box wide enough for one line per verdict.
  for (const auto& c : cases) {
    Summary box("", 200);
    box.summarize_profile(Value("R1"), Value("d"), c.golden, c.pts);
    box.summarize_profile(Value("R1"), None, c.golden, c.pts);
    EXPECT_EQ(queued(box),
              (std::vector<std::string>{
                  box.title_line, box.title_line, framed("* Summary for device: R1", 200),
                  framed(c.different, 200), framed("d", 200), box.star_line,
                  framed("* Summary for device: R1", 200), framed(c.equal, 200), box.star_line}));
    // Positions 3 and 4 hold the first verdict and its difference, position 7 the second verdict;
    // the header lines and star lines lie between them.
    EXPECT_EQ(box.summary_msgs[3].level, "error");
    EXPECT_EQ(box.summary_msgs[4].level, "error");
    EXPECT_EQ(box.summary_msgs[7].level, "info");
  }
}

TEST(Summary, ProfileWithoutDifference) {
  // None and an empty list, text or dict all count as no difference. lenght staying at 4 shows
  // that nothing was added at error, not even a message without lines.
  for (Value diff : {Value(), list({}), Value(""), dict({})}) {
    Summary box("", 200);
    box.summarize_profile(Value("R1"), diff);
    EXPECT_EQ(box.lenght, 4u) << repr(diff);
    ASSERT_EQ(box.summary_msgs.size(), 5u) << repr(diff);
    for (const auto& m : box.summary_msgs) EXPECT_EQ(m.level, "info");
  }
}

TEST(Summary, ProfileDifferenceWithoutLinesAndWithLongLines) {
  // Any object counts as a difference, even one whose text form is empty.
  Summary box("", 200);
  // An equal verdict would queue five lines too (two borders, header, verdict, star line), so the
  // level is what tells the two apart.
  box.summarize_profile(Value("R1"), Value(std::make_shared<TextForm>("")));
  EXPECT_EQ(box.lenght, 5u);
  ASSERT_EQ(box.summary_msgs.size(), 5u);
  EXPECT_EQ(box.summary_msgs[3].level, "error");

  Summary wrapped("", 30);
  wrapped.summarize_profile(Value("R1"), Value("+ a line that is longer than the box is wide\n\n- short"));
  // The verdict itself wraps at this width, so the check counts from the end. The column holds 27
  // characters: "+ a line that is longer" takes 23, and " than" would make it 28.
  std::vector<std::string> lines = queued(wrapped);
  EXPECT_EQ(
      std::vector<std::string>(lines.end() - 4, lines.end()),
      (std::vector<std::string>{framed("+ a line that is longer", 30), framed("than the box is wide", 30),
                                framed("- short", 30), wrapped.star_line}));
}

// A section is its title, a separator, the body and a closing line. Here the title is a single
// text and the body a list, whose two elements get a line each.
TEST(Summary, TriggerSummarizeTakesTextsOrLists) {
  TriggerSummary box("T", 20);
  box.summarize(Value("Title"), list({"a", "b"}));
  EXPECT_EQ(queued(box),
            (std::vector<std::string>{box.title_line, framed("T", 20), box.title_line, framed("Title", 20),
                                      box.sep_line, framed("a", 20), framed("b", 20), box.subtitle_line}));
}

TEST(Summary, TriggerParametersTheWriterCannotWrite) {
  TriggerSummary box("T", 30);
  EXPECT_THROW(box.summarize_trigger("line", dict({{"x", Value(std::make_shared<TextForm>("?"))}})),
               yaml::YAMLError);
  // The description section was queued before the failure.
  EXPECT_EQ(box.summary_msgs.size(), 3u + 4u);
  EXPECT_EQ(box.summary_msgs.back().msg, box.subtitle_line);
}

TEST(Summary, TriggerParametersKeepTheirOrderAndNesting) {
  TriggerSummary box("T", 40);
  // Even an empty description queues heading, separator and closing line, which with the title
  // block makes six, hence the start at 6 below. Keys keep the order given, z before a, and list
  // items stand at the same depth as the key that holds them.
  box.summarize_trigger("", dict({{"z", 1}, {"a", dict({{"list", list({1, "two"})}})}}));
  std::vector<std::string> lines = queued(box);
  // Title block, then "Description" with a separator and no lines, then the parameters.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 6, lines.end()),
            (std::vector<std::string>{framed("Trigger datafile parameters:", 40), box.sep_line,
                                      framed("z: 1", 40), framed("a:", 40), framed("    list:", 40),
                                      framed("    - 1", 40), framed("    - two", 40), box.subtitle_line}));
}

TEST(Summary, ModuleBindsTheClasses) {
  zavik::register_modules();
  Value module(import_module("zavik.utils.summary"));
  EXPECT_TRUE(getattr(module, "Summary").is(Value(Summary::class_object()->self())));
  EXPECT_TRUE(getattr(module, "TriggerSummary").is(Value(TriggerSummary::class_object()->self())));
  // getLogger without a name gives the root logger, the one the printing tests capture.
  EXPECT_TRUE(getattr(module, "logger").is(Value(logging::getLogger())));
  // The dynamic classes carry their own inheritance, so it is checked here separately from that of
  // the C++ types.
  EXPECT_TRUE(TriggerSummary::class_object()->is_subclass_of(Summary::class_object()));
}

}  // namespace
