// The show-output checker and the filler over real FRR outputs: construction and attribute order,
// the run and its verdict, the refresh cycle and the cache, and the diagnosis text.
#include <gtest/gtest.h>

#include "dyn/logging.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "error_text.hpp"
#include "zavik/modules.hpp"
#include "zavik/tablescan/_tablescan.hpp"
#include "zavik/tablescan/fakes.hpp"
#include "zavik/tablescan/fixtures.hpp"

using namespace dyn;
using namespace zavik::tablescan;
using namespace tablescan_test;

namespace {

// Runs oper_check and oper_fill over captured FRR outputs and over short texts for an invented OS,
// "chk-os". A checker takes attribute and value pairs with either a device or a given output;
// parse() then gets the text, from the cache or by running the command, and records mismatches
// with their line numbers, from which text() builds the diagnosis. The filler works the same way
// but stores what it finds in a dictionary under the device name. Tag registries, cached text and
// filled values are shared by the whole process, so tests that count commands use a device name of
// their own, and a test that empties a registry puts it back.
constexpr const char* kLogger = "zavik.tablescan._tablescan";

class TablescanChecker : public ::testing::Test {
 protected:
  // Runs once for the suite, so the tests share these registrations. The tags of "chk-os" each
  // capture the word after their own name, and the last dictionary declares their order, t1, t2,
  // t3, which the ordering tests depend on.
  static void SetUpTestSuite() {
    zavik::register_modules();
    import_module("zavik.tablescan");
    extend_markup(Value(markup("frr_interface")));
    extend_markup(Value(markup("frr_ospf_neighbor")));
    core::extend(dict({{"chk-os", dict({{"t1", "t1 (\\S+)"}, {"t2", "t2 (\\S+)"}, {"t3", "t3 (\\S+)"}})}}),
                 Value(), dict({{"chk-os", list({"t1", "t2", "t3"})}}));
  }

  // A connected FRR router serving the captured outputs, under a name of its own.
  Value router(const char* name) {
    return fake_device(name, Value("frr"), true,
                       dict({{"show interface", frr_capture("show_interface")},
                             {"show interface eth0", eth0_only()},
                             {"show ip ospf neighbor", frr_capture("show_ip_ospf_neighbor")}}));
  }
  static std::string eth0_only() {
    std::string all = frr_capture("show_interface");
    // Keeps the text in front of the eth1 heading. If that heading were absent, find would give
    // npos and the whole capture would be kept.
    return all.substr(0, all.find("Interface eth1"));
  }
  // The commands the fake device has run so far, oldest first. A list that has not grown after a
  // run means the output came from the cache.
  static std::string commands_of(const Value& device) { return repr(getattr(device, "commands")); }

