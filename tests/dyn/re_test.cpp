/*
 * Checks regular expressions that follow the language's own dialect on top of PCRE2. Most tests
 * are tables: a pattern is compiled, an operation is run through the object model, and the printed
 * result or error is compared with the expected text. Other tests use the C++ interface, where a
 * MatchView points into the caller's text and positions are bytes instead of characters. The
 * pattern cache and the installed engine are shared by the tests, so one that installs an engine
 * puts the default back at its end.
 */
#include "dyn/re.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string_view>
#include <thread>

#include "dyn/containers.hpp"
#include "dyn/copy.hpp"
#include "dyn/generator.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"

using namespace dyn;
using namespace std::string_view_literals;

// Expected values in the tables below are the outputs of the language's own `re` module for the
// same calls, written the way the language shows them.
namespace {

class Re : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. The later imports of "re" depend on it, because
  // a module must be registered before it can be imported.
  static void SetUpTestSuite() { re::register_module(); }
  // Fetches a function from the imported module, so the call goes through the same argument
  // binding and conversion as a call made in the language.
  static Value module_fn(const char* name) { return import_module("re")->get(name); }
};

// The outcome of a call as the language prints it: the representation of the result, or
// "{Kind}: {text}" for an error.
template <class F>
std::string outcome(F&& f) {
  // Errors become text as well, so a table can mix results and failures in one column. An
  // exception that does not derive from BaseException passes through and fails the test.
  try {
    return repr(f());
  } catch (const BaseException& e) {
    return e.kind() + ": " + e.text();
  }
}

// Compiles through the C++ entry point, which uses the cache, and wraps the result for the generic
// operations.
Value pattern_value(std::string_view pattern, int flags = 0) {
  return Value(re::compile(pattern, flags));
}

// "(start, end) groups() groupdict()" of a match, or "None".
std::string describe(const Value& m) {
  // A failed match is None and has no methods, so it must be handled before the calls below.
  if (m.is_none()) return "None";
  return repr(call_method(m, "span")) + " " + repr(call_method(m, "groups")) + " " +
         repr(call_method(m, "groupdict"));
}

// One match attempt. The op field is the name of the pattern method to call. The subject is a
// string_view so that a NUL byte inside it, as in the row for \0, does not end the text.
struct MatchCase {
  const char* pattern;
  int flags;
  const char* op;
  std::string_view subject;
  const char* expected;
};

// The language's dialect on PCRE2: \Z, $, \v, \s, \u escapes, "{,n}", "[[:alpha:]]", verbose mode,
// inline flags, long group names, named conditions, backreferences, anchoring.
TEST_F(Re, MatchesAsTheLanguageDoes) {
  // Spans count characters, not bytes: \w+ on "héllo wörld" gives (0, 5) although é takes two
  // bytes. Several rows come in pairs that differ in one detail. "a$" matches before a final
  // newline while "a\Z" does not, and \s covers four separators in a text that the ASCII flag
  // would cut down to fewer. Braces without a valid count, as in "x{}", are plain text, whereas
  // "a{,2}" means at most two and stops at (0, 2) in "aaa".
  const MatchCase cases[] = {
      {"a$", 0, "search", "a\n"sv, "(0, 1) () {}"},
      {R"(a\Z)", 0, "search", "a\n"sv, "None"},
      {R"(a\Z)", 0, "search", "xa"sv, "(1, 2) () {}"},
      {R"(a\\Z)", 0, "search", R"(a\Z)"sv, "(0, 3) () {}"},
      {R"(a\\\Z)", 0, "search", R"(a\)"sv, "(0, 2) () {}"},
      {R"([\\Z]+)", 0, "search", R"(x\Z)"sv, "(1, 3) () {}"},
      {"^b", re::M, "search", "a\nb"sv, "(2, 3) () {}"},
      {"a$", re::M, "search", "a\nb"sv, "(0, 1) () {}"},
      {"a.c", 0, "search", "a\nc"sv, "None"},
      {"a.c", re::S, "search", "a\nc"sv, "(0, 3) () {}"},
      {"(?s)a.c", 0, "search", "a\nc"sv, "(0, 3) () {}"},
      {"a.c", 0, "search", "a\rc"sv, "(0, 3) () {}"},
      {R"(\w+)", 0, "search", "héllo wörld"sv, "(0, 5) () {}"},
      {R"(\d+)", 0, "search", "x٣٤5"sv, "(1, 4) () {}"},
      {R"((?a)\w+)", 0, "search", "héllo"sv, "(0, 1) () {}"},
      {R"(\w+)", re::A, "search", "héllo"sv, "(0, 1) () {}"},
      {R"(\s+)", 0, "search", "a\034\u0085\u2028\u00a0b"sv, "(1, 5) () {}"},
      {R"([\s]+)", 0, "search", "a\034\037 b"sv, "(1, 4) () {}"},
      {R"(\S+)", 0, "search", "\034\u0085ab"sv, "(2, 4) () {}"},
      {R"([^\s]+)", 0, "search", "\034ab"sv, "(1, 3) () {}"},
      {R"(\s+)", re::A, "search", "a\034 \u00a0b"sv, "(2, 3) () {}"},
      {"É", re::I, "search", "xé"sv, "(1, 2) () {}"},
      {R"(\v)", 0, "search", "a\nb\013c"sv, "(3, 4) () {}"},
      {R"([\v])", 0, "search", "\n\013"sv, "(1, 2) () {}"},
      {R"(\u00e9\U0001F600\x41)", 0, "search", "é\U0001f600A"sv, "(0, 3) () {}"},
      {R"([\u00e0-\u00ff]+)", 0, "search", "aéè"sv, "(1, 3) () {}"},
      {"a{,2}", 0, "match", "aaa"sv, "(0, 2) () {}"},
      {"a{,}", 0, "match", "aaa"sv, "(0, 3) () {}"},
      {"x{}", 0, "match", "x{}"sv, "(0, 3) () {}"},
      {"x{,2", 0, "match", "x{,2"sv, "(0, 4) () {}"},
      {"[[:alpha:]]+", 0, "search", "ab:]"sv, "(2, 4) () {}"},
      {"[]a]+", 0, "search", "x]a"sv, "(1, 3) () {}"},
      {"[^]a]+", 0, "search", "]ab"sv, "(2, 3) () {}"},
      {"(?x) a b # comment [ not a class\n c", 0, "match", "abc"sv, "(0, 3) () {}"},
      {"(?x)[ ]a", 0, "search", "x a"sv, "(1, 3) () {}"},
      {"a b c", re::X, "match", "abc"sv, "(0, 3) () {}"},
      {"(?x:a b)c d", 0, "match", "abc d"sv, "(0, 5) () {}"},
      {"(?i:A)b", 0, "match", "aB"sv, "None"},
      {"(?i:A)b", 0, "match", "Ab"sv, "(0, 2) () {}"},
      {R"((?P<total_number_of_received_packets_x>\d+) (?P<b>\w))", 0, "search", "rx 12 x"sv,
       "(3, 7) ('12', 'x') {'total_number_of_received_packets_x': '12', 'b': 'x'}"},
      {"(?P<R>a)?(?(R)b|c)", 0, "match", "ab"sv, "(0, 2) ('a',) {'R': 'a'}"},
      {"(?P<R>a)?(?(R)b|c)", 0, "match", "c"sv, "(0, 1) (None,) {'R': None}"},
      {"(a)?(?(1)b|c)", 0, "match", "c"sv, "(0, 1) (None,) {}"},
      {"(?P<DEFINE>x)?(?(DEFINE)y|z)", 0, "match", "xy"sv, "(0, 2) ('x',) {'DEFINE': 'x'}"},
      {"(?P<n>a)(?P=n)", 0, "match", "aa"sv, "(0, 2) ('a',) {'n': 'a'}"},
      {R"((a)\1)", 0, "match", "aa"sv, "(0, 2) ('a',) {}"},
      {R"((a)(b)(c)(d)(e)(f)(g)(h)(i)(j)\10)", 0, "match", "abcdefghijj"sv,
       "(0, 11) ('a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j') {}"},
      {R"(\012)", 0, "search", "a\nb"sv, "(1, 2) () {}"},
      {R"(\0)", 0, "search", "a\000"sv, "(1, 2) () {}"},
      {R"(\101)", 0, "search", "xA"sv, "(1, 2) () {}"},
      {"a|ab", 0, "fullmatch", "ab"sv, "(0, 2) () {}"},
      {"a*?", 0, "fullmatch", "aaa"sv, "(0, 3) () {}"},
      {"ab", 0, "fullmatch", "abc"sv, "None"},
      {"a$", 0, "fullmatch", "a\n"sv, "None"},
      {"(?<=a)b", 0, "search", "ab"sv, "(1, 2) () {}"},
      {"(?<!a)b", 0, "search", "abcb"sv, "(3, 4) () {}"},
      {"a++a", 0, "search", "aaa"sv, "None"},
      {"(?>a+)a", 0, "search", "aaa"sv, "None"},
      {R"(\bfoo\b)", 0, "search", "afoo foo."sv, "(5, 8) () {}"},
      {R"(é\b)", 0, "search", "éa é "sv, "(3, 4) () {}"},
      {R"(\Bo)", 0, "search", "o xo"sv, "(3, 4) () {}"},
      {"(a)|b", 0, "search", "b"sv, "(0, 1) (None,) {}"},
      {"(a)|(b)", 0, "search", "b"sv, "(0, 1) (None, 'b') {}"},
      {"((a)|b)+", 0, "match", "ab"sv, "(0, 2) ('b', 'a') {}"},
      {"(?i)(?m)^B$", 0, "search", "a\nb\nc"sv, "(2, 3) () {}"},
      {"(?#a comment [)x", 0, "search", "yx"sv, "(1, 2) () {}"},
      {R"(\(.*?\))", 0, "search", "f(a)(b)"sv, "(1, 4) () {}"},
      {R"([\w]+\s+[\w]+.*?])", 0, "search", "show ip route] x]"sv, "(0, 14) () {}"},
      {R"((?P<function>[\S\s]+)\((?P<arguments>[\S\s]+)\))", 0, "match", "f(g(1), 2)"sv,
       "(0, 10) ('f(g', '1), 2') {'function': 'f(g', 'arguments': '1), 2'}"},
      {R"(% Invalid .* at \'\^\' marker\.)", 0, "search", "x\n% Invalid input detected at '^' marker.\n"sv,
       "(2, 41) () {}"},
      {R"(\.[\w]+)", 0, "search", "uid.sub"sv, "(3, 7) () {}"},
      {R"([^\S\n]+)", 0, "search", "a \t\nb"sv, "(1, 3) () {}"},
      {R"(\x41\x4a)", 0, "search", "AJ"sv, "(0, 2) () {}"},
      {R"(\t\n\r\f\a\\)", 0, "search", "\t\n\r\014\007\\"sv, "(0, 6) () {}"},
      {R"([a\-z]+)", 0, "search", "b-az"sv, "(1, 4) () {}"},
      {R"([\d-]+)", 0, "search", "x1-2"sv, "(1, 4) () {}"},
      {R"([\b])", 0, "search", "a\010b"sv, "(1, 2) () {}"},
      {R"(\S+)", re::A, "search", "é\u2028 x"sv, "(0, 2) () {}"},
      {R"(\W+)", re::A, "search", "aé-b"sv, "(1, 3) () {}"},
      {R"(\D+)", re::A, "search", "1é٣2"sv, "(1, 3) () {}"},
      {R"([^\S\n]+)", 0, "search", "a \034\t\nb"sv, "(1, 4) () {}"},
      {R"([\S]+)", 0, "search", " \034\u0085ab "sv, "(3, 5) () {}"},
      {R"([^\S]+)", 0, "search", "ab \034\u0085c"sv, "(2, 5) () {}"},
      {R"([\S^]+)", 0, "search", " ^a"sv, "(1, 3) () {}"},
      {R"([^\S\d]+)", 0, "search", "a1 \0342"sv, "(2, 4) () {}"},
      {R"([\S\s]+)", 0, "search", "a\034 b"sv, "(0, 4) () {}"},
      {R"(\B)", 0, "search", ""sv, "None"},
      {R"(\B)", 0, "search", "ab"sv, "(1, 1) () {}"},
      {R"(a\B)", 0, "search", "a ab"sv, "(2, 3) () {}"},
      {R"((?<=(a))\1)", 0, "search", "xaa"sv, "(2, 3) ('a',) {}"},
  };
  for (const auto& c : cases) {
    // The operation is looked up by name on the pattern object, so the same loop serves search,
    // match and fullmatch.
    Value p = pattern_value(c.pattern, c.flags);
    EXPECT_EQ(describe(call_method(p, c.op, {Value(c.subject)})), c.expected)
        << c.op << " " << repr(Value(c.pattern)) << " in " << repr(Value(c.subject));
  }
}

