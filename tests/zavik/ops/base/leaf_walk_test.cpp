// A rule's source walk over parsed output, the destination building from its branches, and the
// storing of the result on the feature object.
#include <gtest/gtest.h>

#include "dyn/text.hpp"
#include "ops_fixture.hpp"
#include "zavik/ops/base/exceptions.hpp"

namespace {

using dyn::Value;
using namespace zavik::ops::base;

// The branches of a walk as text: "(vars)=(keys)->output" each.
std::string branches(const Value& walked) {
  auto* options = walked.as<AttributesOptions>();
  if (!options) return "value " + dyn::repr(walked);
  std::string out;
  for (const auto& b : options->items) {
    std::string vars, keys;
    for (const auto& v : b->variables) vars += (vars.empty() ? "" : ",") + v;
    for (const auto& k : b->key) keys += (keys.empty() ? "" : ",") + dyn::repr(k);
    out += (out.empty() ? "" : " ") + ("(" + vars + ")=(" + keys + ")->" + dyn::repr(b->output));
  }
  return out.empty() ? "none" : out;
}

Value parsed() {
  return dyn::dict({{"a", dyn::dict({{"x", 1}, {"y", 2}})},
                    {"b", dyn::dict({{"z", 3}})},
                    {"intf", dyn::dict({{"Ethernet1/1", dyn::dict({{"mtu", 1500}})},
                                        {"Loopback0", dyn::dict({{"mtu", 65536}})}})},
                    {"ids", dyn::dict({{10, "ten"}, {2, "two"}})},
                    {"list", dyn::list({1, 2})},
                    {"default", dyn::dict({{"state", "up"}})}});
}

struct WalkCase {
  const char* src;
  std::string expected;
};

TEST(LeafWalk, SourcePathsGiveValuesOrBranches) {
  const WalkCase cases[] = {
      {"", "value " + dyn::repr(parsed())},
      {"a[x]", "value 1"},
      {"b", "value {'z': 3}"},
      {"{self.vrf}[state]", "value 'up'"},
      {"a[(?P<k>.*)]", "(k)=('x')->1 (k)=('y')->2"},
      {"(?P<o>[ab])[(?P<i>.*)]", "(o,i)=('a','x')->1 (o,i)=('a','y')->2 (o,i)=('b','z')->3"},
      {"intf[(?P<intf>Eth)][mtu]", "(intf)=('Ethernet1/1')->1500"},
      {"ids[(?P<x>1)]", "(x)=(10)->'ten'"},
      {"a[(?P<k>.*)][nothing]", "none"},
      {"(?P<o>.*)[x]", "(o)=('a')->1"},
      {"list[(?P<n>.*)]", "(n)=([1, 2])->'__remove__'"},
      {"intf[(?P<i>{short})][mtu]", "(i)=('Eth')->1500 (i)=('Loo')->65536"},
      {"intf[(?P<i>{none_for_loop})][mtu]", "(i)=('Ethernet1/1')->1500"},
      {"ids[(?P<n>\\d{1}\\.\\d{1})]", "none"},
  };
  for (const auto& c : cases) {
    OpsFixture f;
    dyn::setattr(f.feature, "vrf", Value("default"));
    Value shorten(dyn::Function::make("short", {{"k"}},
                                      [](dyn::Args& a) { return Value(a[0].as_str().substr(0, 3)); }));
    Value none_for_loop(dyn::Function::make("none_for_loop", {{"k"}}, [](dyn::Args& a) {
      return a[0].as_str().starts_with("Loop") ? Value() : a[0];
    }));
    auto leaf =
        f.leaf({}, c.src, "info", dyn::Dict::of({{"short", shorten}, {"none_for_loop", none_for_loop}}));
    leaf->_normalize(Value());
    EXPECT_EQ(branches(leaf->_parse_single_src(parsed(), leaf->src)), c.expected) << c.src;
    EXPECT_EQ(leaf->src, Leaf::_str_to_list(c.src)) << "the rule's path is left as it was";
  }
}

template <class Error>
void expect_walk_error(const char* src, const std::string& message, std::set<std::string> monitored = {}) {
  OpsFixture f;
  auto leaf = f.leaf({}, src, "info");
  leaf->_normalize(Value());
  leaf->monitor_groups = std::move(monitored);
  try {
    leaf->_parse_single_src(parsed(), leaf->src);
    ADD_FAILURE() << src;
  } catch (const Error& e) {
    EXPECT_EQ(e.kind_and_text(), message) << src;
  }
}

TEST(LeafWalk, SourceFailuresNameTheKeyAndLevel) {
  expect_walk_error<dyn::NameError>("b[q]", "NameError: Cannot find 'q' in '{'z': 3}'");
  expect_walk_error<dyn::NameError>("list[x]", "NameError: Cannot find 'x' in '[1, 2]'");
  expect_walk_error<dyn::NameError>("ids[10]", "NameError: Cannot find '10' in '{10: 'ten', 2: 'two'}'");
  expect_walk_error<dyn::TypeError>(
      "{vrf}",
      "TypeError: Attribute substitution is only possible for 'self' object, not for '{vrf}' object");
  expect_walk_error<dyn::Exception>("(*)", "Exception: (*) is not a valid regex expression");
  expect_walk_error<dyn::IndexError>("(.*)", "IndexError: list index out of range");
  expect_walk_error<dyn::ValueError>("intf[(?P<n>\\d{2})]",
                                     "ValueError: '2' is not defined in 'callables' dictionary");
  expect_walk_error<InvalidDest>(
      "a[(?P<k>.*)]",
      "InvalidDest: 'k' was not provided in 'dest' but was provided in 'src'. This is only "
      "valid if 'k' only returned one branch of value, but it has 2 branches",
      {"k"});
  // Branches taken over from a deeper level do not count against a monitored variable.
  OpsFixture f;
  auto leaf = f.leaf({}, "(?P<o>[b])[(?P<i>.*)]", "info");
  leaf->_normalize(Value());
  leaf->monitor_groups = {"o"};
  EXPECT_EQ(branches(leaf->_parse_single_src(parsed(), leaf->src)), "(o,i)=('b','z')->3");
}

TEST(LeafWalk, BraceKeyMissingGivesKeyError) {
  OpsFixture f;
  dyn::setattr(f.feature, "vrf", Value("red"));
  auto leaf = f.leaf({}, "{self.vrf}", "info");
  leaf->_normalize(Value());
  try {
    leaf->_parse_single_src(dyn::dict({{"default", 1}}), leaf->src);
    FAIL();
  } catch (const dyn::KeyError& e) {
    EXPECT_EQ(e.text(), "\"red is not a valid key for {'default': 1}\"");
  }
}

// Branches bound to `var` with the given keys and outputs.
Value branch_set(const char* var, std::vector<std::pair<Value, Value>> branches) {
  auto options = std::make_shared<AttributesOptions>();
  for (auto& [key, output] : branches) {
    options->create_branch(var, key);
    options->items.back()->output = output;
  }
  return Value(options);
}

struct DestCase {
  const char* dest;  // after the attribute name
  Value walked;
  const char* expected;
};

TEST(LeafBuildDest, DestinationsMergeBranchesLaterKeysFirst) {
  const DestCase cases[] = {
      {"", Value(5), "5"},
      {"", branch_set("vrf", {{"a", 7}}), "7"},
      {"[vrf][name]", Value("red"), "{'vrf': {'name': 'red'}}"},
      {"[vrf][name]", dyn::dict({{"a", 1}}), "{'vrf': {'name': {'a': 1}}}"},
      {"[vrfs][(?P<vrf>.*)][x]", branch_set("vrf", {{"a", 1}, {"b", 2}}),
       "{'vrfs': {'b': {'x': 2}, 'a': {'x': 1}}}"},
      {"[(?P<vrf>de)]", branch_set("vrf", {{"red", 1}, {"blue", 2}, {"default", 3}}), "{'default': 3}"},
      {"[(?P<vrf>de)]", branch_set("vrf", {{"red", 1}}), "{}"},
      {"[(?P<id>1)]", branch_set("id", {{10, "x"}}), "{10: 'x'}"},
      {"[(?P<vrf>{short})]", branch_set("vrf", {{"a", 1}, {"b", 2}}), "{'b': 2, 'a': 1}"},
      {"[same]", branch_set("vrf", {{"a", 1}, {"b", 1}}), "{'same': 1}"},
      {"[same]", branch_set("vrf", {{"a", dyn::dict({{"a", 1}})}, {"b", dyn::dict({{"b", 2}})}}),
       "{'same': {'b': 2, 'a': 1}}"},
      {"[x][(?P<n>.*)]", branch_set("n", {{dyn::list({1}), "__remove__"}}), "{'x': [1]}"},
      {"[{self.name}][(abc)]", Value(1), "{'Ethernet1': {'(abc)': 1}}"},
  };
  for (const auto& c : cases) {
    OpsFixture f;
    dyn::setattr(f.feature, "name", Value("Ethernet1"));
    Value shorten(dyn::Function::make("short", {{"k"}}, [](dyn::Args&) { return Value(); }));
    auto leaf = f.leaf({}, "s", (std::string("info") + c.dest).c_str(), dyn::Dict::of({{"short", shorten}}));
    leaf->_normalize(Value());
    KeyQueue rest(leaf->dest.begin() + 1, leaf->dest.end());
    EXPECT_EQ(dyn::repr(leaf->_build_dest(rest, c.walked)), c.expected) << c.dest;
  }
}

TEST(LeafBuildDest, ResultsRecordTheCommandAndPassTheAction) {
  OpsFixture f;
  Value twice(dyn::Function::make("twice", {{"x"}}, [](dyn::Args& a) { return Value(a[0].as_int() * 2); }));
  auto leaf = f.leaf({{"action", twice}}, "s", "info[vrf][n]");
  leaf->_normalize(Value());
  Value built = leaf->_build_dest({"vrf", "n"}, Value(5));
  EXPECT_EQ(dyn::repr(built), "{'vrf': {'n': 10}}");
  auto* vrf = built.as<CmdDict>()->getitem("vrf").as<CmdDict>();
  EXPECT_EQ(dyn::repr(Value(vrf->leaf_dict)), "{'n': 'show x'}");
  EXPECT_EQ(dyn::repr(leaf->_build_dest({}, Value(5))), "10");
}

template <class Error>
void expect_dest_error(const char* dest, const Value& walked, const std::string& message) {
  OpsFixture f;
  auto leaf = f.leaf({}, "s", (std::string("info") + dest).c_str());
  leaf->_normalize(Value());
  KeyQueue rest(leaf->dest.begin() + 1, leaf->dest.end());
  try {
    leaf->_build_dest(rest, walked);
    ADD_FAILURE() << dest;
  } catch (const Error& e) {
    EXPECT_EQ(e.kind_and_text(), message) << dest;
  }
}

TEST(LeafBuildDest, DestinationFailures) {
  expect_dest_error<InvalidDest>(
      "", branch_set("v", {{"a", 1}, {"b", 2}}),
      "InvalidDest: The output contains more than 1 branch, but no regex was provided in "
      "the dest");
  expect_dest_error<dyn::Exception>("[x]", branch_set("v", {}), "Exception: No matching output for '['x']'");
  expect_dest_error<dyn::ValueError>("[(?P<intf>.*)]", branch_set("vrf", {{"a", 1}}),
                                     "ValueError: 'intf' is not in the possible group of choice: '['vrf']'");
  expect_dest_error<dyn::ValueError>("[(?P<vrf>{nope})]", branch_set("vrf", {{"a", 1}}),
                                     "ValueError: 'nope' is not defined in 'callables' dictionary");
  expect_dest_error<dyn::ValueError>("[(?P<n>\\d{2})]", branch_set("n", {{"a", 1}}),
                                     "ValueError: '2' is not defined in 'callables' dictionary");
  expect_dest_error<dyn::ValueError>("[(?P<v>*)]", branch_set("v", {{"a", 1}}),
                                     "ValueError: '(?P<v>*)' is not a valid regex expression");
  expect_dest_error<dyn::Exception>("[(?P<v>*)]", Value(1),
                                    "Exception: '(?P<v>*)' is not a valid regex expression");
  expect_dest_error<dyn::Exception>(
      "[x]", branch_set("v", {{"a", 1}, {"b", 2}}),
      "Exception: x cannot be merged as it already exists with type <class 'int'>.");
  expect_dest_error<dyn::ValueError>("[(?P<v>.*)]", Value(1),
                                     "ValueError: 'v' is not in the possible group of choice: '[]'");
}

TEST(LeafMake, SetsThenMergesIntoCopiesOfTheAttribute) {
  OpsFixture f;
  Value output = dyn::dict({{"vrf", dyn::dict({{"default", dyn::dict({{"state", "up"}, {"n", 1}})},
                                               {"red", dyn::dict({{"state", "down"}, {"n", 2}})}})}});
  auto state = f.leaf({}, "vrf[(?P<vrf>.*)][state]", "info[(?P<vrf>.*)][state]");
  auto counters = f.leaf({}, "vrf[(?P<vrf>.*)][n]", "info[(?P<vrf>.*)][counters]");
  for (auto& leaf : {state, counters}) {
    leaf->_normalize(Value());
    leaf->output = output;
  }
  state->make();
  Value first = dyn::getattr(f.feature, "info");
  EXPECT_EQ(dyn::repr(first), "{'red': {'state': 'down'}, 'default': {'state': 'up'}}");
  counters->make();
  Value second = dyn::getattr(f.feature, "info");
  EXPECT_FALSE(second.is(first));
  EXPECT_EQ(dyn::repr(first), "{'red': {'state': 'down'}, 'default': {'state': 'up'}}");
  EXPECT_EQ(dyn::repr(second),
            "{'red': {'state': 'down', 'counters': 2}, 'default': {'state': 'up', 'counters': 1}}");
  // Building again merges equal values and records the name once more.
  counters->make();
  EXPECT_EQ(dyn::repr(dyn::getattr(f.feature, "info")), dyn::repr(second));
  EXPECT_EQ(dyn::repr(Value(f.maker->keys())), "['info', 'info', 'info']");

  auto groups = f.leaf({}, "info[(?P<vrf>.*)][(?P<af>.*)][state]", "info[(?P<vrf>.*)][state]");
  groups->_normalize(Value());
  groups->output = dyn::dict({});
  EXPECT_THROW(groups->make(), dyn::NameError);
  EXPECT_EQ(groups->monitor_groups, (std::set<std::string>{"af"}));
}

// Inside one learning phase the rules merge in place into the levels the phase made; a value that
// left the engine before (read from the feature after an earlier phase, or a parsed output stored
// whole) never changes under its holder, and a merge that fails changes nothing.
TEST(LeafMake, MergesInPlaceOnlyIntoWhatItsPhaseMade) {
  OpsFixture f;
  Value output = dyn::dict({{"vrf", dyn::dict({{"default", dyn::dict({{"state", "up"}, {"n", 1}})},
                                               {"red", dyn::dict({{"state", "down"}, {"n", 2}})}})}});
  auto rule = [&](const char* src, const char* dest) {
    auto leaf = f.leaf({}, src, dest);
    leaf->_normalize(Value());
    leaf->output = output;
    return leaf;
  };
  auto state = rule("vrf[(?P<vrf>.*)][state]", "info[(?P<vrf>.*)][state]");
  auto counters = rule("vrf[(?P<vrf>.*)][n]", "info[(?P<vrf>.*)][counters]");
  auto again = rule("vrf[(?P<vrf>.*)][n]", "info[(?P<vrf>.*)][again]");
  auto whole = rule("vrf", "raw");
  auto into_whole = rule("vrf[(?P<vrf>.*)][n]", "raw[(?P<vrf>.*)][n2]");

  state->make(1);
  whole->make(1);
  Value first = dyn::getattr(f.feature, "info");
  Value first_red = dyn::getitem(first, "red");
  const std::string before = dyn::repr(first);

  // A later phase copies what the earlier one handed out, down the paths it changes.
  counters->make(2);
  Value second = dyn::getattr(f.feature, "info");
  EXPECT_FALSE(second.is(first));
  EXPECT_EQ(dyn::repr(first), before);
  EXPECT_EQ(dyn::repr(first_red), "{'state': 'down'}");
  EXPECT_EQ(dyn::repr(second),
            "{'red': {'state': 'down', 'counters': 2}, 'default': {'state': 'up', 'counters': 1}}");

  // In the same phase the levels it made (here, the copies) change in place.
  Value second_red = dyn::getitem(second, "red");
  again->make(2);
  EXPECT_TRUE(dyn::getattr(f.feature, "info").is(second));
  EXPECT_EQ(dyn::repr(second_red), "{'state': 'down', 'counters': 2, 'again': 2}");
  EXPECT_EQ(dyn::repr(first), before);

  // A parsed output stored whole is the engine's cache too: merging into the attribute leaves the
  // output as it was, in the phase that stored it as in any other.
  into_whole->make(1);
  EXPECT_EQ(dyn::repr(dyn::getattr(f.feature, "raw")),
            "{'default': {'state': 'up', 'n': 1, 'n2': 1}, 'red': {'state': 'down', 'n': 2, 'n2': 2}}");
  EXPECT_EQ(dyn::repr(output),
            "{'vrf': {'default': {'state': 'up', 'n': 1}, 'red': {'state': 'down', 'n': 2}}}");

  // A conflict met after keys that would merge: nothing of the result is kept.
  auto conflicting = rule("vrf[(?P<vrf>.*)][n]", "info[(?P<vrf>.*)][state]");
  conflicting->output =
      dyn::dict({{"vrf", dyn::dict({{"red", dyn::dict({{"n", 7}})}, {"blue", dyn::dict({{"n", 3}})}})}});
  const std::string kept = dyn::repr(second);
  EXPECT_THROW(conflicting->make(2), dyn::ValueError);
  EXPECT_EQ(dyn::repr(dyn::getattr(f.feature, "info")), kept);
}

TEST(LeafMake, RefusesToMergeWhatIsNoDict) {
  struct Case {
    Value existing;
    const char* dest;
    Value output;
    std::string message;
  } cases[] = {
      {Value("text"), "name", Value(1),
       "ValueError: 'text' cannot be merged as it is not a dictionary but of type '<class 'str'>'."},
      {Value(), "name", Value(1),
       "ValueError: 'None' cannot be merged as it is not a dictionary but of type '<class 'NoneType'>'."},
      {dyn::dict({{"a", 1}}), "name", Value(5),
       "ValueError: '5' cannot be merged as it is not a dictionary but of type '<class 'int'>'."},
      {dyn::dict({{"a", 1}}), "name[a]", Value(2), "ValueError: Cannot set name to the object"},
  };
  for (const auto& c : cases) {
    OpsFixture f;
    dyn::setattr(f.feature, "name", c.existing);
    auto leaf = f.leaf({}, "", c.dest);
    leaf->_normalize(Value());
    leaf->output = c.output;
    try {
      leaf->make();
      ADD_FAILURE() << c.message;
    } catch (const dyn::ValueError& e) {
      EXPECT_EQ(e.kind_and_text(), c.message);
    }
    EXPECT_TRUE(dyn::getattr(f.feature, "name").is(c.existing)) << "the attribute is left as it was";
    EXPECT_EQ(f.maker->keys()->size(), 0u);
  }
}

}  // namespace
