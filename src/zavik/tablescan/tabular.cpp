// The column-table parser of the front end: binds the device or the given output, obtains and
// normalises the text, and hands it to the engine's table parser.
#include "dyn/text.hpp"
#include "zavik/tablescan/_tablescan.hpp"

namespace zavik::tablescan {

using dyn::Value;

namespace {

// Line ends made "\n" alone, and one more "\n" at the end, so that the last row always ends a line.
std::string normalised(const Value& output) {
  if (!output.is_str())
    throw dyn::AttributeError("'" + dyn::type_name(output) + "' object has no attribute 'replace'");
  std::string_view text = output.as_str();
  std::string out;
  out.reserve(text.size() + 1);
  for (std::size_t crlf = text.find("\r\n"); crlf != std::string_view::npos; crlf = text.find("\r\n")) {
    out.append(text.substr(0, crlf));
    text.remove_prefix(crlf + 1);
  }
  out.append(text);
  out += '\n';
  return out;
}

}  // namespace

dyn::Ref<oper_fill_tabular> oper_fill_tabular::make(const Options& options) {
  auto t = std::make_shared<oper_fill_tabular>();
  t->init(options);
  return t;
}

void oper_fill_tabular::init(const Options& o) {
  set_entries(Value(dyn::Dict::make()));
  refresh_cache = o.refresh_cache;
  refresh_cache_init = o.refresh_cache;
  show_command = o.show_command;
  bool device_given = dyn::truthy(o.device);
  if (!device_given && !dyn::truthy(o.device_output))
    throw dyn::AttributeError(
        "Neither 'device' nor 'device_output' (device output might be empty) has been passed when calling '" +
        dyn::str(self()) + "'");
  bind_device(device_given ? o.device : Value(), o.device_conn_alias, o.device_os);
  if (o.index.is_int() || o.index.is_bool())
    index_ = dyn::list({o.index});
  else if (o.index.as<dyn::List>())
    index_ = o.index;
  else
    throw dyn::ValueError(dyn::str(o.index) + " is not an int or list of ints");

  if (dyn::truthy(o.device_output))
    core::text_to_parse().set(device_name(), o.device_output);
  else
    fetch_output(self());
  Value name = device_name();
  Value stored = core::text_to_parse().getitem(name);
  core::text_to_parse().set(name, Value(normalised(stored)));

  core::TableOptions table;
  table.header_fields = o.header_fields;
  table.table_terminal_pattern = o.table_terminal_pattern;
  table.index = o.index;
  table.skip_header = o.skip_header;
  table.table_title_pattern = o.table_title_pattern;
  table.right_justified = o.right_justified;
  table.label_fields = o.label_fields;
  table.skip_line = o.skip_line;
  table.device_name = device_name();
  table.delimiter = o.delimiter;
  init_table(table);
}

}  // namespace zavik::tablescan
