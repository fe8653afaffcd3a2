// Expected values come from the language's own text methods and character database (the same
// version the tables were generated from).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dyn/errors.hpp"
#include "dyn/unicode.hpp"

using namespace dyn;
using namespace std::literals;

namespace {

// One step of an order-dependent hash: xor, then multiply. The arithmetic is unsigned, so overflow
// wraps by definition and the digests come out the same on every run.
std::uint64_t mix(std::uint64_t h, std::uint64_t c) {
  return (h ^ c) * 0x100000001b3ULL;
}
// Every digest in these tests starts from this value. Changing it, or mix, makes all the stored
// digests wrong at once.
constexpr std::uint64_t kSeed = 0xcbf29ce484222325ULL;

// Calls f in ascending order for each code point that can be encoded, skipping the surrogates D800
// to DFFF: 0x110000 less 2048 is 1112064 calls. The digests depend on this order.
template <class F>
void each_code_point(F f) {
  for (char32_t cp = 0; cp < 0x110000; ++cp)
    if (cp < 0xD800 || cp > 0xDFFF) f(cp);
}

// Copies the views into owned strings, so that expected lines can be compared with a result as one
// whole vector, which checks their number as well as their text.
std::vector<std::string> strings(const std::vector<std::string_view>& views) {
  return {views.begin(), views.end()};
}

// append_utf8 adds to the end of its string, so starting from an empty one leaves just the bytes
// of cp.
std::string utf8(char32_t cp) {
  std::string s;
  unicode::append_utf8(s, cp);
  return s;
}

// The cases sit on both sides of each change of length: 7F and 80 for one and two bytes, 7FF and
// 800 for two and three, FFFF and 10000 for three and four, up to the last code point, 10FFFF.
TEST(UnicodeCoding, EncodesAndDecodesEveryLength) {
  struct Case {
    char32_t cp;
    std::string_view bytes;
  };
  // The sv suffix keeps the length of the literal, so the first case really holds one zero byte;
  // taken as a plain C string it would be empty.
  const Case cases[] = {
      {0x0, "\0"sv},
      {0x7F, "\x7F"sv},
      {0x80, "\xC2\x80"sv},
      {0x7FF, "\xDF\xBF"sv},
      {0x800, "\xE0\xA0\x80"sv},
      {0xFFFF, "\xEF\xBF\xBF"sv},
      {0x10000, "\xF0\x90\x80\x80"sv},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"sv},
      {0x1F600, "\xF0\x9F\x98\x80"sv},
      {0xE9, "\xC3\xA9"sv},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8(c.cp), c.bytes) << std::hex << static_cast<std::uint32_t>(c.cp);
    // The z behind the character shows that decoding stops where the character ends. For E9 the
    // text is C3 A9 7A, and pos must move from 0 to 2, not to 3.
    std::string text = std::string(c.bytes) + "z";
    std::size_t pos = 0;
    EXPECT_EQ(unicode::decode_next(text, pos), c.cp);
    EXPECT_EQ(pos, c.bytes.size());
  }
}

// A sequence that turns out bad is not skipped as a unit: every one of its bytes gives its own
// U+FFFD, and decoding picks up again at the next byte. E2 82 followed by A gives two replacements
// and then the A, so a good character after a broken one is not lost.
TEST(UnicodeCoding, InvalidBytesDecodeAsReplacementOneByteAtATime) {
  constexpr char32_t R = 0xFFFD;
  struct Case {
    std::string_view bytes;
    std::u32string cps;
  };
  // Some literals are split in two because a hex escape takes in all the hex digits that follow
  // it. Written in one piece, \xBF and the letter a would be read as a single, longer escape.
  const Case cases[] = {
      {"\x80"sv, {R}},
      {"\xBF"
       "a"sv,
       {R, U'a'}},
      {"\xC0\x80"sv, {R, R}},                // overlong NUL
      {"\xE0\x80\xAF"sv, {R, R, R}},         // overlong '/'
      {"\xED\xA0\x80"sv, {R, R, R}},         // surrogate
      {"\xF4\x90\x80\x80"sv, {R, R, R, R}},  // past U+10FFFF
      {"\xE2\x82"sv, {R, R}},                // cut short
      {"\xE2\x82"
       "A"sv,
       {R, R, U'A'}},
      {"a\xC3"sv, {U'a', R}},
      {"\xFF\xFE"sv, {R, R}},
      {"\xF8\x88\x80\x80\x80"sv, {R, R, R, R, R}},
      {"\xC3\xA9\xC3"sv, {0xE9, R}},
  };
  for (const auto& c : cases) EXPECT_EQ(unicode::decode(c.bytes), c.cps) << c.bytes;
}

