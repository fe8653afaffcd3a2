/*
 * Checks the YAML loader, the date values it produces and the dumper. Load tests pass a string or
 * a file to the loader and compare the repr() of the result, or the error's text, with a literal.
 * Dump tests build a value or load an input file, write it with safe_dump, and compare the text
 * with a literal, with a golden file, or with a second dump made after loading the first. Input
 * and golden files are found below ZAVIK_TEST_DATA, while the file-loading tests write their own
 * into a temporary directory.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <tuple>

#include <unistd.h>

#include "dyn/containers.hpp"
#include "dyn/datetime.hpp"
#include "dyn/errors.hpp"
#include "dyn/text.hpp"
#include "dyn/yaml.hpp"
#include "error_text.hpp"

using namespace dyn;
using ::testing::HasSubstr;

namespace {

namespace fs = std::filesystem;

// Pairs a document with the text expected for it: the repr of the loaded value, a whole error
// message, or, for syntax faults, just the line and column part.
struct TextCase {
  std::string input;
  std::string expected;
};

// Binary mode keeps line breaks as they are on disk, which a byte for byte comparison needs. A
// file that can't be opened yields an empty string and no error, so it shows up as a mismatch in
// the caller.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Expected results below are the language's own (its safe loader's result, shown by repr()).

TEST(YamlLoad, PlainAndTaggedScalarsAreTypedAsTheLanguageTypesThem) {
  // Numbers follow narrow patterns, and a near miss stays text. A leading 0 means octal, so 012 is
  // 8 + 2 = 10 and 08 is text. Colons mean base 60: 190:20:30 is 190 * 3600 + 20 * 60 + 30 =
  // 685230. A plain float needs a dot and a signed exponent, so 1.0e+3 is a number and 1e3 is not.
  // Quotes turn typing off, while an explicit tag converts quoted text too, and takes forms that
  // plain scalars don't, such as !!float 1e3.
  std::vector<TextCase> cases = {
      // nulls
      {"", "None"},
      {"~", "None"},
      {"null", "None"},
      {"Null", "None"},
      {"NULL", "None"},
      {"nULL", "'nULL'"},
      {"nul", "'nul'"},
      {"None", "'None'"},
      // bools
      {"yes", "True"},
      {"Yes", "True"},
      {"YES", "True"},
      {"yES", "'yES'"},
      {"no", "False"},
      {"No", "False"},
      {"NO", "False"},
      {"true", "True"},
      {"True", "True"},
      {"TRUE", "True"},
      {"tRUE", "'tRUE'"},
      {"false", "False"},
      {"False", "False"},
      {"FALSE", "False"},
      {"on", "True"},
      {"On", "True"},
      {"ON", "True"},
      {"oN", "'oN'"},
      {"off", "False"},
      {"Off", "False"},
      {"OFF", "False"},
      {"y", "'y'"},
      {"Y", "'Y'"},
      {"n", "'n'"},
      {"N", "'N'"},
      // ints
      {"0", "0"},
      {"-0", "0"},
      {"+0", "0"},
      {"12", "12"},
      {"+12", "12"},
      {"-12", "-12"},
      {"1_000", "1000"},
      {"1__0", "10"},
      {"_1", "'_1'"},
      {"1_", "1"},
      {"0_", "0"},
      {"00", "0"},
      {"012", "10"},
      {"-012", "-10"},
      {"08", "'08'"},
      {"0o12", "'0o12'"},
      {"0x1F", "31"},
      {"0X1F", "'0X1F'"},
      {"0x_1F", "31"},
      {"-0x1F", "-31"},
      {"0b101", "5"},
      {"0B101", "'0B101'"},
      {"-0b101", "-5"},
      {"0b_1", "1"},
      {"1:30", "90"},
      {"-1:30", "-90"},
      {"1:30:00", "5400"},
      {"1_:30", "90"},
      {"190:20:30", "685230"},
      {"1:3", "63"},
      {"1:60", "'1:60'"},
      {"0:30", "'0:30'"},
      {"00:30", "'00:30'"},
      {"0x", "'0x'"},
      {"0b", "'0b'"},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"170141183460469231731687303715884105727", "170141183460469231731687303715884105727"},
      {"-170141183460469231731687303715884105727", "-170141183460469231731687303715884105727"},
      // floats
      {"1.5", "1.5"},
      {"1.", "1.0"},
      {".5", "0.5"},
      {"-.5", "'-.5'"},
      {"+.5", "'+.5'"},
      {"1e3", "'1e3'"},
      {"1.0e3", "'1.0e3'"},
      {"1.e3", "'1.e3'"},
      {"1.0e+3", "1000.0"},
      {"1.0E-3", "0.001"},
      {".5e+3", "500.0"},
      {".5e3", "'.5e3'"},
      {"1_0.5", "10.5"},
      {"1.5_0", "1.5"},
      {"1_._", "1.0"},
      {"0.0", "0.0"},
      {"-0.0", "-0.0"},
      {".inf", "inf"},
      {"-.Inf", "-inf"},
      {"+.INF", "inf"},
      {".Inf", "inf"},
      {".iNF", "'.iNF'"},
      {"inf", "'inf'"},
      {".nan", "nan"},
      {".NaN", "nan"},
      {".NAN", "nan"},
      {"-.nan", "'-.nan'"},
      {"nan", "'nan'"},
      {"1:30.5", "90.5"},
      {"-1:30.5", "-90.5"},
      {"1:30:00.5", "5400.5"},
      {"0:30.5", "30.5"},
      {"1:30.", "90.0"},
      {"1.5.5", "'1.5.5'"},
      {"1,000", "'1,000'"},
      {"1.0e3.5", "'1.0e3.5'"},
      {".", "'.'"},
      {"1e", "'1e'"},
      {"_", "'_'"},
      {"1_e2", "'1_e2'"},
      {"3.14159265358979323846", "3.141592653589793"},
      {"1.0e-400", "0.0"},
      {"1.0e+400", "inf"},
      // timestamps
      {"2001-12-14", "datetime.date(2001, 12, 14)"},
      {"2001-12-14t21:59:43.10-05:00",
       "datetime.datetime(2001, 12, 14, 21, 59, 43, 100000, "
       "tzinfo=datetime.timezone(datetime.timedelta(days=-1, seconds=68400)))"},
      {"2001-12-14T21:59:43Z", "datetime.datetime(2001, 12, 14, 21, 59, 43, tzinfo=datetime.timezone.utc)"},
      {"2001-12-14 21:59:43.10", "datetime.datetime(2001, 12, 14, 21, 59, 43, 100000)"},
      {"2001-12-14 21:59:43 -5",
       "datetime.datetime(2001, 12, 14, 21, 59, 43, tzinfo=datetime.timezone(datetime.timedelta(days=-1, "
       "seconds=68400)))"},
      {"2001-12-14 21:59:43 +5:30",
       "datetime.datetime(2001, 12, 14, 21, 59, 43, "
       "tzinfo=datetime.timezone(datetime.timedelta(seconds=19800)))"},
      {"2001-12-14 2:00:00", "datetime.datetime(2001, 12, 14, 2, 0)"},
      {"2001-12-14 21:59:43.1234567", "datetime.datetime(2001, 12, 14, 21, 59, 43, 123456)"},
      {"2001-12-14 21:59:43.", "datetime.datetime(2001, 12, 14, 21, 59, 43)"},
      {"2001-12-14T02:00:00 Z", "datetime.datetime(2001, 12, 14, 2, 0, tzinfo=datetime.timezone.utc)"},
      {"2001-12-14 21:59:43 +0", "datetime.datetime(2001, 12, 14, 21, 59, 43, tzinfo=datetime.timezone.utc)"},
      {"2001-1-14", "'2001-1-14'"},
      {"2001-12-14 2:00", "'2001-12-14 2:00'"},
      {"2001-12-14x", "'2001-12-14x'"},
      {"20011-12-14", "'20011-12-14'"},
      // specials
      {"<<x", "'<<x'"},
      {"==", "'=='"},
      {"a:b", "'a:b'"},
      {"a#b", "'a#b'"},
      {"'yes'", "'yes'"},
      {"\"1\"", "'1'"},
      {"'~'", "'~'"},
      {"\"\"", "''"},
      {"\"2001-12-14\"", "'2001-12-14'"},
      {"'.inf'", "'.inf'"},
      // tags
      {"!!str 1", "'1'"},
      {"!!str ~", "'~'"},
      {"!!str", "''"},
      {"!!str 2001-12-14", "'2001-12-14'"},
      {"!!int '12'", "12"},
      {"!!int \"0x10\"", "16"},
      {"!!int 0o12", "10"},
      {"!!int '1_000'", "1000"},
      {"!!int -0b101", "-5"},
      {"!!int 1:2:3", "3723"},
      {"!!float 1", "1.0"},
      {"!!float '1'", "1.0"},
      {"!!float .5", "0.5"},
      {"!!float -.5", "-0.5"},
      {"!!float 1e3", "1000.0"},
      {"!!float 1:2.5", "62.5"},
      {"!!float '.NaN'", "nan"},
      {"!!float 'inf'", "inf"},
      {"!!bool yes", "True"},
      {"!!bool TRUE", "True"},
      {"!!bool 'On'", "True"},
      {"!!null x", "None"},
      {"!!null ''", "None"},
      {"!!timestamp 2001-12-14", "datetime.date(2001, 12, 14)"},
      {"!!timestamp 2001-1-1", "datetime.date(2001, 1, 1)"},
      {"!<tag:yaml.org,2002:str> 12", "'12'"},
      {"! 12x", "'12x'"},
  };
  // For the timestamp rows: an offset of -05:00 is -18000 seconds, shown as days=-1 and
  // seconds=86400 - 18000 = 68400. Fraction digits past the sixth are cut, not rounded, so
  // .1234567 becomes 123456 microseconds.
  for (const auto& c : cases) {
    // Adds the input to the message of a failure below; without it a failed row would be hard to
    // find among so many.
    SCOPED_TRACE(c.input);
    // The scalar is loaded as the value of a key, so the empty input tests a value left out after
    // "v: " and not an empty document, and a tag with nothing after it has a place to stand.
    EXPECT_EQ(repr(getitem(yaml::safe_load("v: " + c.input), "v")), c.expected);
  }
}

// A mapping's own keys win over merged ones wherever the << stands, so k stays 3 in {k: 3, <<: {k:
// 4, m: 5}}. In a list of merged mappings the earlier one wins: [{a: 1}, {a: 2, b: 2}] gives a as
// 1. The entries of the later mapping are still placed first, which is why merging [*m, *n] shows
// y before x. Some literals with \x escapes are split in two because a hex escape runs on through
// any hex digit that follows: "\xbf" and "a: 1" can't be joined.
TEST(YamlLoad, DocumentsBecomeDictsAndListsAsTheLanguageBuildsThem) {
  // Sets are shown in insertion order: the runtime's sets are ordered.
  std::vector<TextCase> cases = {
      {"", "None"},
      {"# only a comment", "None"},
      {"---", "None"},
      {"--- |\n  hi\n  there\n", "'hi\\nthere\\n'"},
      {"a: b\n...\n", "{'a': 'b'}"},
      {"%YAML 1.1\n---\na: 1", "{'a': 1}"},
      {"a: 1\na: 2", "{'a': 2}"},
      {"a: 1\nb: 2\na: 3", "{'a': 3, 'b': 2}"},
      {"1: a\n1.0: b\ntrue: c", "{1: 'c'}"},
      {"{a: 1, a: 2}", "{'a': 2}"},
      {"<<: {a: 1}\nb: 2", "{'a': 1, 'b': 2}"},
      {"a: &x {k: 1, j: 2}\nb:\n  <<: *x\n  k: 3", "{'a': {'k': 1, 'j': 2}, 'b': {'k': 3, 'j': 2}}"},
      {"b:\n  k: 3\n  <<: {k: 4, m: 5}", "{'b': {'k': 3, 'm': 5}}"},
      {"b:\n  <<: [{a: 1}, {a: 2, b: 2}]\n  c: 3", "{'b': {'a': 1, 'b': 2, 'c': 3}}"},
      {"b:\n  <<: {a: 1}\n  <<: {b: 2}", "{'b': {'a': 1, 'b': 2}}"},
      {"a: &m {x: 1}\nb: &n {y: 2}\nc:\n  <<: [*m, *n]\n  z: 3",
       "{'a': {'x': 1}, 'b': {'y': 2}, 'c': {'y': 2, 'x': 1, 'z': 3}}"},
      {"'<<': 1", "{'<<': 1}"},
      {"=: 1", "{'=': 1}"},
      {"? a\n? b", "{'a': None, 'b': None}"},
      {"key with spaces: 1", "{'key with spaces': 1}"},
      {"\"quoted key\": 1\n'single': 2", "{'quoted key': 1, 'single': 2}"},
      {"null: 1\n~: 2", "{None: 2}"},
      {"? |\n  block key\n: v", "{'block key\\n': 'v'}"},
      {"a: 'x\n  y'", "{'a': 'x y'}"},
      {"a: plain\n  multi line\n  scalar", "{'a': 'plain multi line scalar'}"},
      {"a: \"line one\n  line two\\\n  joined\"", "{'a': 'line one line twojoined'}"},
      {"a: \"\\u00e9\\x41\\N\\_\\t\\\"\\\\ \\/ \\0 \\a \\b \\e \\f \\r \\v \\L \\P \\U0001F600\"",
       "{'a': '\xc3\xa9"
       "A\\x85\\xa0\\t\"\\\\ / \\x00 \\x07 \\x08 \\x1b \\x0c \\r \\x0b \\u2028 \\u2029 \xf0\x9f\x98\x80"
       "'}"},
      {"a: |\n  line1\n   line2\n\n  line4\nb: >\n  folded\n  text\n\n  para\nc: |-\n  strip\nd: |+\n  "
       "keep\n\ne: x",
       "{'a': 'line1\\n line2\\n\\nline4\\n', 'b': 'folded text\\npara\\n', 'c': 'strip', 'd': 'keep\\n\\n', "
       "'e': 'x'}"},
      {"a: |2\n    indented\n  less", "{'a': '  indented\\nless'}"},
      {"- 'it''s'\n- \"say \\\"hi\\\"\"\n- 'multi\n\n  para'", "[\"it's\", 'say \"hi\"', 'multi\\npara']"},
      {"a:\n- 1\n- 2\nb:\n  - - 3\n    - 4\n  - {c: d}", "{'a': [1, 2], 'b': [[3, 4], {'c': 'd'}]}"},
      {"{a: 1, b: [1, 2, {c: 3}], d: }", "{'a': 1, 'b': [1, 2, {'c': 3}], 'd': None}"},
      {"- a\n- b: 1\n  c: 2\n- - x", "['a', {'b': 1, 'c': 2}, ['x']]"},
      {"a: 1 # comment\n# full comment\nb: \"#notcomment\"\nc: a#b",
       "{'a': 1, 'b': '#notcomment', 'c': 'a#b'}"},
      {"a: {x: 1,\n  y: 2}", "{'a': {'x': 1, 'y': 2}}"},
      {"[a: 1, b: 2]", "[{'a': 1}, {'b': 2}]"},
      {"{? a, b: c}", "{'a': None, 'b': 'c'}"},
      {"a: http://example.com:8080/path?x=1#frag", "{'a': 'http://example.com:8080/path?x=1#frag'}"},
      {"- ::1\n- ::\n- :a\n- a:", "['::1', {':': None}, ':a', {'a': None}]"},
      {"a: ---\nb: ...", "{'a': '---', 'b': '...'}"},
      {"a: !!set {x, y}", "{'a': {'x', 'y'}}"},
      {"a: !!omap [a: 1, b: 2]", "{'a': [('a', 1), ('b', 2)]}"},
      {"a: !!pairs\n- a: 1\n- a: 2", "{'a': [('a', 1), ('a', 2)]}"},
      {"a: !!omap []", "{'a': []}"},
      {"x: !!str\ny: !!null\nz: !!int \"0x10\"", "{'x': '', 'y': None, 'z': 16}"},
      {"- !!null\n- !!bool yes\n- !!float 1", "[None, True, 1.0]"},
      {"--- !!map\na: 1", "{'a': 1}"},
      {"a: !!map {b: 1}\nc: !!seq [d]", "{'a': {'b': 1}, 'c': ['d']}"},
      {"a: \xc3\xa9"
       " \xc3\xbc"
       " \xe4\xb8\xad"
       "\xe6\x96\x87"
       "\n'\xc3\xa4"
       "': \"\xc3\xb6"
       "\"",
       "{'a': '\xc3\xa9"
       " \xc3\xbc"
       " \xe4\xb8\xad"
       "\xe6\x96\x87"
       "', '\xc3\xa4"
       "': '\xc3\xb6"
       "'}"},
      {"a: b\x0d\nc: d\x0d\n", "{'a': 'b', 'c': 'd'}"},
      {"\xef\xbb\xbf"
       "a: 1",
       "{'a': 1}"},
      {"a:\n  b:\n    c:\n      d: deep", "{'a': {'b': {'c': {'d': 'deep'}}}}"},
      {"- - - - x", "[[[['x']]]]"},
      {"a: 12:30:45\nb: 1:00\nc: 60:00", "{'a': 45045, 'b': 60, 'c': 3600}"},
      {"top: [a, {b: [c, {d: e}]}]", "{'top': ['a', {'b': ['c', {'d': 'e'}]}]}"},
      {"- &x a\n- &y b\n- *x\n- *y", "['a', 'b', 'a', 'b']"},
      {"- '\n\n  '\n- \"\n\n\n  \"\n- !!str '\n\n'\n- '\n  '\n- &q '\n\n'\n- *q",
       "['\\n', '\\n\\n', '\\n', ' ', '\\n', '\\n']"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // Here the input is the whole stream, so an empty one, or one with only a comment, loads as
    // None.
    EXPECT_EQ(repr(yaml::safe_load(c.input)), c.expected);
  }
}

// Identity is tested and not just equality, in three settings: a mapping's value, an item of a
// list, and a scalar that becomes an object, the date.
TEST(YamlLoad, AnAliasIsTheVeryObjectOfItsAnchor) {
  Value doc = yaml::safe_load("a: &x [1, {k: v}]\nb: *x\nc: [*x]\nd: &s 2001-12-14\ne: *s\n");
  EXPECT_TRUE(getitem(doc, "a").is(getitem(doc, "b")));
  EXPECT_TRUE(getitem(doc, "a").is(getitem(getitem(doc, "c"), 0)));
  EXPECT_TRUE(getitem(doc, "d").is(getitem(doc, "e")));
  // The anchored list starts with two items. Appending through a and finding three through b shows
  // that both keys lead to the same storage.
  getitem(doc, "a").as<List>()->append(2);
  EXPECT_EQ(len(getitem(doc, "b")), 3u);
}

TEST(YamlLoad, MergedValuesAreSharedAndTheMappingItselfIsNew) {
  Value doc = yaml::safe_load("base: &b {list: [1], n: 1}\nderived:\n  <<: *b\n  n: 2\n");
  Value base = getitem(doc, "base"), derived = getitem(doc, "derived");
  EXPECT_FALSE(base.is(derived));
  // The merge brings in the values themselves and not copies, so a change to this list through
  // base would be seen in derived as well.
  EXPECT_TRUE(getitem(base, "list").is(getitem(derived, "list")));
  EXPECT_EQ(repr(derived), "{'list': [1], 'n': 2}");
}

// The keys 1, 1.0 and true compare equal, so the value goes from 'a' to 'c' to 'd' while the first
// key object, the int 1, stays in its place before x.
TEST(YamlLoad, RepeatedKeysKeepTheirFirstKeyObjectAndPlace) {
  Value doc = yaml::safe_load("1: a\nx: b\n1.0: c\ntrue: d\n");
  EXPECT_EQ(repr(doc), "{1: 'd', 'x': 'b'}");
}

TEST(YamlLoad, UniqueKeysNameBothPlacesOfARepeatedKey) {
  // Repeated keys are accepted by default; this option turns them into an error.
  yaml::LoadOptions unique{.unique_keys = true};
  try {
    yaml::safe_load("a: 1\nb:\n  x: 1\n  y: 2\n  x: 3\n", unique);
    FAIL() << "loaded";
  } catch (const yaml::YAMLError& e) {
    EXPECT_EQ(
        e.text(),
        "while constructing a mapping\n  in \"<unicode string>\", line 3, column 3:\n      x: 1\n      ^\n"
        "key 'x' given twice (first on line 3, column 3)\n  in \"<unicode string>\", line 5, column 3:\n"
        "      x: 3\n      ^");
  }
  // The language's equality: 1 and true are one key.
  EXPECT_THROW(yaml::safe_load("{1: a, true: b}", unique), yaml::YAMLError);
  // Merged entries may be overridden, and each mapping has keys of its own.
  EXPECT_EQ(repr(yaml::safe_load("b: &b {x: 1}\nc:\n  <<: *b\n  x: 2\nd: {x: 3}\n", unique)),
            "{'b': {'x': 1}, 'c': {'x': 2}, 'd': {'x': 3}}");
  // Without the option the later value replaces the earlier one, as the language does.
  EXPECT_EQ(repr(yaml::safe_load("x: 1\nx: 2\n")), "{'x': 2}");
}

// The kind of error depends on how the conversion fails. Text that isn't a number gives
// ValueError, a word that is no bool gives KeyError, and an empty text or a lone sign gives
// IndexError. Callers that catch only YAMLError don't see these as the same failure.
TEST(YamlLoad, ConstructorFaultsRaiseTheLanguagesErrorKinds) {
  EXPECT_THROW(yaml::safe_load("v: !!int x"), ValueError);
  EXPECT_THROW(yaml::safe_load("v: !!int 0b_"), ValueError);
  EXPECT_THROW(yaml::safe_load("v: !!float x"), ValueError);
  EXPECT_THROW(yaml::safe_load("v: !!bool maybe"), KeyError);
  EXPECT_THROW(yaml::safe_load("v: !!int ''"), IndexError);
  EXPECT_THROW(yaml::safe_load("v: !!int '-'"), IndexError);
  // 2001-02-30 has the shape of a timestamp, so it is taken as one and its day is then refused.
  // This differs from 2001-1-14, which doesn't have the shape and loads as plain text.
  EXPECT_THROW(yaml::safe_load("v: 2001-02-30"), ValueError);
  EXPECT_THROW(yaml::safe_load("v: 2001-12-14 25:00:00"), ValueError);
  EXPECT_THROW(yaml::safe_load("v: 2001-12-14 1:00:00 +25"), ValueError);
  try {
    // Four zeros have the right shape for a year, so the fault comes from making the date and
    // carries that error's text.
    yaml::safe_load("v: 0000-01-01");
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_EQ(e.text(), "year 0 is out of range");
  }
  try {
    // With the 0x prefix and the underscore taken away no digits are left, hence the empty quotes
    // in the message.
    yaml::safe_load("v: !!int 0x_");
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_EQ(e.text(), "invalid literal for int() with base 16: ''");
  }
  // The runtime's integers hold 128 bits; the language's are unbounded.
  EXPECT_THROW(yaml::safe_load("v: 170141183460469231731687303715884105728"), OverflowError);
}

TEST(YamlLoad, RefusedDocumentsRaiseYAMLErrorWithTheLanguagesText) {
  // A message gives the context with its place, if there is one, then the problem with its own
  // place. Lines and columns count from one, and the source line is shown indented by four with a
  // caret below it. A long line is cut to the part around the fault and marked with " ... ", as in
  // the last case. A plain = or << used as a value is typed with a tag that has no constructor,
  // though = as a key loads as text and << as a key merges.
  std::vector<TextCase> cases = {
      {"? [1, 2]\n: x",
       "while constructing a mapping\n  in \"<unicode string>\", line 1, column 1:\n    ? [1, 2]\n    "
       "^\nfound unhashable key\n  in \"<unicode string>\", line 1, column 3:\n    ? [1, 2]\n      ^"},
      {"{[1]: 1}",
       "while constructing a mapping\n  in \"<unicode string>\", line 1, column 1:\n    {[1]: 1}\n    "
       "^\nfound unhashable key\n  in \"<unicode string>\", line 1, column 2:\n    {[1]: 1}\n     ^"},
      {"b:\n  <<: 1",
       "while constructing a mapping\n  in \"<unicode string>\", line 2, column 3:\n      <<: 1\n      "
       "^\nexpected a mapping or list of mappings for merging, but found scalar\n  in \"<unicode string>\", "
       "line 2, column 7:\n      <<: 1\n          ^"},
      {"a: &x 1\nb: &x 2\nc: *x",
       "found duplicate anchor 'x'; first occurrence\n  in \"<unicode string>\", line 1, column 4:\n    a: "
       "&x 1\n       ^\nsecond occurrence\n  in \"<unicode string>\", line 2, column 4:\n    b: &x 2\n       "
       "^"},
      {"*x", "found undefined alias 'x'\n  in \"<unicode string>\", line 1, column 1:\n    *x\n    ^"},
      {"a: [*nope]",
       "found undefined alias 'nope'\n  in \"<unicode string>\", line 1, column 5:\n    a: [*nope]\n        "
       "^"},
      {"a: b: c",
       "mapping values are not allowed here\n  in \"<unicode string>\", line 1, column 5:\n    a: b: c\n     "
       "   ^"},
      {"---\na\n---\nb",
       "expected a single document in the stream\n  in \"<unicode string>\", line 2, column 1:\n    a\n    "
       "^\nbut found another document\n  in \"<unicode string>\", line 3, column 1:\n    ---\n    ^"},
      {"a: !foo x",
       "could not determine a constructor for the tag '!foo'\n  in \"<unicode string>\", line 1, column 4:\n "
       "   a: !foo x\n       ^"},
      {"a: !!python/tuple [1]",
       "could not determine a constructor for the tag 'tag:yaml.org,2002:python/tuple'\n  in \"<unicode "
       "string>\", line 1, column 4:\n    a: !!python/tuple [1]\n       ^"},
      {"- !!str [1]",
       "expected a scalar node, but found sequence\n  in \"<unicode string>\", line 1, column 3:\n    - "
       "!!str [1]\n      ^"},
      {"- !!seq {a: 1}",
       "expected a sequence node, but found mapping\n  in \"<unicode string>\", line 1, column 3:\n    - "
       "!!seq {a: 1}\n      ^"},
      {"v: =",
       "could not determine a constructor for the tag 'tag:yaml.org,2002:value'\n  in \"<unicode string>\", "
       "line 1, column 4:\n    v: =\n       ^"},
      {"v: <<",
       "could not determine a constructor for the tag 'tag:yaml.org,2002:merge'\n  in \"<unicode string>\", "
       "line 1, column 4:\n    v: <<\n       ^"},
      {"a: -",
       "sequence entries are not allowed here\n  in \"<unicode string>\", line 1, column 4:\n    a: -\n      "
       " ^"},
      {"a: ? b",
       "mapping keys are not allowed here\n  in \"<unicode string>\", line 1, column 4:\n    a: ? b\n       "
       "^"},
      {"key: value\nlist: [a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q, r, s, t, u, v, w, x, y, z, aa, "
       "bb, cc]: x",
       "mapping values are not allowed here\n  in \"<unicode string>\", line 2, column 97:\n     ... t, u, "
       "v, w, x, y, z, aa, bb, cc]: x\n                                         ^"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    try {
      yaml::safe_load(c.input);
      // ADD_FAILURE records the failure and lets the loop go on to the next document; FAIL would
      // return from the test at the first one.
      ADD_FAILURE() << "no error";
    } catch (const yaml::YAMLError& e) {
      EXPECT_EQ(e.text(), c.expected);
      EXPECT_EQ(e.kind(), "YAMLError");
    }
  }
}

TEST(YamlLoad, SyntaxFaultsGiveTheLanguagesLineAndColumn) {
  // The place matches the language's; the wording of these problems is the parser's own.
  std::vector<TextCase> cases = {
      {"[1, 2", "line 1, column 6"},
      {"a:\n  - b\n c: d", "line 3, column 2"},
      {"a: \"x", "line 1, column 6"},
      {"a: [b, c]]", "line 1, column 10"},
      {"a: @x", "line 1, column 4"},
      {"a:\n  - 1\n  -2", "line 3, column 3"},
      {"a: 'x' y", "line 1, column 8"},
      {"x: 1\nc: \xc3\xa9\xc3\xa9: d", "line 2, column 6"},  // columns count characters, not bytes
  };
  // In the last case the second colon is the sixth character of its line but the eighth byte,
  // since each accented letter takes two bytes in UTF-8.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_THROW(
        {
          try {
            yaml::safe_load(c.input);
          } catch (const yaml::YAMLError& e) {
            // The place is checked in the inner catch and the error is thrown on, so that
            // EXPECT_THROW still sees it and fails if nothing was raised. The ":\n" after the
            // column closes the number: "column 1" can't match "column 10".
            EXPECT_THAT(e.text(), HasSubstr("  in \"<unicode string>\", " + c.expected + ":\n"));
            throw;
          }
        },
        yaml::YAMLError);
  }
}

// A bound on what aliases bring in counts every node an alias stands for, aliases within it
// included; the document that crosses it is refused at the alias that does.
TEST(YamlLoad, AliasesPastTheBoundAreRefusedAtTheAliasThatCrossesIt) {
  // a stands for 3 nodes (the list and its items), b for 1 + 2 * 3 = 7; the aliases bring in 3 + 3
  // in b, then 7 + 7 in c: 20 in all.
  const char* doc = "a: &a [x, y]\nb: &b [*a, *a]\nc: [*b, *b]\n";
  // The bound is inclusive: a document whose aliases bring in exactly 20 nodes still loads.
  EXPECT_EQ(repr(yaml::safe_load(doc, {.max_alias_nodes = 20})),
            "{'a': ['x', 'y'], 'b': [['x', 'y'], ['x', 'y']], 'c': [[['x', 'y'], ['x', 'y']], [['x', 'y'], "
            "['x', 'y']]]}");
  // The running total goes 3, 6, 13, 20. The step from 13 to 20 is the second *b of the last line,
  // at column 9, and that is the place the error has to name.
  EXPECT_EQ(
      error_text<yaml::YAMLError>([&] { yaml::safe_load(doc, {.max_alias_nodes = 19}); }),
      "YAMLError: the aliases bring in more than 19 nodes\n  in \"<unicode string>\", line 3, column 9:\n"
      "    c: [*b, *b]\n            ^");
  // A merge key's alias counts alike; without a bound nothing is counted against the document.
  EXPECT_THROW(yaml::safe_load("a: &a {k: v}\nb: {<<: *a}\n", {.max_alias_nodes = 2}), yaml::YAMLError);
  // Nested lists of nine aliases grow about ninefold a level: a stands for 10 nodes, b for 1 + 9 *
  // 10 = 91, c for 820, d for 7381 and e for 66430. The aliases in b to e bring in 90 + 819 + 7380
  // + 66429 = 74718 nodes, so a bound of 100000 is crossed at the first alias in f.
  std::string laughs = "a: &a [x, x, x, x, x, x, x, x, x]\n";
  for (char c = 'b'; c <= 'i'; ++c) {
    // Starting from a std::string makes the whole chain string concatenation. A char added
    // straight to a literal would move the pointer instead.
    laughs += std::string(1, c) + ": &" + c + " [";
    // Each item names the list one letter earlier, and the comma goes before every item but the
    // first, so the line for b reads b: &b [*a, *a, ...].
    for (int i = 0; i < 9; ++i) laughs += std::string(i ? ", *" : "*") + char(c - 1);
    laughs += "]\n";
  }
  // Without a bound this loads cheaply, because an alias is the same object as its anchor: nine
  // lists of nine items are built, however many nodes they stand for. Printing the result with
  // repr() would write it out in full, so only the length is checked.
  EXPECT_EQ(len(getitem(yaml::safe_load(laughs), "i")), 9u);
  EXPECT_THROW(yaml::safe_load(laughs, {.max_alias_nodes = 100'000}), yaml::YAMLError);
}

TEST(YamlLoad, AliasInsideItsOwnAnchorIsRefused) {
  // The language builds a list that holds itself; the runtime has no cycle collector, so such
  // documents are refused.
  EXPECT_THROW(yaml::safe_load("&a [*a]"), yaml::YAMLError);
  // An anchored mapping is refused in the same way when one of its values names it.
  EXPECT_THROW(yaml::safe_load("&a {k: *a}"), yaml::YAMLError);
}

TEST(YamlLoad, YAMLErrorIsAnExceptionOfModuleYaml) {
  Class* c = yaml::YAMLError::class_object();
  EXPECT_EQ(c->name(), "YAMLError");
  EXPECT_EQ(c->module(), "yaml");
  EXPECT_TRUE(c->is_subclass_of(Exception::class_object()));
}

// Gives each test an empty directory under the system's temporary path. The process id in its name
// keeps test processes running side by side apart. Tests within one process use the same name one
// after another, so they rely on TearDown to remove what the test before them wrote.
class YamlFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("yaml_test_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The stream is a temporary that ends with its statement, which flushes and closes the file
  // before the path is handed out for loading. Binary mode writes the byte order mark and line
  // breaks just as given.
  std::string write(const std::string& name, const std::string& text) {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
  fs::path dir_;
};

TEST_F(YamlFile, LoadsTheDocumentOfAFile) {
  // The byte order mark must not become part of the first key. The literal needs no split here,
  // since the n after \xbf is not a hex digit.
  std::string path = write("ok.yaml", "\xef\xbb\xbfname: lab\nports: [1, 2]\n");
  EXPECT_EQ(repr(yaml::safe_load_file(path)), "{'name': 'lab', 'ports': [1, 2]}");
}

TEST_F(YamlFile, FaultsNameTheFileWithoutASnippet) {
  std::string path = write("bad.yaml", "a: 1\nb: c: d\n");
  try {
    yaml::safe_load_file(path);
    FAIL();
  } catch (const yaml::YAMLError& e) {
    // For a string the place ends in a colon and the source line follows; for a file the text
    // stops after the column. The colon at fault is the second one in "b: c: d".
    EXPECT_EQ(e.text(), "mapping values are not allowed here\n  in \"" + path + "\", line 2, column 5");
  }
}

TEST_F(YamlFile, AMissingFileRaisesFileNotFoundError) {
  // No test writes this name, so the path lies in a directory that exists but has no such file.
  std::string path = (dir_ / "missing.yaml").string();
  try {
    yaml::safe_load_file(path);
    FAIL();
  } catch (const FileNotFoundError& e) {
    EXPECT_EQ(e.text(), "[Errno 2] No such file or directory: '" + path + "'");
  }
  try {
    // Passing the directory itself reaches the other failure: the path exists but can't be read as
    // a file.
    yaml::safe_load_file(dir_.string());
    FAIL();
  } catch (const OSError& e) {
    EXPECT_EQ(e.text(), "[Errno 21] Is a directory: '" + dir_.string() + "'");
  }
}

TEST(YamlDate, TextFormsAreTheLanguages) {
  using T = DateTime::Time;
  // Each row holds a value, its repr() and its str(). The last argument of DateTime::make is the
  // offset in seconds, and leaving it out gives a value without a zone. repr() writes a negative
  // offset as days=-1 and the rest: -1800 becomes 86400 - 1800 = 84600 seconds. It drops seconds
  // and microseconds that are zero, but keeps the hour and minute, while str() always writes the
  // seconds.
  std::vector<std::tuple<Value, std::string, std::string>> cases = {
      {Date::make(2001, 12, 14), "datetime.date(2001, 12, 14)", "2001-12-14"},
      {Date::make(5, 1, 1), "datetime.date(5, 1, 1)", "0005-01-01"},
      {DateTime::make(2001, 12, 14, T{21, 59, 43, 100000}, -5 * 3600),
       "datetime.datetime(2001, 12, 14, 21, 59, 43, 100000, "
       "tzinfo=datetime.timezone(datetime.timedelta(days=-1, seconds=68400)))",
       "2001-12-14 21:59:43.100000-05:00"},
      {DateTime::make(2001, 12, 14, T{21, 59, 0, 0}), "datetime.datetime(2001, 12, 14, 21, 59)",
       "2001-12-14 21:59:00"},
      {DateTime::make(2001, 12, 14, T{0, 0, 5, 0}, 0),
       "datetime.datetime(2001, 12, 14, 0, 0, 5, tzinfo=datetime.timezone.utc)", "2001-12-14 00:00:05+00:00"},
      {DateTime::make(2001, 1, 1, T{}, 19800),
       "datetime.datetime(2001, 1, 1, 0, 0, tzinfo=datetime.timezone(datetime.timedelta(seconds=19800)))",
       "2001-01-01 00:00:00+05:30"},
      {DateTime::make(2001, 1, 1, T{}, -1800),
       "datetime.datetime(2001, 1, 1, 0, 0, tzinfo=datetime.timezone(datetime.timedelta(days=-1, "
       "seconds=84600)))",
       "2001-01-01 00:00:00-00:30"},
  };
  for (const auto& [v, r, s] : cases) {
    EXPECT_EQ(repr(v), r);
    EXPECT_EQ(str(v), s);
  }
  EXPECT_EQ(getattr(Value(Date::make(2001, 12, 14)), "month").as_int(), 12);
  EXPECT_EQ(getattr(Value(DateTime::make(2001, 12, 14, T{21, 59, 43, 7})), "microsecond").as_int(), 7);
}

TEST(YamlDate, InvalidFieldsRaiseTheLanguagesValueErrors) {
  using T = DateTime::Time;
  // Runs the given callable and returns the text of the ValueError it raises, or "no error", which
  // no expected text below equals. An error of another type isn't caught and fails the test. Both
  // returns have to give std::string, as the return type is deduced from them.
  auto text = [](auto make) {
    try {
      make();
    } catch (const ValueError& e) {
      return e.text();
    }
    return std::string("no error");
  };
  EXPECT_EQ(text([] { Date(2001, 13, 1); }), "month must be in 1..12");
  // 2001 is no leap year, so February ends at 28. 2000 is one, being divisible by 400, so there
  // the 30th is refused and the 29th, at the end of this test, is accepted.
  EXPECT_EQ(text([] { Date(2001, 2, 29); }), "day is out of range for month");
  EXPECT_EQ(text([] { Date(2000, 2, 30); }), "day is out of range for month");
  EXPECT_EQ(text([] { Date(10000, 1, 1); }), "year 10000 is out of range");
  EXPECT_EQ(text([] { DateTime(2001, 1, 1, T{1, 60, 0, 0}); }), "minute must be in 0..59");
  EXPECT_EQ(text([] { DateTime(2001, 1, 1, T{1, 0, 60, 0}); }), "second must be in 0..59");
  // -25 hours is -90000 seconds, which the message writes as two days back and 172800 - 90000 =
  // 82800 seconds forward.
  EXPECT_EQ(text([] { DateTime(2001, 1, 1, T{}, -25 * 3600); }),
            "offset must be a timedelta strictly between -timedelta(hours=24) and timedelta(hours=24), not "
            "datetime.timedelta(days=-2, seconds=82800).");
  EXPECT_NO_THROW(Date(2000, 2, 29));
}

TEST(YamlDate, EqualityHashAndOrderFollowTheLanguage) {
  using T = DateTime::Time;
  // 20:00 at offset zero and 21:00 at one hour ahead are the same instant. They must compare
  // equal, so they must hash alike as well, or a dict would hold both as separate keys.
  Value utc = DateTime::make(2001, 12, 14, T{20, 0, 0, 0}, 0);
  Value plus1 = DateTime::make(2001, 12, 14, T{21, 0, 0, 0}, 3600);
  Value naive = DateTime::make(2001, 12, 14, T{20, 0, 0, 0});
  Value date = Date::make(2001, 12, 14);
  EXPECT_TRUE(utc == plus1);
  EXPECT_EQ(hash(utc), hash(plus1));
  // A value without a zone is unequal to one with a zone even when the clock fields match.
  // Equality just answers false here, while ordering the same pair raises TypeError, as checked
  // below.
  EXPECT_FALSE(utc == naive);
  EXPECT_FALSE(date == naive);
  EXPECT_TRUE(date == Value(Date::make(2001, 12, 14)));
  EXPECT_EQ(hash(date), hash(Value(Date::make(2001, 12, 14))));
  EXPECT_TRUE(less(date, Value(Date::make(2001, 12, 15))));
  EXPECT_FALSE(less(utc, plus1));
  // 20:30 at one hour ahead is 19:30 UTC, so it comes first although its clock time is later.
  // Ordering goes by instant, not by fields.
  EXPECT_TRUE(less(Value(DateTime::make(2001, 12, 14, T{20, 30, 0, 0}, 3600)), utc));
  auto type_error = [](const Value& a, const Value& b) {
    try {
      less(a, b);
    } catch (const TypeError& e) {
      return e.text();
    }
    return std::string("no error");
  };
  EXPECT_EQ(type_error(utc, naive), "can't compare offset-naive and offset-aware datetimes");
  // The message names the two types in the same order whichever operand comes first, so both calls
  // expect one text. Against an int the general message for '<' is used instead.
  EXPECT_EQ(type_error(date, naive), "can't compare datetime.datetime to datetime.date");
  EXPECT_EQ(type_error(naive, date), "can't compare datetime.datetime to datetime.date");
  EXPECT_EQ(type_error(date, 3), "'<' not supported between instances of 'datetime.date' and 'int'");
}

// --- Dumping ------------------------------------------------------------------------------------

struct Variant {
  const char* name;
  yaml::DumpOptions options;
};

// The names here have to match the middle part of the golden files' names. A variant with no
// golden file for an input is passed over for that input, so a renamed variant needs its files
// renamed too.
std::vector<Variant> variants() {
  yaml::DumpOptions nosort_indent4;
  nosort_indent4.sort_keys = false;
  nosort_indent4.indent = 4;
  yaml::DumpOptions unicode_width40_start;
  unicode_width40_start.allow_unicode = true;
  unicode_width40_start.width = 40;
  unicode_width40_start.explicit_start = true;
  return {
      {"default", {}}, {"nosort-indent4", nosort_indent4}, {"unicode-width40-start", unicode_width40_start}};
}

// A directory iterator gives entries in no fixed order, so the paths are sorted to keep runs and
// failure output the same everywhere.
std::vector<fs::path> dump_inputs() {
  std::vector<fs::path> inputs;
  for (const auto& entry : fs::directory_iterator(fs::path(ZAVIK_TEST_DATA) / "yaml" / "dump"))
    if (entry.path().string().ends_with(".in.yaml")) inputs.push_back(entry.path());
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

// Golden files written by tests/data/yaml/make_golden.py with the language's safe_dump.
TEST(YamlDump, WritesWhatTheLanguageWritesByteForByte) {
  std::size_t compared = 0;
  for (const fs::path& input : dump_inputs()) {
    std::string name = input.filename().string();
    // Cuts ".in.yaml" from the end, so an input a.in.yaml with the variant "default" is compared
    // with a.default.out.yaml.
    name.resize(name.size() - std::string_view(".in.yaml").size());
    Value doc = yaml::safe_load_file(input.string());
    for (const auto& [variant, options] : variants()) {
      fs::path golden = input.parent_path() / (name + "." + variant + ".out.yaml");
      if (!fs::exists(golden)) continue;
      SCOPED_TRACE(golden.filename().string());
      EXPECT_EQ(yaml::safe_dump(doc, options), read_text(golden));
      ++compared;
    }
  }
  // Absent golden files are skipped above, so without this floor the test would pass even if it
  // had compared nothing.
  EXPECT_GE(compared, 40u);
}

TEST(YamlDump, LoadingWhatWasDumpedGivesTheSameDocument) {
  // Without allow_unicode: with it, the next-line and line-separator characters are written as line
  // breaks, which fold to a space when read back (in the language as well).
  for (const fs::path& input : dump_inputs()) {
    SCOPED_TRACE(input.filename().string());
    Value doc = yaml::safe_load_file(input.string());
    for (const auto& [variant, options] : variants()) {
      if (options.allow_unicode) continue;
      std::string text = yaml::safe_dump(doc, options);
      // Text is compared with text: dump, load and dump again must give the same bytes. This needs
      // no equality between documents, and also notices a change in key order or style.
      EXPECT_EQ(yaml::safe_dump(yaml::safe_load(text), options), text) << variant;
    }
  }
}

TEST(YamlDump, SharedAndSelfHoldingContainersGetAnchors) {
  auto self_list = List::make();
  self_list->append(Value(self_list));
  EXPECT_EQ(yaml::safe_dump(Value(self_list)), "&id001\n- *id001\n");
  // The list owns itself through its own item, and counted references never free such a ring.
  // Emptying it by hand lets it go.
  self_list->items.clear();

  auto d = Dict::make();
  d->set("self", Value(d));
  d->set("x", list({Value(d)}));
  EXPECT_EQ(yaml::safe_dump(Value(d)), "&id001\nself: *id001\nx:\n- *id001\n");
  // Breaks the same kind of ring: the dict holds itself directly and again through the list under
  // x.
  d->clear();

  // One tuple is used three times. Its first appearance, as a key, gets the anchor, and the two in
  // the list become aliases. As a key with items it needs the "? " form, while the empty tuple
  // below fits on one line as [].
  Value pair = tuple({1, 2});
  EXPECT_EQ(yaml::safe_dump(dict({{pair, "v"}, {"k", list({pair, pair})}})),
            "? &id001\n- 1\n- 2\n: v\nk:\n- *id001\n- *id001\n");
  EXPECT_EQ(yaml::safe_dump(dict({{tuple({}), 1}})), "[]: 1\n");
}

TEST(YamlDump, SmallCasesMatchTheLanguage) {
  yaml::DumpOptions indent4;
  indent4.indent = 4;
  yaml::DumpOptions start;
  start.explicit_start = true;
  // A sequence inside a sequence is moved in by the full indent, with the dash padded to four
  // columns. A sequence that is a mapping's value stays in the column of its key, whatever the
  // indent.
  EXPECT_EQ(yaml::safe_dump(list({list({1, list({2})}), dict({{"a", list({3})}})}), indent4),
            "-   - 1\n    -   - 2\n-   a:\n    - 3\n");
  EXPECT_EQ(yaml::safe_dump(dict({{"k", dict({{"a", list({1, dict({{"b", 2}})})}})}}), indent4),
            "k:\n    a:\n    - 1\n    -   b: 2\n");
  // A bare scalar as the whole document is closed with "..."; a mapping, in the next check, is
  // not.
  EXPECT_EQ(yaml::safe_dump("hello", start), "--- hello\n...\n");
  EXPECT_EQ(yaml::safe_dump(dict({{"a", 1}}), start), "---\na: 1\n");
  // The added ".0" and the "+" matter for reading back: the loader takes a plain 1e300 as text,
  // because a float there needs a dot and a signed exponent.
  EXPECT_EQ(yaml::safe_dump(1e300), "1.0e+300\n...\n");
  // A simple key's length counts its tag ("!!str"): 122 characters stay simple, 123 do not.
  EXPECT_EQ(yaml::safe_dump(dict({{std::string(122, 'x'), 1}})), std::string(122, 'x') + ": 1\n");
  // With the five characters of the tag, 122 makes 127 and 123 makes 128, so a total of 128 is the
  // first that needs the "? " form.
  EXPECT_EQ(yaml::safe_dump(dict({{std::string(123, 'x'), 1}})), "? " + std::string(123, 'x') + "\n: 1\n");
}

TEST(YamlDump, AnAliasAsAKeyLoadsBack) {
  // A date is an object, so one met twice (a merge copies the anchored mapping's keys) is written
  // as an anchor and then an alias; the alias is a key of its own before its ':'.
  Value doc = yaml::safe_load(
      read_text(fs::path(ZAVIK_TEST_DATA) / ".." / "fuzz" / "corpus" / "yaml" / "alias-key.yaml"));
  yaml::DumpOptions in_order;
  in_order.sort_keys = false;
  // Sorting decides which use of the date is written first and so gets the anchor; both orders
  // must load back to the same document.
  for (const auto& options : {yaml::DumpOptions{}, in_order}) {
    std::string text = yaml::safe_dump(doc, options);
    EXPECT_THAT(text, HasSubstr("*id001 : null\n"));
    Value again = yaml::safe_load(text);
    EXPECT_EQ(repr(again), repr(doc)) << text;
  }
  // One date object is the key in both dicts, so the second one is written as an alias. Note the
  // space before the colon, which an ordinary key doesn't get.
  Value day = yaml::safe_load("2001-12-14");
  EXPECT_EQ(yaml::safe_dump(dict({{"a", dict({{day, 1}})}, {"b", dict({{day, 2}})}})),
            "a:\n  &id001 2001-12-14: 1\nb:\n  *id001 : 2\n");
}

TEST(YamlDump, ValuesWithoutAYamlFormRaiseYAMLError) {
  // An instance of a class derived from Dict is refused, although a plain dict can be written. The
  // text is that of an error with two arguments, the message and the object, which shows as {}
  // because the instance is empty.
  auto sub = Class::make("Sub", {Dict::class_object()});
  Value instance = call(Value(sub->self()));
  try {
    yaml::safe_dump(dict({{"k", instance}}));
    FAIL();
  } catch (const yaml::YAMLError& e) {
    EXPECT_EQ(e.text(), "('cannot represent an object', {})");
  }
  EXPECT_THROW(yaml::safe_dump(Value(Function::make("f", {}, [](Args&) { return Value(); }))),
               yaml::YAMLError);
}

TEST(YamlDump, KeywordOptionsAreTheLanguagesNames) {
  // The keys are put in as b, then a, so the two dumps below show whether sorting took place.
  Value doc = dict({{"b", list({1})}, {"a", "\xc3\xa9"}});
  EXPECT_EQ(yaml::safe_dump(doc, Kwargs{{"sort_keys", false},
                                        {"indent", 4},
                                        {"allow_unicode", true},
                                        {"default_flow_style", false}}),
            "b:\n- 1\na: \xc3\xa9\n");
  // An infinite width is accepted as a number and means that no line is folded. With the other
  // options left at their defaults the keys are sorted and the accented letter is written as an
  // escape, which forces double quotes.
  EXPECT_EQ(yaml::safe_dump(doc, Kwargs{{"width", std::numeric_limits<double>::infinity()}}),
            "a: \"\\xE9\"\nb:\n- 1\n");
  // A known option with a value it can't take gives ValueError, an unknown name TypeError.
  EXPECT_THROW(yaml::safe_dump(doc, Kwargs{{"default_flow_style", None}}), ValueError);
  EXPECT_THROW(yaml::safe_dump(doc, Kwargs{{"flow", true}}), TypeError);
}

}  // namespace

namespace {

TEST(YamlLoad, CharactersAStreamMayNotHoldAreRefusedBeforeParsing) {
  struct Case {
    std::string input;
    std::string text;
  };
  // Positions count characters from zero, unlike lines and columns, and no line is given. The byte
  // ba can only continue a UTF-8 sequence, so it can't start a character. The case with a zero
  // byte passes its length, 5, because a string built from the bare literal would end at that
  // byte.
  std::vector<Case> cases = {
      {"whe\xba: 1\n",
       "unacceptable character #x00ba: invalid start byte\n  in \"<unicode string>\", position 3"},
      {std::string("e\0_e\n", 5),
       "unacceptable character #x0000: special characters are not allowed\n  in \"<unicode string>\", "
       "position 1"},
      {"a: \"\x01\"\n",
       "unacceptable character #x0001: special characters are not allowed\n  in \"<unicode string>\", "
       "position 4"},
  };
  for (const auto& c : cases) {
    try {
      dyn::yaml::safe_load(c.input);
      ADD_FAILURE() << c.text;
    } catch (const dyn::yaml::YAMLError& e) {
      EXPECT_EQ(e.text(), c.text);
    }
  }
  // The bytes ef bf bd are the replacement character U+FFFD. Written in the document itself it is
  // a valid character, and must not be taken for a sign of failed decoding.
  EXPECT_EQ(dyn::repr(dyn::yaml::safe_load("k: \"\xc3\xa9\xef\xbf\xbd\"\n")),
            "{'k': '\xc3\xa9\xef\xbf\xbd'}");
}

}  // namespace
