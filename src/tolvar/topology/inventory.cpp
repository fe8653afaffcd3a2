/*
 * Turns a CSV table, a YAML tree of groups or answers typed at a prompt into a testbed YAML file.
 * Each loader reduces its source to a list of InventoryDevice in read_inventory; to_testbed_file
 * has testbed_document check and convert that list, writes the result and keeps the names that
 * print_result reports, so it has to run first. Settings travel as pairs of texts until
 * device_entry sorts them into the nested shape of the testbed. CsvReader and InventoryWalk each
 * hold the state of a single reading.
 */
#include "tolvar/topology/inventory.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "dyn/containers.hpp"
#include "dyn/files.hpp"
#include "dyn/input.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "dyn/unicode.hpp"
#include "dyn/yaml.hpp"
#include "tolvar/cmdline/argparse.hpp"
#include "tolvar/cmdline/argv.hpp"
#include "tolvar/cmdline/entrypoints.hpp"

namespace tolvar::topology {

using dyn::Dict;
using dyn::Value;

namespace {

constexpr const char* kModule = "tolvar.topology.inventory";
constexpr const char* kGroup = "tolvar.topology.loader";

// The environment variable that holds the password of `device`: its name in capitals, every
// other character "_", then "_PASSWORD".
std::string password_variable(const std::string& device) {
  // "core-sw.1" gives CORE_SW_1_PASSWORD. The mapping is not one to one: "sw-1" and "sw.1" both
  // give SW_1_PASSWORD, a clash that testbed_document rejects.
  std::string name;
  for (char c : device)
    name += std::isalnum(static_cast<unsigned char>(c))
                ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                : '_';
  return name + "_PASSWORD";
}

bool is_env_reference(const std::string& text) {
  // The opening "%ENV{" and the closing brace take 6 characters, so a longer text has at least one
  // character between them.
  return text.size() > 6 && text.rfind("%ENV{", 0) == 0 && text.back() == '}';
}

// A setting's value as the testbed holds it: a port as a number, anything else as text.
Value setting_value(const std::string& key, const std::string& text) {
  // The test for an empty text is needed because all_of holds for an empty range, and stoll throws
  // when it finds no digits.
  if (key == "port" && !text.empty() &&
      std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(c); }))
    return Value(static_cast<dyn::Int>(std::stoll(text)));
  return Value(text);
}

struct DeviceEntry {
  Value document;
  std::string password_variable;  // empty when the device needs none
};

// Sorts the flat settings into three places: the entry itself, its connection "cli" and its
// credentials "default". A setting reaches the document only through a branch that names it, so a
// new one needs a branch here. The result depends on nothing but `device`, which lets
// to_testbed_file call this again for the variable name.
DeviceEntry device_entry(const InventoryDevice& device) {
  auto entry = Dict::make();
  auto connection = Dict::make();
  // The default goes in before the loop, so that a protocol the inventory gives replaces it.
  connection->set(Value("protocol"), Value("ssh"));
  auto credentials = Dict::make();
  std::string variable;
  for (const auto& [key, text] : device.settings) {
    // An empty text counts as not given: an empty answer to the protocol question leaves "ssh" in
    // place, and an empty CSV cell adds no key.
    if (text.empty()) continue;
    if (key == "os" || key == "type" || key == "platform" || key == "alias") {
      entry->set(Value(key), Value(text));
    } else if (key == "ip" || key == "host" || key == "port" || key == "protocol") {
      // `host` is another spelling of `ip`; when a device has both, the later one in its settings
      // wins.
      connection->set(Value(key == "host" ? "ip" : key), setting_value(key, text));
    } else if (key == "username") {
      credentials->set(Value("username"), Value(text));
    } else if (key == "password") {
      std::string reference = text;
      // A reference is kept as it stands and `variable` stays empty, so the device takes no part
      // in the check for shared variables and two devices may name the same one.
      if (!is_env_reference(text)) {
        variable = password_variable(device.name);
        reference = "%ENV{" + variable + "}";
      }
      credentials->set(Value("password"), Value(reference));
    }
  }
  if (!credentials->empty())
    entry->set(Value("credentials"), Value(Dict::of({{Value("default"), Value(credentials)}})));
  // Without an address there is no connection block at all, and a port or protocol given alone is
  // left out with it.
  if (connection->find(Value("ip")))
    entry->set(Value("connections"), Value(Dict::of({{Value("cli"), Value(connection)}})));
  return {Value(entry), variable};
}

