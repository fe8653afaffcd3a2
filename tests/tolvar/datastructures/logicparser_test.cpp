/*
 * Checks the parser that turns a selection text such as Or('bgp.*','ospf') into nested logic
 * tests, in which the quoted texts are regular expressions. The parsed value is callable: some
 * tests apply it to texts and lists, another prints it and parses the result again. Texts that are
 * no selection must give a LogicParseError with the position of the trouble, and the depth of
 * nesting is limited.
 */
#include "tolvar/datastructures/logicparser.hpp"

#include <gtest/gtest.h>

#include "dyn/containers.hpp"
#include "dyn/text.hpp"
#include "error_text.hpp"
#include "tolvar/datastructures/logic.hpp"

using namespace dyn;
using tolvar::datastructures::LogicParseError;
using tolvar::datastructures::parse_logic;

namespace {

bool selects(std::string_view selection, const Value& value) {
  return truthy(call(parse_logic(selection), {value}));
}

TEST(LogicParser, SelectsByRegularExpressions) {
  struct Case {
    const char* selection;
    Value value;
    bool expected;
  };
  // A backslash can be read twice, first by the parser and then by the regular expression. In
  // '\\\\' the parser turns four backslashes into two, and the expression matches these as one,
  // found in back\slash. The \1 in '(a)\1' is not taken as an escape of the text; it reaches the
  // expression as a back reference and so finds aa.
  const Case cases[] = {
      {"Or('bgp.*','ospf')", "bgp_neighbor", true},
      {"Or('bgp.*','ospf')", "TriggerClearOspf", false},  // case-sensitive
      {"Or('bgp.*','ospf')", "clear_ospf", true},         // found anywhere in the text
      {"Or('^Trigger')", "MyTrigger", false},
      {"And(Or('bgp', 'ospf'), Not('flap'))", "bgp_clear", true},
      {"And(Or('bgp', 'ospf'), Not('flap'))", "bgp_flap", false},
      {"Not()", "anything", true},
      {"Or()", "anything", false},
      {"And()", "anything", true},
      {"Or('Sleep',)", "TriggerSleep", true},  // a trailing comma
      {"  Or ( \"a\" ,\t'b' ) ", "b", true},
      {"'^T'", "TriggerSleep", true},  // a bare text is a selection too
      // Group lists: a condition holds for a list when it holds for one of its texts.
      {"Or('ospf')", list({"bgp", "ospf"}), true},
      {"Or('ospf')", list({"bgp", Value(5)}), false},
      {"Not('ospf')", list({"bgp"}), true},
      {"Or('5')", 5, false},  // nothing but texts is searched
      // Escapes of the language's texts; other backslashes reach the regular expression.
      {R"(Or('a\.b'))", "a.b", true},
      {R"(Or('a\.b'))", "axb", false},
      {R"(Or('\d+$'))", "Trigger2", true},
      {R"(Or('it\'s'))", "it's", true},
      {R"(Or("say \"hi\""))", "say \"hi\"", true},
      {R"(Or('\x41\u00e9\U0001F600'))", "Aé😀", true},
      {R"(Or('^a\tb$'))", "a\tb", true},
      {R"(Or('(a)\1'))", "aa", true},
      {R"(Or('\\\\'))", "back\\slash", true},
  };
  for (const Case& c : cases) EXPECT_EQ(selects(c.selection, c.value), c.expected) << c.selection;
}

TEST(LogicParser, ReadsIntoTheLogicTests) {
  Value p = parse_logic("And(Or('bgp.*', \"ospf\"), Not('flap'))");
  EXPECT_TRUE(p.as<tolvar::datastructures::And>());
  EXPECT_EQ(repr(p), "And(Or('bgp.*', 'ospf'), Not('flap'))");
  // The representation reads back to an equal selection, escapes included.
  const char* texts[] = {"And(Or('bgp.*', \"ospf\"), Not('flap'))", R"(Or('it\'s', "a\"b", 'a\\.b', '\x01'))",
                         "Not()"};
  for (const char* text : texts) {
    Value once = parse_logic(text);
    // Compares the parsed tests and not the texts, because printing may change the quotes: "ospf"
    // comes back as 'ospf'.
    EXPECT_EQ(parse_logic(repr(once)), once) << text;
  }
}

