// The column-table parser: a column-aligned show table turned into nested dictionaries keyed by
// the values of chosen columns (the rules are in core.hpp).
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "dyn/re.hpp"
#include "dyn/text.hpp"
#include "dyn/text_cache.hpp"
#include "zavik/tablescan/core.hpp"
#include "zavik/tablescan/detail.hpp"

namespace zavik::tablescan::core {

using dyn::Value;

namespace {

using PatternRef = dyn::Ref<dyn::re::Pattern>;

using detail::is_space;

// In ASCII text a character position is also a byte position, so callers that get true here skip
// the counting in chars_before and byte_of_char.
bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0x80) == 0; });
}

bool is_blank_line(std::string_view s) {
  // An empty line counts as blank too, because all_of holds for an empty range.
  return std::all_of(s.begin(), s.end(), is_space);
}

// Cuts at the end alone and returns a view into the same storage, so the positions of the
// remaining characters stay as they were.
std::string_view without_trailing_space(std::string_view s) {
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// The number of characters before byte `byte` of `s`.
std::size_t chars_before(std::string_view s, std::size_t byte) {
  std::size_t n = 0;
  // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted: for "éa" and byte 2
  // the result is 1. A `byte` past the end counts the whole text.
  for (std::size_t i = 0; i < byte && i < s.size(); ++i)
    n += (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
  return n;
}

// The byte where character `chars` of `s` starts (the size of `s` past its end).
std::size_t byte_of_char(std::string_view s, std::size_t chars) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    // Compares before counting, so character 0 is the first byte that starts a character. In "éa",
    // character 1 is found at byte 2.
    if (seen++ == chars) return i;
  }
  return s.size();
}

// None and an empty text both give a null pattern, which stands for an option that was not set. A
// compiled pattern is used as it is, and another text is compiled here; `name` serves the error
// message.
PatternRef pattern_option(const Value& v, const char* name) {
  if (v.is_none()) return nullptr;
  if (auto p = v.ref<dyn::re::Pattern>()) return p;
  if (!v.is_str()) throw dyn::TypeError(std::string(name) + " must be str, not " + dyn::type_name(v));
  return v.as_str().empty() ? nullptr : dyn::re::compile(v.as_str());
}

bool found_in(const PatternRef& p, std::string_view line, dyn::re::MatchView& m) {
  // A null pattern finds nothing, so callers can pass an unset option without testing it first.
  // After a hit, `m` describes the match.
  return p && p->search(line, m);
}

// The pieces of `line` between the matches of `delimiter`.
std::vector<std::string_view> pieces_of(const dyn::re::Pattern& delimiter, std::string_view line) {
  std::vector<std::string_view> pieces;
  std::size_t from = 0;
  for (const dyn::re::MatchView& m : delimiter.finditer(line)) {
    // An empty match separates nothing; `from` stays put and the current piece goes on.
    if (m.end() == m.start()) continue;
    // Two delimiters in a row give an empty piece, which keeps the later pieces at their numbers:
    // "a||b" cut at "|" gives "a", "" and "b".
    pieces.push_back(line.substr(from, m.start() - from));
    from = m.end();
  }
  // The rest of the line is added even when empty, so the result holds at least one piece; a line
  // without a delimiter is one whole piece.
  pieces.push_back(line.substr(from));
  return pieces;
}

std::vector<std::string> texts_of(const Value& v, const char* what) {
  const std::vector<Value>* items = detail::sequence_items(v);
  if (!items) throw dyn::TypeError(std::string(what) + " must be a list, not " + dyn::type_name(v));
  std::vector<std::string> out;
  for (const Value& item : *items) {
    if (!item.is_str())
      throw dyn::TypeError(std::string(what) + " must hold str, not " + dyn::type_name(item));
    out.push_back(item.as_str());
  }
  // Without headings, heading_spans would accept the first line it sees as the header.
  if (out.empty()) throw dyn::ValueError(std::string(what) + " must name at least one column");
  return out;
}

// Turns an int or a list of ints into column numbers from 0 to `columns` - 1, in the given order,
// which later becomes the nesting order. The result holds at least one position; store_row relies
// on that when it takes the last level.
std::vector<std::size_t> index_positions(const Value& index, std::size_t columns) {
  std::vector<Value> given;
  if (index.is_int() || index.is_bool()) {
    given.push_back(index);
  } else if (auto* l = index.as<dyn::List>()) {
    given = l->items;
  }
  // The emptiness test is needed because all_of is true for an empty list.
  bool ints = !given.empty() && std::all_of(given.begin(), given.end(),
                                            [](const Value& v) { return v.is_int() || v.is_bool(); });
  if (!ints) throw dyn::ValueError(dyn::str(index) + " is not an int or list of ints");
  std::vector<std::size_t> out;
  auto n = static_cast<dyn::Int>(columns);
  for (const Value& v : given) {
    dyn::Int p = v.as_int();
    // Negative positions count from the end: with 4 columns, -1 becomes 3 and -4 becomes 0, while
    // -5 and 4 are out of range.
    if (p < -n || p >= n)
      throw dyn::IndexError("index " + dyn::str(v) + " is out of range for " + std::to_string(columns) +
                            " columns");
    out.push_back(static_cast<std::size_t>(p < 0 ? p + n : p));
  }
  return out;
}