// The check for an empty vector comes first because begin() + 1 would otherwise lie past the end.
std::vector<std::string> words_after_program() {
  const std::vector<std::string>& all = cli::argv();
  return all.empty() ? std::vector<std::string>{} : std::vector<std::string>(all.begin() + 1, all.end());
}

// --- CSV ----------------------------------------------------------------------------------------

class CsvReader {
 public:
  explicit CsvReader(std::string_view text) : text_(text) {}

  // Reads on from the shared cursor until the text is used up, so a line break at the very end
  // adds no row. An empty line is read as one empty field and dropped; a line holding just "," has
  // two fields and is kept.
  std::vector<std::vector<std::string>> rows() {
    std::vector<std::vector<std::string>> out;
    while (pos_ < text_.size()) {
      std::vector<std::string> row = next_row();
      bool blank = row.size() == 1 && row.front().empty();
      if (!blank) out.push_back(std::move(row));
    }
    return out;
  }

 private:
  // Takes a field, then the separator after it: a comma goes on with the row, a line break ends
  // it. "a," at the end of the text gives two fields, the second one empty, because the comma is
  // consumed before the end is tested.
  std::vector<std::string> next_row() {
    std::vector<std::string> row;
    while (true) {
      row.push_back(next_field());
      if (pos_ >= text_.size()) return row;
      char c = text_[pos_++];
      // A carriage return followed by a line feed is one line break; a carriage return alone ends
      // the row too.
      if (c == '\r' && pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
      if (c != ',') return row;
    }
  }

  std::string next_field() {
    std::string field;
    // A quote is special only as the first character of a field; further on, as in `5"x`, it is
    // ordinary text.
    if (pos_ < text_.size() && text_[pos_] == '"') return quoted_field();
    while (pos_ < text_.size() && text_[pos_] != ',' && text_[pos_] != '\n' && text_[pos_] != '\r')
      field += text_[pos_++];
    return field;
  }

  // Expects the cursor on the opening quote. For `"a ""b"", c"` the doubled quotes become single
  // ones and the comma stays, which gives `a "b", c`.
  std::string quoted_field() {
    // Worked out before the cursor moves: an unterminated quote runs to the end of the text, and
    // the error has to name the line where it began.
    std::size_t start_line = line_of(pos_);
    std::string field;
    ++pos_;
    while (true) {
      if (pos_ >= text_.size())
        throw dyn::ValueError("unterminated quoted field starting on line " + std::to_string(start_line));
      char c = text_[pos_++];
      if (c != '"') {
        field += c;
      } else if (pos_ < text_.size() && text_[pos_] == '"') {
        field += '"';
        ++pos_;
      } else {
        break;
      }
    }
    // Text between the closing quote and the next separator is kept, as spreadsheets do.
    while (pos_ < text_.size() && text_[pos_] != ',' && text_[pos_] != '\n' && text_[pos_] != '\r')
      field += text_[pos_++];
    return field;
  }

  std::size_t line_of(std::size_t pos) const {
    return 1 +
           static_cast<std::size_t>(std::count(text_.begin(), text_.begin() + static_cast<long>(pos), '\n'));
  }

  // A view, so the text must outlive the reader; the rows are strings of their own and do not
  // refer to it.
  std::string_view text_;
  std::size_t pos_ = 0;
};

// A cell or an answer without the blanks and tabs around it.
std::string trimmed(std::string_view s) {
  return std::string(dyn::unicode::strip(s, " \t"));
}

// --- YAML inventory -----------------------------------------------------------------------------

using Settings = std::vector<std::pair<std::string, std::string>>;

// Replaces in place, so a key occurs once and keeps the position at which it first appeared.
void set_setting(Settings& into, const std::string& key, const std::string& text) {
  auto it = std::find_if(into.begin(), into.end(), [&](const auto& e) { return e.first == key; });
  if (it == into.end())
    into.emplace_back(key, text);
  else
    it->second = text;
}

void merge(Settings& into, const Value& mapping, const std::string& where) {
  if (mapping.is_none()) return;
  auto dict = mapping.ref<Dict>();
  if (!dict) throw dyn::ValueError(where + " must be a mapping, not " + dyn::repr(mapping));
  // Keys are lowered so that `OS` in one place overrides `os` in another. A key without a value
  // becomes an empty text that replaces an inherited one: with `username: admin` in the group and
  // a bare `username:` at the host, device_entry meets "" and writes no username.
  for (const auto& [k, v] : dict->items())
    set_setting(into, dyn::unicode::ascii_lower(dyn::str(k)), v.is_none() ? std::string() : dyn::str(v));
}

class InventoryWalk {
 public:
  std::vector<InventoryDevice> devices;