// Neither a surrogate nor a value past 10FFFF has a UTF-8 form. Each becomes EF BF BD, the bytes
// of U+FFFD, and the text after it is still written.
TEST(UnicodeCoding, EncodeWritesReplacementForUnencodable) {
  EXPECT_EQ(unicode::encode(U"a\U0001F600"), "a\xF0\x9F\x98\x80");
  // Built from a list of numbers, since a surrogate cannot be written as a universal character
  // name in a literal.
  EXPECT_EQ(unicode::encode(std::u32string{0xD800, U'b'}),
            "\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(unicode::encode(std::u32string{0x110000}), "\xEF\xBF\xBD");
}

// Bytes and code points differ here: the third text has 6 bytes but length 5, and the two
// characters of the fourth take 6 bytes.
TEST(UnicodeCoding, LengthCountsCodePoints) {
  EXPECT_EQ(unicode::length(""), 0u);
  EXPECT_EQ(unicode::length("abc"), 3u);
  EXPECT_EQ(unicode::length("h\xC3\xA9llo"), 5u);
  EXPECT_EQ(unicode::length("\xE6\x97\xA5\xE6\x9C\xAC"), 2u);
  EXPECT_EQ(unicode::length("\xF0\x9F\x98\x80!"), 2u);
  EXPECT_EQ(unicode::length("\x80\x80"), 2u);  // each invalid byte counts as one
}

// Every code point is checked against a digest of the language's answers: the number of code
// points in the class and a hash of them in order.
TEST(UnicodeClasses, AgreeWithTheLanguageOnEveryCodePoint) {
  // The count and the digest work together: the count tells how far off a class is, and the digest
  // notices when one code point has been swapped for another and the count still agrees.
  struct Case {
    const char* name;
    bool (*pred)(char32_t);
    std::size_t count;
    std::uint64_t digest;
  };
  const Case cases[] = {
      {"is_printable", &unicode::is_printable, 144516, 0xef95fc5e3205b70fULL},
      {"is_space", &unicode::is_space, 29, 0x4386d9a11e7487c9ULL},
      {"is_alpha", &unicode::is_alpha, 131756, 0x2cc122403191f08fULL},
      {"is_decimal", &unicode::is_decimal, 660, 0xfd61d350a72e8dd1ULL},
      {"is_alnum", &unicode::is_alnum, 133547, 0x779ad9cb3ec76984ULL},
      {"is_upper", &unicode::is_upper, 1951, 0x85d9f570cb2f2e3bULL},
      {"is_lower", &unicode::is_lower, 2471, 0xee3c5537bde6f013ULL},
  };
  for (const auto& c : cases) {
    std::uint64_t h = kSeed;
    std::size_t n = 0;
    // The comma joins both updates into the one statement the if governs, so n counts exactly the
    // code points that went into h.
    each_code_point([&](char32_t cp) {
      if (c.pred(cp)) h = mix(h, cp), ++n;
    });
    EXPECT_EQ(n, c.count) << c.name;
    EXPECT_EQ(h, c.digest) << c.name;
  }
}

// Both the code point and its digit go into the hash, so a right digit on the wrong character is
// noticed too: U+0669 adds 0x669 and then 9. A negative result means no decimal digit and is left
// out.
TEST(UnicodeClasses, DecimalValuesAgreeWithTheLanguage) {
  std::uint64_t h = kSeed;
  each_code_point([&](char32_t cp) {
    int d = unicode::decimal_value(cp);
    if (d >= 0) h = mix(mix(h, cp), static_cast<std::uint64_t>(d));
  });
  EXPECT_EQ(h, 0x2dbb7274c4a37529ULL);
}

// A failed digest does not say which code point is wrong. These readable samples do, and they hold
// the places where the classes part ways.
TEST(UnicodeClasses, SamplePoints) {
  struct Case {
    char32_t cp;
    bool printable, space, alpha;
    int decimal;
    bool alnum, upper, lower;
  };
  // The classes do not follow from one another. U+00B2 is alnum though neither alpha nor decimal,
  // U+24B6 is upper but not alnum, U+0345 is lower but not alpha, and U+01C5 is alpha but neither
  // upper nor lower.
  const Case cases[] = {
      {0x0, false, false, false, -1, false, false, false},
      {0x20, true, true, false, -1, false, false, false},
      {0x41, true, false, true, -1, true, true, false},
      {0x5F, true, false, false, -1, false, false, false},
      {0x7F, false, false, false, -1, false, false, false},
      {0xA0, false, true, false, -1, false, false, false},
      {0xAA, true, false, true, -1, true, false, true},
      {0xAD, false, false, false, -1, false, false, false},
      {0xB2, true, false, false, -1, true, false, false},
      {0xB5, true, false, true, -1, true, false, true},
      {0xBA, true, false, true, -1, true, false, true},
      {0xC0, true, false, true, -1, true, true, false},
      {0xD7, true, false, false, -1, false, false, false},
      {0xDF, true, false, true, -1, true, false, true},
      {0x345, true, false, false, -1, false, false, true},
      {0x37F, true, false, true, -1, true, true, false},
      {0x660, true, false, false, 0, true, false, false},
      {0x669, true, false, false, 9, true, false, false},
      {0x85, false, true, false, -1, false, false, false},
      {0x1C, false, true, false, -1, false, false, false},
      {0x2028, false, true, false, -1, false, false, false},
      {0x3000, false, true, false, -1, false, false, false},
      {0x200B, false, false, false, -1, false, false, false},
      {0xFEFF, false, false, false, -1, false, false, false},
      {0x2160, true, false, false, -1, true, true, false},
      {0x2170, true, false, false, -1, true, false, true},
      {0x24B6, true, false, false, -1, false, true, false},
      {0x24D0, true, false, false, -1, false, false, true},
      {0xE000, false, false, false, -1, false, false, false},
      {0xFFFD, true, false, false, -1, false, false, false},
      {0x10FFFF, false, false, false, -1, false, false, false},
      {0x1D7CE, true, false, false, 0, true, false, false},
      {0x1F600, true, false, false, -1, false, false, false},
      {0xFF10, true, false, false, 0, true, false, false},
      {0x1C90, true, false, true, -1, true, true, false},
      {0x10D0, true, false, true, -1, true, false, true},
      {0x1E900, true, false, true, -1, true, true, false},
      {0x2070, true, false, false, -1, true, false, false},
      {0x3A3, true, false, true, -1, true, true, false},
      {0x1C5, true, false, true, -1, true, false, false},
  };
  for (const auto& c : cases) {
    // Adds the code point in hex to the message of any check that fails in this round, since the
    // checks themselves would show just true or false.
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<std::uint32_t>(c.cp));
    EXPECT_EQ(unicode::is_printable(c.cp), c.printable);
    EXPECT_EQ(unicode::is_space(c.cp), c.space);
    EXPECT_EQ(unicode::is_alpha(c.cp), c.alpha);
    EXPECT_EQ(unicode::decimal_value(c.cp), c.decimal);
    // There is no column of its own for is_decimal: it must hold exactly where decimal_value gives
    // 0 or more.
    EXPECT_EQ(unicode::is_decimal(c.cp), c.decimal >= 0);
    EXPECT_EQ(unicode::is_alnum(c.cp), c.alnum);
    EXPECT_EQ(unicode::is_upper(c.cp), c.upper);
    EXPECT_EQ(unicode::is_lower(c.cp), c.lower);
  }
}

