/*
 * Checks what values of all kinds have in common: their text forms, equality and hash, order,
 * truth, identity and checked access. Most tests build values straight from C++ literals and the
 * helpers tuple, list and dict, then compare the result with a fixed answer. Equality and hash are
 * tested side by side, since a hashed lookup finds an equal key only if both agree.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/text.hpp"

using namespace dyn;

namespace {

// The cast comes before the shift because a plain int 1 cannot be shifted by 100 places.
Int pow2(int n) {
  return static_cast<Int>(1) << n;
}

struct ReprCase {
  Value value;
  std::string expected;
};

TEST(ValueText, ReprMatchesTheLanguage) {
  const double inf = std::numeric_limits<double>::infinity();
  // Quotes are single unless the text has a single quote and no double one; with both, the single
  // quote is escaped. Floats change to an exponent between 1e15 and 1e16. The lowest number is
  // made as -pow2(126) * 2, so that positive 2 to the power 127 is never needed. The text with a
  // zero byte is given its length, as a C string would end there.
  std::vector<ReprCase> cases = {
      {None, "None"},
      {true, "True"},
      {false, "False"},
      {0, "0"},
      {-42, "-42"},
      {pow2(100), "1267650600228229401496703205376"},
      {-pow2(126) * 2, "-170141183460469231731687303715884105728"},
      {1.0, "1.0"},
      {0.1, "0.1"},
      {1e-05, "1e-05"},
      {1e16, "1e+16"},
      {1e15, "1000000000000000.0"},
      {1.5e300, "1.5e+300"},
      {-0.0, "-0.0"},
      {123456789012345678.0, "1.2345678901234568e+17"},
      {inf, "inf"},
      {-inf, "-inf"},
      {std::nan(""), "nan"},
      {"it's", "\"it's\""},
      {"a\"b", "'a\"b'"},
      {"a'b\"c", "'a\\'b\"c'"},
      {"\t\n\r\\", "'\\t\\n\\r\\\\'"},
      {std::string("\x00\x7f", 2), "'\\x00\\x7f'"},
      {"\xc3\xa9", "'\xc3\xa9'"},                  // printable non-ASCII kept
      {"\xc2\xa0", "'\\xa0'"},                     // no-break space is not printable
      {"\xe2\x80\x8b", "'\\u200b'"},               // format character
      {"\xf0\x9f\x98\x80", "'\xf0\x9f\x98\x80'"},  // emoji kept
      {"\xf3\xa0\x80\x81", "'\\U000e0001'"},
      {"\xe2\x80\xa8", "'\\u2028'"},
      {tuple({1}), "(1,)"},
      {tuple({}), "()"},
      {tuple({1, "a"}), "(1, 'a')"},
      {list({}), "[]"},
      {Value(Set::make()), "set()"},
      {Value(Set::of({1, 2})), "{1, 2}"},
      {dict({{"k", 1}}), "{'k': 1}"},
      {dict({{"a", list({1, tuple({2, None})})}, {"b", dict({{"c", true}})}}),
       "{'a': [1, (2, None)], 'b': {'c': True}}"},
  };
  for (const auto& c : cases) EXPECT_EQ(repr(c.value), c.expected) << c.expected;
}

// str leaves a text bare, but inside a list the text takes its repr form with quotes. ascii also
// escapes what repr would keep, with the shortest escape that fits: \xe9 for é, \U0001f600 for the
// emoji.
TEST(ValueText, StrAndAscii) {
  EXPECT_EQ(str(Value("a'b")), "a'b");
  EXPECT_EQ(str(Value(list({"a'b"}))), "[\"a'b\"]");
  EXPECT_EQ(str(Value(1.0)), "1.0");
  EXPECT_EQ(ascii(Value("\xc3\xa9")), "'\\xe9'");
  EXPECT_EQ(ascii(Value("\xf0\x9f\x98\x80")), "'\\U0001f600'");
  EXPECT_EQ(ascii(Value(list({"\xc3\xa9"}))), "['\\xe9']");
}

TEST(ValueEquality, NumbersCompareAcrossKinds) {
  EXPECT_TRUE(Value(1) == Value(1.0));
  EXPECT_TRUE(Value(true) == Value(1));
  EXPECT_TRUE(Value(false) == Value(0.0));
  EXPECT_FALSE(Value(1) == Value("1"));
  EXPECT_FALSE(Value(None) == Value(0));
  EXPECT_FALSE(Value(std::nan("")) == Value(std::nan("")));
  // A power of two is exact as a double, so these two are truly equal and must also share a hash.
  EXPECT_TRUE(Value(pow2(100)) == Value(std::ldexp(1.0, 100)));
  EXPECT_EQ(hash(Value(1)), hash(Value(1.0)));
  EXPECT_EQ(hash(Value(1)), hash(Value(true)));
  EXPECT_EQ(hash(Value(pow2(100))), hash(Value(std::ldexp(1.0, 100))));
}

// The order of entries does not count for dicts and sets, but a list never equals a tuple here,
// even with the same content. The tuple hash has to treat 1 and 1.0 alike, as equality does.
TEST(ValueEquality, ContainersCompareByContent) {
  EXPECT_TRUE(Value(list({1, "a"})) == Value(list({1.0, "a"})));
  EXPECT_FALSE(Value(list({1})) == Value(tuple({1})));
  EXPECT_TRUE(Value(dict({{"a", 1}, {"b", 2}})) == Value(dict({{"b", 2}, {"a", 1}})));
  EXPECT_TRUE(Value(Set::of({1, 2})) == Value(Set::of({2, 1})));
  EXPECT_EQ(hash(Value(tuple({1, "a"}))), hash(Value(tuple({1.0, "a"}))));
}

TEST(ValueOrdering, LessFollowsTheLanguage) {
  EXPECT_TRUE(less(Value(1), Value(1.5)));
  EXPECT_TRUE(less(Value("a"), Value("b")));
  EXPECT_TRUE(less(Value("Z"), Value("a")));
  EXPECT_TRUE(less(Value(tuple({1, 2})), Value(tuple({1, 3}))));
  // When one list is the start of the other, the shorter is less.
  EXPECT_TRUE(less(Value(list({1})), Value(list({1, 0}))));
  try {
    less(Value(1), Value("a"));
    FAIL();
  } catch (const TypeError& e) {
    EXPECT_EQ(e.text(), "'<' not supported between instances of 'int' and 'str'");
  }
}

TEST(ValueTruth, EmptyAndZeroAreFalse) {
  for (const Value& v : {Value(), Value(false), Value(0), Value(0.0), Value(""), Value(list({})),
                         Value(dict({})), Value(Set::make()), Value(tuple({}))})
    EXPECT_FALSE(truthy(v)) << repr(v);
  // A list holding None is true: its size decides, not what is in it.
  for (const Value& v : {Value(true), Value(-1), Value(0.5), Value(" "), Value(list({None}))})
    EXPECT_TRUE(truthy(v)) << repr(v);
}

// Copying a Value shares the list: the append through b is seen through l. The other list has
// equal content by then, yet is a different object.
TEST(ValueIdentity, HeapValuesAlias) {
  auto l = List::make();
  Value a(l), b = a;
  b.as<List>()->append(1);
  EXPECT_EQ(l->size(), 1u);
  EXPECT_TRUE(a.is(b));
  EXPECT_FALSE(a.is(Value(list({1}))));
}

TEST(ValueAccess, WrongKindRaisesTypeError) {
  EXPECT_THROW(Value("x").as_int(), TypeError);
  EXPECT_THROW(Value(1).as_str(), TypeError);
  // A bool passes as an int, while other kinds are refused, not converted.
  EXPECT_EQ(Value(true).as_int(), 1);
  EXPECT_EQ(type_name(Value(None)), "NoneType");
  EXPECT_EQ(type_name(Value(list({}))), "list");
}

}  // namespace
