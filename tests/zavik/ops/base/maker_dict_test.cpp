// The dictionary utilities of the learning engine: argument combinations, learned trees with their
// command records, and the merge that refuses conflicting values.
#include <gtest/gtest.h>

#include "dyn/copy.hpp"
#include "dyn/text.hpp"
#include "zavik/ops/base/maker.hpp"

namespace {

using dyn::Value;
using namespace zavik::ops::base;

// Every combination, as the text of each dict.
std::vector<std::string> combinations(const Value& args) {
  // An argument without alternatives leaves this vector empty, while an empty argument dict still
  // yields one combination, the text {}.
  std::vector<std::string> out;
  auto gen = _product_dict(args);
  while (auto c = gen.next()) out.push_back(dyn::repr(*c));
  return out;
}

// A string is split at its commas without trimming, so "x,,y" gives x, an empty text and y, and "
// x , y" keeps its blanks. A list gives its elements as they are. None and "" both count as one
// empty text, and 5 and True stay single values of their own type. Two vrfs and two address
// families make 2 x 2 = 4 dicts, and an empty list makes the product empty whatever the other
// arguments hold.
TEST(MakerProductDict, CombinationsComeFirstArgumentSlowest) {
  struct Case {
    Value args;
    std::vector<std::string> expected;
  } cases[] = {
      {dyn::dict({}), {"{}"}},
      {dyn::dict({{"vrf", "default,mgmt"}, {"af", dyn::list({"ipv4", "ipv6"})}}),
       {"{'vrf': 'default', 'af': 'ipv4'}", "{'vrf': 'default', 'af': 'ipv6'}",
        "{'vrf': 'mgmt', 'af': 'ipv4'}", "{'vrf': 'mgmt', 'af': 'ipv6'}"}},
      {dyn::dict({{"a", dyn::list({})}, {"b", "x,y"}}), {}},
      {dyn::dict({{"a", "x,,y"}}), {"{'a': 'x'}", "{'a': ''}", "{'a': 'y'}"}},
      {dyn::dict({{"a", " x , y"}}), {"{'a': ' x '}", "{'a': ' y'}"}},
      {dyn::dict({{"a", Value()}, {"b", ""}, {"c", 5}, {"d", true}}),
       {"{'a': '', 'b': '', 'c': 5, 'd': True}"}},
  };
  for (const auto& c : cases) EXPECT_EQ(combinations(c.args), c.expected) << dyn::repr(c.args);
}

// Making the generator does no work on the arguments: they are read and converted when next() is
// first called, so errors in them also surface there and not at the call of _product_dict.
TEST(MakerProductDict, ReadsItsInputAtTheFirstRequest) {
  auto args = dyn::Dict::of({{"a", "x,y"}});
  auto gen = _product_dict(Value(args));
  // The generator was made from this very dict, so both changes reach it. The float is neither
  // text, list nor integer and is what raises the TypeError.
  args->set("a", "z");  // still before the first request
  args->set("b", 1.5);
  EXPECT_THROW(gen.next(), dyn::TypeError);
  // Every value is converted before any combination is made, even after one without alternatives.
  auto none_then_bad = _product_dict(dyn::dict({{"a", dyn::list({})}, {"b", 1.5}}));
  EXPECT_THROW(none_then_bad.next(), dyn::TypeError);

  auto fine = dyn::Dict::of({{"a", "x,y"}});
  auto lazy = _product_dict(Value(fine));
  EXPECT_EQ(dyn::repr(*lazy.next()), "{'a': 'x'}");
  fine->set("a", "changed");  // the copy taken at the first request is what counts
  EXPECT_EQ(dyn::repr(*lazy.next()), "{'a': 'y'}");
  // "x,y" holds two alternatives, so the third request comes back empty.
  EXPECT_FALSE(lazy.next());
}

// Nested dicts are rebuilt as CmdDict, and each level records the command only for its own values
// that are not dicts. Key a is therefore missing from the root's record and x appears in the
// record of the inner tree.
TEST(CmdDictTree, KeepGoingRecordsEveryLeaf) {
  Value inner = dyn::dict({{"x", 1}});
  Value list = dyn::list({dyn::dict({{"y", 2}})});
  Value source = dyn::dict({{"a", inner}, {"b", list}, {"c", "t"}});
  auto tree = keep_going(source, "show a");
  EXPECT_EQ(dyn::repr(Value(tree)), "{'a': {'x': 1}, 'b': [{'y': 2}], 'c': 't'}");
  EXPECT_EQ(dyn::repr(Value(tree->leaf_dict)), "{'b': 'show a', 'c': 'show a'}");
  Value a = tree->getitem("a");
  ASSERT_TRUE(a.as<CmdDict>());
  // The inner dict is replaced by a new tree, so changes to the learned tree's dicts do not write
  // into the parser's output.
  EXPECT_FALSE(a.is(inner));
  EXPECT_EQ(dyn::repr(Value(a.as<CmdDict>()->leaf_dict)), "{'x': 'show a'}");
  // Lists stay as they are, shared with the source.
  EXPECT_TRUE(tree->getitem("b").is(list));
  EXPECT_FALSE(dyn::getitem(list, Value(0)).as<CmdDict>());
  EXPECT_FALSE(inner.as<CmdDict>());
}

// Each inner vector is one level of the tree and lists the keys at that level. Where the level is
// the last one, the output is laid under every key.
TEST(CmdDictTree, ListToDictLaysEveryPath) {
  struct Case {
    std::vector<std::vector<Value>> path;
    Value output;
    const char* tree;
    const char* root_record;
  } cases[] = {
      {{}, Value(1), "{}", "{}"},
      {{{"a"}}, Value(1), "{'a': 1}", "{'a': 'c'}"},
      {{{"a", "b"}, {"a", 10}}, Value("v"), "{'a': {'b': 'v', 10: 'v'}}", "{}"},
      {{{"a"}}, dyn::dict({{"k", 2}}), "{'a': {'k': 2}}", "{}"},
      {{{"(?P<x>.*)"}}, Value(1), "{'(?P<x>.*)': 1}", "{'(?P<x>.*)': 'c'}"},
  };
  for (const auto& c : cases) {
    // For {"a", "b"} and {"a", 10} the two rows are two whole paths, a to b and a to 10, which
    // meet in one node a. An empty path drops the output and gives an empty tree. A pattern is
    // taken as an ordinary key, and an integer key keeps its type.
    auto tree = _list_to_dict(c.path, c.output, "c");
    EXPECT_EQ(dyn::repr(Value(tree)), c.tree);
    EXPECT_EQ(dyn::repr(Value(tree->leaf_dict)), c.root_record) << c.tree;
  }
  // The command is recorded in the tree that directly holds the value, here the one under a. A
  // dict output becomes such a tree itself, so its key k is recorded there and the root has no
  // entry.
  auto nested = _list_to_dict({{"a", "b"}}, Value("v"), "c");
  EXPECT_EQ(dyn::repr(Value(nested->getitem("a").as<CmdDict>()->leaf_dict)), "{'b': 'c'}");
  auto with_dict = _list_to_dict({{"a"}}, dyn::dict({{"k", 2}}), "c");
  EXPECT_EQ(dyn::repr(Value(with_dict->getitem("a").as<CmdDict>()->leaf_dict)), "{'k': 'c'}");
}

// The first tree is changed in place. Both sides hold a tree under x, so the merge goes down into
// it and adds q with its own command. The key y is new at the root and brings its record c2 along.
TEST(CmdDictTree, MergeAddsMissingKeysAndRefusesConflicts) {
  auto a = _list_to_dict({{"x", "p"}}, Value(1), "c1");
  auto b = _list_to_dict({{"x", "q"}, {"y"}}, Value(2), "c2");
  _merge_dict(Value(a), Value(b));
  EXPECT_EQ(dyn::repr(Value(a)), "{'x': {'p': 1, 'q': 2}, 'y': 2}");
  EXPECT_EQ(dyn::repr(Value(a->leaf_dict)), "{'y': 'c2'}");
  EXPECT_EQ(dyn::repr(Value(a->getitem("x").as<CmdDict>()->leaf_dict)), "{'p': 'c1', 'q': 'c2'}");

  // Equal values stay with the first tree's record.
  auto same = _list_to_dict({{"y"}}, Value(2), "c3");
  _merge_dict(Value(a), Value(same));
  EXPECT_EQ(dyn::repr(Value(a->leaf_dict)), "{'y': 'c2'}");

  // A conflict is a tree against a plain value, in either order, or two unequal plain values. The
  // message names the type already present in the first tree, not the type of the incoming value.
  struct Case {
    Value ours, theirs;
    const char* message;
  } conflicts[] = {
      {Value(keep_going(dyn::dict({{"k", dyn::dict({})}}), "c")), Value(_list_to_dict({{"k"}}, "t", "c")),
       "k cannot be merged as it already exists with type <class 'zavik.ops.base.maker.CmdDict'>."},
      {Value(_list_to_dict({{"k"}}, "t", "c")), Value(keep_going(dyn::dict({{"k", dyn::dict({})}}), "c")),
       "k cannot be merged as it already exists with type <class 'str'>."},
      {Value(_list_to_dict({{"k"}}, 1, "c")), Value(_list_to_dict({{"k"}}, 2, "c")),
       "k cannot be merged as it already exists with type <class 'int'>."},
  };
  for (const auto& c : conflicts) {
    try {
      _merge_dict(c.ours, c.theirs);
      ADD_FAILURE() << c.message;
    } catch (const dyn::Exception& e) {
      EXPECT_EQ(e.kind(), "Exception");
      EXPECT_EQ(e.text(), c.message);
    }
  }
}

TEST(CmdDictTree, DeepCopyCarriesTheRecords) {
  auto tree = _list_to_dict({{"a", "b"}}, Value(1), "c");
  Value copy = dyn::deepcopy(Value(tree));
  // The cast gives null if the copy has come back as a plain dict, so the assertion must stand
  // before the first use of c.
  auto* c = copy.as<CmdDict>();
  ASSERT_TRUE(c);
  Value inner = c->getitem("a");
  EXPECT_FALSE(inner.is(tree->getitem("a")));
  EXPECT_EQ(dyn::repr(Value(inner.as<CmdDict>()->leaf_dict)), "{'b': 'c'}");
  // Equal texts would not reveal a shared record, hence the comparison of addresses.
  EXPECT_NE(inner.as<CmdDict>()->leaf_dict.get(), tree->getitem("a").as<CmdDict>()->leaf_dict.get());
}

}  // namespace
