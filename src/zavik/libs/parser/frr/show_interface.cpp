// Module zavik.libs.parser.frr.show_interface: "show interface brief" and "show interface".
//
// Both list the interfaces of every VRF, and one name can be in several (each VRF has its own
// "lo"), so interfaces are filed under their VRF:
//   {"vrf": {vrf: {"interfaces": {name: fields}}}}
// "show interface brief" fields: {"status": "up", "addresses": [prefix, ...]} (an interface's
// further addresses continue on the lines below it).
// "show interface" fields: "oper_status", "line_protocol", "link_ups", "link_downs" (ints),
// "link_ups_last", "link_downs_last", "description", "index", "metric", "mtu", "mtu6", "speed"
// (ints), "flags" (list), "type", "hw_address", "ipv4", "ipv6" (lists of prefixes),
// "interface_type", "slave_type", "protodown" (bool), "parent_interface"; each when shown.
#include <string_view>

#include "dyn/containers.hpp"
#include "zavik/extractor/util/schemaengine.hpp"
#include "zavik/libs/parser/frr/frr.hpp"
#include "zavik/libs/parser/frr/scan.hpp"

namespace zavik::libs::parser::frr {
namespace {

using dyn::Dict;
using dyn::List;
using dyn::Ref;
using dyn::Value;
using std::string_view;

// Makes the missing levels on the way down, so a VRF appears with its first interface. The
// returned reference stays valid after child's temporary Refs are gone, because `result` holds the
// nested dicts.
Dict& interfaces_of(Dict& result, string_view vrf) {
  return *child(*child(*child(result, Value("vrf")), Value(vrf)), Value("interfaces"));
}

// ---- show interface brief

Value parse_brief(string_view output, const dyn::Kwargs&) {
  Ref<Dict> result = Dict::make();
  Ref<List> addresses;  // of the interface last read, for the address lines that continue it
  bool in_table = false;
  LineReader lines(output);
  for (string_view line; lines.next(line);) {
    std::vector<string_view> w = words(line);
    if (w.empty()) {
      // A blank line ends the continuation: an indented address after it belongs to no interface
      // and is skipped.
      addresses.reset();
    } else if (w.size() == 4 && w[0] == "Interface" && w[1] == "Status" && w[2] == "VRF") {
      // Nothing before the column header is read as an interface. A repeated header also lands
      // here and so is not taken for a row.
      in_table = true;
    } else if (!in_table || starts_with(w[0], "---")) {
      continue;
    } else if (is_blank(line.front())) {
      // An indented line with one word is a further address of the interface above. Indented lines
      // with more words are ignored.
      if (addresses && w.size() == 1) addresses->append(Value(w[0]));
    } else if (w.size() == 3 || w.size() == 4) {
      Ref<Dict> fields = Dict::make();
      fields->set(Value("status"), Value(w[1]));
      // A three-word row has no address, but the list is still made: the schema requires the key,
      // and lines below may add to it. The dict and this variable share the list, so addresses
      // appended later reach the interface already filed.
      addresses = List::make();
      if (w.size() == 4) addresses->append(Value(w[3]));
      fields->set(Value("addresses"), Value(addresses));
      interfaces_of(*result, w[2]).set(Value(w[0]), Value(fields));
    }
  }
  return Value(result);
}

Value brief_schema() {
  using namespace zavik::extractor::util;
  // Both fields are required, since every row sets both.
  Value fields = schema_dict({{"status", type_str()}, {"addresses", ListOf(type_str())}});
  return schema_dict(
      {{"vrf", schema_dict({{Any(), schema_dict({{"interfaces", schema_dict({{Any(), fields}})}})}})}});
}

// ---- show interface

// One interface's block, filed under its VRF when the block ends.
class InterfaceReader {
 public:
  // Keeps a reference, so `result` must outlive the reader. The caller offers each line to start,
  // passes those it declines to read, and calls finish after the last.
  explicit InterfaceReader(Dict& result) : result_(result) {}