// The mapping of each code point on its own, digested as for the classes.
TEST(UnicodeCase, SingleCodePointMappingsAgreeWithTheLanguage) {
  // All three mappings take and return UTF-8 text, so one loop can run them through a function
  // pointer.
  struct Case {
    const char* name;
    std::string (*map)(std::string_view);
    std::uint64_t digest;
  };
  const Case cases[] = {
      {"lower", &unicode::lower, 0xd9a799a8f0068832ULL},
      {"upper", &unicode::upper, 0x42cade295dcb4af6ULL},
      {"title", &unicode::title, 0x381522ad85ab8d58ULL},
  };
  for (const auto& c : cases) {
    std::uint64_t h = kSeed;
    std::string text;
    each_code_point([&](char32_t cp) {
      // The same string is used again for each code point, so it must be emptied first or the
      // earlier characters would be mapped along with the new one.
      text.clear();
      unicode::append_utf8(text, cp);
      std::string mapped = c.map(text);
      // One character may map to several, so the whole result is decoded and hashed: the upper
      // case of ß adds two code points, S and S. decode_next moves pos forward, which is what ends
      // the loop.
      for (std::size_t pos = 0; pos < mapped.size();) h = mix(h, unicode::decode_next(mapped, pos));
      // Marks the end of one mapping with a value no code point can have. Without it, a character
      // that moved from one result to the start of the next would leave the digest unchanged.
      h = mix(h, 0xFFFFFFFF);
    });
    EXPECT_EQ(h, c.digest) << c.name;
  }
}

