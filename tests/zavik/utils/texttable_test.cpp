/*
 * Checks how a table renders as text, which shapes it refuses, and how the same class behaves when
 * reached through the dyn object layer. The C++ tests set the field names first, then add rows and
 * choose an alignment, and compare whole rendered strings so that widths, padding and borders are
 * verified together. The last test registers the modules and then works by attribute and method
 * name alone.
 */
#include "zavik/utils/texttable.hpp"

#include <gtest/gtest.h>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "zavik/modules.hpp"

namespace {

using dyn::Value;
using zavik::utils::TextTable;

TEST(TextTable, BordersHeaderAndRowsInEachAlignment) {
  TextTable t;
  t.set_field_names({"Port", "Loss %", "N"});
  t.add_row({Value("1/1-1/2"), Value("0.000"), Value(7)});
  t.add_row({Value("1/2"), Value(""), Value("long cell")});
  // Each column is as wide as its longest header or cell plus one space on either side: "1/1-1/2"
  // has 7 characters, hence 9 dashes. When centring leaves an odd space it goes to the right, as
  // after "0.000".
  EXPECT_EQ(t.get_string(),
            "+---------+--------+-----------+\n"
            "|  Port   | Loss % |     N     |\n"
            "+---------+--------+-----------+\n"
            "| 1/1-1/2 | 0.000  |     7     |\n"
            "|   1/2   |        | long cell |\n"
            "+---------+--------+-----------+");
  t.set_align("l");
  EXPECT_EQ(dyn::str(Value(std::make_shared<TextTable>(t))),
            "+---------+--------+-----------+\n"
            "| Port    | Loss % | N         |\n"
            "+---------+--------+-----------+\n"
            "| 1/1-1/2 | 0.000  | 7         |\n"
            "| 1/2     |        | long cell |\n"
            "+---------+--------+-----------+");
  t.set_align("r");
  // Each line is 32 characters and a newline, so 66 covers exactly the top border and the header.
  EXPECT_EQ(t.get_string().substr(0, 66),
            "+---------+--------+-----------+\n"
            "|    Port | Loss % |         N |\n");
}

TEST(TextTable, CellsOfSeveralLinesAndWideCharacters) {
  TextTable t;
  t.set_field_names({"a", "b"});
  t.add_row({Value("x\ny"), Value("\u00e9t\u00e9")});
  t.set_align("l");
  // Width counts characters, not bytes: the accented cell takes five bytes in UTF-8 but its column
  // is three wide. A two-line cell stretches its row, and the shorter neighbour is filled with
  // blanks.
  EXPECT_EQ(t.get_string(),
            "+---+-----+\n"
            "| a | b   |\n"
            "+---+-----+\n"
            "| x | \u00e9t\u00e9 |\n"
            "| y |     |\n"
            "+---+-----+");
  EXPECT_EQ(TextTable().get_string(), "");
}

TEST(TextTable, WrongShapesAreRefused) {
  TextTable t;
  EXPECT_THROW(t.add_row({Value(1)}), dyn::ValueError);
  t.set_field_names({"a", "b"});
  try {
    t.add_row({Value(1)});
    ADD_FAILURE() << "no error";
  } catch (const dyn::ValueError& e) {
    EXPECT_EQ(e.text(), "Row has incorrect number of values, (actual) 1!=2 (expected)");
  }
  t.add_row({Value(1), Value(2)});
  // The table already holds a row of two cells, which a single name would no longer fit.
  EXPECT_THROW(t.set_field_names({"a"}), dyn::ValueError);
  EXPECT_THROW(t.set_align("x"), dyn::ValueError);
}

TEST(TextTable, AsTheLanguageSeesIt) {
  zavik::register_modules();
  Value cls = dyn::getattr(Value(dyn::import_module("zavik.utils.texttable")), "TextTable");
  Value t = dyn::call(cls);
  dyn::setattr(t, "field_names", dyn::list({Value("a"), Value("b")}));
  dyn::call_method(t, "add_row", {dyn::list({Value("1"), Value("2")})});
  dyn::setattr(t, "align", Value("l"));
  EXPECT_EQ(dyn::repr(dyn::getattr(t, "rows")), "[['1', '2']]");
  // One letter was assigned, but the attribute reads back as a dict with an entry for each field
  // name.
  EXPECT_EQ(dyn::repr(dyn::getattr(t, "align")), "{'a': 'l', 'b': 'l'}");
  EXPECT_EQ(dyn::str(dyn::call_method(t, "get_string")),
            "+---+---+\n| a | b |\n+---+---+\n| 1 | 2 |\n+---+---+");
}

}  // namespace