  // "Interface eth0 is up, line protocol is up"
  bool start(string_view line) {
    if (!starts_with(line, "Interface ")) return false;
    string_view rest = line.substr(10);
    string_view name = next_word(rest);
    rest = trim(rest);
    // Tells a heading from a property line that begins with the same word: in "Interface Type
    // Ethernet" the name would be "Type", but "Ethernet" does not start with "is ". This is
    // decided before finish, so a declined line leaves the open block untouched.
    if (name.empty() || !starts_with(rest, "is ")) return false;
    // Files the previous block before its name, VRF and fields are overwritten.
    finish();
    name_ = std::string(name);
    // Holds unless a "vrf: " line follows. The VRF is known only inside the block, which is why
    // filing waits for the block's end.
    vrf_ = "default";
    fields_ = Dict::make();
    std::size_t comma = rest.find(", line protocol is ");
    // For "is up, line protocol is up" the comma is at 5, so two characters from position 3 give
    // "up". Without the protocol part, the rest of the line is the status.
    fields_->set(Value("oper_status"),
                 Value(trim(rest.substr(3, comma == string_view::npos ? comma : comma - 3))));
    // 19 is the length of the searched text, so the value starts right after it.
    if (comma != string_view::npos)
      fields_->set(Value("line_protocol"), Value(trim(rest.substr(comma + 19))));
    return true;
  }

  void read(string_view line) {
    // Lines before the first heading belong to no interface.
    if (!fields_) return;
    // Property lines may be indented, and the labels below are compared from the first character.
    line = trim(line);
    if (starts_with(line, "vrf: ")) {
      vrf_ = std::string(trim(line.substr(5)));
    } else if (starts_with(line, "Link ups:") || starts_with(line, "Link downs:")) {
      read_link_changes(line);
    } else if (starts_with(line, "index ")) {
      read_pairs(line);
    } else if (starts_with(line, "flags: <")) {
      read_flags(line.substr(8));
    } else if (starts_with(line, "inet ") || starts_with(line, "inet6 ")) {
      read_address(line);
    } else {
      read_labelled(line);
    }
  }

  void finish() {
    // Uses the VRF last read for this block, or "default".
    if (fields_) interfaces_of(result_, vrf_).set(Value(name_), Value(fields_));
    // Marks that no block is open, so another finish does nothing and read ignores lines until the
    // next heading.
    fields_.reset();
  }

 private:
  // "Link ups:       0    last: (never)"
  void read_link_changes(string_view line) {
    string_view key = starts_with(line, "Link ups:") ? "link_ups" : "link_downs";
    string_view rest = line.substr(line.find(':') + 1);
    // next_word also shortens `rest`, which leaves the "last: " part for the next step. "Link
    // downs: 2 last: (never)" gives "link_downs" 2 and "link_downs_last" "(never)".
    fields_->set(Value(key), int_or_text(next_word(rest)));
    rest = trim(rest);
    if (starts_with(rest, "last: "))
      fields_->set(Value(std::string(key) + "_last"), Value(trim(rest.substr(6))));
  }

  // "index 2 metric 0 mtu 1500 speed 10000"
  void read_pairs(string_view line) {
    std::vector<string_view> w = words(line);
    // Takes label and value in steps of two, with the labels themselves as keys. The bound drops a
    // last label that has no value.
    for (std::size_t i = 0; i + 1 < w.size(); i += 2) fields_->set(Value(w[i]), int_or_text(w[i + 1]));
  }

  void read_flags(string_view rest) {
    Ref<List> flags = List::make();
    // Cuts at the closing bracket; if there is none, the whole rest is read.
    rest = rest.substr(0, rest.find('>'));
    while (!rest.empty()) {
      std::size_t comma = rest.find(',');
      // An empty entry between commas is skipped, and "<>" gives an empty list, so the key is
      // present whenever the flags line is.
      if (comma != 0) flags->append(Value(rest.substr(0, comma)));
      rest = comma == string_view::npos ? string_view() : rest.substr(comma + 1);
    }
    fields_->set(Value("flags"), Value(flags));
  }