TEST(UnicodeCase, TextMappings) {
  // Context matters for the final sigma (lower and title) and for title's word starts.
  struct Case {
    std::string_view text, lower, upper, title;
  };
  // An apostrophe starts a new word for title, hence "They'Re", yet it is passed over when looking
  // for the letter after a sigma: in "aΣ'b" the b follows, so lower gives σ and not ς. In "a.Σ"
  // the sigma is final for lower, but title sees a word start after the full stop and keeps it a
  // capital. Some letters have a title form of their own: ǆ gives Ǆ in upper but ǅ in title.
  const Case cases[] = {
      {""sv, ""sv, ""sv, ""sv},
      {"hello world"sv, "hello world"sv, "HELLO WORLD"sv, "Hello World"sv},
      {"Hello World"sv, "hello world"sv, "HELLO WORLD"sv, "Hello World"sv},
      {"HELLO"sv, "hello"sv, "HELLO"sv, "Hello"sv},
      {"ospf3v2"sv, "ospf3v2"sv, "OSPF3V2"sv, "Ospf3V2"sv},
      {"show ip route"sv, "show ip route"sv, "SHOW IP ROUTE"sv, "Show Ip Route"sv},
      {"they're bill's friends"sv, "they're bill's friends"sv, "THEY'RE BILL'S FRIENDS"sv,
       "They'Re Bill'S Friends"sv},
      {"ß"sv, "ß"sv, "SS"sv, "Ss"sv},
      {"ﬁnance"sv, "ﬁnance"sv, "FINANCE"sv, "Finance"sv},
      {"ǆemal"sv, "ǆemal"sv, "ǄEMAL"sv, "ǅemal"sv},
      {"ǅ"sv, "ǆ"sv, "Ǆ"sv, "ǅ"sv},
      {"İstanbul"sv, "i̇stanbul"sv, "İSTANBUL"sv, "İstanbul"sv},
      {"ΣΑΣ"sv, "σας"sv, "ΣΑΣ"sv, "Σας"sv},
      {"ΌΣΟΣ ΣΟΦΌΣ"sv, "όσος σοφός"sv, "ΌΣΟΣ ΣΟΦΌΣ"sv, "Όσος Σοφός"sv},
      {"aΣ"sv, "aς"sv, "AΣ"sv, "Aς"sv},
      {"Σa"sv, "σa"sv, "ΣA"sv, "Σa"sv},
      {"aΣ."sv, "aς."sv, "AΣ."sv, "Aς."sv},
      {"aΣ'b"sv, "aσ'b"sv, "AΣ'B"sv, "Aσ'B"sv},
      {"a.Σ"sv, "a.ς"sv, "A.Σ"sv, "A.Σ"sv},
      {"ΐ"sv, "ΐ"sv, "Ϊ́"sv, "Ϊ́"sv},
      {"ŉ"sv, "ŉ"sv, "ʼN"sv, "ʼN"sv},
      {"ᾳ"sv, "ᾳ"sv, "ΑΙ"sv, "ᾼ"sv},
      {"ᾼ"sv, "ᾳ"sv, "ΑΙ"sv, "ᾼ"sv},
      {"Straße"sv, "straße"sv, "STRASSE"sv, "Straße"sv},
      {"ǈ"sv, "ǉ"sv, "Ǉ"sv, "ǈ"sv},
      {"ა"sv, "ა"sv, "Ა"sv, "ა"sv},
      {"ᲐᲑ"sv, "აბ"sv, "ᲐᲑ"sv, "Აბ"sv},
      {"x1y_z"sv, "x1y_z"sv, "X1Y_Z"sv, "X1Y_Z"sv},
      {"123abc"sv, "123abc"sv, "123ABC"sv, "123Abc"sv},
      {"ÀÉÎ õü"sv, "àéî õü"sv, "ÀÉÎ ÕÜ"sv, "Àéî Õü"sv},
      {"ábc"sv, "ábc"sv, "ÁBC"sv, "ÁBc"sv},
      {"ⓐⓑ"sv, "ⓐⓑ"sv, "ⒶⒷ"sv, "Ⓐⓑ"sv},
      {"Ⅻ ⅻ"sv, "ⅻ ⅻ"sv, "Ⅻ Ⅻ"sv, "Ⅻ Ⅻ"sv},
      {"ǰ"sv, "ǰ"sv, "J̌"sv, "J̌"sv},
      {"𐐨𐐀"sv, "𐐨𐐨"sv, "𐐀𐐀"sv, "𐐀𐐨"sv},
      {"1st 2nd"sv, "1st 2nd"sv, "1ST 2ND"sv, "1St 2Nd"sv},
      {"hello-world"sv, "hello-world"sv, "HELLO-WORLD"sv, "Hello-World"sv},
      {"o'neil"sv, "o'neil"sv, "O'NEIL"sv, "O'Neil"sv},
      {"a\000b"sv, "a\000b"sv, "A\000B"sv, "A\000B"sv},
  };
  // The views are compared with their full length, so the case with a zero byte inside is checked
  // up to its last letter.
  for (const auto& c : cases) {
    EXPECT_EQ(unicode::lower(c.text), c.lower) << c.text;
    EXPECT_EQ(unicode::upper(c.text), c.upper) << c.text;
    EXPECT_EQ(unicode::title(c.text), c.title) << c.text;
  }
}