  // `inherited` is this group's own copy, so its vars reach its hosts and children but not its
  // sibling groups. The vars are merged before hosts and children are visited, wherever they stand
  // in the file. With `os: linux` outside and `os: frr` in a child group, the child's hosts start
  // from frr.
  void group(const std::string& name, const Value& body, Settings inherited) {
    if (body.is_none()) return;
    auto dict = body.ref<Dict>();
    if (!dict) throw dyn::ValueError("the group '" + name + "' must be a mapping, not " + dyn::repr(body));
    merge(inherited, dict->get(Value("vars")), "the vars of the group '" + name + "'");
    if (Value hosts = dict->get(Value("hosts")); !hosts.is_none()) {
      auto table = hosts.ref<Dict>();
      if (!table) throw dyn::ValueError("the hosts of the group '" + name + "' must be a mapping");
      for (const auto& [host, settings] : table->items()) add_host(dyn::str(host), settings, inherited);
    }
    if (Value children = dict->get(Value("children")); !children.is_none()) {
      auto table = children.ref<Dict>();
      if (!table) throw dyn::ValueError("the children of the group '" + name + "' must be a mapping");
      for (const auto& [child, child_body] : table->items()) group(dyn::str(child), child_body, inherited);
    }
  }

 private:
  void add_host(const std::string& host, const Value& own, const Settings& inherited) {
    auto it = std::find_if(devices.begin(), devices.end(),
                           [&](const InventoryDevice& d) { return d.name == host; });
    if (it == devices.end()) {
      devices.push_back({host, {}});
      // push_back may move the elements, so the iterator is taken afresh. A host met again keeps
      // its entry and its place in the list.
      it = devices.end() - 1;
    }
    Settings settings = it->settings;
    for (const auto& [key, text] : inherited) set_setting(settings, key, text);
    merge(settings, own, "the settings of the host '" + host + "'");
    it->settings = std::move(settings);
  }
};

}  // namespace

std::vector<std::vector<std::string>> read_csv(std::string_view text) {
  return CsvReader(text).rows();
}

Value testbed_document(const std::string& testbed_name, const std::vector<InventoryDevice>& devices) {
  auto table = Dict::make();
  // Password variable -> the device whose password it holds: one variable never serves two devices.
  std::map<std::string, std::string> owners;
  for (const InventoryDevice& d : devices) {
    if (d.name.empty()) throw dyn::ValueError("a device of the inventory has no name");
    if (table->find(Value(d.name))) throw dyn::ValueError("the device '" + d.name + "' is given twice");
    DeviceEntry entry = device_entry(d);
    if (!entry.password_variable.empty()) {
      // emplace leaves an existing entry alone, so on a clash `owner` still names the first
      // device, for use in the message.
      auto [owner, fresh] = owners.emplace(entry.password_variable, d.name);
      if (!fresh)
        throw dyn::ValueError("the devices '" + owner->second + "' and '" + d.name +
                              "' would both take their password from the environment variable " +
                              entry.password_variable + ": rename one, or give its password as %ENV{NAME}");
    }
    table->set(Value(d.name), entry.document);
  }
  return Value(Dict::of({{Value("testbed"), Value(Dict::of({{Value("name"), Value(testbed_name)}}))},
                         {Value("devices"), Value(table)}}));
}

// --- Loaders ------------------------------------------------------------------------------------

