// The parser-generator engine (module zavik.tablescan.core): per-OS regular expressions named by
// tags, show commands named by command tags, the tags' declaration order, a compiler of marked-up
// sample output into those, a key/value parser that checks or fills tagged values in a show output,
// and a column-table parser. The front end `_tablescan` (checkers, fillers, the output cache) is
// built on it.
//
// State. Everything is process-wide and held by the engine: the master dictionaries (OS token ->
// ...), `ext_dictio` (device name -> tag -> filled value text) and `text_to_parse` (device name ->
// the output the parsers read). They are made once and only ever changed in place, so a module
// that bound them at load keeps seeing what is added later. Nothing is locked: callers use the
// engine from one thread at a time.
//
// Markup (extend_markup). Marked-up text is a sample of a show output in which the values of
// interest are written as fields:
//
//     #os: frr
//     #cmd: show_interface show interface {name=}
//     Interface {{intf.name}} is {{intf.admin:up|down|administratively down}}, line protocol is {{}}
//       index {{:\d+}} metric {{:\d+}} mtu {{intf.mtu:\d+}} speed {{intf.speed}}
//
//  - `#os: TOKEN ...` names the OS tokens that what follows registers under ("*" stands for every
//    token of `supported_oses`); `#cmd: TAG COMMAND TEXT` registers a show command. Every other
//    line is sample output; a sample line without a field registers nothing.
//  - `{{tag}}` is a field whose value is a run of non-blank characters, `{{tag:REGEX}}` one whose
//    value matches REGEX (braces inside REGEX must balance). `{{}}` and `{{:REGEX}}` are fields
//    that take part in the match without naming a value.
//  - Each tag on a sample line gets one regular expression made of the whole line: the literal
//    text escaped, each run of blanks made `\s+` (leading blanks `\s*`, trailing ones dropped),
//    anchored at the line's start, its own field as the group "value" and every other field as a
//    group that captures nothing. A tag marked on several lines gets one expression per line, any
//    of which may match (the wording of one value in several software releases).
//  - Tags are declared in the order in which they first appear.
//
// Show commands (`_get_show_command`). A registered command text may hold fields `{}`, `{name}`,
// `{name=default}` (the default may be empty); `{{` and `}}` stand for braces. Named as a
// (command, positional arguments, keyword arguments) triple, field i takes positional argument i
// unless that is None, else the keyword argument of its name unless that is None, else its default;
// a field left without a value is a ValueError. A registered tag named alone takes the defaults. A
// text that is not a registered tag is the command itself, unchanged when named alone and
// formatted the same way when named in a triple.
//
// Key/value parsing (`_parser_gen_t`). The output is read line by line (split at "\n"); a tag
// matches a line when one of its expressions matches the line from its start, and its value is the
// group "value", else group 1, else the whole match, without the blanks around it. The first
// attribute whose expected value is given is the anchor: each line where the anchor matches with
// its expected value starts a section, which the next line where the anchor's tag matches again
// (or the end of the output) ends. Every other attribute is looked for in a section (in the whole
// output when no attribute has an expected value); an attribute named twice takes the next match
// after its previous one. The run takes the first section in which every attribute matches, else
// it fails on the first section. A given value matches when it equals the parsed value, a tuple
// when any of its members does; None asks for the parsed value to be kept in `ext_dictio` (the
// first one found in the run's section). A fill run first drops the device's earlier values of
// the tags it fills, so a value it cannot find never shows an older run's. With `skip`, attributes
// other than the anchor that match no line are left out instead of failing the run. When the
// anchor's expected value stands on no line, the run stops there.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "dyn/containers.hpp"