  // "inet 192.0.2.1/24", "inet6 fe80::1/64"
  void read_address(string_view line) {
    string_view rest = line;
    // Reading the family word moves `rest` on to the prefix that is appended at the end. The
    // caller passes only "inet " and "inet6 " lines, so whatever is not "inet" is IPv6.
    Value key(next_word(rest) == "inet" ? "ipv4" : "ipv6");
    Ref<List> list;
    // An interface can have several addresses of one family: the first line makes the list and
    // later ones extend it.
    if (Value* v = fields_->find(key)) {
      list = v->ref<List>();
    } else {
      list = List::make();
      fields_->set(key, Value(list));
    }
    // Only the prefix is kept; words after it on the line are dropped.
    list->append(Value(next_word(rest)));
  }

  // The lines of the form "<label>: <value>" or "<label> <value>" with known labels.
  void read_labelled(string_view line) {
    // The first label that matches wins, and its value is the whole rest of the line, so a
    // description keeps its inner blanks. Lines with no known label add nothing.
    static const std::pair<string_view, const char*> labels[] = {{"Description: ", "description"},
                                                                 {"Type: ", "type"},
                                                                 {"HWaddr: ", "hw_address"},
                                                                 {"Interface Type ", "interface_type"},
                                                                 {"Interface Slave Type ", "slave_type"},
                                                                 {"Parent interface: ", "parent_interface"}};
    for (auto [label, key] : labels) {
      if (starts_with(line, label)) {
        fields_->set(Value(key), Value(trim(line.substr(label.size()))));
        return;
      }
    }
    if (starts_with(line, "protodown: ")) {
      string_view rest = line.substr(11);
      // Only the first word counts: "on" gives true and any other word false.
      fields_->set(Value("protodown"), Value(next_word(rest) == "on"));
    }
  }

  Dict& result_;
  std::string name_, vrf_;
  // Null while no block is open.
  Ref<Dict> fields_;
};

Value parse_interface(string_view output, const dyn::Kwargs&) {
  Ref<Dict> result = Dict::make();
  InterfaceReader reader(*result);
  LineReader lines(output);
  for (string_view line; lines.next(line);) {
    // Headings must be tried first, because start is what closes one block and opens the next;
    // read would ignore such a line.
    if (!reader.start(line)) reader.read(line);
  }
  // No heading follows the last block, so without this call the last interface would be missing.
  reader.finish();
  return Value(result);
}

Value interface_schema() {
  using namespace zavik::extractor::util;
  // Only "oper_status" is required: start sets it for every block, while the other fields depend
  // on which lines the block contains.
  Value fields = schema_dict({{"oper_status", type_str()},
                              {Optional("line_protocol"), type_str()},
                              {Optional("description"), type_str()},
                              {Optional("link_ups"), type_int()},
                              {Optional("link_ups_last"), type_str()},
                              {Optional("link_downs"), type_int()},
                              {Optional("link_downs_last"), type_str()},
                              {Optional("index"), type_int()},
                              {Optional("metric"), type_int()},
                              {Optional("mtu"), type_int()},
                              {Optional("mtu6"), type_int()},
                              {Optional("speed"), type_int()},
                              {Optional("flags"), ListOf(type_str())},
                              {Optional("type"), type_str()},
                              {Optional("hw_address"), type_str()},
                              {Optional("ipv4"), ListOf(type_str())},
                              {Optional("ipv6"), ListOf(type_str())},
                              {Optional("interface_type"), type_str()},
                              {Optional("slave_type"), type_str()},
                              {Optional("protodown"), type_bool()},
                              {Optional("parent_interface"), type_str()}});
  return schema_dict(
      {{"vrf", schema_dict({{Any(), schema_dict({{"interfaces", schema_dict({{Any(), fields}})}})}})}});
}

}  // namespace

std::vector<ParserDef> show_interface_parsers() {
  const std::string module = "zavik.libs.parser.frr.show_interface";
  return {
      ParserDef{"frr", module, "ShowInterfaceBrief", {"show interface brief"}, brief_schema, parse_brief},
      ParserDef{"frr",
                module,
                "ShowInterface",
                {"show interface"},
                interface_schema,
                parse_interface,
                {"link_ups", "link_downs", "link_ups_last", "link_downs_last"}},
  };
}

}  // namespace zavik::libs::parser::frr