// Where the header line is and where its columns start.
struct Header {
  std::string_view text;
  std::size_t line = 0;
  // Without a delimiter: the character where column k + 1 starts. With one: the piece of
  // column k.
  std::vector<std::size_t> cuts;
};

// The byte spans of the headings in `line`, in order, each between blanks; nothing when one is
// missing.
std::optional<std::vector<std::pair<std::size_t, std::size_t>>> heading_spans(
    std::string_view line, const std::vector<std::string>& headings) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  std::size_t from = 0;
  for (const std::string& h : headings) {
    std::size_t p = line.find(h, from);
    // A heading has to stand alone: "Port" is not accepted inside "Ports" or "VPort", and the
    // search goes on after such a hit.
    auto bounded = [&](std::size_t at) {
      std::size_t end = at + h.size();
      return (at == 0 || is_space(line[at - 1])) && (end == line.size() || is_space(line[end]));
    };
    while (p != std::string_view::npos && !bounded(p)) p = line.find(h, p + 1);
    if (p == std::string_view::npos) return std::nullopt;
    spans.emplace_back(p, p + h.size());
    // The next heading is looked for behind this one, so the headings must be given in the order
    // of the line, and a heading listed twice takes two separate places.
    from = p + h.size();
  }
  return spans;
}

// The texts of one column. Where the column repeats itself (states, flags, interfaces, next
// hops), equal cells share one text, made once; a column of distinct values (the usual key)
// shows itself within its first rows and is then made plainly, without the lookups.
class ColumnTexts {
 public:
  Value operator()(std::string_view cell) {
    if (!shared_) return Value(cell);
    Value v = cache_(cell);
    // The decision falls once, at cell 64: 33 or more distinct texts end the sharing, 32 or fewer
    // keep it for the rest of the run.
    if (++seen_ == kProbe && cache_.size() > kProbe / 2) {
      shared_ = false;
      cache_.clear();
    }
    return v;
  }

 private:
  static constexpr std::size_t kProbe = 64;
  dyn::TextCache cache_;
  std::size_t seen_ = 0;
  bool shared_ = true;
};

}  // namespace

// One parse of a stored text with a set of options.
struct TableRun {
  column_table_result_core_t& owner;
  std::vector<std::string> headings;
  std::vector<Value> keys;
  std::vector<std::size_t> levels;
  bool right = false, row_hook = false;
  // Each of these is null when its option was not set.
  PatternRef delimiter, skip_line, skip_header, terminal, title;
  // Views into the text being parsed, overwritten by each row; they hold only while that text
  // lives.
  std::vector<std::string_view> cells;
  std::vector<Value> values;  // of the columns that key the rows
  std::vector<char> is_key;
  std::vector<ColumnTexts> texts;
  dyn::re::MatchView match;  // reused by every search of a run

  // Reads and checks the options before a line is parsed, so a bad option throws while the entries
  // are still untouched. The headings come first because the labels and the index are checked
  // against their number.
  TableRun(column_table_result_core_t& table, const TableOptions& o) : owner(table) {
    headings =
        texts_of(o.header_fields.is_none() ? table.headings_from_hook() : o.header_fields, "header_fields");
    if (o.label_fields.is_none()) {
      // Without labels, the headings themselves are the keys of each row dictionary.
      for (const std::string& h : headings) keys.emplace_back(h);
    } else {
      const std::vector<Value>* labels = detail::sequence_items(o.label_fields);
      if (!labels) throw dyn::TypeError("label_fields must be a list, not " + dyn::type_name(o.label_fields));
      if (labels->size() != headings.size())
        throw dyn::ValueError(
            "label_fields must give one label per heading: " + std::to_string(labels->size()) +
            " labels for " + std::to_string(headings.size()) + " headings");
      keys = *labels;
    }
    levels = index_positions(o.index, headings.size());
    right = dyn::truthy(o.right_justified);
    delimiter = pattern_option(o.delimiter, "delimiter");
    skip_line = pattern_option(o.skip_line, "skip_line");
    skip_header = pattern_option(o.skip_header, "skip_header");
    terminal = pattern_option(o.table_terminal_pattern, "table_terminal_pattern");
    title = pattern_option(o.table_title_pattern, "table_title_pattern");
    // parse reads this group for every title line, so its absence is reported here, before the run
    // starts.
    if (title && title->group_number("Title") == dyn::re::npos)
      throw dyn::ValueError("table_title_pattern must hold a group named 'Title'");
    row_hook = table.has_run_time_row_hook();
    cells.resize(headings.size());
    values.resize(headings.size());
    texts.resize(headings.size());
    is_key.assign(headings.size(), 0);
    for (std::size_t level : levels) is_key[level] = 1;
  }