// With no second argument strip removes white space as Unicode sees it, and from the ends alone:
// the blank between a and b stays.
TEST(UnicodeText, StripRemovesUnicodeWhiteSpace) {
  struct Case {
    std::string_view text, stripped;
  };
  // The octal escapes take at most three digits, so a letter can follow directly, as in \302\205y.
  // That case loses U+0085 in front and U+00A0 behind. U+200B has no width but is not white space,
  // so it stays. In the last case the blank goes and the cut-short sequence behind it is kept as
  // it is.
  const Case cases[] = {
      {""sv, ""sv},
      {"   "sv, ""sv},
      {" a "sv, "a"sv},
      {"\011\012 a b \015\013\014"sv, "a b"sv},
      {"\343\200\200x\342\200\203"sv, "x"sv},
      {"\302\205y\302\240"sv, "y"sv},
      {"\034\035z\036\037"sv, "z"sv},
      {"a\342\200\213b"sv, "a\342\200\213b"sv},
      {"\342\200\213"sv, "\342\200\213"sv},
      {" é "sv, "é"sv},
      {"\342\200\250q\342\200\251"sv, "q"sv},
      {"\x80 a \x80"sv, "\x80 a \x80"sv},  // an invalid byte is no white space
      {" \xE3\x80"sv, "\xE3\x80"sv},
  };
  for (const auto& c : cases) EXPECT_EQ(unicode::strip(c.text), c.stripped) << c.text;
}

