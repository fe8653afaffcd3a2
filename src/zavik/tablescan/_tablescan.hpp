// The parser generator's front end (module zavik.tablescan._tablescan, offered by the package
// zavik.tablescan): registration of markup with the engine, a device's OS token, the show-command
// output cache, the show-output checker `oper_check` (a truth predicate with a diagnosis text), the
// filler `oper_fill` and the column-table parser `oper_fill_tabular`.
//
// The output cache. A refresh resolves the show command for the device's OS, runs it on the device
// (or on its connection named by the requesting object's alias) and keeps the output in
// `CmdCache::cache()` under the device's name and the command text, and in the engine's
// `text_to_parse` under the device's name. A checker, filler or table built without refresh reuses
// the output kept for its own device and command, and runs the command when there is none: it never
// parses the output of another command.
//
// Requesting objects (checkers, fillers, tables) publish the fields a refresh reads and writes:
// `_device`, `_device_os`, `_device_conn_alias`, `_refresh_cache`, `_refresh_cache_init`.
//
// The checker's verdict. A failed run records its errors, turns `_refresh_cache` on (the next run
// fetches the output again) and gives false, or true under `negate` when every attribute was found
// with another value: a negated check never passes on an attribute that it could not find.
//
// Objects are made bare and then initialised (`make`, or the class called from the dynamic world),
// so that the hooks of subclasses, C++ or made at run time, are reached while they parse.
#pragma once

#include <optional>
#include <string>

#include "zavik/tablescan/core.hpp"
#include "zavik/truthkit/_truthkit.hpp"

namespace dyn::logging {
class Logger;
}

namespace zavik::tablescan {

// The line of an error record that points at no line of the output.
inline constexpr dyn::Int kNoLine = 9223372036854775807;

// The module's logger, "zavik.tablescan._tablescan".
dyn::logging::Logger& logger();

// The OS token of a device: "unknown" while it is not connected, else its `os` unchanged, else
// the lower-cased answer of the Tcl interpreter to "{handle} get_os_type" when its connection has
// a `handle`, else "unknown". A device whose `is_connected` cannot be called with `alias` is taken
// in its older form: `is_connected` holds the state, and `name` is set from `hostname` when
// missing.
dyn::Value get_os_type(const dyn::Value& device, const dyn::Value& alias = dyn::Value());
void extend(const dyn::Value& regex_ext = dyn::Value(), const dyn::Value& show_cmds = dyn::Value(),
            const dyn::Value& regex_tags = dyn::Value());
void extend_markup(const dyn::Value& marked_up_input);
bool isstr(const dyn::Value& s);

class CmdCache : public dyn::Object {
  DYN_CLASS_DECL
 public:
  // Device name -> command text -> the output of the command's last refresh. One dict for the
  // whole process, shared by every CmdCache.
  static dyn::Dict& cache();
  // The output kept for a device name and command text, or null.
  static const dyn::Value* cached(const dyn::Value& device_name, const std::string& command);
  void refresh_cache(const dyn::Value& obj, const dyn::Value& show_command);
};
// The module's one cache object.
CmdCache& showCmdCache();

// The fields that make an object a requesting object of the output cache.
struct Requester {
  dyn::Value device, device_os, device_conn_alias, show_command;
  dyn::Value refresh_cache = dyn::Value(false), refresh_cache_init = dyn::Value(false);

  // Binds the device, or a placeholder named "device_name" for output given instead of one
  // (alias "any", OS `device_os`).
  void bind_device(const dyn::Value& given_device, const dyn::Value& alias, const dyn::Value& given_os);
  dyn::Value device_name() const;
  // The output to parse under the device's name, from the cache or a refresh (run when
  // `refresh_cache` is on or nothing is kept for this device and command).
  void fetch_output(const dyn::Value& self);
};

class oper_check : public truthkit::Predicate, public Requester {
  DYN_CLASS_DECL
 public:
  // Members left out of a braced list are None or their defaults.
  struct Options {
    dyn::Value device = {}, show_command = {}, attrvalpairs = {};
    dyn::Value refresh_cache = dyn::Value(false), negate = dyn::Value(false);
    dyn::Value device_conn_alias = {}, device_output = {}, device_os = {};
  };
  static dyn::Ref<oper_check> make(const Options& options);
  void init(const Options& options);

