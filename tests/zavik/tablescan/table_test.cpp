// The engine's column-table parser on real Linux and FRR tables: column borders, skipped lines,
// keys, several tables, delimiters, and the hooks of subclasses.
#include <gtest/gtest.h>

#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "error_text.hpp"
#include "zavik/tablescan/core.hpp"
#include "zavik/tablescan/fixtures.hpp"

using namespace dyn;
using namespace zavik::tablescan::core;
using namespace tablescan_test;

namespace {

// Every parse in this file uses this one name, so a parse replaces the text that the one before it
// left in text_to_parse().
constexpr const char* kDevice = "table-device";

// The text is not handed to the table: init_table finds it through device_name, so it has to be
// stored under that name first. The options come by value, which lets a test change and reuse its
// own set afterwards.
Value parsed(column_table_result_core_t& table, const std::string& text, TableOptions o) {
  text_to_parse().set(Value(kDevice), Value(text));
  o.device_name = Value(kDevice);
  table.init_table(o);
  return table.entries();
}

// A new table for each call keeps rows of an earlier parse out of the result. The table is gone
// when this returns, while the entries live on in the returned value.
Value parsed(const std::string& text, TableOptions o) {
  auto table = std::make_shared<column_table_result_core_t>();
  return parsed(*table, text, std::move(o));
}

Value headings(std::initializer_list<const char*> names) {
  auto l = List::make();
  for (const char* n : names) l->append(Value(n));
  return Value(l);
}

Value df_headings() {
  return headings({"Filesystem", "1024-blocks", "Used", "Available", "Capacity", "Mounted on"});
}

Value brief_headings() {
  return headings({"Interface", "Status", "VRF", "Addresses"});
}

TEST(TablescanTable, DfKeyedByMountPointWithRightJustifiedHeadings) {
  TableOptions o;
  o.header_fields = df_headings();
  // df lines its numbers up at the right: the eight digits of 58851456 begin left of the four
  // letters of Used. With borders at the heading starts, that word would fall to the column
  // before.
  o.right_justified = Value(true);
  // Positions count from 0, so 5 is "Mounted on". Mount points differ from row to row, whereas a
  // file system name such as tmpfs can recur.
  o.index = Value(5);
  Value entries = parsed(read_data("parsers/linux/df_p.txt"), o);
  EXPECT_EQ(repr(list({Value(entries.as<Dict>()->keys().size())})), "[4]");
  EXPECT_EQ(
      repr(getitem(entries, Value("/"))),
      "{'Filesystem': '/dev/vda', '1024-blocks': '264212084', 'Used': '58851456', 'Available': '41485732', "
      "'Capacity': '59%', 'Mounted on': '/'}");
  EXPECT_EQ(repr(getitem(entries, Value("/sys/fs/cgroup"))),
            "{'Filesystem': 'tmpfs', '1024-blocks': '12341040', 'Used': '0', 'Available': '12341040', "
            "'Capacity': '0%', 'Mounted on': '/sys/fs/cgroup'}");
  // An error line before the header line is no row.
  Value partial = parsed(read_data("parsers/linux/df_p_partial_error.txt"), o);
  EXPECT_EQ(repr(Value(List::make(partial.as<Dict>()->keys()))), "['/']");
}

TEST(TablescanTable, OspfNeighboursKeyedByRouterThenInterface) {
  TableOptions o;
  o.header_fields = headings({"Neighbor ID", "Pri", "State", "Up Time", "Dead Time", "Address", "Interface",
                              "RXmtL", "RqstL", "DBsmL"});
  // Two positions give two levels of dicts: column 0, the router, outside and column 6, the
  // interface, inside. A router reached over two interfaces has two rows, which would claim the
  // same key if the router alone were the index.
  o.index = list({0, 6});
  Value entries = parsed(frr_capture("show_ip_ospf_neighbor"), o);
  EXPECT_EQ(
      repr(getitem(getitem(entries, Value("198.51.100.2")), Value("eth1:203.0.113.129"))),
      "{'Neighbor ID': '198.51.100.2', 'Pri': '1', 'State': 'Full/-', 'Up Time': '13.746s', "
      "'Dead Time': '3.919s', 'Address': '203.0.113.130', 'Interface': 'eth1:203.0.113.129', 'RXmtL': '0', "
      "'RqstL': '0', 'DBsmL': '0'}");
  EXPECT_EQ(len(getitem(entries, Value("198.51.100.2"))), 2u);
  // An output without neighbours gives no entries.
  EXPECT_EQ(repr(parsed(frr_capture("show_ip_ospf_neighbor_empty"), o)), "{}");
}

TEST(TablescanTable, KernelRouteTableKeyedByDestinationAndGateway) {
  TableOptions o;
  o.header_fields = headings({"Destination", "Gateway", "Genmask", "Flags", "Metric", "Ref", "Use", "Iface"});
  o.index = list({0, 1});
  // Labels rename the keys of the stored rows, one per heading and in the same order: the header
  // line is still searched for Iface, but the row holds 'interface'. The index is not affected, as
  // it counts positions.
  o.label_fields = headings({"destination", "gateway", "mask", "flags", "metric", "ref", "use", "interface"});
  Value entries = parsed(read_data("parsers/linux/route_n.txt"), o);
  EXPECT_EQ(
      repr(getitem(getitem(entries, Value("198.51.100.2")), Value("192.0.2.2"))),
      "{'destination': '198.51.100.2', 'gateway': '192.0.2.2', 'mask': '255.255.255.255', 'flags': 'UGH', "
      "'metric': '20', 'ref': '0', 'use': '0', 'interface': 'eth0'}");
  EXPECT_EQ(getitem(getitem(getitem(entries, Value("203.0.113.0")), Value("0.0.0.0")), Value("interface")),
            Value("*"));
  // The title line above the header is no row.
  EXPECT_EQ(repr(Value(List::make(entries.as<Dict>()->keys()))),
            "['192.0.2.0', '198.51.100.2', '203.0.113.0', '203.0.113.64']");
  EXPECT_EQ(repr(getitem(getitem(entries, Value("192.0.2.0")), Value("0.0.0.0"))),
            "{'destination': '192.0.2.0', 'gateway': '0.0.0.0', 'mask': '255.255.255.192', 'flags': 'U', "
            "'metric': '0', 'ref': '0', 'use': '0', 'interface': 'eth0'}");
}

TEST(TablescanTable, RepeatedHeadersSeparatorsAndBlankLinesAreNoRows) {
  TableOptions o;
  o.header_fields = brief_headings();
  // Drops the dashes under a header. No terminal pattern is set, so the parse runs on through the
  // tables of all VRFs, and a header that comes again is recognised and not stored as a row.
  o.skip_line = Value("^-+\\s");
  // VRF first, then interface: lo exists in both default and red, so the interface name alone
  // would not tell the two rows apart.
  o.index = list({2, 0});
  Value entries = parsed(frr_capture("show_interface_brief"), o);
  EXPECT_EQ(
      repr(getitem(entries, Value("default"))),
      "{'eth0': {'Interface': 'eth0', 'Status': 'up', 'VRF': 'default', 'Addresses': '192.0.2.1/24'}, "
      "'eth1': {'Interface': 'eth1', 'Status': 'up', 'VRF': 'default', 'Addresses': '203.0.113.129/30'}, "
      "'lo': {'Interface': 'lo', 'Status': 'up', 'VRF': 'default', 'Addresses': '198.51.100.1/32'}}");
  EXPECT_EQ(repr(Value(List::make(getitem(entries, Value("red")).as<Dict>()->keys()))),
            "['lo', 'red0', 'red1']");
  // red1 has no address. A line that ends early still yields every heading, with an empty string
  // for the missing cell.
  EXPECT_EQ(getitem(getitem(getitem(entries, Value("red")), Value("red1")), Value("Addresses")), Value(""));

  // Only the first table: the separator under the header passed over, the blank line ends it.
  TableOptions first;
  // No index is given, so column 0, the interface name, is the key. Had the parse gone on past the
  // blank line, red0 and red1 would be among the keys below.
  first.header_fields = brief_headings();
  first.skip_header = Value("^---");
  first.table_terminal_pattern = Value("^\\s*$");
  EXPECT_EQ(repr(Value(List::make(parsed(frr_capture("show_interface_brief"), first).as<Dict>()->keys()))),
            "['eth0', 'eth1', 'lo']");
}

TEST(TablescanTable, TitledTablesAreKeyedByTheirTitle) {
  std::string text =
      "VRF default:\n"
      "Interface       Status  VRF             Addresses\n"
      "eth0            up      default         192.0.2.1/24\n"
      "\n"
      "VRF red:\n"
      "Interface       Status  VRF             Addresses\n"
      "red0            down    red             203.0.113.193/28\n";
  TableOptions o;
  o.header_fields = brief_headings();
  // The text of the Title group becomes the outer key: "VRF red:" gives 'red', as the colon stands
  // outside the group. The rows of that table are then keyed below it by their own index.
  o.table_title_pattern = Value("^VRF (?P<Title>\\S+):");
  Value entries = parsed(text, o);
  EXPECT_EQ(repr(Value(List::make(entries.as<Dict>()->keys()))), "['default', 'red']");
  EXPECT_EQ(getitem(getitem(getitem(entries, Value("red")), Value("red0")), Value("Status")), Value("down"));
  // The same expression with an unnamed group: it matches the same lines, but the title is looked
  // up by the group's name, so the parse refuses it.
  o.table_title_pattern = Value("^VRF (\\S+):");
  EXPECT_EQ(error_text([&] { parsed(text, o); }),
            "ValueError: table_title_pattern must hold a group named 'Title'");
}

TEST(TablescanTable, DelimitedColumns) {
  std::string bordered =
      "| Port | State | Speed |\n"
      "|------|-------|-------|\n"
      "| eth0 | up    | 10G   |\n"
      "| eth1 |       | 1G    |\n";
  TableOptions o;
  o.header_fields = headings({"Port", "State", "Speed"});
  // The delimiter is a regular expression, hence the escaped bar; a bare one would mean "nothing
  // or nothing". The outer bars of a line add no columns, and the blanks around a cell are
  // trimmed.
  o.delimiter = Value("\\|");
  o.skip_line = Value("^\\|-");
  // The blank State cell of eth1 keeps its place, so 1G stays under Speed and does not move one
  // column to the left.
  EXPECT_EQ(repr(parsed(bordered, o)),
            "{'eth0': {'Port': 'eth0', 'State': 'up', 'Speed': '10G'}, "
            "'eth1': {'Port': 'eth1', 'State': '', 'Speed': '1G'}}");
  // Two blanks or more between columns: the brief table without its column positions.
  TableOptions spaced;
  spaced.header_fields = brief_headings();
  // A single blank does not split, so a cell may hold several words. A run of blanks counts as one
  // delimiter however long it is, which means an empty cell in the middle of a line could not be
  // seen this way.
  spaced.delimiter = Value("\\s{2,}");
  spaced.skip_line = Value("^-");
  spaced.table_terminal_pattern = Value("^$");
  EXPECT_EQ(repr(getitem(parsed(frr_capture("show_interface_brief"), spaced), Value("eth1"))),
            "{'Interface': 'eth1', 'Status': 'up', 'VRF': 'default', 'Addresses': '203.0.113.129/30'}");
}

TEST(TablescanTable, AWordAcrossABorderStaysInTheColumnWhereItStarts) {
  // The headings start at 0, 8 and 15. "a-longer-name" covers 0 to 12 and so crosses the border at
  // 8, yet it stays whole in Name; the 2 at position 14 still belongs to Value, and the b at 19 to
  // Note.
  std::string text =
      "Name    Value  Note\n"
      "short   1      a\n"
      "a-longer-name 2    b\n"
      "naïve   3      ü\n";
  TableOptions o;
  o.header_fields = headings({"Name", "Value", "Note"});
  Value entries = parsed(text, o);
  EXPECT_EQ(repr(getitem(entries, Value("a-longer-name"))),
            "{'Name': 'a-longer-name', 'Value': '2', 'Note': 'b'}");
  // Positions count characters, not bytes.
  EXPECT_EQ(repr(getitem(entries, Value("naïve"))), "{'Name': 'naïve', 'Value': '3', 'Note': 'ü'}");
  // A heading inside a longer word is not a heading.
  o.header_fields = headings({"Name", "Val", "Note"});
  // "Val" is just the beginning of "Value", so no line qualifies as the header. Without a header
  // no line becomes a row, and the result is empty instead of an error.
  EXPECT_EQ(repr(parsed(text, o)), "{}");
}

TEST(TablescanTable, OptionsThatDoNotFit) {
  std::string text = frr_capture("show_interface_brief");
  // Each case breaks one rule: 4 is one past the last of the columns 0 to 3, a list may hold
  // nothing but ints, a tuple does not pass for a list, and two labels cannot name four headings.
  struct Case {
    Value index, labels;
    const char* error;
  } cases[] = {
      {Value(4), Value(), "IndexError: index 4 is out of range for 4 columns"},
      {list({0, "1"}), Value(), "ValueError: [0, '1'] is not an int or list of ints"},
      {tuple({0}), Value(), "ValueError: (0,) is not an int or list of ints"},
      {Value(0), headings({"a", "b"}),
       "ValueError: label_fields must give one label per heading: 2 labels for 4 headings"},
  };
  for (const Case& c : cases) {
    TableOptions o;
    o.header_fields = brief_headings();
    o.index = c.index;
    o.label_fields = c.labels;
    EXPECT_EQ(error_text([&] { parsed(text, o); }), c.error);
  }
  TableOptions last;
  last.header_fields = brief_headings();
  // A negative position counts from the end, so -1 is Addresses, the last of the four. The
  // terminal pattern stops before VRF red, where red1 would have an empty key.
  last.index = Value(-1);
  last.skip_line = Value("^-");
  last.table_terminal_pattern = Value("^$");
  EXPECT_EQ(repr(Value(List::make(parsed(text, last).as<Dict>()->keys()))),
            "['192.0.2.1/24', '203.0.113.129/30', '198.51.100.1/32']");
  // With no header_fields the table asks get_init_info, and the base class has no headings to
  // offer.
  TableOptions none;
  EXPECT_EQ(error_text([&] { parsed(text, none); }),
            "NotImplementedError: header_fields is None and get_init_info supplies no headings");
}

// A subclass that finds its own headings and keeps only the interfaces that are up.
class UpInterfaces : public column_table_result_core_t {
 public:
  Value get_init_info() override { return brief_headings(); }
  Value process_row(Value row) override {
    // The row arrives as a dict keyed by heading. What is returned gets stored, and none drops the
    // row.
    return getitem(row, Value("Status")) == Value("up") ? row : Value();
  }
};

TEST(TablescanTable, HooksOfCxxAndRunTimeSubclasses) {
  // The added line is padded to the header's columns, with "down" at 16 and "default" at 24.
  // UpInterfaces must drop it, while the class made at run time below must keep it.
  std::string text = frr_capture("show_interface_brief") + "eth9            down    default\n";
  TableOptions o;
  o.skip_line = Value("^-");
  auto up = std::make_shared<UpInterfaces>();
  EXPECT_EQ(repr(Value(List::make(parsed(*up, text, o).as<Dict>()->keys()))),
            "['eth0', 'eth1', 'lo', 'red0', 'red1']");

  // The same hooks defined at run time; a row is changed before it is stored.
  Class* k = Class::make(
      "Renamed", {column_table_result_core_t::class_object()}, "tests",
      {{"get_init_info",
        Value(Function::make("get_init_info", {{"self"}}, [](Args&) { return brief_headings(); }))},
       {"process_row", Value(Function::make("process_row", {{"self"}, {"row"}}, [](Args& a) {
          // Argument 0 is self and 1 is the row. The row is changed in place but must still be
          // returned, since a none result would drop it.
          setitem(a[1], Value("Status"), Value("seen"));
          return a[1];
        }))}});
  Value table(k->allocate());
  auto* core = table.as<column_table_result_core_t>();
  // The next line dereferences this pointer, so the test has to end here if it is null; an EXPECT
  // would go on.
  ASSERT_NE(core, nullptr);
  Value entries = parsed(*core, text, o);
  EXPECT_EQ(getitem(getitem(entries, Value("eth9")), Value("Status")), Value("seen"));
  // Six keys from more than six rows: no index is set, so lo of VRF default and lo of VRF red
  // share one key, and eth9 adds the sixth.
  EXPECT_EQ(str(table), "Renamed of 6 entries");
}

}  // namespace