// A pattern and subject with the printed list that findall must return for them.
struct FindallCase {
  const char* pattern;
  std::string_view subject;
  const char* expected;
};

// Result shapes (texts, the one group, tuples) and the placing of empty matches.
TEST_F(Re, FindallGivesTheLanguagesShapes) {
  // Without a group the items are whole matches, with one group that group's text, with several a
  // tuple; a group that took no part gives an empty text. An empty match may directly follow a
  // non-empty one: "x*" on "axxb" gives an empty match at 0, "xx" from 1 to 3, an empty one at 3
  // and one more at the end. On "héé" the empty pattern matches four times, between characters and
  // not inside their bytes.
  const FindallCase cases[] = {
      {R"(\w+)", "ab cd"sv, "['ab', 'cd']"},
      {R"((\w)\w*)", "ab cd"sv, "['a', 'c']"},
      {R"((\w)(x)?)", "ab cd"sv, "[('a', ''), ('b', ''), ('c', ''), ('d', '')]"},
      {"(a)|b", "ab"sv, "['a', '']"},
      {"a|", "ab"sv, "['a', '', '']"},
      {R"(\b|a)", "ab"sv, "['', 'a', '']"},
      {"", "héé"sv, "['', '', '', '']"},
      {"x*", "axxb"sv, "['', 'xx', '', '']"},
      {"(?m)^", "a\n"sv, "['', '']"},
      {"(?m)$", "a\nb\n"sv, "['', '', '']"},
      {R"(\(.*?\))", "f(a) g(b, c) (d"sv, "['(a)', '(b, c)']"},
      {R"(\{(.*?)\})", "{a}{b}{"sv, "['a', 'b']"},
      {R"([\w]+\s+[\w]+.*?])", "show ip route] x y] z"sv, "['show ip route]', 'x y]']"},
      {R"((?P<a>\d)(?P<b>\d)?)", "1 23"sv, "[('1', ''), ('2', '3')]"},
      {R"(\d+)", "١٢ 34"sv, "['١٢', '34']"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome([&] {
                return call(module_fn("findall"), {Value(c.pattern), Value(c.subject)});
              }),
              c.expected)
        << c.pattern;
}

// The expected text holds both the new string and the number of replacements, or the error.
struct SubCase {
  const char* pattern;
  const char* repl;
  const char* subject;
  int count;
  const char* expected;
};

// Templates (\1, \g<name>, \g<0>, escapes, octal), counts, empty matches, and template errors.
TEST_F(Re, SubnReplacesAsTheLanguageDoes) {
  // A count of 0 replaces everything and a negative one nothing. "x*" on "abxd" matches before a,
  // before b, at x, right after x and at the end, which makes 5 replacements. Positions in errors
  // refer to the template: in "x\g<2>" the 4 is where the name starts. The last row shows that the
  // template is checked even when the subject has no match. An unknown name gives IndexError,
  // while other template faults give the module's own error.
  const SubCase cases[] = {
      {"x*", "-", "abxd", 0, "('-a-b--d-', 5)"},
      {"", "-", "abc", 0, "('-a-b-c-', 4)"},
      {"a", "b", "aaaa", 2, "('bbaa', 2)"},
      {"a", "b", "aaa", -1, "('aaa', 0)"},
      {"(a)(?P<n>b)?", R"([\1|\g<n>|\g<0>|\g<1>|\n\t\\|\-|\0|\01|\101|\g< 1>|\g<01>])", "ab a", 0,
       R"(('[a|b|ab|a|\n\t\\|\\-|\x00|\x01|A|a|a] [a||a|a|\n\t\\|\\-|\x00|\x01|A|a|a]', 2))"},
      {R"(\.[\w]+)", "", "Trigger.uid_x.more", 0, "('Trigger', 2)"},
      {R"((\w+) (\w+))", R"(\2 \1)", "hello world, foo bar", 0, "('world hello, bar foo', 2)"},
      {"é", "e", "éaé", 0, "('eae', 2)"},
      {"a", R"(\q)", "a", 0, R"(error: bad escape \q at position 0)"},
      {"a", R"(\2)", "a", 0, "error: invalid group reference 2 at position 1"},
      {"(a)", R"(x\2)", "a", 0, "error: invalid group reference 2 at position 2"},
      {"(a)", R"(x\g<2>)", "a", 0, "error: invalid group reference 2 at position 4"},
      {"(a)", R"(x\g<x>)", "a", 0, "IndexError: unknown group name 'x'"},
      {"(a)", R"(x\g<1a>)", "a", 0, "error: bad character in group name '1a' at position 4"},
      {"(a)", R"(x\g<)", "a", 0, "error: missing group name at position 4"},
      {"(a)", R"(x\g)", "a", 0, "error: missing < at position 3"},
      {"(a)", R"(x\g<>)", "a", 0, "error: missing group name at position 4"},
      {"(a)", R"(x\)", "a", 0, "error: bad escape (end of pattern) at position 1"},
      {"(a)", R"(\10)", "a", 0, "error: invalid group reference 10 at position 1"},
      {"(a)", R"(\g<-1>)", "a", 0, "error: bad character in group name '-1' at position 3"},
      {"(a)", R"(\777)", "a", 0, R"(error: octal escape value \777 outside of range 0-0o377 at position 0)"},
      {"(a)", R"(x\g<1)", "a", 0, "error: missing >, unterminated name at position 4"},
      {"(a)", R"(\x41)", "a", 0, R"(error: bad escape \x at position 0)"},
      {"(a)", R"(\é)", "a", 0, R"(('\\é', 1))"},
      {"(a)", R"(\8)", "a", 0, "error: invalid group reference 8 at position 1"},
      {"b", R"(\377)", "b", 0, "('ÿ', 1)"},
      {"a", R"(\1)", "xyz", 0, "error: invalid group reference 1 at position 1"},
  };
  for (const auto& c : cases) {
    // Kept as a callable so that outcome makes the call inside its try block.
    auto run = [&] {
      return call(module_fn("subn"), {Value(c.pattern), Value(c.repl), Value(c.subject), Value(c.count)});
    };
    EXPECT_EQ(outcome(run), c.expected) << c.pattern << " -> " << c.repl;
  }
}

// A split with its limit; the expected list shows groups between the pieces.
struct SplitCase {
  const char* pattern;
  const char* subject;
  int maxsplit;
  const char* expected;
};

TEST_F(Re, SplitKeepsGroupsAndHonoursMaxsplit) {
  // As with count, a maxsplit of 0 sets no limit and a negative one allows no split. Captured
  // groups are inserted between the pieces, and one that took no part appears as None. In "(\s)+"
  // on "a  b" the separator is two spaces long, but the group keeps its last repetition, so a
  // single space is listed. Empty matches split as well: "x*" on "axbc" cuts at 0, at the x,
  // directly after it, before c and at the end.
  const SplitCase cases[] = {
      {",", "a,b,c,d", 0, "['a', 'b', 'c', 'd']"},
      {",", "a,b,c,d", 2, "['a', 'b', 'c,d']"},
      {",", "a,b,c,d", -1, "['a,b,c,d']"},
      {"(,)|(;)", "a,b;c", 0, "['a', ',', None, 'b', None, ';', 'c']"},
      {R"(\b)", "a b", 0, "['', 'a', ' ', 'b', '']"},
      {"x*", "axbc", 0, "['', 'a', '', 'b', 'c', '']"},
      {"", "abc", 0, "['', 'a', 'b', 'c', '']"},
      {R"(\s+)", "  a  b ", 0, "['', 'a', 'b', '']"},
      {R"((\s)+)", "a  b", 1, "['a', ' ', 'b']"},
      {"é", "aébéc", 0, "['a', 'b', 'c']"},
      {R"([\n])", "l1\nl2\n", 0, "['l1', 'l2', '']"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome([&] {
                return call(module_fn("split"), {Value(c.pattern), Value(c.subject), Value(c.maxsplit)});
              }),
              c.expected)
        << c.pattern << " in " << c.subject;
}

// A pattern that must be refused, with the kind, message and position expected.
struct ErrorCase {
  const char* pattern;
  int flags;
  const char* expected;
};

// Invalid patterns fail with the language's message and position; constructs only PCRE2 knows are
// refused as the language refuses them.
TEST_F(Re, CompileErrorsReadAsTheLanguagesErrors) {
  const ErrorCase cases[] = {
      {"(a", 0, "error: missing ), unterminated subpattern at position 0"},
      {"((a", 0, "error: missing ), unterminated subpattern at position 1"},
      {"(a(b)", 0, "error: missing ), unterminated subpattern at position 0"},
      {"a)", 0, "error: unbalanced parenthesis at position 1"},
      {"*a", 0, "error: nothing to repeat at position 0"},
      {"a**", 0, "error: multiple repeat at position 2"},
      {"a{2}{3}", 0, "error: multiple repeat at position 4"},
      {"a*{2}", 0, "error: multiple repeat at position 2"},
      {"a??+", 0, "error: multiple repeat at position 3"},
      {"x|*", 0, "error: nothing to repeat at position 2"},
      {"^*", 0, "error: nothing to repeat at position 1"},
      {"[a", 0, "error: unterminated character set at position 0"},
      {"[z-a]", 0, "error: bad character range z-a at position 1"},
      {"[é-a]", 0, "error: bad character range é-a at position 1"},
      {R"([\w-z])", 0, R"(error: bad character range \w-z at position 1)"},
      {R"(a[b-\w])", 0, R"(error: bad character range b-\w at position 2)"},
      {"a{2,1}", 0, "error: min repeat greater than max repeat at position 2"},
      {"a{3,2}x", 0, "error: min repeat greater than max repeat at position 2"},
      {R"(\q)", 0, R"(error: bad escape \q at position 0)"},
      {R"([\Z])", 0, R"(error: bad escape \Z at position 1)"},
      {R"([\A])", 0, R"(error: bad escape \A at position 1)"},
      {R"([\8])", 0, R"(error: bad escape \8 at position 1)"},
      {R"(\z)", 0, R"(error: bad escape \z at position 0)"},
      {R"(\K)", 0, R"(error: bad escape \K at position 0)"},
      {R"(\Q)", 0, R"(error: bad escape \Q at position 0)"},
      {"(?P<a>x)(?P<a>y)", 0, "error: redefinition of group name 'a' as group 2; was group 1 at position 12"},
      {"(?P<a>x)|(?P<a>y)", 0,
       "error: redefinition of group name 'a' as group 2; was group 1 at position 13"},
      {"(?P=b)", 0, "error: unknown group name 'b' at position 4"},
      {"(?P<a>(?P=a))", 0, "error: cannot refer to an open group at position 10"},
      {"(?P<1a>x)", 0, "error: bad character in group name '1a' at position 4"},
      {"(?P<a", 0, "error: missing >, unterminated name at position 4"},
      {"(?P<>a)", 0, "error: missing group name at position 4"},
      {"(?P=", 0, "error: missing group name at position 4"},
      {"(?P=a", 0, "error: missing ), unterminated name at position 4"},
      {"(?P>n)", 0, "error: unknown extension ?P> at position 1"},
      {"(?Px)", 0, "error: unknown extension ?Px at position 1"},
      {"(?<=a+)b", 0, "error: look-behind requires fixed-width pattern"},
      {"a\n(b", 0, "error: missing ), unterminated subpattern at position 2 (line 2, column 1)"},
      {"a\nb\n[c", 0, "error: unterminated character set at position 4 (line 3, column 1)"},
      {R"(\)", 0, "error: bad escape (end of pattern) at position 0"},
      {"(?x", 0, "error: missing -, : or ) at position 3"},
      {"(?L)a", 0, "error: bad inline flags: cannot use 'L' flag with a str pattern at position 3"},
      {"(?au)a", 0, "error: bad inline flags: flags 'a', 'u' and 'L' are incompatible at position 4"},
      {"a(?i)b", 0, "error: global flags not at the start of the expression at position 1"},
      {"a|(?i)b", 0, "error: global flags not at the start of the expression at position 2"},
      {"(?-i)a", 0, "error: missing : at position 4"},
      {"(?i-i:a)", 0, "error: bad inline flags: flag turned on and off at position 5"},
      {"(?i-a:a)", 0, "error: bad inline flags: cannot turn off flags 'a', 'u' and 'L' at position 5"},
      {"(?q)a", 0, "error: unknown extension ?q at position 1"},
      {R"(\1(a))", 0, "error: invalid group reference 1 at position 1"},
      {R"((a)\2)", 0, "error: invalid group reference 2 at position 4"},
      {R"((a\1))", 0, "error: cannot refer to an open group at position 2"},
      {R"(\12)", 0, "error: invalid group reference 12 at position 1"},
      {R"(\378)", 0, "error: invalid group reference 37 at position 1"},
      {R"(\400)", 0, R"(error: octal escape value \400 outside of range 0-0o377 at position 0)"},
      {R"([\400])", 0, R"(error: octal escape value \400 outside of range 0-0o377 at position 1)"},
      {R"(\x4)", 0, R"(error: incomplete escape \x4 at position 0)"},
      {R"(\u12)", 0, R"(error: incomplete escape \u12 at position 0)"},
      {R"(\U00110000)", 0, R"(error: bad escape \U00110000 at position 0)"},
      {"(?#abc", 0, "error: missing ), unterminated comment at position 0"},
      {"(?|a)", 0, "error: unknown extension ?| at position 1"},
      {"(?<n>a)", 0, "error: unknown extension ?<n at position 1"},
      {"(?'n'a)", 0, "error: unknown extension ?' at position 1"},
      {"(?R)", 0, "error: unknown extension ?R at position 1"},
      {"(?1)", 0, "error: unknown extension ?1 at position 1"},
      {"(*a)", 0, "error: nothing to repeat at position 1"},
      {"(*ACCEPT)", 0, "error: nothing to repeat at position 1"},
      {"(?(1)a|b)", 0, "error: invalid group reference 1 at position 3"},
      {"(?(a)a|b)", 0, "error: unknown group name 'a' at position 3"},
      {"(?(?=a)a|b)", 0, "error: bad character in group name '?=a' at position 3"},
      {"(?(1a)x)", 0, "error: bad character in group name '1a' at position 3"},
      {"(a)(?(2)x)", 0, "error: invalid group reference 2 at position 6"},
      {"(?)", 0, "error: unknown extension ?) at position 1"},
      {"a", re::L, "ValueError: cannot use LOCALE flag with a str pattern"},
      {"a", re::A | re::U, "ValueError: ASCII and UNICODE flags are incompatible"},
      {"(?u)a", re::A, "ValueError: ASCII and UNICODE flags are incompatible"},
      {"é(", 0, "error: missing ), unterminated subpattern at position 1"},
      {"aé\n(b", 0, "error: missing ), unterminated subpattern at position 3 (line 2, column 1)"},
      {"(?P<n>?a)", 0, "error: nothing to repeat at position 6"},
      {"(?P<n>*a)", 0, "error: nothing to repeat at position 6"},
      {R"(*\2)", 0, "error: nothing to repeat at position 0"},
      {")(?i)", 0, "error: unbalanced parenthesis at position 0"},
      {"(?P<a>x)(?P<a>y", 0, "error: redefinition of group name 'a' as group 2; was group 1 at position 12"},
      {"(?<!(?(1)a|b))(x)", 0, "error: cannot refer to an open group at position 9"},
      {R"((?<=(a)\1)b)", 0,
       "error: cannot refer to group defined in the same lookbehind subpattern at position 9"},
      {"(?<=a(?P=n))(?P<n>b)", 0, "error: unknown group name 'n' at position 9"},
      {R"((?\t))", 0, R"(error: unknown extension ?\t at position 1)"},
  };
  // The pattern is printed as its representation because some rows contain newlines that would
  // break up the failure message.
  for (const auto& c : cases)
    EXPECT_EQ(outcome([&] { return pattern_value(c.pattern, c.flags); }), c.expected)
        << repr(Value(c.pattern));
}

TEST_F(Re, CompileErrorsCarryTheLanguagesAttributes) {
  // The attributes are compared as printed text, which lets one column hold both numbers and None.
  struct Case {
    const char* pattern;
    const char* msg;
    const char* pos;
    const char* lineno;
    const char* colno;
  } cases[] = {
      {"(a", "missing ), unterminated subpattern", "0", "1", "1"},
      {"a\n(b", "missing ), unterminated subpattern", "2", "2", "1"},
      {"(?<=a+)b", "look-behind requires fixed-width pattern", "None", "None", "None"},
  };
  for (const auto& c : cases) {
    try {
      re::compile(c.pattern);
      ADD_FAILURE() << c.pattern;
    } catch (const Exception& e) {  // catchable as any ordinary error
      // The exception is caught as its base class. The clone keeps the actual kind, so the
      // attributes of the regular expression error can be read from it.
      auto err = e.clone();
      Value v(err);
      EXPECT_TRUE(isinstance(v, re::error::class_object()));
      EXPECT_EQ(str(getattr(v, "msg")), c.msg);
      EXPECT_EQ(str(getattr(v, "pattern")), c.pattern);
      // The look-behind error belongs to no single place, so position, line and column are None
      // together.
      EXPECT_EQ(repr(getattr(v, "pos")), c.pos);
      EXPECT_EQ(repr(getattr(v, "lineno")), c.lineno);
      EXPECT_EQ(repr(getattr(v, "colno")), c.colno);
    }
  }
  EXPECT_EQ(re::error::class_object()->module(), "re");
  // The name in the module is the same class object that C++ throws, so code in the language can
  // catch errors raised here.
  EXPECT_TRUE(import_module("re")->get("error").is(Value(re::error::class_object()->self())));
}

// Positions are characters for the language and bytes for C++ callers; pos and endpos are clamped,
// and endpos cuts the text as if it ended there.
TEST_F(Re, PositionsAndBounds) {
  // In the two-character text a pos of 5 becomes 2 and -3 becomes 0. A pos beyond endpos finds
  // nothing, not even an empty match. "b$" succeeds with endpos 2 because the text then ends after
  // b, but "a$" with endpos 3 still sees "b" after the a. Raising pos does not move the start of
  // the text, so "^a" fails at 1.
  struct Case {
    const char* pattern;
    const char* subject;
    int pos, endpos;
    const char* span;
  } cases[] = {
      {"", "ab", 5, 1000, "(2, 2)"}, {"", "ab", 2, 1, "None"},        {"", "ab", -3, 1000, "(0, 0)"},
      {"", "ab", 1, 100, "(1, 1)"},  {"a$", "ab\na", 0, 3, "None"},   {"b$", "ab\na", 0, 2, "(1, 2)"},
      {"^a", "ba", 1, 1000, "None"}, {".", "éàü", 1, 1000, "(1, 2)"}, {".", "éàü", 1, 2, "(1, 2)"},
      {"ü$", "éàü", 0, 2, "None"},
  };
  for (const auto& c : cases) {
    Value m =
        call_method(pattern_value(c.pattern), "search", {Value(c.subject), Value(c.pos), Value(c.endpos)});
    EXPECT_EQ(m.is_none() ? "None" : repr(call_method(m, "span")), c.span) << c.pattern << " " << c.subject;
  }
  // The characters are x, y, é and z. The search covers y and é, and the group is found at 2 to 3
  // counted from the start of the whole text, not from pos.
  Value m = call_method(pattern_value("(?P<x>é)(b)?"), "search", {Value("xyéz"), Value(1), Value(3)});
  EXPECT_EQ(repr(m), "<re.Match object; span=(2, 3), match='é'>");
  EXPECT_EQ(repr(getattr(m, "pos")), "1");
  EXPECT_EQ(repr(getattr(m, "endpos")), "3");
  EXPECT_EQ(repr(call_method(m, "span", {Value("x")})), "(2, 3)");
  // Group 2 is optional and took no part; its position is reported as -1 and is no error.
  EXPECT_EQ(repr(call_method(m, "start", {Value(2)})), "-1");
  EXPECT_EQ(repr(call_method(pattern_value("a"), "match", {Value("ba"), Value(1)})),
            "<re.Match object; span=(1, 2), match='a'>");
  EXPECT_EQ(repr(call_method(pattern_value("."), "findall", {Value("éàü"), Value(1), Value(2)})), "['à']");
  // A float is refused even when it is a whole number; it is not rounded or converted.
  EXPECT_EQ(outcome([&] {
              return call_method(pattern_value("a"), "search", {Value("a"), Value(1.0)});
            }),
            "TypeError: 'float' object cannot be interpreted as an integer");

  re::MatchView v = re::compile("(é)(b)?")->search("xyéz");
  // The same text through C++ counts bytes: é starts at byte 2 and takes two, so the span is 2 to
  // 4 where the language gives 2 to 3.
  EXPECT_EQ(v.span(1), (std::pair<std::size_t, std::size_t>{2, 4}));
  // An absent group has no offset, and npos takes the place of the language's -1.
  EXPECT_EQ(v.start(2), re::npos);
  EXPECT_FALSE(re::compile("b$")->search("ab\na", 0, 2).string().empty());
  EXPECT_EQ(re::compile("b$")->search("ab\na", 0, 2).span(), (std::pair<std::size_t, std::size_t>{1, 2}));
}

TEST_F(Re, MatchObjectMembers) {
  // The groups are numbered by their opening parentheses: x is 1, the unnamed one 2 and y 3. In
  // "zac" the middle group has nothing to match, which gives the tests below an absent group.
  Value p = pattern_value(R"((?P<x>a)(b)?(?P<y>c))");
  Value s("zac");
  Value m = call_method(p, "search", {s});
  // Takes the arguments as a list, because group may be called with none, one or several, and
  // turns errors into text.
  auto g = [&](Args args) { return outcome([&] { return call_method(m, "group", std::move(args)); }); };
  EXPECT_EQ(g({}), "'ac'");
  EXPECT_EQ(g({Value(1)}), "'a'");
  EXPECT_EQ(g({Value(2)}), "None");
  EXPECT_EQ(g({Value("y")}), "'c'");
  EXPECT_EQ(g({Value(0), Value("x"), Value(2)}), "('ac', 'a', None)");
  // There are three groups, so 4 is out of range. A float and a bool are refused as well, although
  // true would count as 1 elsewhere, and the kind of error stays the same for every one of these
  // values.
  for (Value bad : {Value(4), Value("q"), Value(-1), Value(1.0), Value(true)})
    EXPECT_EQ(g({bad}), "IndexError: no such group") << repr(bad);
  EXPECT_EQ(repr(call_method(m, "groups")), "('a', None, 'c')");
  // The fallback fills just the group that took no part.
  EXPECT_EQ(repr(call_method(m, "groups", {Value("-")})), "('a', '-', 'c')");
  EXPECT_EQ(repr(call_method(m, "groupdict")), "{'x': 'a', 'y': 'c'}");
  // Both named groups matched, so the fallback is not used. The absent group has no name and does
  // not appear.
  EXPECT_EQ(repr(call_method(m, "groupdict", {Value(0)})), "{'x': 'a', 'y': 'c'}");
  EXPECT_EQ(repr(call_method(m, "span", {Value(2)})), "(-1, -1)");
  EXPECT_EQ(repr(getitem(m, Value("x"))), "'a'");
  // An absent group expands to nothing: "<", then "a", then the empty group 2, then ">".
  EXPECT_EQ(repr(call_method(m, "expand", {Value(R"(<\g<x>\2>)")})), "'<a>'");
  // Group 3 closed after group 1, and group 2 did not take part.
  EXPECT_EQ(repr(getattr(m, "lastindex")), "3");
  EXPECT_EQ(repr(getattr(m, "lastgroup")), "'y'");
  // The match keeps the subject and the pattern it was made from, and hands back those same
  // objects.
  EXPECT_TRUE(getattr(m, "string").is(s));
  EXPECT_TRUE(getattr(m, "re").is(p));
  EXPECT_EQ(repr(m), "<re.Match object; span=(1, 3), match='ac'>");
  EXPECT_EQ(repr(call(module_fn("search"), {Value(".+"), Value("it's")})),
            R"(<re.Match object; span=(0, 4), match="it's">)");
  // The matched text is shown cut after 50 characters of its representation.
  std::string long_text;
  // Each é is one character and two bytes, so the cut must be made by characters or it would fall
  // in the wrong place.
  for (int i = 0; i < 60; ++i) long_text += "é";
  // The opening quote is the first of the 50 characters, which leaves 49 letters, or 98 bytes. The
  // closing quote is cut off with the rest.
  EXPECT_EQ(repr(call(module_fn("search"), {Value(".+"), Value(long_text)})),
            "<re.Match object; span=(0, 60), match='" + long_text.substr(0, 49 * 2) + ">");
}

// lastindex is the group that closed last, which is not always the highest one that took part.
TEST_F(Re, LastindexIsTheGroupClosedLast) {
  // In "((a))" group 2 closes before group 1, so the answer is 1. In "(a|(b))*" on "ba" group 2
  // took part in the first round, but group 1 closed again in the second. Just an unnamed last
  // group, or none, gives None as lastgroup.
  struct Case {
    const char* pattern;
    const char* subject;
    const char* lastindex;
    const char* lastgroup;
  } cases[] = {
      {"((a))", "a", "1", "None"},
      {"(a)()", "a", "2", "None"},
      {"((a)b)", "ab", "1", "None"},
      {"(a)|b", "b", "None", "None"},
      {"(a|(b))*", "ab", "1", "None"},
      {"(a|(b))*", "ba", "1", "None"},
      {"(?P<n>a)(?P<m>b)?", "a", "1", "'n'"},
  };
  for (const auto& c : cases) {
    Value m = call(module_fn("match"), {Value(c.pattern), Value(c.subject)});
    EXPECT_EQ(repr(getattr(m, "lastindex")), c.lastindex) << c.pattern << " " << c.subject;
    EXPECT_EQ(repr(getattr(m, "lastgroup")), c.lastgroup) << c.pattern << " " << c.subject;
  }
}

TEST_F(Re, PatternObjectMembers) {
  // The flags attribute adds up the values of the individual flags. A text pattern has UNICODE,
  // 32, by default, so IGNORECASE and MULTILINE give 32 + 2 + 8 = 42. ASCII takes the place of
  // UNICODE: 256 + 64 + 16 + 8 + 2 = 346. Flags written inside the pattern count as well, but
  // UNICODE is not shown in the printed form.
  struct Case {
    const char* pattern;
    int flags;
    const char* repr;
    const char* flags_value;
  } cases[] = {
      {"a", 0, "re.compile('a')", "32"},
      {"(?i)a", 0, "re.compile('(?i)a', re.IGNORECASE)", "34"},
      {"a", re::I | re::M, "re.compile('a', re.IGNORECASE|re.MULTILINE)", "42"},
      {"a", re::S | re::X | re::A | re::I | re::M,
       "re.compile('a', re.IGNORECASE|re.MULTILINE|re.DOTALL|re.VERBOSE|re.ASCII)", "346"},
      {"(?ix)a", 0, "re.compile('(?ix)a', re.IGNORECASE|re.VERBOSE)", "98"},
      {"(?a)é", 0, "re.compile('(?a)é', re.ASCII)", "256"},
      {"a'\"\n", 0, R"(re.compile('a\'"\n'))", "32"},
  };
  for (const auto& c : cases) {
    Value p = pattern_value(c.pattern, c.flags);
    EXPECT_EQ(repr(p), c.repr);
    EXPECT_EQ(repr(getattr(p, "flags")), c.flags_value) << c.pattern;
    EXPECT_EQ(str(getattr(p, "pattern")), c.pattern);
  }
  std::string long_pattern;
  for (int i = 0; i < 250; ++i) long_pattern += "é";
  // The representation is cut after 200 characters: the opening quote and 199 letters of two bytes
  // each. The closing parenthesis follows directly, without a closing quote.
  EXPECT_EQ(repr(pattern_value(long_pattern)), "re.compile('" + long_pattern.substr(0, 199 * 2) + ")");

  Value p = pattern_value("(?P<b>x)(y)(?P<a>z)");
  EXPECT_EQ(repr(getattr(p, "groups")), "3");
  EXPECT_EQ(repr(getattr(p, "groupindex")), "{'b': 1, 'a': 3}");  // by opening parenthesis, not by name
  EXPECT_EQ(pattern_value("a"), pattern_value("a"));
  // The flags take part in the comparison, so the same text compiled differently is another
  // pattern.
  EXPECT_FALSE(pattern_value("a") == pattern_value("a", re::I));
  // Copying a pattern gives the same object back, even for a deep copy; the same holds for the
  // match below.
  EXPECT_TRUE(deepcopy(p).is(p));
  Value m = call_method(p, "match", {Value("xyz")});
  EXPECT_TRUE(copy(m).is(m));
  // The second pattern is built straight from the engine, past the cache, so it is a separate
  // object. Equal hashes then show that the hash follows the content and not the address.
  EXPECT_EQ(hash(pattern_value("a")), hash(Value(re::Pattern::make(re::default_engine().compile("a", 0)))));
}

TEST_F(Re, CompiledPatternsAreCached) {
  Ref<re::Pattern> a = re::compile("cached[0-9]");
  // Compares the references themselves: the second call must return the object already made.
  EXPECT_EQ(a, re::compile("cached[0-9]"));
  // The flags belong to the cache key along with the pattern text.
  EXPECT_NE(a, re::compile("cached[0-9]", re::I));
  EXPECT_TRUE(call(module_fn("compile"), {Value("cached[0-9]")}).is(Value(a)));
  // A pattern that is already compiled is passed through unchanged.
  EXPECT_TRUE(call(module_fn("compile"), {Value(a)}).is(Value(a)));
  re::purge();
  // The old pattern is still held by a, so the new one cannot be given its address by chance, and
  // unequal references prove a new compile.
  EXPECT_NE(a, re::compile("cached[0-9]"));
  // The cache is bounded: the least recently used pattern goes first.
  Ref<re::Pattern> kept = re::compile("kept");
  // Both references are kept to the end. They do not stop the cache from dropping its entries, but
  // they keep the addresses distinct for the comparisons below.
  Ref<re::Pattern> dropped = re::compile("dropped");
  // "kept" is asked for again after every 100 fillers, while "dropped" sits unused through all
  // 600. The test therefore needs a cache limit above roughly 100 and not much above 600.
  for (int i = 0; i < 600; ++i) {
    re::compile("filler" + std::to_string(i));
    if (i % 100 == 0) re::compile("kept");
  }
  EXPECT_EQ(kept, re::compile("kept"));
  EXPECT_NE(dropped, re::compile("dropped"));
}

TEST_F(Re, ArgumentsOfTheWrongKind) {
  // The call is stored as a function so that the module is looked up and the error raised inside
  // outcome.
  struct Case {
    std::function<Value()> call;
    const char* expected;
  } cases[] = {
      {[&] {
         return call(module_fn("search"), {Value(1), Value("a")});
       },
       "TypeError: first argument must be string or compiled pattern"},
      {[&] {
         return call(module_fn("search"), {Value("a"), Value(1)});
       },
       "TypeError: expected string or bytes-like object, got 'int'"},
      {[&] {
         return call(module_fn("search"), {Value("a"), Value()});
       },
       "TypeError: expected string or bytes-like object, got 'NoneType'"},
      {[&] {
         return call(module_fn("compile"), {pattern_value("a"), Value(re::I)});
       },
       "ValueError: cannot process flags argument with a compiled pattern"},
      {[&] {
         return call(module_fn("sub"), {Value("a"), Value(1), Value("a")});
       },
       "TypeError: decoding to str: need a bytes-like object, int found"},
      {[&] { return call(module_fn("escape"), {Value(1)}); },
       "TypeError: decoding to str: need a bytes-like object, int found"},
  };
  // The texts name the type that was found, and the subject, the pattern and the replacement each
  // have wording of their own.
  for (const auto& c : cases) EXPECT_EQ(outcome(c.call), c.expected);
}

// A callable replacement gets the Match; None adds nothing, other non-texts are refused with the
// language's text (the item is counted among the pieces joined so far).
TEST_F(Re, SubWithACallable) {
  // Wraps a C++ callable as a function of the language with one parameter, which receives the
  // match object. The body is captured by copy, so it outlives this call.
  auto fn = [](std::function<Value(const Value&)> body) {
    return Value(Function::make("repl", {{"m"}}, [body](Args& a) { return body(a[0]); }));
  };
  // For "bab" the one match is a, which becomes aa and gives "baab".
  Value twice = fn([](const Value& m) {
    std::string t = call_method(m, "group", {Value("x")}).as_str();
    return Value(t + t);
  });
  EXPECT_EQ(repr(call(module_fn("sub"), {Value("(?P<x>a)"), twice, Value("bab")})), "'baab'");
  // The result adds no text, yet the match still counts as one replacement.
  Value none = fn([](const Value&) { return Value(); });
  EXPECT_EQ(repr(call(module_fn("subn"), {Value("a"), none, Value("bab")})), "('bb', 1)");
  // In "xa" the text before the match is item 0, so the number is item 1. In "a" no text comes
  // before it, and the number is item 0.
  Value number = fn([](const Value&) { return Value(1); });
  EXPECT_EQ(outcome([&] {
              return call(module_fn("sub"), {Value("a"), number, Value("xa")});
            }),
            "TypeError: sequence item 1: expected str instance, int found");
  EXPECT_EQ(outcome([&] {
              return call(module_fn("sub"), {Value("a"), number, Value("a")});
            }),
            "TypeError: sequence item 0: expected str instance, int found");

  // The C++ form takes a callable that returns a string. The limit of 2 leaves the third number as
  // it is: 1 becomes 2, 20 becomes 40, and 3 stays.
  std::string out =
      re::compile(R"((\d+))")
          ->sub([](const re::MatchView& m) { return std::to_string(std::stoi(std::string(m[1])) * 2); },
                "a1 b20 c3", 2);
  EXPECT_EQ(out, "a2 b40 c3");
}

TEST_F(Re, EscapeAsTheLanguageDoes) {
  // Starts with the NUL character, so the text has to be built and compared by length and not as a
  // C string.
  std::string all;
  for (int c = 0; c < 128; ++c) all += static_cast<char>(c);
  all += "é\u20ac ";
  // Escaping adds a backslash before whitespace and characters with a meaning in patterns. Other
  // control characters, letters, digits and non-ASCII text stay as they are. The expected value
  // needs the sv suffix: its first byte is NUL, and a plain literal would be read as empty.
  EXPECT_EQ(
      re::escape(all),
      "\x00"
      "\x01"
      "\x02"
      "\x03"
      "\x04"
      "\x05"
      "\x06"
      "\x07"
      "\x08"
      "\\\t\\\n\\\x0b"
      "\\\x0c"
      "\\\x0d"
      "\x0e"
      "\x0f"
      "\x10"
      "\x11"
      "\x12"
      "\x13"
      "\x14"
      "\x15"
      "\x16"
      "\x17"
      "\x18"
      "\x19"
      "\x1a"
      "\x1b"
      "\x1c"
      "\x1d"
      "\x1e"
      "\x1f"
      "\\ "
      "!\"\\#\\$%\\&'\\(\\)\\*\\+,\\-\\./"
      "0123456789:;<=>\\?@ABCDEFGHIJKLMNOPQRSTUVWXYZ\\[\\\\\\]\\^_`abcdefghijklmnopqrstuvwxyz\\{\\|\\}\\~\x7f"
      "é\u20ac\\ "sv);
  // An escaped text matches itself.
  EXPECT_EQ(re::fullmatch(re::escape(all), all).group(), all);
}

// The C++ face: views into the caller's text, reusable views, the module-level shortcuts.
TEST_F(Re, CppCallersUseViews) {
  // The three groups are named and the pattern is anchored at both ends, so a line that does not
  // have the whole form gives no match.
  auto p = re::compile(R"(^(?P<intf>\S+)\s+(?P<ip>\d+\.\d+\.\d+\.\d+|unassigned)\s+(?P<status>up|down)$)");
  const std::string_view lines[] = {"eth0  192.0.2.1  up", "eth1  unassigned  down", "garbage"};
  // One view is reused for every line. Its texts point into the line being matched, which is why
  // they are copied into strings before they are kept.
  re::MatchView m;
  std::vector<std::string> seen;
  for (auto line : lines)
    if (p->match(line, m)) seen.push_back(std::string(m["intf"]) + "=" + std::string(m.group("status")));
  EXPECT_EQ(seen, (std::vector<std::string>{"eth0=up", "eth1=down"}));
  // The last line did not match, and the attempt cleared what the view held from the line before.
  EXPECT_FALSE(m);
  // A wrong name or number is an error even on a view without a match, because it is the pattern
  // that defines the groups; this one has 3.
  EXPECT_THROW(m.index("nope"), IndexError);
  EXPECT_THROW(m.group(4), IndexError);

  re::MatchView opt = re::search("(a)(b)?", "xa");
  EXPECT_TRUE(opt.has(1));
  // The text of an absent group is empty, just like that of a group that matched nothing, so has
  // is the way to tell them apart.
  EXPECT_FALSE(opt.has(2));
  EXPECT_EQ(opt.group(2), "");
  EXPECT_EQ(opt.lastindex(), 1u);

  EXPECT_EQ(re::findall(R"(\{(.*?)\})", "{a}{b}{"), (std::vector<std::string_view>{"a", "b"}));
  // The result is a flat list of texts and has no place for the tuples that two groups would need.
  EXPECT_THROW(re::findall("(a)(b)", "ab"), ValueError);
  auto pieces = re::split("(,)|(;)", "a,b;c");
  // The four separators' slots and three pieces make 7: each of the two splits adds both groups,
  // of which one is absent.
  ASSERT_EQ(pieces.size(), 7u);
  EXPECT_EQ(pieces[2], std::nullopt);
  EXPECT_EQ(pieces[5], std::optional<std::string_view>(";"));
  EXPECT_EQ(re::sub(R"(\s+)", " ", "a  b\t\tc"), "a b c");
  // The template is applied to an existing match, without another search.
  EXPECT_EQ(re::compile("(x)")->expand(R"([\1])", re::search("(x)", "axb")), "[x]");

  std::vector<std::pair<std::size_t, std::size_t>> spans;
  // The span is copied out of each match while the iterator is at it. The whole run of x is one
  // match, followed by an empty one at its end.
  for (const re::MatchView& f : re::compile("x*")->finditer("axxb")) spans.push_back(f.span());
  EXPECT_EQ(spans, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 0}, {1, 3}, {3, 3}, {4, 4}}));
}

// Names that share their length and first bytes, long and short, each find their own group.
TEST_F(Re, GroupNamesAreToldApartWhole) {
  // The names are chosen to mislead a partial comparison: one is the beginning of another, two
  // differ in the last letter, and two of eight characters share the first seven.
  auto p = re::compile(
      R"((?P<interface>\w)(?P<interfaces>\w)(?P<intf>\w)(?P<intg>\w)(?P<a>\w)(?P<b>\w)(?P<abcdefg1>\w)(?P<abcdefg2>\w))");
  const std::pair<std::string_view, std::size_t> cases[] = {
      {"interface", 1}, {"interfaces", 2}, {"intf", 3},     {"intg", 4},
      {"a", 5},         {"b", 6},          {"abcdefg1", 7}, {"abcdefg2", 8},
  };
  re::MatchView m;
  ASSERT_TRUE(p->match("ABCDEFGH", m));
  // Group g captured the letter at offset g - 1, so "abcdefg1" with number 7 must give "G". A
  // mixed-up name would show as a wrong letter.
  for (auto [name, g] : cases) {
    EXPECT_EQ(p->group_number(name), g) << name;
    EXPECT_EQ(m[name], std::string_view("ABCDEFGH").substr(g - 1, 1)) << name;
  }
  // Beginnings of real names, longer forms and a different case must not find a group. The answer
  // is npos and not an error, unlike reading a group from a view.
  for (std::string_view unknown : {"", "i", "inter", "interfaceX", "abcdefg3", "abcdefg", "A"})
    EXPECT_EQ(p->group_number(unknown), re::npos) << unknown;
}

// A view from the module-level shortcuts keeps its pattern alive when the cache lets it go.
TEST_F(Re, ViewsOutliveTheCache) {
  // The subject is a literal and lives as long as the program, so the lifetime in question is that
  // of the pattern.
  re::MatchView m = re::search("(?P<word>outlive)d", "outlived");
  re::purge();
  // After the purge, many new compiles give freed memory a chance to be reused, which would spoil
  // a view that did not hold its pattern.
  for (int i = 0; i < 600; ++i) re::compile("evict" + std::to_string(i));
  EXPECT_EQ(m.group("word"), "outlive");
  EXPECT_EQ(m.re().pattern(), "(?P<word>outlive)d");
}

// Invalid UTF-8 in a subject matches nothing, and never breaks the search around it.
TEST_F(Re, InvalidUtf8NeverMatches) {
  // The offsets are bytes: a at 0, the invalid byte at 1 and the two b after it. The literal is
  // written in two parts because b is a hexadecimal digit and would otherwise be read as part of
  // the escape.
  EXPECT_EQ(re::search("b+",
                       "a\xff"
                       "bb")
                .span(),
            (std::pair<std::size_t, std::size_t>{2, 4}));
  // The dot matches a character, and a stray byte is none.
  EXPECT_FALSE(re::search("a.b",
                          "a\xff"
                          "b"));
  // The single byte announces a second one that does not follow, so even a pattern that accepts
  // everything cannot cover the text.
  EXPECT_FALSE(re::fullmatch(".*", "\xc3"));
  // Empty matches are tried across two invalid bytes. The loop has to come to an end and find at
  // least one; how many there are is left open.
  std::size_t n = 0;
  for (const auto& m : re::compile("")->finditer("\xff\xfe"
                                                 "a"))
    n += m ? 1 : 0;
  EXPECT_GT(n, 0u);
}

TEST_F(Re, FinditerIsLazy) {
  // An engine that counts match attempts and leaves the work to the default engine, so the results
  // stay real while the calls become visible.
  struct Counting : re::Engine {
    std::size_t execs = 0;
    std::shared_ptr<const re::Program> compile(std::string_view p, int f) override {
      return re::default_engine().compile(p, f);
    }
    bool exec(const re::Program& prog, std::string_view s, std::size_t pos, re::Anchor a, bool ne,
              std::span<std::size_t> spans) override {
      ++execs;
      return re::default_engine().exec(prog, s, pos, a, ne, spans);
    }
  };
  auto counting = std::make_shared<Counting>();
  re::set_engine(counting);
  Value it = call(module_fn("finditer"), {Value(R"(\d)"), Value("a1b2c3")});
  // Creating the iterator has not tried a match yet.
  EXPECT_EQ(counting->execs, 0u);
  Value first = call_method(it, "__next__");
  EXPECT_EQ(repr(first), "<re.Match object; span=(1, 2), match='1'>");
  // Asking for one match costs exactly one attempt; nothing is searched in advance.
  EXPECT_EQ(counting->execs, 1u);
  // The iterator goes on after the match already taken, so 2 and 3 are left.
  EXPECT_EQ(iterate(it).size(), 2u);
  // Restores the default engine, since an installed one would also serve the tests that follow.
  re::set_engine(nullptr);
}

// Every compile and match attempt goes through the installed engine, which sees the pattern in the
// language's syntax and what it matched; installing one empties the cache so compiles reach it.
TEST_F(Re, AnInstalledEngineSeesEveryOperation) {
  // Notes each compile and each match attempt in order, and passes both on to the default engine.
  struct Recording : re::Engine {
    std::vector<std::string> log;
    std::shared_ptr<const re::Program> compile(std::string_view p, int f) override {
      log.push_back("compile " + std::string(p));
      return re::default_engine().compile(p, f);
    }
    bool exec(const re::Program& prog, std::string_view s, std::size_t pos, re::Anchor a, bool ne,
              std::span<std::size_t> spans) override {
      // The engine fills the spans, and the first two values are the start and end of the whole
      // match in bytes. The log reads them just after a success, since they say nothing useful
      // after a failure.
      bool ok = re::default_engine().exec(prog, s, pos, a, ne, spans);
      log.push_back(prog.pattern() +
                    (ok ? " matched " + std::string(s.substr(spans[0], spans[1] - spans[0])) : " failed"));
      return ok;
    }
  };
  // Puts the pattern in the cache before the new engine is installed. That it is compiled again
  // afterwards shows that installing emptied the cache.
  re::compile("seen");
  auto rec = std::make_shared<Recording>();
  // Returns the engine installed before, which is null while the default is in use.
  EXPECT_EQ(re::set_engine(rec), nullptr);
  EXPECT_EQ(&re::engine(), rec.get());
  re::search("seen", "unseen");
  re::match("seen", "unseen");
  re::sub("e", "E", "seen");
  // The search compiles once and finds "seen" inside "unseen". The match takes the pattern from
  // the cache and fails, because it must start at the first character. The substitution finds both
  // e and needs one more attempt to learn that there are no others.
  EXPECT_EQ(rec->log, (std::vector<std::string>{"compile seen", "seen matched seen", "seen failed",
                                                "compile e", "e matched e", "e matched e", "e failed"}));
  // Passing null goes back to the default engine and hands over the one that was installed.
  EXPECT_EQ(re::set_engine(nullptr), rec);
  EXPECT_EQ(&re::engine(), &re::default_engine());
}

TEST_F(Re, ModuleAttributes) {
  auto m = import_module("re");
  struct Case {
    const char* name;
    int value;
  } flags[] = {{"NOFLAG", 0},  {"I", 2},       {"IGNORECASE", 2}, {"M", 8},        {"MULTILINE", 8},
               {"S", 16},      {"DOTALL", 16}, {"X", 64},         {"VERBOSE", 64}, {"A", 256},
               {"ASCII", 256}, {"U", 32},      {"UNICODE", 32},   {"L", 4},        {"LOCALE", 4}};
  // Short and long names give the same number, so flags can be combined with either.
  for (const auto& f : flags) EXPECT_EQ(m->get(f.name).as_int(), f.value) << f.name;
  EXPECT_TRUE(isinstance(pattern_value("a"), m->get("Pattern").as<Class>()));
  // The method on the pattern treats a negative limit as the module function does: no split at
  // all.
  EXPECT_EQ(repr(call_method(pattern_value("a+"), "split", {Value("baab"), Value(-2)})), "['baab']");
  EXPECT_EQ(repr(call(m->get("fullmatch"), {Value("a|ab"), Value("ab")})),
            "<re.Match object; span=(0, 2), match='ab'>");
  EXPECT_EQ(repr(call(m->get("purge"))), "None");
}

// Patterns and the per-thread match data are shared safely between threads.
TEST_F(Re, ConcurrentMatching) {
  auto p = re::compile(R"((?P<k>\w+)=(?P<v>\d+))");
  // Atomic because the four threads add to it at the same time. The threads count failures and
  // leave the check to the main thread.
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The loop variable is captured by value, since it changes while the threads run. The shared
    // pattern and the counter are taken by reference and stay valid until the join.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        std::string line = "k" + std::to_string(t) + "=" + std::to_string(i);
        re::MatchView m;
        // The view belongs to one thread while the pattern is shared. A line such as "k3=17" must
        // give exactly its own number back, so data mixed up between threads would be noticed.
        if (!p->fullmatch(line, m) || m["v"] != std::to_string(i)) ++bad;
        // This goes through the module-level shortcut, so the threads use the pattern cache at the
        // same time as well.
        if (re::match("k(\\d)=", line).group(1) != std::to_string(t)) ++bad;
      }
    });
  }
  // The counter is read after the join, when no thread can add to it any more.
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