  // Sets `_attributes` and `_values` from the pairs (in the OS's declared tag order when `reorder`
  // and every pair's tag is declared), or records why the pairs are not accepted.
  void process_attrvalpairs(const dyn::Value& attrvalpairs, const dyn::Value& os, bool reorder = true);
  dyn::Value result(const dyn::Value& outcome) const;
  // One full run: output, engine, verdict, error records.
  bool parse();
  void error(dyn::Value msg, dyn::Value line = dyn::Value(kNoLine));
  // The diagnosis: the attribute list, the error messages, and the parsed output with each line
  // an error points at marked "<===".
  std::string text();

  dyn::Value test() override { return dyn::Value(parse()); }
  std::string dump() override { return text(); }
  void str_into(std::string& out) override { out += text(); }

  const dyn::Ref<dyn::List>& errors() const { return errors_; }
  const std::optional<dyn::Value>& attributes() const { return attributes_; }
  const std::optional<dyn::Value>& values() const { return values_; }

 protected:
  // The steps every constructor takes first: the pairs required, the five first fields.
  void start(const dyn::Value& attrvalpairs, const dyn::Value& device_output, const dyn::Value& show_command,
             const dyn::Value& refresh);
  // The message of the missing-pairs TypeError and of the missing-device AttributeError.
  std::string missing_device_message() const;
  friend struct CheckerMembers;

  dyn::Value raw_cli_, fill_ = dyn::Value(false), skip_ = dyn::Value(false), negate_ = dyn::Value(false);
  dyn::Ref<dyn::List> errors_ = dyn::List::make();
  // Unset while the pairs are not accepted. `_values_debug` starts as the very list of `_values`.
  std::optional<dyn::Value> attributes_, values_, values_debug_;
  // The text the last run parsed, which the diagnosis shows even after another run for the same
  // device name replaced the engine's copy.
  std::optional<dyn::Value> parsed_text_;
};

class oper_fill : public oper_check {
  DYN_CLASS_DECL
 public:
  struct Options {
    dyn::Value device = {}, show_command = {}, attrvalpairs = {};
    dyn::Value refresh_cache = dyn::Value(false), regex_tag_fill_pattern = dyn::Value(""),
               skip = dyn::Value(false);
    dyn::Value device_conn_alias = {}, device_output = {}, device_os = {};
  };
  static dyn::Ref<oper_fill> make(const Options& options);
  void init(const Options& options);
};

class oper_fill_tabular : public core::column_table_result_core_t, public Requester {
  DYN_CLASS_DECL
 public:
  struct Options {
    dyn::Value device = {}, show_command = {}, refresh_cache = dyn::Value(true), header_fields = {},
               table_terminal_pattern = {}, index = dyn::Value(0), skip_header = {}, table_title_pattern = {},
               right_justified = dyn::Value(false), label_fields = {}, is_run_command = dyn::Value(false),
               skip_line = {}, device_conn_alias = {}, device_output = {}, device_os = {},
               delimiter = dyn::Value("");
  };
  static dyn::Ref<oper_fill_tabular> make(const Options& options);
  // Binds the device, obtains and normalises the output, and parses it into `entries()`.
  void init(const Options& options);
  const dyn::Value& index() const { return index_; }

 private:
  friend struct TabularMembers;
  dyn::Value index_;
};

// The placeholder device used when output is given instead of a device: a `name`, an `execute`
// that runs nothing and an `is_connected` that is always true.
class Device : public dyn::Object {
  DYN_CLASS_DECL
 public:
  static dyn::Ref<Device> make(dyn::Value name);
};

// Registers zavik.tablescan.core, zavik.tablescan._tablescan and the package zavik.tablescan.
void register_modules();

}  // namespace zavik::tablescan
