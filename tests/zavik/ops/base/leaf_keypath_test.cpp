// The learning rule's record: key-path splitting, the canonical argument text, the variables of
// regular-expression keys, construction checks and selection by the attribute filter.
#include <gtest/gtest.h>

#include "dyn/text.hpp"
#include "ops_fixture.hpp"

namespace {

using dyn::Value;
using zavik::ops::base::KeyQueue;
using zavik::ops::base::Leaf;

struct SplitCase {
  const char* path;
  KeyQueue keys;
};

TEST(LeafKeyPath, SplitsPathsIntoKeys) {
  const SplitCase cases[] = {
      {"", {}},
      {"abc", {"abc"}},
      {"a[b][c]", {"a", "b", "c"}},
      {"a[b", {"a", "b"}},
      {"a]b", {"a", "b"}},
      {"a[][b]", {"a", "b"}},
      {" a [ b ] ", {"a", "b"}},
      {"a b", {"a", "b"}},
      {"info[vrf default][x]", {"info", "vrf default", "x"}},
      {"a[b c d]", {"a", "b c d"}},
      {"a[b  c]", {"a", "b  c"}},
      {"info[(?P<vrf>.*)][address_family][ipv4 unicast]",
       {"info", "(?P<vrf>.*)", "address_family", "ipv4 unicast"}},
      {"a[(?P<x>.*)][b]", {"a", "(?P<x>.*)", "b"}},
      {"a[(?P<id>[0-9]+)]", {"a", "(?P<id>[0-9]+)"}},
      {"a[(?P<v>(x|y))]", {"a", "(?P<v>(x|y))"}},
      {"a[{self.vrf}][b]", {"a", "{self.vrf}", "b"}},
      {"a[b c][b c]", {"a", "b c", "b c"}},
      {"a[b~c][b c]", {"a", "b c", "b c"}},
      // Keys the syntax does not support split as the steps say.
      {"a[(?P<v>a b)]", {"a", "(?P<v>a", "b)"}},
      {"a[(?P<v>(x)[yz])]", {"a", "(?P<v>(x)", "yz", ")"}},
      {"a[Ethernet1/1 x]", {"a", "Ethernet1/1~x"}},
      {"a[b\tc]", {"a", "b", "c"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Leaf::_str_to_list(c.path), c.keys) << c.path;
}

TEST(LeafKeyPath, ArgumentTextIsSortedAndIndependentOfOrder) {
  OpsFixture f;
  auto a = f.leaf({{"vrf", Value("default")}, {"interface", Value("Ethernet1/1")}});
  auto b = f.leaf({{"interface", Value("Ethernet1/1")}, {"vrf", Value("default")}});
  EXPECT_EQ(a->str_kwargs(), "{'interface':'Ethernet1/1','vrf':'default'}");
  EXPECT_EQ(a->str_kwargs(), b->str_kwargs());
  EXPECT_EQ(f.leaf({{"x", Value(5)}})->str_kwargs(), "{'x':'5'}");
  EXPECT_EQ(f.leaf({})->str_kwargs(), "");
}

TEST(LeafKeyPath, RegexGroupsNameTheFirstGroupOfEachVariableKey) {
  auto names = Leaf::_get_regex_groups({"info", "(?P<vrf>.*)", "(?P<a>x)(?P<b>y)", "(.*)"});
  EXPECT_EQ(names, (std::set<std::string>{"vrf", "a"}));
  try {
    Leaf::_get_regex_groups({"(?P=x)"});
    FAIL();
  } catch (const dyn::ValueError& e) {
    EXPECT_EQ(e.text(), "'(?P=x)' is not a valid regex expression");
    EXPECT_TRUE(e.cause);
  }
}

TEST(LeafKeyPath, ConstructionChecksPathsAndFillsDefaults) {
  OpsFixture f;
  auto leaf = f.leaf({});
  EXPECT_FALSE(leaf->made());
  EXPECT_EQ(dyn::call(leaf->action, {Value(7)}), Value(7));
  EXPECT_TRUE(leaf->callables->empty());
  EXPECT_TRUE(leaf->keys().is(Value(f.maker->keys())));

  auto make = [&](Value src, Value dest) {
    return Leaf::create({{"parent", f.feature},
                         {"cmd", Value("show x")},
                         {"device", Value()},
                         {"src", src},
                         {"dest", dest},
                         {"attributes", Value()},
                         {"outputs", Value(dyn::Dict::make())}});
  };
  try {
    make(Value(5), Value(6));
    FAIL();
  } catch (const dyn::AssertionError& e) {
    EXPECT_EQ(e.text(), "'Leaf' 'src' needs to be a 'str'. 5 is of type '<class 'int'>'");
  }
  try {
    make(Value("a"), Value(6));
    FAIL();
  } catch (const dyn::AssertionError& e) {
    EXPECT_EQ(e.text(), "'Leaf' 'dest' needs to be a 'str'. 6 is of type '<class 'int'>'");
  }
}

TEST(LeafKeyPath, NormalisingSharesTheFeatureCallables) {
  OpsFixture f;
  Value own(dyn::Function::make("own", {{"x"}}, [](dyn::Args& a) { return a[0]; }));
  auto leaf = f.leaf({}, "a[b]", "info[c]", dyn::Dict::of({{Value("own"), own}}));
  auto features = dyn::getattr(f.feature, "callables").ref<dyn::Dict>();
  features->set(Value("other"), Value(1));
  leaf->_normalize(Value(features));
  EXPECT_TRUE(leaf->made());
  EXPECT_EQ(leaf->src, (KeyQueue{"a", "b"}));
  EXPECT_EQ(leaf->callables.get(), features.get());
  EXPECT_TRUE(features->contains(Value("own")));
  // An empty dict leaves the rule's own.
  auto alone = f.leaf({}, "a", "b");
  auto mine = alone->callables;
  alone->_normalize(Value(dyn::Dict::make()));
  EXPECT_EQ(alone->callables.get(), mine.get());
}

struct FilterCase {
  std::vector<const char*> filter;
  const char* src;
  const char* dest;
  Value selected;  // the result: true, the matched keys, or none
  KeyQueue src_after, dest_after;
};

TEST(LeafValidate, AttributeFilterSelectsAndNarrows) {
  const FilterCase cases[] = {
      {{}, "s[(?P<vrf>.*)]", "info[(?P<vrf>.*)]", Value(true), {"s", "(?P<vrf>.*)"}, {"info", "(?P<vrf>.*)"}},
      {{"info"},
       "s[(?P<vrf>.*)][state]",
       "info[(?P<vrf>.*)][state]",
       Value("[info]"),
       {"s", "(?P<vrf>.*)", "state"},
       {"info", "(?P<vrf>.*)", "state"}},
      {{"info[default][state]"},
       "vrf[(?P<vrf>.*)][state]",
       "info[(?P<vrf>.*)][state]",
       Value("[info][state]"),
       {"vrf", "default", "state"},
       {"info", "default", "state"}},
      // A longer filter path does not select, and keeps nothing of its narrowing.
      {{"info[default][state][extra]"},
       "vrf[(?P<vrf>.*)][state]",
       "info[(?P<vrf>.*)][state]",
       Value(),
       {"vrf", "(?P<vrf>.*)", "state"},
       {"info", "(?P<vrf>.*)", "state"}},
      // A filter path that narrows then fails leaves a later, wider one everything.
      {{"info[default][x]", "info"},
       "vrf[(?P<vrf>.*)][state]",
       "info[(?P<vrf>.*)][state]",
       Value("[info][info]"),
       {"vrf", "(?P<vrf>.*)", "state"},
       {"info", "(?P<vrf>.*)", "state"}},
      {{"info[(.*)][state]"},
       "s",
       "info[(?P<vrf>.*)][state]",
       Value("[info][state]"),
       {"s"},
       {"info", "(?P<vrf>.*)", "state"}},
      {{"info[(def.*)][state]"},
       "s",
       "info[(?P<vrf>.*)][state]",
       Value(),
       {"s"},
       {"info", "(?P<vrf>.*)", "state"}},
      {{"info[(Eth.*)]"}, "s", "info[Ethernet1]", Value("[info]"), {"s"}, {"info", "Ethernet1"}},
      {{"info[(thernet)]"}, "s", "info[Ethernet1]", Value(), {"s"}, {"info", "Ethernet1"}},
      {{"info[default]"}, "s", "info[{self.vrf}]", Value("[info][default]"), {"s"}, {"info", "{self.vrf}"}},
      {{"x[a]", "info[b]"}, "s", "info[b]", Value("[info][b]"), {"s"}, {"info", "b"}},
      {{"info[a]", "x"}, "s", "info[b]", Value(), {"s"}, {"info", "b"}},
      {{"(.*)"}, "s", "info", Value(""), {"s"}, {"info"}},
      // One brace reference to a known function accepts a key it does not match as written.
      {{"info[eth0]"},
       "s[(?P<i>{short})]",
       "info[(?P<i>{short})]",
       Value("[info]"),
       {"s", "(?P<i>{short})"},
       {"info", "(?P<i>{short})"}},
  };
  for (const auto& c : cases) {
    OpsFixture f;
    dyn::setattr(f.feature, "vrf", Value("default"));
    for (const char* path : c.filter) f.maker->attributes.as<dyn::List>()->append(Value(path));
    Value short_fn(dyn::Function::make("short", {{"x"}}, [](dyn::Args& a) { return a[0]; }));
    auto leaf = f.leaf({}, c.src, c.dest, dyn::Dict::of({{Value("short"), short_fn}}));
    leaf->_normalize(Value());
    Value got = leaf->_validate();
    EXPECT_EQ(dyn::repr(got), dyn::repr(c.selected)) << c.dest;
    EXPECT_EQ(leaf->src, c.src_after) << c.dest;
    EXPECT_EQ(leaf->dest, c.dest_after) << c.dest;
  }
}

TEST(LeafValidate, FilterFailuresNameTheKey) {
  struct Case {
    const char* filter;
    const char* src;
    const char* dest;
    const char* message;
  } cases[] = {
      {"info[default]", "x[y]", "info[(?P<vrf>.*)]", "'(?P<vrf>.*)' does not exists in 'src' ['x', 'y']"},
      {"info[(*)]", "x", "info[a]", "'(*)' is not a valid regex expression"},
      {"info[a]", "x", "info[(?P<v>*)]", "'(?P<v>*)' is not a valid regex expression"},
  };
  for (const auto& c : cases) {
    OpsFixture f;
    f.maker->attributes.as<dyn::List>()->append(Value(c.filter));
    auto leaf = f.leaf({}, c.src, c.dest);
    leaf->_normalize(Value());
    try {
      leaf->_validate();
      ADD_FAILURE() << c.filter;
    } catch (const dyn::ValueError& e) {
      EXPECT_EQ(e.text(), c.message);
      EXPECT_TRUE(e.cause);
    }
  }
}

}  // namespace