// The second argument is a set of characters, not a prefix or suffix: blank and tab together
// remove any mix of the two at either end. With an empty set the text comes back unchanged.
TEST(UnicodeText, StripRemovesTheGivenCharactersOnly) {
  struct Case {
    std::string_view text, chars, stripped;
  };
  // Matching goes by whole characters. A9 is the second byte of é, and a comparison byte by byte
  // would cut it off the end and leave a lone C3; the text must come back whole. An é or a
  // three-byte space given as the set is removed as one character.
  const Case cases[] = {
      {""sv, " "sv, ""sv},
      {"  "sv, " "sv, ""sv},
      {" \ta b\t "sv, " "sv, "\ta b\t"sv},  // tabs stay when only blanks go
      {" \ta b\t "sv, " \t"sv, "a b"sv},
      {"\na\n"sv, " \t"sv, "\na\n"sv},  // line breaks are not blanks
      {"xxaxx"sv, "x"sv, "a"sv},
      {"abc"sv, ""sv, "abc"sv},
      {" é "sv, " "sv, "é"sv},
      {"\xC3\xA9"
       "a"
       "\xC3\xA9"sv,
       "\xA9"sv,
       "\xC3\xA9"
       "a"
       "\xC3\xA9"sv},  // no half of a character
      {"ééaé"sv, "é"sv, "a"sv},
      {"\xE2\x80\x83"
       "a"
       "\xE2\x80\x83"sv,
       "\xE2\x80\x83"sv, "a"sv},
  };
  for (const auto& c : cases) EXPECT_EQ(unicode::strip(c.text, c.chars), c.stripped) << c.text;
}

// É, ß and İ pass through both mappings with the same bytes, while the t between the two É
// changes. As ß does not become SS, the length in bytes stays the same in these cases.
TEST(UnicodeCase, AsciiMappingsChangeTheAsciiLettersAlone) {
  struct Case {
    std::string_view text, lower, upper;
  };
  // The signs @, [, ` and { come right before A, after Z, before a and after z, so a range that is
  // one too wide at either end shows up. Some expected values are spelled in bytes to make plain
  // that É is still C3 89.
  const Case cases[] = {
      {""sv, ""sv, ""sv},
      {"Show IP Route 10/8"sv, "show ip route 10/8"sv, "SHOW IP ROUTE 10/8"sv},
      {"ÉtÉ ß"sv, "Ét\xC3\x89 \xC3\x9F"sv, "\xC3\x89T\xC3\x89 \xC3\x9F"sv},
      {"\xC4\xB0x"sv, "\xC4\xB0x"sv, "\xC4\xB0X"sv},  // unlike lower(), İ keeps its bytes
      {"@[`{"sv, "@[`{"sv, "@[`{"sv},                 // the neighbours of the letters
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unicode::ascii_lower(c.text), c.lower) << c.text;
    EXPECT_EQ(unicode::ascii_upper(c.text), c.upper) << c.text;
  }
}