  // Without a title pattern the whole text is one table written straight into `entries`. With one,
  // each title opens a table that reaches to the next title, and its rows go into a dictionary
  // under the title's text.
  void parse(std::string_view text, dyn::Dict& entries) {
    std::vector<std::string_view> lines = detail::lines_of(text);
    // One key a row at most: a large table is then never rehashed while it fills.
    if (!title && levels.size() == 1 && entries.empty()) entries.reserve(lines.size());
    if (!title) return parse_table(lines, 0, lines.size(), entries);
    std::optional<std::pair<std::size_t, Value>> open;
    for (std::size_t i = 0; i <= lines.size(); ++i) {
      bool at_title = i < lines.size() && title->search(lines[i], match);
      if (!at_title && i < lines.size()) continue;
      // The key is taken out of `match` before parse_table runs, because the searches there write
      // to the same `match`.
      Value key = at_title ? Value(detail::trimmed(match.group("Title"))) : Value();
      if (open) parse_table(lines, open->first + 1, i, table_of(entries, open->second));
      if (at_title) open.emplace(i, key);
    }
  }

 private:
  static dyn::Dict& table_of(dyn::Dict& entries, const Value& key) {
    // A title or key met again continues its existing dictionary; a value of another type under
    // that key is replaced by a new dictionary.
    Value* found = entries.find(key);
    if (!found || !found->as<dyn::Dict>()) {
      entries.set(key, Value(dyn::Dict::make()));
      found = entries.find(key);
    }
    return *found->as<dyn::Dict>();
  }

  std::optional<Header> find_header(const std::vector<std::string_view>& lines, std::size_t from,
                                    std::size_t to) const {
    for (std::size_t i = from; i < to; ++i) {
      std::string_view line = lines[i];
      Header h{line, i, {}};
      // The first line in the range that holds all the headings is the header.
      if (delimiter ? delimited_header(line, h.cuts) : aligned_header(line, h.cuts)) return h;
    }
    return std::nullopt;
  }

  bool aligned_header(std::string_view line, std::vector<std::size_t>& cuts) const {
    auto spans = heading_spans(line, headings);
    if (!spans) return false;
    bool ascii = is_ascii(line);
    for (std::size_t k = 1; k < spans->size(); ++k) {
      // Left-justified columns begin where their own heading begins, right-justified ones where
      // the heading before them ends. For "Port  Name" the border is 6 in the first case and 4 in
      // the second.
      std::size_t byte = right ? (*spans)[k - 1].second : (*spans)[k].first;
      // Borders are kept in characters, not bytes, so that rows with a different number of
      // multi-byte characters are still cut at the same column.
      cuts.push_back(ascii ? byte : chars_before(line, byte));
    }
    return true;
  }

  bool delimited_header(std::string_view line, std::vector<std::size_t>& cuts) const {
    std::vector<std::string_view> pieces = pieces_of(*delimiter, line);
    std::size_t next = 0;
    for (const std::string& h : headings) {
      while (next < pieces.size() && detail::trimmed(pieces[next]) != h) ++next;
      if (next == pieces.size()) return false;
      // Moving past the piece keeps a repeated heading from taking the same one twice.
      cuts.push_back(next++);
    }
    return true;
  }

  void parse_table(const std::vector<std::string_view>& lines, std::size_t from, std::size_t to,
                   dyn::Dict& entries) {
    std::optional<Header> header = find_header(lines, from, to);
    // A range without a header adds nothing and raises no error.
    if (!header) return;
    std::size_t i = header->line + 1;
    if (skip_header) {
      while (i < to && !found_in(skip_header, lines[i], match)) ++i;
      // Steps over the matching line itself. When no line matched, `i` is now past `to` and no row
      // is read.
      ++i;
    }
    std::string_view header_text = without_trailing_space(header->text);
    for (; i < to; ++i) {
      std::string_view line = lines[i];
      // Tested before the skips below, so the pattern can also end the table at a blank line or a
      // repeated header. The line it matches is not stored.
      if (found_in(terminal, line, match)) break;
      if (is_blank_line(line) || without_trailing_space(line) == header_text ||
          found_in(skip_line, line, match))
        continue;
      if (delimiter)
        cut_delimited(line, header->cuts);
      else
        cut_aligned(line, header->cuts);
      store_row(entries);
    }
  }