namespace zavik::tablescan::core {

// The engine's dictionaries and its list of OS tokens.
dyn::Dict& ext_dictio();
dyn::Dict& text_to_parse();
dyn::Dict& glb_regex();          // OS -> tag -> expression text, or list of expression texts
dyn::Dict& glb_show_commands();  // OS -> command tag -> command text
dyn::Dict& glb_regex_tags();     // OS -> list of tags in declaration order
const dyn::Ref<dyn::List>& supported_oses();
// Replaces the list the engine holds (as loading the front end does).
void set_supported_oses(dyn::Ref<dyn::List> oses);

// Registers per-OS expressions, show commands and (when given) the tags' order; None skips an
// argument. A tag registered again takes its new expression and keeps its place in the order.
// Shapes that do not fit raise TypeError, expressions that do not compile re.error, and nothing
// is registered then.
void extend(const dyn::Value& regex_ext, const dyn::Value& show_cmds, const dyn::Value& regex_tags);
// Compiles marked-up text (see above) and registers it as extend does, the tags' order included.
// A malformed field or directive raises ValueError naming its line.
void extend_markup(const dyn::Value& marked_up_input);

// The command text to run for a show command named by tag, by literal text, or by a
// (command, positional arguments, keyword arguments) triple.
std::string get_show_command(const dyn::Value& os, const dyn::Value& show_command);
// The expression (text, or list of texts) registered for `tag` under `os`; None when there is none.
dyn::Value get_regex(const dyn::Value& os, const dyn::Value& tag);

// One key/value parse of the output stored under a device name.
class parser_gen_t : public dyn::Object {
  DYN_CLASS_DECL
 public:
  struct Outcome {
    bool ok = false;
    // attribute -> True (found and matched, or filled), or {"value": text, "line": int}
    dyn::Ref<dyn::Dict> results;
    std::string message;  // why the run failed; empty when it did not
  };

  // `attributes` and `values` are parallel lists; `fill` and `skip` are taken by their truth.
  static dyn::Ref<parser_gen_t> make(dyn::Value os, dyn::Value attributes, dyn::Value values, dyn::Value fill,
                                     dyn::Value device_name, dyn::Value skip);
  void init(dyn::Value os, dyn::Value attributes, dyn::Value values, dyn::Value fill, dyn::Value device_name,
            dyn::Value skip);
  // Parses the text that `text_to_parse` holds under the device name.
  Outcome validate();

 private:
  dyn::Value os_, attributes_, values_, device_name_;
  bool fill_ = false, skip_ = false;
};

// The options of a column-table parse, as the front end hands them over.
struct TableOptions {
  dyn::Value header_fields = {}, table_terminal_pattern = {}, index = dyn::Value(0), skip_header = {},
             table_title_pattern = {}, right_justified = dyn::Value(false), label_fields = {}, skip_line = {},
             device_name = {}, delimiter = dyn::Value("");
};

// The column-table parser: the table that `text_to_parse` holds under a device name, as nested
// dictionaries in `entries`.
//
// The header line is the first line that holds every heading, in order, each standing between
// blanks (or the line's ends). Without a delimiter, a column runs from its heading's first
// character to the next heading's (right-justified headings: from just after the previous
// heading's last character to its own last one); the first column starts at the line's start and
// the last runs to its end. A word that crosses a column border stays whole in the column where it
// starts. Positions count characters. With a delimiter (a pattern), the header line and every row
// are split at its matches and a heading's column is the piece that is the heading (blanks
// aside). Rows are the lines below the header line; passed over are blank lines, lines equal to
// the header line, lines that `skip_line` finds, and with `skip_header` every line up to and
// including the first one it finds. The rows end before the first line that
// `table_terminal_pattern` finds. Patterns are searched for anywhere in a line; None or an empty
// text is no pattern. With `table_title_pattern`, each line it finds starts a table of its own,
// keyed in `entries` by the pattern's group "Title"; lines before the first title belong to no
// table. Keys are taken from the cells before `process_row` sees the row.
//
// Hooks for subclasses (in C++ or made at run time): `get_init_info()` supplies the headings when
// `header_fields` is None; `process_row(row)` sees each row's dictionary before it is stored and
// returns the dictionary to store, or None to drop the row.
class column_table_result_core_t : public dyn::Object {
  DYN_CLASS_DECL
 public:
  // Parses the stored text with `options` into `entries` (filled in place when it is a dict).
  void init_table(const TableOptions& options);

  const dyn::Value& entries() const { return entries_; }
  void set_entries(dyn::Value entries) { entries_ = std::move(entries); }

  // "{class name} of {n} entries".
  void str_into(std::string& out) override;
  void repr_into(std::string& out) override { str_into(out); }

  // The hooks' C++ forms; the class's members of the same names call them.
  virtual dyn::Value get_init_info();
  virtual dyn::Value process_row(dyn::Value row) { return row; }

 private:
  // The hooks as the object's run-time class defines them, else the C++ ones.
  dyn::Value headings_from_hook();
  bool has_run_time_row_hook() const;
  friend struct TableRun;

  dyn::Value entries_ = dyn::Value(dyn::Dict::make());
};

// Registers the module zavik.tablescan.core.
void register_module();

}  // namespace zavik::tablescan::core