// Each text has two expected results, one without the line ends and one with them. In the second
// the pieces put together give the text back, so no byte is lost or moved.
TEST(UnicodeText, SplitlinesAtEveryLineBoundary) {
  struct Case {
    std::string_view text;
    std::vector<std::string_view> lines, with_ends;
  };
  // A carriage return with a line feed right behind it is one boundary, so a, CR, CR, LF, b makes
  // three lines, the middle one empty. A boundary at the very end adds no empty line: a and LF
  // give just a. The control characters \034 to \036 end a line but \037 does not, although strip
  // removes all four as white space.
  const Case cases[] = {
      {""sv, {}, {}},
      {"a"sv, {"a"sv}, {"a"sv}},
      {"a\012"sv, {"a"sv}, {"a\012"sv}},
      {"\012"sv, {""sv}, {"\012"sv}},
      {"a\012b"sv, {"a"sv, "b"sv}, {"a\012"sv, "b"sv}},
      {"a\015\012b"sv, {"a"sv, "b"sv}, {"a\015\012"sv, "b"sv}},
      {"a\015b"sv, {"a"sv, "b"sv}, {"a\015"sv, "b"sv}},
      {"a\015\015\012b"sv, {"a"sv, ""sv, "b"sv}, {"a\015"sv, "\015\012"sv, "b"sv}},
      {"a\012\012b"sv, {"a"sv, ""sv, "b"sv}, {"a\012"sv, "\012"sv, "b"sv}},
      {"a\013b\014c"sv, {"a"sv, "b"sv, "c"sv}, {"a\013"sv, "b\014"sv, "c"sv}},
      {"a\034b\035c\036d"sv, {"a"sv, "b"sv, "c"sv, "d"sv}, {"a\034"sv, "b\035"sv, "c\036"sv, "d"sv}},
      {"a\302\205b"sv, {"a"sv, "b"sv}, {"a\302\205"sv, "b"sv}},
      {"a\342\200\250b\342\200\251c"sv, {"a"sv, "b"sv, "c"sv}, {"a\342\200\250"sv, "b\342\200\251"sv, "c"sv}},
      {"a\037b"sv, {"a\037b"sv}, {"a\037b"sv}},
      {"a\302\205"sv, {"a"sv}, {"a\302\205"sv}},
      {"x\015"sv, {"x"sv}, {"x\015"sv}},
      {"\015\012"sv, {""sv}, {"\015\012"sv}},
      {"é\012ü"sv, {"é"sv, "ü"sv}, {"é\012"sv, "ü"sv}},
      {"a\015\012\015\012"sv, {"a"sv, ""sv}, {"a\015\012"sv, "\015\012"sv}},
  };
  for (const auto& c : cases) {
    // Line ends are dropped unless the second argument is true.
    EXPECT_EQ(unicode::splitlines(c.text), strings(c.lines)) << c.text;
    EXPECT_EQ(unicode::splitlines(c.text, true), strings(c.with_ends)) << c.text;
  }
}