  // A border that falls inside a word moves to the word's end.
  static std::size_t snapped(std::string_view row, std::size_t p) {
    // A short row has nothing at this border, so the remaining cells come out empty.
    if (p >= row.size()) return row.size();
    // In "Gi1/0/10 up" a border at 6 falls inside the first word and moves to 8; a border that
    // follows a blank stays where it is.
    if (p > 0 && !is_space(row[p - 1]))
      while (p < row.size() && !is_space(row[p])) ++p;
    return p;
  }

  void cut_aligned(std::string_view row, const std::vector<std::size_t>& borders) {
    bool ascii = is_ascii(row);
    std::size_t start = 0;
    for (std::size_t k = 0; k < cells.size(); ++k) {
      std::size_t cut = row.size();
      // There is one border fewer than there are columns, so the last cell takes the rest of the
      // row.
      if (k < borders.size()) cut = snapped(row, ascii ? borders[k] : byte_of_char(row, borders[k]));
      // A long word may have pushed `start` beyond this border. Without the max, `cut - start`
      // would wrap around and the cell would swallow the rest of the row; with it the cell is
      // empty.
      cut = std::max(cut, start);
      cells[k] = detail::trimmed(row.substr(start, cut - start));
      start = cut;
    }
  }

  void cut_delimited(std::string_view row, const std::vector<std::size_t>& piece_of_column) {
    std::vector<std::string_view> pieces = pieces_of(*delimiter, row);
    // A row with fewer pieces than the header leaves its missing cells empty.
    for (std::size_t k = 0; k < cells.size(); ++k)
      cells[k] = piece_of_column[k] < pieces.size() ? detail::trimmed(pieces[piece_of_column[k]])
                                                    : std::string_view();
  }

  void store_row(dyn::Dict& entries) {
    auto row = dyn::Dict::make(cells.size());
    for (std::size_t k = 0; k < cells.size(); ++k) {
      Value cell = texts[k](cells[k]);
      // Kept apart from the row because the hook may change the dictionary it receives; the place
      // of the row still follows the text that was read.
      if (is_key[k]) values[k] = cell;
      row->set(keys[k], std::move(cell));
    }
    Value kept(row);
    if (row_hook) {
      kept = dyn::call_method(owner.self(), "process_row", {kept});
    } else {
      kept = owner.process_row(std::move(kept));
    }
    // A hook drops a row by returning None. Leaving before the levels are walked avoids creating
    // empty dictionaries for it.
    if (kept.is_none()) return;
    dyn::Dict* level = &entries;
    // With index [0, 2] the row lands at entries[cell 0][cell 2]. A later row with the same keys
    // replaces the earlier one.
    for (std::size_t l = 0; l + 1 < levels.size(); ++l) level = &table_of(*level, values[levels[l]]);
    level->set(values[levels.back()], std::move(kept));
  }
};

void column_table_result_core_t::init_table(const TableOptions& options) {
  TableRun run(*this, options);
  Value text = text_to_parse().getitem(options.device_name);
  if (!text.is_str())
    throw dyn::TypeError("the output stored for " + dyn::repr(options.device_name) + " is " +
                         dyn::type_name(text) + ", not str");
  // Entries from an earlier parse are kept, and this run adds to them.
  if (!entries_.as<dyn::Dict>()) entries_ = Value(dyn::Dict::make());
  // The lines and cells of the run are views into this string, so `text` has to stay alive until
  // parse returns.
  run.parse(text.as_str(), *entries_.as<dyn::Dict>());
}

Value column_table_result_core_t::get_init_info() {
  // Reached when header_fields is None and no derived class supplies its own get_init_info.
  throw dyn::NotImplementedError("header_fields is None and get_init_info supplies no headings");
}

Value column_table_result_core_t::headings_from_hook() {
  return dyn::call_method(self(), "get_init_info");
}

bool column_table_result_core_t::has_run_time_row_hook() const {
  if (!cls_override()) return false;
  // Compares the member found from the object's own class with the built-in one; a difference
  // means that rows must go through the call by name.
  auto own = cls()->lookup("process_row");
  auto builtin = class_object()->lookup("process_row");
  return own && builtin && !own->is(*builtin);
}

void column_table_result_core_t::str_into(std::string& out) {
  out += cls()->name() + " of " +
         std::to_string(entries_.as<dyn::Dict>() ? entries_.as<dyn::Dict>()->size() : 0) + " entries";
}

}  // namespace zavik::tablescan::core