  static Ref<oper_check> check(Value device, Value command, Value pairs_, bool refresh = false,
                               bool negate = false) {
    return oper_check::make({device, command, pairs_, Value(refresh), Value(negate)});
  }
  // Builds a checker without a device, so its text is kept under the placeholder name
  // "device_name".
  static Ref<oper_check> check_output(const std::string& output, Value pairs_, const char* os = "frr") {
    oper_check::Options o;
    o.attrvalpairs = pairs_;
    o.device_output = Value(output);
    o.device_os = Value(os);
    return oper_check::make(o);
  }
  // Each error prints as a pair of line number and message, in the order the checker keeps them.
  static std::string errors(const Ref<oper_check>& c) { return repr(Value(c->errors())); }
};

// --- Construction -----------------------------------------------------------------------------------

TEST_F(TablescanChecker, PairsFollowTheDeclaredTagOrderWhenEveryTagIsDeclared) {
  // One undeclared tag, t9, is enough to leave the whole list as given. Repeated tags keep their
  // order among themselves, b2 before b1, and elements after the second are dropped.
  struct Case {
    Value pairs;
    const char* attributes;
    const char* values;
  } cases[] = {
      {pairs({{"t3", "c"}, {"t1", "a"}}), "['t1', 't3']", "['a', 'c']"},
      {pairs({{"t3", "c"}, {"t1", "a"}, {"t9", "z"}}), "['t3', 't1', 't9']", "['c', 'a', 'z']"},
      {pairs({{"t2", "b2"}, {"t3", "c"}, {"t2", "b1"}}), "['t2', 't2', 't3']", "['b2', 'b1', 'c']"},
      {list({tuple({"t1", "a", "ignored"}), list({"t2", "b"})}), "['t1', 't2']", "['a', 'b']"},
  };
  for (const Case& c : cases) {
    auto checker = check_output("t1 a", c.pairs, "chk-os");
    EXPECT_EQ(repr(*checker->attributes()), c.attributes) << repr(c.pairs);
    EXPECT_EQ(repr(*checker->values()), c.values) << repr(c.pairs);
  }
  // Without reordering the given order stays, and the OS is not looked up.
  auto checker = check_output("t1 a", pairs({{"t1", "a"}}), "chk-os");
  checker->process_attrvalpairs(pairs({{"t3", "c"}, {"t1", "a"}}), Value("no such os"), false);
  EXPECT_EQ(repr(*checker->attributes()), "['t3', 't1']");
  // With reordering on, as at construction, the OS must have declared tags; an unknown one raises
  // at once.
  EXPECT_EQ(error_text([&] {
              check_output("t1 a", pairs({{"t1", "a"}}), "no-such-os");
            }),
            "KeyError: 'no-such-os'");
  // An empty tuple passes as a pair at first and fails only when its tag is read.
  EXPECT_EQ(error_text([&] { check_output("t1 a", list({tuple({})}), "chk-os"); }),
            "IndexError: tuple index out of range");
}

TEST_F(TablescanChecker, PairListsThatAreNotAcceptedAreRecorded) {
  // An error without a line gets 9223372036854775807, the largest signed 64-bit number, and so
  // sorts behind errors that have one. The second case is refused because its first pair is a
  // list; a list in a later place was accepted above.
  struct Case {
    Value pairs;
    const char* record;
  } cases[] = {
      {list({}), "[[9223372036854775807, 'attrvalpairs is invalid []']]"},
      {list({list({"t1", "a"}), tuple({"t2", "b"})}),
       "[[9223372036854775807, \"attrvalpairs is invalid [['t1', 'a'], ('t2', 'b')]\"]]"},
  };
  for (const Case& c : cases) {
    auto checker = check_output("t1 a", c.pairs, "chk-os");
    EXPECT_EQ(errors(checker), c.record);
    // The attributes are left unset, not empty, and later calls rely on that difference.
    EXPECT_FALSE(checker->attributes());
  }
  // A single pair not wrapped in a list, with no tag registry to reorder by.
  Value saved(core::glb_regex_tags().copy());
  // With the registry empty, the unknown "any os" raises no KeyError and the pair list itself gets
  // judged.
  core::glb_regex_tags().clear();
  auto single = check_output("t1 a", tuple({"t1", "a"}), "any os");
  // Restored before the check, since the suite fills the registry only once and later tests need
  // it.
  core::glb_regex_tags().update(*saved.as<Dict>());
  EXPECT_EQ(errors(single), "[[9223372036854775807, \"attrvalpairs is invalid ('t1', 'a')\"]]");
}

TEST_F(TablescanChecker, ARejectedPairListFailsItsRunAndSaysSo) {
  // Construction only records the rejection; it is raised when the checker is run or asserted.
  auto checker = check_output("t1 a", list({}), "chk-os");
  EXPECT_EQ(
      error_text([&] { checker->parse(); }),
      "AttributeError: 'oper_check' object has no attribute '_attributes' (attrvalpairs is invalid [])");
  EXPECT_EQ(
      error_text([&] { checker->assert_test(); }),
      "AttributeError: 'oper_check' object has no attribute '_attributes' (attrvalpairs is invalid [])");
  // Unlike the run, the text can be had without an exception, so the reason can still be shown.
  EXPECT_EQ(
      checker->text(),
      "Tablescan attributes : (missing: attrvalpairs was rejected, _attributes and _values were never set)"
      "\n\n: Diagnosis : \nattrvalpairs is invalid []");
  // Reading the attribute directly gives the plain message, without the recorded reason in
  // brackets.
  EXPECT_EQ(error_text([&] { getattr(checker->self(), "_values"); }),
            "AttributeError: 'oper_check' object has no attribute '_values'");
}

TEST_F(TablescanChecker, ConstructionBindsADeviceOrThePlaceholder) {
  Value r1 = router("R-bind");
  // Device and output are both given here. The OS comes from the device, frr and not linux, while
  // the given text is still kept as raw_cli.
  oper_check::Options both{r1, Value("show interface"), pairs({{"intf.name", "eth0"}})};
  both.device_output = Value("given");
  both.device_os = Value("linux");
  auto c = oper_check::make(both);
  EXPECT_TRUE(c->device.is(r1));
  EXPECT_EQ(c->device_os, Value("frr"));
  EXPECT_TRUE(c->device_conn_alias.is_none());
  EXPECT_EQ(getattr(c->self(), "raw_cli"), Value("given"));

  auto placeholder =
      check_output("Interface eth0 is up, line protocol is up", pairs({{"intf.name", "eth0"}}));
  EXPECT_EQ(placeholder->device_name(), Value("device_name"));
  // The alias is "any" for the placeholder but None for a real device.
  EXPECT_EQ(placeholder->device_conn_alias, Value("any"));
  EXPECT_EQ(placeholder->device_os, Value("frr"));
  EXPECT_EQ(repr(getattr(placeholder->self(), "_refresh_cache")), "False");

  EXPECT_EQ(error_text([] { oper_check::make({}); }),
            "TypeError: 'oper_check' missing 1 required positional argument: 'attrvalpairs'");
  oper_check::Options empty;
  empty.attrvalpairs = pairs({{"intf.name", "eth0"}});
  // An empty output counts as none at all, so the checker has nothing to work on and refuses to be
  // built.
  empty.device_output = Value("");
  EXPECT_EQ(error_text([&] { oper_check::make(empty); }),
            "AttributeError: Neither 'device' nor 'device_output' has been passed when calling 'oper_check'");
}

// --- The run and its verdict ------------------------------------------------------------------------

TEST_F(TablescanChecker, AttributeWithoutExpressionFailsBeforeAnythingRuns) {
  Value r1 = router("R-noregex");
  // Refresh and negation are both on to show that neither matters here: no command is sent, and
  // the failure is not turned into a pass.
  auto c = check(r1, Value("show interface"),
                 pairs({{"intf.name", "eth0"}, {"intf.nothing", "x"}, {"intf.mtu", "1500"}}), true, true);
  logging::CaptureLogs logs(kLogger);
  EXPECT_FALSE(c->parse());
  EXPECT_EQ(repr(Value(List::make({Value(logs.messages()[0])}))),
            "['No regular expression defined for attribute intf.nothing']");
  // The missing expression is only logged; it does not become an error of the checker.
  EXPECT_EQ(errors(c), "[]");
  EXPECT_EQ(commands_of(r1), "[]");
}

TEST_F(TablescanChecker, ErrorsOfAFailedRunInTheirOrder) {
  // The pairs are given as mtu, ipv6, vrf, but the errors follow the lines of the output: vrf on
  // 3, mtu on 4, ipv6 on 9. The matching mac address is not mentioned.
  auto c = check_output(frr_capture("show_interface"), pairs({{"intf.name", "eth0"},
                                                              {"intf.mtu", "9000"},
                                                              {"intf.ipv6", "fe80::1/64"},
                                                              {"intf.vrf", "red"},
                                                              {"intf.mac", "b2:89:4f:c2:95:6d"}}));
  // This record is gone from the list below, because a run starts with no errors.
  c->error(Value("recorded by hand"), Value(3));
  EXPECT_FALSE(c->parse());
  EXPECT_EQ(errors(c),
            "[[3, \"Attribute intf.vrf has value 'default' (expected 'red')\"], "
            "[4, \"Attribute intf.mtu has value '1500' (expected '9000')\"], "
            "[9, \"Attribute intf.ipv6 has value 'fe80::b089:4fff:fec2:956d/64' (expected 'fe80::1/64')\"], "
            "[9223372036854775807, \"tablescan: mismatched intf.vrf, intf.mtu, intf.ipv6 (in the section of "
            "intf.name 'eth0', lines 0-13)\"], "
            "[9223372036854775807, 'Node: device_name, Show command: None']]");
  c->error(Value("no line"));
  c->error(Value("line 0"), Value(0));
  EXPECT_EQ(repr(getitem(getitem(Value(c->errors()), Value(0)), Value(1))), "'line 0'");
  EXPECT_EQ(repr(getitem(getitem(Value(c->errors()), Value(-1)), Value(1))), "'no line'");
}

TEST_F(TablescanChecker, NegationPassesOnlyOnValuesItSaw) {
  Value output(frr_capture("show_interface"));
  struct Case {
    Value pairs;
    bool plain, negated;
  } cases[] = {
      {pairs({{"intf.name", "eth0"}, {"intf.mtu", "1500"}}), true, false},
      {pairs({{"intf.name", "eth0"}, {"intf.mtu", "9000"}}), false, true},
      // The attribute is missing (red1 has no address), or the anchor is nowhere: no pass either way.
      {pairs({{"intf.name", "red1"}, {"intf.ipv4", "203.0.113.1/28"}}), false, false},
      {pairs({{"intf.name", "eth9"}, {"intf.admin", "down"}}), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_output(output.as_str(), c.pairs)->parse(), c.plain) << repr(c.pairs);
    // The positional values are device, command, pairs, refresh and negate.
    oper_check::Options o{Value(), Value(), c.pairs, Value(false), Value(true)};
    o.device_output = output;
    o.device_os = Value("frr");
    auto negated = oper_check::make(o);
    EXPECT_EQ(negated->parse(), c.negated) << repr(c.pairs);
    // A negated check that fails because everything matched has no errors to show, whereas one
    // that passes, as with mtu 9000, still keeps its mismatches.
    EXPECT_EQ(negated->errors()->items.empty(), c.plain) << repr(c.pairs);
  }
  auto negated = oper_check::make({Value(), Value(), pairs({{"intf.name", "eth0"}}), Value(false),
                                   Value(true), Value(), output, Value("frr")});
  Value list_value = list({1});
  // Negation turns a non-empty list into False, while a plain checker hands back the very same
  // object, not a copy or a bool.
  EXPECT_EQ(negated->result(list_value), Value(false));
  EXPECT_TRUE(
      check_output(output.as_str(), pairs({{"intf.name", "eth0"}}))->result(list_value).is(list_value));
}

TEST_F(TablescanChecker, RefreshCycleAndTheCachePerCommand) {
  Value r1 = router("R-cycle");
  auto good = check(r1, Value("show interface"), pairs({{"intf.name", "eth0"}, {"intf.mtu", "1500"}}));
  {
    // Nothing is cached yet for this device, so the first run collects output although refresh is
    // off.
    logging::CaptureLogs logs(kLogger);
    EXPECT_TRUE(good->parse());
    EXPECT_EQ(repr(Value(List::make({Value(logs.messages().at(0))}))),
              "['refresh_cache = False but no output found for R-cycle => collect output']");
  }
  // The second run finds the text in the cache, and the list of commands stays at one.
  EXPECT_TRUE(good->parse());
  EXPECT_EQ(commands_of(r1), "['show interface']");

  // Another command on the same device runs its own command and parses its own output.
  auto ospf = check(r1, Value("show ip ospf neighbor"),
                    pairs({{"ospf.state", "Full/-"}, {"ospf.address", "203.0.113.130"}}));
  EXPECT_TRUE(ospf->parse());
  EXPECT_EQ(commands_of(r1), "['show interface', 'show ip ospf neighbor']");
  // Going back to the first command runs nothing: its cached output was not displaced by that of
  // the other one.
  EXPECT_TRUE(good->parse());
  EXPECT_EQ(commands_of(r1), "['show interface', 'show ip ospf neighbor']");

  // A failed run fetches the output again on the next one, then goes back to the cache.
  auto bad = check(r1, Value("show interface"), pairs({{"intf.name", "eth0"}, {"intf.mtu", "9000"}}));
  // This first run uses the output cached by the earlier checker and fails, which turns
  // refresh_cache on. The second run therefore sends the command, the third in the list.
  EXPECT_FALSE(bad->parse());
  EXPECT_EQ(bad->refresh_cache, Value(true));
  EXPECT_FALSE(bad->parse());
  EXPECT_EQ(commands_of(r1), "['show interface', 'show ip ospf neighbor', 'show interface']");
  EXPECT_EQ(bad->refresh_cache, Value(true));
  std::string changed = frr_capture("show_interface");
  // Adding 4 skips "mtu " and lands on the number, so the first 1500 in the text becomes 9000.
  changed.replace(changed.find("mtu 1500") + 4, 4, "9000");
  setitem(getattr(r1, "outputs"), Value("show interface"), Value(changed));
  // The device now serves the changed text, and the flag left by the failure makes this run fetch
  // it. Passing turns the flag off again, so the next run adds no fifth command.
  EXPECT_TRUE(bad->parse());
  EXPECT_EQ(bad->refresh_cache, Value(false));
  EXPECT_TRUE(bad->parse());
  EXPECT_EQ(commands_of(r1),
            "['show interface', 'show ip ospf neighbor', 'show interface', 'show interface']");

  // Refresh on: every run runs the command; a formatting triple is resolved for the device's OS.
  auto fresh =
      check(r1, tuple({"show_interface", list({"eth0"}), dict({})}), pairs({{"intf.name", "eth0"}}), true);
  EXPECT_TRUE(fresh->parse());
  EXPECT_TRUE(fresh->parse());
  EXPECT_EQ(repr(getitem(getattr(r1, "commands"), Value(-1))), "'show interface eth0'");
  // Four commands from before and one for each of the two runs.
  EXPECT_EQ(len(getattr(r1, "commands")), 6u);
  // Refresh asked for at construction stays on after a pass, unlike the flag that a failure sets.
  EXPECT_EQ(fresh->refresh_cache, Value(true));
}

TEST_F(TablescanChecker, TruthTestsOfTheDynamicWorld) {
  // The class is taken from the module and called with keywords, the way dynamic code reaches it.
  Value cls = getattr(Value(import_module("zavik.tablescan")), "oper_check");
  Value checker = call(cls, {},
                       {{"device_output", frr_capture("show_ip_ospf_neighbor")},
                        {"device_os", "frr"},
                        {"attrvalpairs", pairs({{"ospf.interface", "eth0:192.0.2.1"}})}});
  // No run was asked for before this; testing the object for truth performs it and leaves the
  // outcome in last_result.
  EXPECT_TRUE(truthy(checker));
  EXPECT_EQ(repr(getattr(checker, "last_result")), "True");
  EXPECT_EQ(str(checker), "Tablescan attributes : ospf.interface : eth0:192.0.2.1 - ");
  Value failing = call(cls, {},
                       {{"device_output", frr_capture("show_ip_ospf_neighbor")},
                        {"device_os", "frr"},
                        {"attrvalpairs", pairs({{"ospf.interface", "eth7"}})}});
  // Calling the object runs the check as well and returns the verdict.
  EXPECT_EQ(call(failing), Value(false));
  std::string signal = error_text([&] { call_method(failing, "assert_test", {Value("OSPF on eth7")}); });
  // The first line is 40 characters, so its newline is at index 40. Searching from 41 finds the
  // second newline, and the two first lines are compared without the diagnosis after them.
  EXPECT_EQ(signal.substr(0, signal.find('\n', 41)),
            "PredicateTestedFalseSignal: OSPF on eth7\nTablescan attributes : ospf.interface : eth7 - ");
  EXPECT_EQ(repr(call_method(failing, "result", {Value(0)})), "0");
}

// --- The diagnosis ----------------------------------------------------------------------------------

TEST_F(TablescanChecker, DiagnosisOfAnInterfaceCheck) {
  Value r1 = router("R1");
  auto c = check(r1, Value("show interface"),
                 pairs({{"intf.ipv4", "203.0.113.200/28"},
                        {"intf.mtu", "9000"},
                        {"intf.name", "red1"},
                        {"intf.admin", "up"}}));
  EXPECT_FALSE(c->parse());
  expect_golden(c->text(), "tablescan/frr_interface_check.golden");
  EXPECT_EQ(c->dump(), c->text());
  // Both names refer to one object, so a change made through either is seen through the other.
  EXPECT_EQ(getattr(c->self(), "_values_debug").obj(), getattr(c->self(), "_values").obj());
}

TEST_F(TablescanChecker, DiagnosisOfAnOspfCheck) {
  Value r1 = router("R1");
  auto c = check(r1, Value("show ip ospf neighbor"),
                 pairs({{"ospf.neighbor_id", "198.51.100.2"},
                        {"ospf.interface", "eth1:203.0.113.129"},
                        {"ospf.state", tuple({"Full/DR", "Full/Backup"})}}),
                 true);
  EXPECT_FALSE(c->parse());
  expect_golden(c->text(), "tablescan/frr_ospf_check.golden");
  // Another checker's run on the same device name does not change what this one shows.
  EXPECT_TRUE(check(r1, Value("show interface"), pairs({{"intf.name", "lo"}}), true)->parse());
  EXPECT_EQ(c->text(), read_data("tablescan/frr_ospf_check.golden"));
}

TEST_F(TablescanChecker, DiagnosisMarksLinesAtTheEightiethColumn) {
  // Line 1 is 80 characters with its carriage return, line 2 80 without one, line 3 81.
  std::string y(76, 'y'), w(77, 'w'), z(81, 'z');
  std::string output = "t1 a\nt2 " + y + "\r\nt3 " + w + "\n" + z;
  auto c = check_output(output, pairs({{"t1", "a"}, {"t2", "-"}, {"t3", "-"}}), "chk-os");
  EXPECT_FALSE(c->parse());
  c->error(Value("beyond the text"), Value(9));
  c->error(Value("second on line 2"), Value(2));
  c->error(Value("long line"), Value(3));
  // Messages come in line order, 1, 2, 2, 3, 9, then those without a line. The marks follow these
  // long lines with no padding, and the last line gets its newline although the output had none.
  EXPECT_EQ(c->text(),
            "Tablescan attributes : t1 : a - t2 : - - t3 : - - \n\n: Diagnosis : \n"
            "Attribute t2 has value '" +
                y +
                "' (expected '-')\n"
                "Attribute t3 has value '" +
                w +
                "' (expected '-')\n"
                "second on line 2\nlong line\nbeyond the text\n"
                "tablescan: mismatched t2, t3 (in the section of t1 'a', lines 0-3)\n"
                "Node: device_name, Show command: None\n"
                "t1 a\n"
                "t2 " +
                y + "\r<=== Attribute t2 has value '" + y +
                "' (expected '-')\n"
                "t3 " +
                w + "<=== Attribute t3 has value '" + w + "' (expected '-')\n" + z + "<=== long line\n");

  // Errors without the refresh flag, or before any run: the messages end the text.
  auto fresh = check_output("t1 a", pairs({{"t1", "a"}}), "chk-os");
  EXPECT_EQ(fresh->text(), "Tablescan attributes : t1 : a - ");
  fresh->error(Value("by hand"));
  // Once there is an error, the text looks up the output under the device name. This checker never
  // ran, so the entry is put there by hand; after it is erased the same call raises KeyError.
  core::text_to_parse().set(Value("device_name"), Value("t1 a"));
  EXPECT_EQ(fresh->text(), "Tablescan attributes : t1 : a - \n\n: Diagnosis : \nby hand");
  core::text_to_parse().erase(Value("device_name"));
  EXPECT_EQ(error_text([&] { fresh->text(); }), "KeyError: 'device_name'");
}

// --- The filler -------------------------------------------------------------------------------------

TEST_F(TablescanChecker, FillerFillsTheRequestedAndTheSelectedTags) {
  Value r1 = router("R-fill");
  // Alternatives after the first must match at the start of the tag.
  Value requested = pairs({{"intf.name", "red0"}, {"intf.mac", Value()}});
  // The first alternative, "ip", is found anywhere in a tag and selects intf.ipv4 and intf.ipv6.
  // "mtu" would have to start the tag, so intf.mtu is not selected.
  auto filler = oper_fill::make(
      {r1, Value("show interface"), requested, Value(false), Value("ip|intf.vrf|intf.sp|mtu")});
  // The selected tags are appended to the caller's own list, already at construction and each with
  // None as its value.
  EXPECT_EQ(repr(requested),
            "[('intf.name', 'red0'), ('intf.mac', None), ('intf.vrf', None), ('intf.speed', None), "
            "('intf.ipv4', None), ('intf.ipv6', None)]");
  EXPECT_EQ(repr(getattr(filler->self(), "_fill")), "True");
  // Construction fills nothing; the values appear only after the run.
  EXPECT_FALSE(core::ext_dictio().contains(Value("R-fill")));
  EXPECT_TRUE(filler->parse());
  // Only tags whose value was None are filled. The name red0 had a value, so it serves to find the
  // section and is not stored.
  EXPECT_EQ(repr(core::ext_dictio().getitem(Value("R-fill"))),
            "{'intf.mac': '1e:4f:97:9c:5e:77', 'intf.vrf': 'red', 'intf.speed': '10000', "
            "'intf.ipv4': '203.0.113.193/28', 'intf.ipv6': 'fe80::1c4f:97ff:fe9c:5e77/64'}");
  // The same list and pattern again add nothing; a pattern that differs in case selects nothing.
  oper_fill::make({r1, Value("show interface"), requested, Value(false), Value("ip|intf.vrf|intf.sp|mtu")});
  EXPECT_EQ(len(requested), 6u);
  Value upper = pairs({{"intf.name", "red0"}});
  oper_fill::make({r1, Value("show interface"), upper, Value(false), Value("VRF")});
  EXPECT_EQ(len(upper), 1u);

  // Given output, no device: filled under "device_name"; skip lets red1's missing address pass.
  core::ext_dictio().set(Value("device_name"), dict({{"intf.ipv4", "stale"}, {"intf.vrf", "kept"}}));
  // Here the pattern is empty and skip is on. The requested address is not found, so its stale
  // value is removed instead of surviving from an earlier fill, while the VRF, which nobody asked
  // for, is left alone.
  auto given =
      oper_fill::make({Value(), Value(), pairs({{"intf.name", "red1"}, {"intf.ipv4", Value()}}), Value(false),
                       Value(""), Value(true), Value(), Value(frr_capture("show_interface")), Value("frr")});
  EXPECT_TRUE(given->parse());
  EXPECT_EQ(repr(core::ext_dictio().getitem(Value("device_name"))), "{'intf.vrf': 'kept'}");
  // The OS is looked up while the filler is being built, before the output is parsed.
  EXPECT_EQ(error_text([&] {
              oper_fill::make({Value(), Value(), pairs({{"intf.name", "x"}}), Value(false), Value("x"),
                               Value(false), Value(), Value("out"), Value("not-an-os")});
            }),
            "KeyError: 'not-an-os'");
  // Selected tags are appended to the pairs as given, so an outer tuple cannot be used together
  // with a pattern.
  EXPECT_EQ(
      error_text([&] {
        oper_fill::make({r1, Value(), tuple({tuple({"intf.name", "eth0"})}), Value(false), Value("mtu")});
      }),
      "AttributeError: 'tuple' object has no attribute 'append'");
  // The same requirement as for the checker, reported under the filler's own name.
  EXPECT_EQ(error_text([&] {
              oper_fill::make({Value(), Value(), pairs({})});
            }),
            "AttributeError: Neither 'device' nor 'device_output' has been passed when calling 'oper_fill'");
}

}  // namespace
