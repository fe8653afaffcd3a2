/*
 * Keeps column names, alignments and rows of values, and turns them into bordered text on request.
 * Names come first: they fix the number of cells that each row must have, and setting them resets
 * the alignment. Rendering takes the text form of every cell, splits it into lines, measures the
 * columns, and only then writes borders and rows, since even the first border needs the final
 * widths. The class object offers the same operations to dynamic callers by forwarding to the C++
 * methods.
 */
#include "zavik/utils/texttable.hpp"

#include <algorithm>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "dyn/unicode.hpp"

namespace zavik::utils {

using dyn::Value;

namespace {

constexpr const char* kModule = "zavik.utils.texttable";

using Lines = std::vector<std::string>;

// Splitting an empty text gives no lines at all. The single empty line put in its place gives each
// cell a height of at least one, so a row of empty cells still shows.
Lines lines_of(const std::string& text) {
  Lines lines = dyn::unicode::splitlines(text);
  if (lines.empty()) lines.emplace_back();
  return lines;
}

// `text` padded with blanks to `width` characters as `align` says.
std::string padded(const std::string& text, std::size_t width, char align) {
  // Taking the smaller of the two lengths keeps the unsigned gap at 0 when the text is wider than
  // the column.
  std::size_t gap = width - std::min(width, dyn::unicode::length(text));
  // When centring, an odd blank goes to the right: "Port" in a column of 7 has a gap of 3, so 1
  // blank before it and 2 after.
  std::size_t left = align == 'l' ? 0 : align == 'r' ? gap : gap / 2;
  return std::string(left, ' ') + text + std::string(gap - left, ' ');
}

// One table line of any height: each column's lines side by side.
void render_row(std::string& out, const std::vector<Lines>& cells, const std::vector<std::size_t>& widths,
                const std::vector<char>& align) {
  std::size_t height = 0;
  for (const Lines& cell : cells) height = std::max(height, cell.size());
  for (std::size_t line = 0; line < height; ++line) {
    out += "|";
    for (std::size_t c = 0; c < cells.size(); ++c) {
      // A cell with fewer lines than the row is filled up with empty ones. The conditional yields
      // a temporary string, which the const reference keeps alive for the loop body.
      const std::string& text = line < cells[c].size() ? cells[c][line] : std::string();
      out += " " + padded(text, widths[c], align[c]) + " |";
    }
    out += "\n";
  }
}

std::vector<std::string> texts(const Value& v) {
  std::vector<std::string> out;
  for (const Value& item : dyn::iterate(v)) out.push_back(dyn::str(item));
  return out;
}

TextTable& table(const Value& self) {
  return *dyn::self_as<TextTable>(self);
}

}  // namespace

dyn::Class* TextTable::class_object() {
  // The class is built inside the initializer of a static, so its members are set once, on the
  // first call, and before any caller receives the pointer.
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("TextTable", kModule, {dyn::Object::class_object()},
                                  [] { return std::make_shared<TextTable>(); });
    k->set_member("field_names", Value(dyn::Property::make(
                                     [](const Value& s) {
                                       // The caller gets a new list, so changing it leaves the
                                       // table's names alone; assigning to the attribute is what
                                       // goes through the count check.
                                       auto names = dyn::List::make();
                                       for (const auto& n : table(s).field_names()) names->append(Value(n));
                                       return Value(names);
                                     },
                                     [](const Value& s, Value v) { table(s).set_field_names(texts(v)); })));
    k->set_member("align", Value(dyn::Property::make(
                               [](const Value& s) {
                                 const TextTable& t = table(s);
                                 // Reading gives a letter per column name, so columns with the
                                 // same name share one entry; assigning takes a single letter for
                                 // all columns.
                                 auto out = dyn::Dict::make();
                                 for (std::size_t i = 0; i < t.field_names().size(); ++i)
                                   out->set(Value(t.field_names()[i]), Value(std::string(1, t.align()[i])));
                                 return Value(out);
                               },
                               [](const Value& s, Value v) { table(s).set_align(dyn::str(v)); })));
    // No setter is given, and both the outer list and each row are new lists, so rows enter the
    // table through add_row, where their length is checked.
    k->set_member("rows", Value(dyn::Property::make([](const Value& s) {
                    auto rows = dyn::List::make();
                    for (const auto& row : table(s).rows()) rows->append(Value(dyn::List::make(row)));
                    return Value(rows);
                  })));
    k->def("add_row", {{"self"}, {"row"}}, [](dyn::Args& a) {
      table(a[0]).add_row(dyn::iterate(a[1]));
      return Value();
    });
    k->def("get_string", {{"self"}}, [](dyn::Args& a) { return Value(table(a[0]).get_string()); });
    return k;
  }();
  return c;
}