// Positions count from 1, in characters and not in bytes. In Or('é(') the outer position 4 is the
// opening quote, while the inner position 1 comes from the regular expression and counts from 0
// within the pattern, so it names the parenthesis after é.
TEST(LogicParser, TextsThatAreNoSelectionNameThePosition) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // In Or('a' 'b') the second quote opens at character 8, where a comma or parenthesis was due. An
  // unterminated text is reported at its opening quote, position 4, but one that ends in a lone
  // backslash at that backslash, position 6. The byte that is not UTF-8 appears in the message as
  // the replacement character.
  const Case cases[] = {
      {"", R"~(invalid selection '': expected And, Or, Not or a quoted text at position 1)~"},
      {"Or('a' 'b')", R"~(invalid selection "Or('a' 'b')": expected ',' or ')' at position 8)~"},
      {"Or('a'", R"~(invalid selection "Or('a'": expected ',' or ')' at position 7)~"},
      {"Or('a", R"~(invalid selection "Or('a": unterminated text at position 4)~"},
      {"Xor('a')",
       R"~(invalid selection "Xor('a')": unknown name 'Xor'; expected And, Or or Not at position 1)~"},
      {"Or 'a'", R"~(invalid selection "Or 'a'": expected '(' after Or at position 4)~"},
      {"Or('a'))", R"~(invalid selection "Or('a'))": text after the end of the selection at position 8)~"},
      {"Or('a',,)",
       R"~(invalid selection "Or('a',,)": expected And, Or, Not or a quoted text at position 8)~"},
      {"Or(5)", R"~(invalid selection 'Or(5)': unknown name '5'; expected And, Or or Not at position 4)~"},
      {"__import__('os')",
       R"~(invalid selection "__import__('os')": unknown name '__import__'; expected And, Or or Not at position 1)~"},
      {"Or('é(')",
       R"~(invalid selection "Or('é(')": invalid regular expression 'é(' (missing ), unterminated subpattern at position 1) at position 4)~"},
      {R"~(Or('\x4'))~", R"~(invalid selection "Or('\\x4')": truncated \x escape at position 5)~"},
      {R"~(Or('\ud800'))~", R"~(invalid selection "Or('\\ud800')": escape of no character at position 5)~"},
      {R"~(Or('a\)~", R"~(invalid selection "Or('a\\": unterminated text at position 6)~"},
      {"Or('\xff')", "invalid selection \"Or('\xEF\xBF\xBD')\": a byte that is not UTF-8 at position 5"},
  };
  for (const Case& c : cases) {
    // The expected text begins with the class name, so the kind of error is compared together with
    // its message.
    std::string expected = std::string("LogicParseError: ") + c.expected;
    EXPECT_EQ(error_text<LogicParseError>([&] { parse_logic(c.text); }), expected) << c.text;
  }
}

// 32 nested tests are accepted and the 33rd is refused at its own name. 32 times the four
// characters of Not( come before it, so it starts at position 129.
TEST(LogicParser, NestingHasALimit) {
  std::string deep;
  for (int i = 0; i < 32; ++i) deep += "Not(";
  deep += std::string(32, ')');
  EXPECT_TRUE(parse_logic(deep).as<tolvar::datastructures::Not>());
  try {
    parse_logic("Not(" + deep + ")");
    FAIL() << "no error";
  } catch (LogicParseError& e) {
    EXPECT_EQ(str(e.getattribute("position")), "129");
    EXPECT_NE(e.text().find("tests nested deeper than 32 levels"), std::string::npos);
  }
}

}  // namespace
