/*
 * Checks the exact text of the box that tolvar::banner draws, borders and padding included, for
 * given widths and for the default one.
 */
#include "tolvar/banner.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Banner, FramesEachLineCentredInABox) {
  struct Case {
    std::string text;
    std::size_t width;
    std::string framed;
  };
  std::vector<Case> cases = {
      {"hi", 10, "+--------+\n|   hi   |\n+--------+"},
      {"odd", 10, "+--------+\n|  odd   |\n+--------+"},
      {"", 8, "+------+\n|      |\n+------+"},
      {"a\nbcd", 9, "+-------+\n|   a   |\n|  bcd  |\n+-------+"},
      // A line never gets cut: the box grows around it.
      {"much too long", 10, "+---------------+\n| much too long |\n+---------------+"},
      // Width counts characters, not bytes.
      {"\xc3\xa9t\xc3\xa9", 9, "+-------+\n|  \xc3\xa9t\xc3\xa9  |\n+-------+"},
  };
  for (const auto& c : cases) EXPECT_EQ(tolvar::banner(c.text, c.width), c.framed) << c.text;
}

TEST(Banner, DefaultWidthIsEighty) {
  std::string framed = tolvar::banner("x");
  EXPECT_EQ(framed.substr(0, framed.find('\n')).size(), 80u);
  // Inside the borders and one space of margin each side 76 columns remain; "x" leaves 75, split
  // 37 and 38.
  EXPECT_EQ(framed, "+" + std::string(78, '-') + "+\n| " + std::string(37, ' ') + "x" + std::string(38, ' ') +
                        " |\n+" + std::string(78, '-') + "+");
}

}  // namespace
