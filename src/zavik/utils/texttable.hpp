// A bordered text table (module `zavik.utils.texttable`, class `TextTable`): named columns, rows of
// cells, an alignment per column, and one text rendering with borders and a header line.
//
//   +---------+-------+
//   |  Port   | Loss  |
//   +---------+-------+
//   | 1/1-1/2 | 0.000 |
//   +---------+-------+
//
// Every cell is shown as its text form, with one blank on each side; a column is as wide as its
// widest cell or heading (in characters). A cell of several lines makes its row as tall. Border
// lines have a "-" under each column's full width, so a column of width w (heading included) shows
// w + 2 of them.
#pragma once

#include <string>
#include <vector>

#include "dyn/object.hpp"

namespace dyn {
class Module;
}

namespace zavik::utils {

class TextTable : public dyn::Object {
  DYN_CLASS_DECL
 public:
  TextTable() = default;

  // The column names. Setting them again keeps the rows, which must then have as many cells
  // (ValueError otherwise); every column's alignment starts centred.
  void set_field_names(std::vector<std::string> names);
  const std::vector<std::string>& field_names() const { return fields_; }

  // Adds a row of one cell per column; ValueError when the count differs or no column is named.
  void add_row(std::vector<dyn::Value> cells);
  const std::vector<std::vector<dyn::Value>>& rows() const { return rows_; }

  // "l", "c" or "r" for every column (ValueError for anything else).
  void set_align(const std::string& align);
  const std::vector<char>& align() const { return align_; }

  // The rendering: borders, the header line and one line per row line; no line break at the end.
  // A table without columns renders as the empty text.
  std::string get_string() const;
  void str_into(std::string& out) override { out += get_string(); }

  bool has_own_attrs() const override { return false; }

 private:
  std::vector<std::string> fields_;
  std::vector<char> align_;
  std::vector<std::vector<dyn::Value>> rows_;
};

// Registers the module `zavik.utils.texttable` (the class TextTable, whose objects offer
// `field_names` and `align` as settable attributes, `rows`, `add_row(row)` and `get_string()`).
void register_texttable_module();

}  // namespace zavik::utils