void TextTable::set_field_names(std::vector<std::string> names) {
  // The count is free to change until the first row exists. The test comes before any assignment,
  // so a refused call leaves names and alignments as they were.
  if (!rows_.empty() && names.size() != fields_.size())
    throw dyn::ValueError("Field name list has incorrect number of values, (actual) " +
                          std::to_string(names.size()) + "!=" + std::to_string(fields_.size()) +
                          " (expected)");
  fields_ = std::move(names);
  // Keeps `align_` as long as `fields_`, which rendering relies on when it indexes both by column.
  // An alignment chosen earlier is lost here, so set_align belongs after the names.
  align_.assign(fields_.size(), 'c');
}

void TextTable::add_row(std::vector<Value> cells) {
  // Without this test an empty row would pass the count check below, as 0 equals 0.
  if (fields_.empty()) throw dyn::ValueError("Row added to a table without field names");
  if (cells.size() != fields_.size())
    throw dyn::ValueError("Row has incorrect number of values, (actual) " + std::to_string(cells.size()) +
                          "!=" + std::to_string(fields_.size()) + " (expected)");
  rows_.push_back(std::move(cells));
}

void TextTable::set_align(const std::string& align) {
  if (align != "l" && align != "c" && align != "r")
    throw dyn::ValueError("Alignment " + dyn::repr(Value(align)) + " is invalid, use l, c or r");
  align_.assign(fields_.size(), align[0]);
}

std::string TextTable::get_string() const {
  if (fields_.empty()) return {};
  std::vector<Lines> header;
  for (const auto& name : fields_) header.push_back(lines_of(name));
  std::vector<std::vector<Lines>> body;
  for (const auto& row : rows_) {
    std::vector<Lines> cells;
    for (const Value& cell : row) cells.push_back(lines_of(dyn::str(cell)));
    body.push_back(std::move(cells));
  }
  std::vector<std::size_t> widths(fields_.size(), 0);
  // Each row has as many cells as there are columns, as add_row and set_field_names ensure, so `c`
  // stays within `widths`.
  auto widen = [&](const std::vector<Lines>& cells) {
    for (std::size_t c = 0; c < cells.size(); ++c)
      for (const auto& text : cells[c]) widths[c] = std::max(widths[c], dyn::unicode::length(text));
  };
  widen(header);
  for (const auto& cells : body) widen(cells);
  std::string border = "+";
  // The 2 is for the blank on each side of a cell: a column of width 7 gets 9 dashes.
  for (std::size_t w : widths) border += std::string(w + 2, '-') + "+";
  std::string out = border + "\n";
  render_row(out, header, widths, align_);
  out += border + "\n";
  for (const auto& cells : body) render_row(out, cells, widths, align_);
  // With no rows, this border directly follows the one under the header, so the text ends in two
  // border lines.
  out += border;
  return out;
}

void register_texttable_module() {
  if (!dyn::is_registered("zavik.utils")) dyn::register_module({"zavik.utils", true, nullptr});
  dyn::register_module(
      {kModule, false, [](dyn::Module& m) { m.set("TextTable", TextTable::class_object()->self()); }});
}

}  // namespace zavik::utils
