// The parser-generator engine: registration, the markup compiler, show commands and the key/value
// parser over real FRR outputs. Each test registers under OS tokens of its own, since the engine's
// registrations last as long as the process.
#include "zavik/tablescan/core.hpp"

#include <gtest/gtest.h>

#include "dyn/re.hpp"
#include "dyn/text.hpp"
#include "error_text.hpp"
#include "zavik/tablescan/fixtures.hpp"

using namespace dyn;
using namespace zavik::tablescan::core;
using namespace tablescan_test;

namespace {

// Exercises the engine in two halves: registration and command formatting first, then the parsing
// of stored text. The first half hands in dictionaries or marked-up text and reads the resulting
// expressions, tag order and commands back through the lookup functions. The second half goes
// through a fixture that stores a text under a fixed device name, builds a parser from parallel
// attribute and value lists and inspects the outcome of validate(). Values requested for filling
// land in ext_dictio under the same device name, so the fixture empties that entry before a test
// starts.
Value tags_of(const char* os) {
  return glb_regex_tags().getitem(Value(os));
}

// A tag may hold one expression or a list of alternatives, and the lookup gives back the shape
// that was registered.
TEST(TablescanExtend, RegistersExpressionsCommandsAndTagOrder) {
  extend(dict({{"ext-a", dict({{"t.one", "one (\\d+)"}, {"t.two", list({"two (\\S+)", "zwei (\\S+)"})}})}}),
         dict({{"ext-a", dict({{"show_one", "show one"}})}}), dict({{"ext-a", list({"t.one", "t.two"})}}));
  EXPECT_EQ(get_regex(Value("ext-a"), Value("t.one")), Value("one (\\d+)"));
  // Comparing the repr pins both the list form and the order of the alternatives; repr doubles the
  // single backslash of the pattern.
  EXPECT_EQ(repr(get_regex(Value("ext-a"), Value("t.two"))), "['two (\\\\S+)', 'zwei (\\\\S+)']");
  // An unknown tag and an unknown OS both come back as None, so a caller has to test for None
  // instead of catching an error.
  EXPECT_TRUE(get_regex(Value("ext-a"), Value("t.three")).is_none());
  EXPECT_TRUE(get_regex(Value("no-such-os"), Value("t.one")).is_none());
  EXPECT_EQ(get_show_command(Value("ext-a"), Value("show_one")), "show one");

  // A tag registered again keeps its place; new tags come after; without regex_tags no order is
  // recorded.
  extend(dict({{"ext-a", dict({{"t.one", "uno (\\d+)"}})}}), Value(),
         dict({{"ext-a", list({"t.three", "t.one"})}}));
  // The recorded order t.one, t.two meets the new list t.three, t.one: t.one is already known and
  // stays first, t.three goes to the end. The list is not checked against the expressions, as
  // t.three has none.
  EXPECT_EQ(repr(tags_of("ext-a")), "['t.one', 't.two', 't.three']");
  // The order survives a second registration but the expression does not: the later one replaces
  // "one (\d+)".
  EXPECT_EQ(get_regex(Value("ext-a"), Value("t.one")), Value("uno (\\d+)"));
  extend(dict({{"ext-b", dict({{"t.x", "x"}})}}), Value(), Value());
  EXPECT_FALSE(glb_regex_tags().contains(Value("ext-b")));
  // Leaving out the three arguments at once is accepted; a raised error would fail the test here.
  extend(Value(), Value(), Value());
}

// Each row breaks one shape. The last two carry a valid expression next to a bad command or tag
// list, to show that a fault in a later argument also keeps the earlier ones out.
TEST(TablescanExtend, ShapesThatDoNotFitRegisterNothing) {
  struct Case {
    Value regex_ext, show_cmds, regex_tags;
    const char* error;
  } cases[] = {
      {list({}), Value(), Value(), "TypeError: regex_ext must be a dict, not list"},
      {dict({{"bad-1", "x"}}), Value(), Value(),
       "TypeError: the regular expressions of an OS must be a dict, not str"},
      {dict({{"bad-1", dict({{"t", Value(3)}})}}), Value(), Value(),
       "TypeError: a regular expression must be str or a list of str, not int"},
      {dict({{"bad-1", dict({{"t", "(unclosed"}})}}), Value(), Value(),
       "error: missing ), unterminated subpattern at position 0"},
      {dict({{"bad-1", dict({{"t", "fine"}})}}), dict({{"bad-1", dict({{"c", Value(1)}})}}), Value(),
       "TypeError: a show command must be str, not int"},
      {dict({{"bad-1", dict({{"t", "fine"}})}}), Value(), dict({{"bad-1", "t"}}),
       "TypeError: the regex tags of an OS must be a list, not str"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_text([&] { extend(c.regex_ext, c.show_cmds, c.regex_tags); }), c.error);
    // The rows share the token bad-1, so the check holds only if the arguments are examined before
    // the first of them is stored. In the last two rows the expression "fine" would otherwise be
    // left behind.
    EXPECT_FALSE(glb_regex().contains(Value("bad-1")));
  }
}

// --- Markup -----------------------------------------------------------------------------------------

// The interface markup under an OS token of its own, whose tags no other test adds to.
std::string interface_markup_for(const char* os) {
  // Only the first "frr" in the text is replaced, so the markup has to name its OS before it uses
  // that word elsewhere. If the word were absent, find would return npos and replace would throw
  // out_of_range.
  std::string text = markup("frr_interface");
  return text.replace(text.find("frr"), 3, os);
}

TEST(TablescanMarkup, EachTagGetsTheWholeLineWithItsOwnFieldCaptured) {
  // One marked-up line yields as many expressions as it has tags. They differ just in which field
  // is the group named value, so a match for one tag still demands the text around it.
  extend_markup(Value(interface_markup_for("mk-frr")));
  // Blanks are flexible, literals escaped, other fields match without capturing.
  EXPECT_EQ(get_regex(Value("mk-frr"), Value("intf.mtu")),
            Value(R"(^\s*index\s+(?:\d+)\s+metric\s+(?:\d+)\s+mtu\s+(?P<value>\d+)\s+speed\s+(?:\d+))"));
  EXPECT_EQ(
      get_regex(Value("mk-frr"), Value("intf.name")),
      Value(
          R"(^\s*Interface\s+(?P<value>\S+)\s+is\s+(?:up|down|administratively down),\s+line\s+protocol\s+is\s+(?:up|down))"));
  EXPECT_EQ(repr(tags_of("mk-frr")),
            "['intf.name', 'intf.admin', 'intf.line', 'intf.vrf', 'intf.ifindex', 'intf.mtu', 'intf.speed', "
            "'intf.flags', 'intf.type', 'intf.mac', 'intf.ipv4', 'intf.ipv6']");
  // Asked for by its tag alone, the command keeps the blank in front of its empty argument. With
  // the positional list ['eth0'] the name lands right after that blank.
  EXPECT_EQ(get_show_command(Value("mk-frr"), Value("show_interface")), "show interface ");
  EXPECT_EQ(get_show_command(Value("mk-frr"), tuple({"show_interface", list({"eth0"}), dict({})})),
            "show interface eth0");
}

TEST(TablescanMarkup, OsListsRepeatedTagsAndDirectives) {
  // The "#os: *" line below expands to the supported list. The test swaps in two tokens of its own
  // and puts the loaded list back at the end, so the uptime expression does not reach the real OS
  // tokens.
  Ref<List> loaded = supported_oses();
  set_supported_oses(List::make({Value("mk-x"), Value("mk-y")}));
  // The build field ends in three braces: the last two close the field and the first belongs to
  // the quantifier, which leaves \d{4}. The carriage return after that line and the blanks around
  // the uptime line must not show up in the expressions.
  extend_markup(
      Value("#os: mk-a mk-b\n"
            "#cmd: show_ver   show version detail\n"
            "Version {{v.version}} ({{v.build:\\d{4}}})\r\n"
            "Release {{v.version}}\n"
            "a line without fields\n"
            "#os: *\n"
            "  Uptime is {{v.uptime:.+}}   \n"));
  // v.version is marked on two lines, so its expressions become a list in the order of the lines,
  // while the tag order names it once, at its first appearance. The "#cmd:" line holds for both
  // names of the "#os:" line above it.
  for (const char* os : {"mk-a", "mk-b"}) {
    EXPECT_EQ(repr(tags_of(os)), "['v.version', 'v.build']") << os;
    EXPECT_EQ(
        repr(get_regex(Value(os), Value("v.version"))),
        repr(list({R"(^\s*Version\s+(?P<value>\S+)\s+\((?:\d{4})\))", R"(^\s*Release\s+(?P<value>\S+))"})));
    EXPECT_EQ(get_show_command(Value(os), Value("show_ver")), "show version detail");
  }
  // A tag marked on one line stays a plain string instead of a list of one. A field without an
  // expression of its own, here the version, falls back to \S+.
  EXPECT_EQ(get_regex(Value("mk-a"), Value("v.build")),
            Value(R"(^\s*Version\s+(?:\S+)\s+\((?P<value>\d{4})\))"));
  for (const char* os : {"mk-x", "mk-y"})
    EXPECT_EQ(get_regex(Value(os), Value("v.uptime")), Value(R"(^\s*Uptime\s+is\s+(?P<value>.+))"));
  // A second "#os:" line replaces the current names and does not add to them, so mk-a gets nothing
  // from the lines after it.
  EXPECT_TRUE(get_regex(Value("mk-a"), Value("v.uptime")).is_none());
  set_supported_oses(loaded);
}

TEST(TablescanMarkup, MalformedMarkupNamesItsLine) {
  // Lines count from 1 and blank lines count too, which is why the third line is named for the bad
  // expression. Its position 8 refers to the generated pattern: "^\s*v\s+" takes positions 0 to 7,
  // and the field's group opens at 8. The stray parenthesis uses up that group's closing one.
  struct Case {
    const char* markup;
    const char* error;
  } cases[] = {
      {"Version {{v.x}}\n", "ValueError: markup line 1: no '#os:' line comes before it"},
      {"#os: m1\nVersion {{v.x\n", "ValueError: markup line 2: '{{' without its closing '}}'"},
      {"#os: m1\n{{v.x}} and {{v.x}}\n", "ValueError: markup line 2: the tag 'v.x' is marked twice"},
      {"#os:\n", "ValueError: markup line 1: '#os:' names no OS"},
      {"#os: m1\n#cmd: lonely\n", "ValueError: markup line 2: '#cmd:' needs a tag and a command"},
      {"#os: m1\n\nv {{v.x:(}}\n",
       "ValueError: markup line 3: the field 'v.x' makes an invalid expression: "
       "missing ), unterminated subpattern at position 8"},
      {"#os: m1\nv {{v x}}\n", "ValueError: markup line 2: the tag 'v x' holds a blank"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(error_text([&] { extend_markup(Value(c.markup)); }), c.error) << c.markup;
  // The "#os: m1" line before a bad line was read without error, yet no entry for m1 remains, so a
  // failing markup does not create even an empty one.
  EXPECT_FALSE(glb_regex().contains(Value("m1")));
  EXPECT_EQ(error_text([] { extend_markup(Value(5)); }), "TypeError: marked-up input must be str, not int");
}

// --- Show commands ----------------------------------------------------------------------------------

TEST(TablescanShowCommand, TagsLiteralsAndFormattingTriples) {
  // {vrf=default} and {prefix=} have defaults, the second an empty one; {name} has none and must
  // be given. Doubled braces stand for literal ones.
  extend(Value(),
         dict({{"cmd-os", dict({{"route", "show ip route vrf {vrf=default} {prefix=}"},
                                {"intf", "show interface {name}"},
                                {"braces", "show {{literal}} {x=1}"}})}}),
         Value());
  Value os("cmd-os");
  struct Case {
    Value command;
    const char* text;
  } cases[] = {
      {Value("route"), "show ip route vrf default "},
      {tuple({"route", list({"red"}), dict({})}), "show ip route vrf red "},
      {tuple({"route", list({Value(), "192.0.2.0/24"}), dict({})}), "show ip route vrf default 192.0.2.0/24"},
      {tuple({"route", list({}), dict({{"prefix", "10.0.0.0/8"}, {"vrf", "blue"}})}),
       "show ip route vrf blue 10.0.0.0/8"},
      {tuple({"route", Value(), dict({{"vrf", Value()}})}), "show ip route vrf default "},
      {tuple({"intf", list({"eth0"})}), "show interface eth0"},
      {tuple({"intf", list({Value(3)}), dict({})}), "show interface 3"},
      {Value("braces"), "show {literal} 1"},
      {Value("show version {not a field}"), "show version {not a field}"},
      {tuple({"show bgp {afi} unicast", list({"ipv6"}), dict({})}), "show bgp ipv6 unicast"},
      {tuple({"route"}), "show ip route vrf default "},
  };
  for (const Case& c : cases) EXPECT_EQ(get_show_command(os, c.command), c.text) << repr(c.command);
  // A tag that is not found is taken as the command text itself, so a misspelled tag raises no
  // error here and would be sent to the device as it stands.
  EXPECT_EQ(get_show_command(Value("unknown"), Value("route")), "route");
  // A field without a default raises an error that names it; the command is not produced with a
  // gap.
  EXPECT_EQ(error_text([&] { get_show_command(os, Value("intf")); }),
            "ValueError: show command 'show interface {name}' has no value for its field 'name'");
  EXPECT_EQ(error_text([&] { get_show_command(os, Value(5)); }),
            "TypeError: a show command must be str or a (command, positional arguments, keyword arguments) "
            "tuple, not 5");
  // A bare string is refused, since walking through it would hand over single characters as
  // arguments.
  EXPECT_EQ(error_text([&] {
              get_show_command(os, tuple({"intf", "eth0", dict({})}));
            }),
            "TypeError: the positional arguments of a show command must be a list, not str");
}

// --- Key/value parsing -------------------------------------------------------------------------------

class TablescanKeyValue : public ::testing::Test {
 protected:
  // Runs once for the suite, because registrations outlast a test. Both markups have to be in
  // place before run(), which asks for the expressions under 'frr'.
  static void SetUpTestSuite() {
    extend_markup(Value(markup("frr_interface")));
    extend_markup(Value(markup("frr_ospf_neighbor")));
  }
  // Filled values stay in a process-wide dictionary, and some tests compare the whole entry of the
  // device, so leftovers of another test would break them.
  void SetUp() override { ext_dictio().erase(Value(kDevice)); }

  // Stores the text, splits the pairs into two parallel lists and validates at once. A None value
  // asks for whatever stands there instead of comparing it, and the first pair with a value serves
  // as the anchor when it leads the list.
  parser_gen_t::Outcome run(const std::string& text, Value pairs_, bool fill = false, bool skip = false) {
    text_to_parse().set(Value(kDevice), Value(text));
    // Lists keep the order and allow the same tag twice; a dictionary would lose the repeat that
    // one test relies on.
    auto attributes = List::make(), values = List::make();
    for (const Value& pair : iterate(pairs_)) {
      attributes->append(getitem(pair, Value(0)));
      values->append(getitem(pair, Value(1)));
    }
    // The parser receives the device name and not the text, so text_to_parse has to be set before
    // validate() runs.
    return parser_gen_t::make(Value("frr"), Value(attributes), Value(values), Value(fill), Value(kDevice),
                              Value(skip))
        ->validate();
  }
  static Value filled(const char* tag) {
    return getitem(getitem(Value(ext_dictio().shared_from_this()), Value(kDevice)), Value(tag));
  }

  static constexpr const char* kDevice = "kv-device";
  std::string interfaces = frr_capture("show_interface");
};

// A tuple of expected values is met by one of its members, so ('down', 'up') accepts either state.
TEST_F(TablescanKeyValue, EveryAttributeFoundInTheAnchorsSection) {
  auto o = run(interfaces, pairs({{"intf.name", "eth1"},
                                  {"intf.mtu", "1500"},
                                  {"intf.ipv4", "203.0.113.129/30"},
                                  {"intf.admin", tuple({"down", "up"})}}));
  EXPECT_TRUE(o.ok) << o.message;
  EXPECT_EQ(o.message, "");
  EXPECT_EQ(repr(Value(o.results)),
            "{'intf.name': True, 'intf.mtu': True, 'intf.ipv4': True, 'intf.admin': True}");
}

TEST_F(TablescanKeyValue, MismatchesPointAtTheirLinesInTheFirstSection) {
  // The name fixes the section and the other two values are wrong within it. No other section can
  // satisfy the name, so the report describes the first one.
  auto o = run(interfaces, pairs({{"intf.name", "eth1"}, {"intf.mtu", "9000"}, {"intf.vrf", "red"}}));
  EXPECT_FALSE(o.ok);
  // A found attribute maps to True, a mismatch to the value that stood there and its line. The
  // anchor itself stays True.
  EXPECT_EQ(repr(Value(o.results)),
            "{'intf.name': True, 'intf.mtu': {'value': '1500', 'line': 18}, 'intf.vrf': {'value': 'default', "
            "'line': 17}}");
  EXPECT_EQ(o.message,
            "tablescan: mismatched intf.mtu, intf.vrf (in the section of intf.name 'eth1', lines 14-27)");
}

TEST_F(TablescanKeyValue, TheFirstSectionWhereEverythingMatchesWins) {
  // eth0 is the first interface that is up; lo the first one that is up with this MTU.
  auto o = run(interfaces, pairs({{"intf.admin", "up"}, {"intf.mtu", "65536"}, {"intf.vrf", "red"}}));
  // Both of those sections come before one that also has vrf red. A parser that settled on the
  // first match of its anchor would report a mismatch here.
  EXPECT_TRUE(o.ok) << o.message;
  // The neighbour on eth1 is found although the first Full neighbour is on eth0.
  auto n = run(frr_capture("show_ip_ospf_neighbor"),
               pairs({{"ospf.state", "Full/-"}, {"ospf.interface", "eth1:203.0.113.129"}}));
  EXPECT_TRUE(n.ok) << n.message;
}

TEST_F(TablescanKeyValue, AnAnchorThatStandsNowhereStopsTheRun) {
  auto absent = run(interfaces, pairs({{"intf.name", "eth9"}, {"intf.mtu", "1500"}}));
  EXPECT_FALSE(absent.ok);
  EXPECT_EQ(repr(Value(absent.results)), "{'intf.name': {'value': 'eth0', 'line': 0}}");
  EXPECT_EQ(absent.message, "tablescan: no line of the output has intf.name 'eth9'");
  // The interface expression matches nothing in a neighbour listing, so there is no nearest value
  // to show. The results stay empty and the message says "matches" instead of "has".
  auto unmatched = run(frr_capture("show_ip_ospf_neighbor"), pairs({{"intf.name", "eth0"}}));
  EXPECT_EQ(repr(Value(unmatched.results)), "{}");
  EXPECT_EQ(unmatched.message, "tablescan: no line of the output matches intf.name");
}

TEST_F(TablescanKeyValue, MissingAttributesFailUnlessSkipped) {
  // red1 has a MAC address but no IPv4 address in the capture, so one of the two requests cannot
  // be met.
  Value red1 = pairs({{"intf.name", "red1"}, {"intf.ipv4", Value()}, {"intf.mac", Value()}});
  auto strict = run(interfaces, red1);
  EXPECT_FALSE(strict.ok);
  // A missing attribute is left out of the results altogether, unlike a mismatch, which gets an
  // entry; the message is where its name appears.
  EXPECT_EQ(repr(Value(strict.results)), "{'intf.name': True, 'intf.mac': True}");
  EXPECT_EQ(strict.message,
            "tablescan: not found intf.ipv4 (in the section of intf.name 'red1', lines 63-76)");
  // With skip set the missing address no longer fails the run, and the attribute after it is still
  // searched for and filled.
  auto skipped = run(interfaces, red1, true, true);
  EXPECT_TRUE(skipped.ok) << skipped.message;
  EXPECT_EQ(filled("intf.mac"), Value("ba:6b:59:fd:77:40"));
}

TEST_F(TablescanKeyValue, FillRequestsKeepTheValuesOfTheChosenSection) {
  auto o =
      run(interfaces, pairs({{"intf.name", "red0"}, {"intf.vrf", Value()}, {"intf.ipv4", Value()}}), true);
  EXPECT_TRUE(o.ok) << o.message;
  // The anchor had an expected value and is therefore not stored; the two tags asked for with None
  // are.
  EXPECT_EQ(repr(ext_dictio().getitem(Value(kDevice))),
            "{'intf.vrf': 'red', 'intf.ipv4': '203.0.113.193/28'}");
  // A fill that finds no address drops the one an earlier run left.
  run(interfaces, pairs({{"intf.name", "red1"}, {"intf.ipv4", Value()}}), true, true);
  // The run replaces only the tags it asks for. intf.vrf was not among them and keeps the value of
  // the previous run.
  EXPECT_EQ(repr(ext_dictio().getitem(Value(kDevice))), "{'intf.vrf': 'red'}");
  // Without an anchor the whole output is one section: the first value is kept.
  run(interfaces, pairs({{"intf.ipv4", Value()}}), true);
  EXPECT_EQ(filled("intf.ipv4"), Value("192.0.2.1/24"));
}

TEST_F(TablescanKeyValue, ATagNamedTwiceTakesTheNextMatch) {
  std::string text =
      "Interface eth0 is up, line protocol is up\n"
      "  inet 192.0.2.1/24\n"
      "  inet 192.0.2.9/24\n"
      "Interface eth1 is up, line protocol is up\n"
      "  inet 203.0.113.129/30\n";
  // The search for a repeated tag goes on after its previous match, so the two addresses are
  // compared in the order they stand in the text.
  EXPECT_TRUE(
      run(text, pairs({{"intf.name", "eth0"}, {"intf.ipv4", "192.0.2.1/24"}, {"intf.ipv4", "192.0.2.9/24"}}))
          .ok);
  // The second address is compared with the next one inside eth0's section. The expected address
  // does exist, but under eth1, and the search must not cross into that section.
  auto o = run(
      text, pairs({{"intf.name", "eth0"}, {"intf.ipv4", "192.0.2.1/24"}, {"intf.ipv4", "203.0.113.129/30"}}));
  // Both requests share one key, so the second outcome overwrites the True of the first. Lines
  // count from zero, which makes the third line number 2.
  EXPECT_EQ(repr(Value(o.results)), "{'intf.name': True, 'intf.ipv4': {'value': '192.0.2.9/24', 'line': 2}}");
}

TEST_F(TablescanKeyValue, ValuesLoseTheBlanksAroundThem) {
  // Carriage returns of a terminal stay in the lines but not in the values.
  auto o = run("Interface eth0 is up, line protocol is up\r\n  vrf: default \r\n",
               pairs({{"intf.name", "eth0"}, {"intf.vrf", "default"}}));
  // The vrf line goes on with a blank and a carriage return after its value, and the comparison
  // with plain "default" still has to hold.
  EXPECT_TRUE(o.ok) << o.message;
}

TEST_F(TablescanKeyValue, ErrorsOfTheCaller) {
  // An attribute without an expression is an error of the caller and is raised; it does not become
  // a failed outcome.
  EXPECT_EQ(error_text([&] {
              run(interfaces, pairs({{"intf.nothing", "x"}}));
            }),
            "ValueError: No regular expression defined for attribute intf.nothing under OS 'frr'");
  // Building the parser does not need the text: make() succeeds with nothing stored, and the
  // missing key shows up in validate().
  text_to_parse().erase(Value("kv-missing"));
  auto p = parser_gen_t::make(Value("frr"), list({"intf.name"}), list({"eth0"}), Value(false),
                              Value("kv-missing"), Value(false));
  EXPECT_EQ(error_text([&] { p->validate(); }), "KeyError: 'kv-missing'");
  // The same parser now gives a different error, which shows that validate() reads the stored text
  // anew on each call.
  text_to_parse().set(Value("kv-missing"), Value());
  EXPECT_EQ(error_text([&] { p->validate(); }),
            "TypeError: the output stored for 'kv-missing' is NoneType, not str");
}

}  // namespace