dyn::Class* TopologyLoader::class_object() {
  static dyn::Class* c = [] {
    // There is no factory because read_inventory is pure virtual here. The derived classes bring
    // their own factories and inherit both methods, which reach the right inventory through the
    // virtual call.
    auto* k = dyn::Class::builtin("TopologyLoader", kModule, {dyn::Object::class_object()}, nullptr);
    k->def("to_testbed_file", {{"self"}, {"path"}}, [](dyn::Args& a) {
      dyn::self_as<TopologyLoader>(a[0])->to_testbed_file(dyn::str(a[1]));
      return Value();
    });
    k->def("print_result", {{"self"}}, [](dyn::Args& a) {
      dyn::self_as<TopologyLoader>(a[0])->print_result();
      return Value();
    });
    return k;
  }();
  return c;
}
dyn::Class* FileLoader::class_object() {
  static dyn::Class* c = dyn::Class::builtin("FileLoader", kModule, {TopologyLoader::class_object()},
                                             [] { return std::make_shared<FileLoader>(); });
  return c;
}
dyn::Class* InventoryLoader::class_object() {
  static dyn::Class* c = dyn::Class::builtin("InventoryLoader", kModule, {TopologyLoader::class_object()},
                                             [] { return std::make_shared<InventoryLoader>(); });
  return c;
}
dyn::Class* InteractiveLoader::class_object() {
  static dyn::Class* c = dyn::Class::builtin("InteractiveLoader", kModule, {TopologyLoader::class_object()},
                                             [] { return std::make_shared<InteractiveLoader>(); });
  return c;
}

std::string TopologyLoader::path_option(const std::vector<std::string>& words,
                                        const std::string& help) const {
  cli::ArgumentParser parser("zavik create testbed " + source_name(), "", "", "", false);
  parser.add_argument({"--path"}, {.required = true, .help = help});
  // Words the parser does not know end up in `rest` and are ignored, since the argument vector
  // also holds those meant for the command itself.
  auto [args, rest] = parser.parse_known_args(words);
  return dyn::str(args->get("path"));
}

// Reading and checking come before writing, so an inventory that is refused leaves no new file.
// The testbed takes its name from the path: "out/lab.yaml" gives "lab".
void TopologyLoader::to_testbed_file(const std::string& path) {
  std::vector<InventoryDevice> devices = read_inventory(words_after_program());
  Value document = testbed_document(std::filesystem::path(path).stem().string(), devices);
  dyn::yaml::DumpOptions options;
  // Keeps the document's own order, with the testbed first and the devices as the inventory lists
  // them.
  options.sort_keys = false;
  dyn::write_file_atomically(path, dyn::yaml::safe_dump(document, options));
  // The report is replaced only after the write has succeeded, and the lists are cleared so that a
  // second call does not add to the first.
  written_ = path;
  devices_.clear();
  variables_.clear();
  for (const InventoryDevice& d : devices) {
    devices_.push_back(d.name);
    std::string variable = device_entry(d).password_variable;
    if (!variable.empty()) variables_.push_back(variable);
  }
}

void TopologyLoader::print_result() const {
  std::string out = "Testbed file generated: " + written_ + "\n";
  std::string names;
  for (const std::string& d : devices_) names += (names.empty() ? "" : ", ") + d;
  out += "Devices (" + std::to_string(devices_.size()) + "): " + names + "\n";
  if (!variables_.empty()) {
    out += "The file refers to the devices' passwords; set these environment variables before loading it:\n";
    for (const std::string& v : variables_) out += "  " + v + "\n";
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

std::vector<InventoryDevice> FileLoader::read_inventory(const std::vector<std::string>& words) {
  std::string path =
      path_option(words, "CSV file with one device per row and a header row naming the columns");
  std::vector<std::vector<std::string>> rows = read_csv(dyn::read_file(path));
  if (rows.empty()) throw dyn::ValueError("the inventory " + path + " has no header row");
  std::vector<std::string> columns;
  // Trimmed and lowered, so that " Hostname " is found as `hostname` and the other headings match
  // the setting names in device_entry.
  for (const std::string& c : rows.front()) columns.push_back(dyn::unicode::ascii_lower(trimmed(c)));
  auto name_column = std::find(columns.begin(), columns.end(), "hostname");
  if (name_column == columns.end())
    throw dyn::ValueError("the inventory " + path + " has no 'hostname' column");
  std::vector<InventoryDevice> devices;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    // A longer row would index past `columns` below; a shorter one is accepted and just lacks the
    // last settings. The row number counts the header as 1 and leaves out blank lines, which
    // read_csv has dropped.
    if (rows[r].size() > columns.size())
      throw dyn::ValueError("row " + std::to_string(r + 1) + " of " + path +
                            " has more fields than the header");
    InventoryDevice device;
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      if (columns[c] == "hostname")
        device.name = trimmed(rows[r][c]);
      else
        device.settings.emplace_back(columns[c], trimmed(rows[r][c]));
    }
    if (device.name.empty())
      throw dyn::ValueError("row " + std::to_string(r + 1) + " of " + path + " has no hostname");
    devices.push_back(std::move(device));
  }
  return devices;
}