// Each line takes as many pieces as fit before the next is begun. Blanks around a line break are
// dropped, and a text that is empty or all blanks gives no lines.
TEST(UnicodeText, WrapIsGreedyWithTheLanguageDefaults) {
  // The width counts code points, not bytes: at width 4 the first line of the Japanese text has
  // four characters, which are twelve bytes.
  struct Case {
    std::string_view text;
    std::size_t width;
    std::vector<std::string_view> lines;
  };
  // A word longer than the width is cut and first fills the line already begun: at width 10,
  // "amet, " takes six places, so "cons" joins it and "ectetur" follows. Hyphens allow a break
  // behind them, as in "state-of-" and "the-art". Tabs widen to the next multiple of eight, so x,
  // tab, y takes nine places, and a line feed counts as a blank. A no-break space is no place to
  // break: a and b stay together at width 3. Leading blanks are kept on the first line if a word
  // fits behind them.
  const Case cases[] = {
      {"Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore et dolore magna aliqua."sv,
       70,
       {"Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do"sv,
        "eiusmod tempor incididunt ut labore et dolore magna aliqua."sv}},
      {"Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore et dolore magna aliqua."sv,
       20,
       {"Lorem ipsum dolor"sv, "sit amet,"sv, "consectetur"sv, "adipiscing elit, sed"sv,
        "do eiusmod tempor"sv, "incididunt ut labore"sv, "et dolore magna"sv, "aliqua."sv}},
      {"Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore et dolore magna aliqua."sv,
       10,
       {"Lorem"sv, "ipsum"sv, "dolor sit"sv, "amet, cons"sv, "ectetur"sv, "adipiscing"sv, "elit, sed"sv,
        "do eiusmod"sv, "tempor"sv, "incididunt"sv, "ut labore"sv, "et dolore"sv, "magna"sv, "aliqua."sv}},
      {""sv, 10, {}},
      {"   "sv, 10, {}},
      {"a"sv, 1, {"a"sv}},
      {"hello"sv, 3, {"hel"sv, "lo"sv}},
      {"abc def"sv, 3, {"abc"sv, "def"sv}},
      {"well-known state-of-the-art"sv, 10, {"well-known"sv, "state-of-"sv, "the-art"sv}},
      {"well-known state-of-the-art"sv, 6, {"well-"sv, "known"sv, "state-"sv, "of-"sv, "the-"sv, "art"sv}},
      {"a--b c---d"sv, 4, {"a--b"sv, "c---"sv, "d"sv}},
      {"hello--world foo"sv, 8, {"hello--"sv, "world"sv, "foo"sv}},
      {"x\011y\011z"sv, 10, {"x       y"sv, "z"sv}},
      {"line one\012line two"sv, 30, {"line one line two"sv}},
      {"  leading and trailing  "sv, 10, {"  leading"sv, "and"sv, "trailing"sv}},
      {"one  two   three"sv, 9, {"one  two"sv, "three"sv}},
      {"supercalifragilistic"sv, 7, {"superca"sv, "lifragi"sv, "listic"sv}},
      {"re-do ex-wife"sv, 5, {"re-do"sv, "ex-"sv, "wife"sv}},
      {"---- ab"sv, 3, {"---"sv, "-"sv, "ab"sv}},
      {"a-b-c-d-e-f"sv, 3, {"a-"sv, "b-"sv, "c-"sv, "d-"sv, "e-f"sv}},
      {"héllo wörld ça va"sv, 7, {"héllo"sv, "wörld"sv, "ça va"sv}},
      {"日本語のテキスト です"sv, 4, {"日本語の"sv, "テキスト"sv, "です"sv}},
      {"word, --dash"sv, 6, {"word,"sv, "--dash"sv}},
      {"tab\011here"sv, 5, {"tab"sv, "here"sv}},
      {"\011x"sv, 4, {"x"sv}},
      {"a\302\240b c"sv, 3, {"a\302\240b"sv, "c"sv}},
      {"\302\240 \302\240 x"sv, 2, {"\302\240"sv, " x"sv}},
      {"1-2-3 4-5"sv, 3, {"1-"sv, "2-3"sv, "4-5"sv}},
      {"ab-cd-ef"sv, 4, {"ab-"sv, "cd-"sv, "ef"sv}},
      {"foo-bar-baz"sv, 7, {"foo-"sv, "bar-baz"sv}},
      {"non-ASCII: über-cool"sv, 9, {"non-"sv, "ASCII:"sv, "über-cool"sv}},
      {"can't stop"sv, 4, {"can'"sv, "t"sv, "stop"sv}},
      {"xxxxxxxxxxxxxxxxxxxxxxxxx"sv, 10, {"xxxxxxxxxx"sv, "xxxxxxxxxx"sv, "xxxxx"sv}},
      {"aaa-bbbbbbbbbbbb"sv, 8, {"aaa-bbbb"sv, "bbbbbbbb"sv}},
      {"-ab-"sv, 2, {"-a"sv, "b-"sv}},
      {"ab\015\012cd"sv, 3, {"ab"sv, "cd"sv}},
      {"The quick brown fox.  Jumps!"sv, 12, {"The quick"sv, "brown fox."sv, "Jumps!"sv}},
  };
  // The width goes into the message because the same text appears with several widths.
  for (const auto& c : cases)
    EXPECT_EQ(unicode::wrap(c.text, c.width), strings(c.lines)) << c.text << " / " << c.width;
}

// At width 0 no line could take even one character, so the call must raise instead of looping or
// returning nothing. ADD_FAILURE is reached if it returns normally.
TEST(UnicodeText, WrapRefusesZeroWidth) {
  try {
    unicode::wrap("abc", 0);
    ADD_FAILURE();
  } catch (const ValueError& e) {
    EXPECT_EQ(e.text(), "invalid width 0 (must be > 0)");
  }
}

}  // namespace
