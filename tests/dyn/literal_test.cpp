/*
 * Pins which literal texts are read, which are refused and with what message, by tables of input
 * beside expected output. Accepted texts pass through literal_eval and then repr, so a row checks
 * the value and its printed form together. Refused texts pass through refusal, which turns the
 * exception into its text, so both kinds of row fit the same Case. The call-argument tests use the
 * same pieces on parse_call_arguments, which splits a text into positional and named values.
 */
#include "dyn/literal.hpp"

#include <gtest/gtest.h>

#include <string>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/text.hpp"

namespace {

using dyn::Value;

struct Case {
  const char* text;
  const char* repr;  // of the value read, or the error's text
};

// The text of the ValueError that `read` raises; "read" when it raises none.
template <class F>
std::string refusal(F read) {
  // Only ValueError is turned into text; an exception of an unrelated type leaves this function
  // and fails the test that called it.
  try {
    read();
  } catch (const dyn::ValueError& e) {
    return e.text();
  }
  return "read";
}

TEST(LiteralEval, ReadsEveryLiteralForm) {
  // Some rows fix choices that are easy to break: the comma, not the parentheses, makes a tuple,
  // so "(1)" reads as 1; a repeated dict key keeps its first place but takes the last value, so
  // 'a' prints first with 4.
  const Case cases[] = {
      {"'a'", "'a'"},
      {"\"a\"", "'a'"},
      {"'''a'b'''", "\"a'b\""},
      {"'a' \"b\"", "'ab'"},
      {R"('Eth\d+')", R"('Eth\\d+')"},
      {R"(r'\n\'')", R"("\\n\\'")"},
      {R"(u'x')", "'x'"},
      {R"('\\ \' \" \a\b\f\n\r\t\v')", R"('\\ \' " \x07\x08\x0c\n\r\t\x0b')"},
      {R"('\101\0\x41\u00e9\U0001F600')", "'A\\x00Aé😀'"},
      {"'a\\\nb'", "'ab'"},
      {"1", "1"},
      {"-12", "-12"},
      {"+ 7", "7"},
      {"1_000", "1000"},
      {"0x1f", "31"},
      {"0o17", "15"},
      {"0b101", "5"},
      {"170141183460469231731687303715884105727", "170141183460469231731687303715884105727"},
      {"1.5", "1.5"},
      {".5", "0.5"},
      {"5.", "5.0"},
      {"-1e-3", "-0.001"},
      {"True", "True"},
      {"False", "False"},
      {"None", "None"},
      {"[]", "[]"},
      {"[1, 'a', [None],]", "[1, 'a', [None]]"},
      {"()", "()"},
      {"(1)", "1"},
      {"(1,)", "(1,)"},
      {"(1, 2)", "(1, 2)"},
      {"{}", "{}"},
      {"{'a': 1, 2: [3], 'a': 4}", "{'a': 4, 2: [3]}"},
      {"{1, 2, 1}", "{1, 2}"},
      {" \n [ 1 , # a comment\n 2 ] ", "[1, 2]"},
      {"[1, \\\n 2]", "[1, 2]"},
  };
  for (const Case& c : cases) EXPECT_EQ(dyn::repr(dyn::literal_eval(c.text)), c.repr) << c.text;
}

TEST(LiteralEval, RefusesWhatIsNotALiteral) {
  // Positions start at 0 and count characters, not bytes: in "'é' x" the x is at 4, though é takes
  // two bytes in UTF-8. A bad escape is placed at its backslash, and a missing end at the text's
  // length.
  const Case cases[] = {
      {"", "unexpected end of text at position 0"},
      {"abc", "'abc' is a name, not a literal at position 0"},
      {"len('a')", "'len' is a name, not a literal at position 0"},
      {"1 + 2", "unexpected '+' at position 2"},
      {"--1", "a sign stands only before a number at position 0"},
      {"-'a'", "a sign stands only before a number at position 0"},
      {"'a", "unterminated text literal at position 0"},
      {"'a\nb'", "unterminated text literal at position 0"},
      {"b'a'", "byte texts are not supported at position 0"},
      {"f'{x}'", "template texts are not literals at position 0"},
      {"ur'a'", "invalid text prefix at position 0"},
      {R"('\x4')", "truncated \\x escape at position 1"},
      {R"('\ud800')", "escape names no storable character at position 1"},
      {"01", "invalid number '01' at position 0"},
      {"1.2.3", "invalid number '1.2.3' at position 0"},
      {"1j", "invalid number '1j' at position 0"},
      {"[1, 2", "unexpected end of text at position 5"},
      {"[1 2]", "unexpected '2' at position 3"},
      {"(1 2)", "unexpected '2' at position 3"},
      {"{1: 2, 3}", "unexpected '}' at position 8"},
      {"[,]", "unexpected ',' at position 1"},
      {"1 2", "unexpected '2' at position 2"},
      {"'é' x", "unexpected 'x' at position 4"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal([&] { dyn::literal_eval(c.text); }), c.repr) << c.text;
  // A list cannot be a dict key or a set member; this is a TypeError, so it cannot go in the table
  // above.
  EXPECT_THROW(dyn::literal_eval("{[1]: 2}"), dyn::TypeError);
  EXPECT_THROW(dyn::literal_eval("{[1]}"), dyn::TypeError);
  // This is 2^127, one more than the largest integer that the accepting test reads.
  EXPECT_THROW(dyn::literal_eval("170141183460469231731687303715884105728"), dyn::OverflowError);
  // Nesting has a limit: 201 open brackets are refused and 199 are read back unchanged.
  EXPECT_THROW(dyn::literal_eval(std::string(201, '[') + std::string(201, ']')), dyn::ValueError);
  EXPECT_EQ(dyn::repr(dyn::literal_eval(std::string(199, '[') + std::string(199, ']'))),
            std::string(199, '[') + std::string(199, ']'));
}

TEST(CallArguments, PositionalThenNamed) {
  // Spaces around names and values, one trailing comma and a name with a leading underscore are
  // all accepted.
  dyn::CallArguments a = dyn::parse_call_arguments(" 'x' , 1, regex=True, _contains = 0 ,");
  EXPECT_EQ(dyn::repr(dyn::List::make(a.positional)), "['x', 1]");
  ASSERT_EQ(a.named.size(), 2u);
  EXPECT_EQ(dyn::repr(a.named.get("regex")), "True");
  EXPECT_EQ(dyn::repr(a.named.get("_contains")), "0");

  EXPECT_TRUE(dyn::parse_call_arguments(" ").positional.empty());
  // "a==1" compares a name: it names no argument and is no literal.
  EXPECT_THROW(dyn::parse_call_arguments("a==1"), dyn::ValueError);
}

TEST(CallArguments, RefusesWhatACallCannotHold) {
  // The text cannot close the call and start another, as "1), g(2" tries to. True is read as a
  // literal before the '=' is seen, so the '=' at 4 is what gets reported.
  const Case cases[] = {
      {"a=1, 2", "positional argument follows keyword argument at position 5"},
      {"a=1, a=2", "keyword argument repeated: 'a' at position 5"},
      {"x", "'x' is a name, not a literal at position 0"},
      {"*x", "unexpected '*' at position 0"},
      {"**x", "unexpected '*' at position 0"},
      {"1,,", "unexpected ',' at position 2"},
      {"True=1", "unexpected '=' at position 4"},
      {"1), g(2", "unexpected ')' at position 1"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(refusal([&] { dyn::parse_call_arguments(c.text); }), c.repr) << c.text;
}

}  // namespace