std::vector<InventoryDevice> InventoryLoader::read_inventory(const std::vector<std::string>& words) {
  std::string path = path_option(words, "YAML inventory: groups with their hosts, vars and children");
  Value doc = dyn::yaml::safe_load_file(path);
  auto groups = doc.ref<Dict>();
  if (!groups) throw dyn::ValueError("the inventory " + path + " is not a mapping of groups");
  // One walk serves all the top-level groups, so that a host listed under two of them ends up as
  // one device.
  InventoryWalk walk;
  for (const auto& [name, body] : groups->items()) walk.group(dyn::str(name), body, {});
  return walk.devices;
}

std::vector<InventoryDevice> InteractiveLoader::read_inventory(const std::vector<std::string>&) {
  std::vector<InventoryDevice> devices;
  while (true) {
    std::string name;
    // The end of the input finishes the list only at this question. At a later one the EOFError
    // leaves the function, and to_testbed_file stops before it writes anything.
    try {
      name = trimmed(dyn::input("Device name (an empty line ends the list): "));
    } catch (const dyn::EOFError&) {
      break;
    }
    if (name.empty()) break;
    // Caught here so that the user can go on; testbed_document would refuse the whole list for it.
    if (std::any_of(devices.begin(), devices.end(),
                    [&](const InventoryDevice& d) { return d.name == name; })) {
      std::fputs(("The device '" + name + "' is in the list already\n").c_str(), stdout);
      continue;
    }
    InventoryDevice device{name, {}};
    std::string ip;
    while (ip.empty()) ip = trimmed(dyn::input("IP address or host name: "));
    // The elements of a braced list are evaluated from left to right, which fixes the order of the
    // questions. Empty answers are stored as they are and skipped by device_entry.
    device.settings = {{"ip", ip},
                       {"port", trimmed(dyn::input("Port (empty for the protocol's own): "))},
                       {"protocol", trimmed(dyn::input("Protocol, ssh or telnet [ssh]: "))},
                       {"os", trimmed(dyn::input("Operating system (frr, linux, ...): "))},
                       {"username", trimmed(dyn::input("Username (empty for none): "))}};
    std::string variable;
    // An empty answer passes all_of and ends the loop. Otherwise the name is limited to letters,
    // digits and underscores, the form that the testbed loader replaces.
    do {
      variable = trimmed(dyn::input("Environment variable holding the password (empty for none): "));
    } while (!std::all_of(variable.begin(), variable.end(),
                          [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }));
    // Stored as a finished reference, which device_entry copies unchanged.
    if (!variable.empty()) device.settings.emplace_back("password", "%ENV{" + variable + "}");
    devices.push_back(std::move(device));
  }
  return devices;
}

void register_loaders() {
  dyn::register_module({kModule, false, [](dyn::Module& m) {
                          for (dyn::Class* c :
                               {TopologyLoader::class_object(), FileLoader::class_object(),
                                InventoryLoader::class_object(), InteractiveLoader::class_object()})
                            m.set(c->name(), c->self());
                        }});
  // An entry point names its class as text, here "tolvar.topology.inventory:FileLoader", so the
  // part after the colon must equal the name given to Class::builtin, under which the module holds
  // the class.
  cli::register_entry_point(kGroup, "file", std::string(kModule) + ":FileLoader");
  cli::register_entry_point(kGroup, "inventory", std::string(kModule) + ":InventoryLoader");
  cli::register_entry_point(kGroup, "interactive", std::string(kModule) + ":InteractiveLoader");
}

}  // namespace tolvar::topology
