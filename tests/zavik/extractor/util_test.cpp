/*
 * Checks merge_dict, which folds one dict into another in place and returns the target. A table of
 * small cases runs it in both modes and compares the target's repr, so the order of keys counts as
 * well as their values. The later tests cover which objects are handed over, targets with an item
 * write of their own, dicts that contain themselves, arguments that are not dicts, and the call
 * through the runtime module. The tests build their own dicts, since a merge changes its first
 * argument.
 */
#include "zavik/extractor/util.hpp"

#include <gtest/gtest.h>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "tolvar/datastructures/attrdict.hpp"
#include "tolvar/topology/credentials.hpp"
#include "zavik/modules.hpp"

namespace {

using dyn::Value;
using zavik::extractor::merge_dict;

// The parameter type lets nested braces such as {{"x", 1}} turn into pairs of Values, and a call
// can stand inside another for a dict within a dict.
Value d(std::initializer_list<std::pair<Value, Value>> items) {
  return dyn::dict(items);
}

struct MergeCase {
  const char* label;
  Value a, b;
  // Decides the keys both sides have, unless both values are dicts: false lets b's value win, true
  // keeps a's.
  bool ignore_update;
  const char* expected;  // repr of a afterwards
};

TEST(MergeDict, MergesInPlaceByMode) {
  const MergeCase cases[] = {
      {"new keys are added after a's own", d({{"x", 1}}), d({{"y", 2}, {"z", 3}}), false,
       "{'x': 1, 'y': 2, 'z': 3}"},
      {"new keys are added in either mode", d({{"x", 1}}), d({{"y", 2}}), true, "{'x': 1, 'y': 2}"},
      {"a scalar of b replaces a's", d({{"x", 1}, {"y", 0}}), d({{"x", 2}}), false, "{'x': 2, 'y': 0}"},
      {"ignore_update keeps a's scalar", d({{"x", 1}}), d({{"x", 2}}), true, "{'x': 1}"},
      {"nested dicts merge in both modes", d({{"n", d({{"p", 1}, {"q", 1}})}}),
       d({{"n", d({{"q", 2}, {"r", 3}})}}), false, "{'n': {'p': 1, 'q': 2, 'r': 3}}"},
      {"nested dicts merge, keeping a's scalars", d({{"n", d({{"p", 1}, {"q", 1}})}}),
       d({{"n", d({{"q", 2}, {"r", 3}})}}), true, "{'n': {'p': 1, 'q': 1, 'r': 3}}"},
      {"a dict of b replaces a's scalar", d({{"n", 1}}), d({{"n", d({{"p", 1}})}}), false, "{'n': {'p': 1}}"},
      {"ignore_update keeps a's scalar against a dict", d({{"n", 1}}), d({{"n", d({{"p", 1}})}}), true,
       "{'n': 1}"},
      {"a scalar of b replaces a's dict", d({{"n", d({{"p", 1}})}}), d({{"n", 5}}), false, "{'n': 5}"},
      {"ignore_update keeps a's dict against a scalar", d({{"n", d({{"p", 1}})}}), d({{"n", 5}}), true,
       "{'n': {'p': 1}}"},
      {"None counts as a scalar", d({{"n", dyn::None}}), d({{"n", d({})}}), false, "{'n': {}}"},
      {"an empty b changes nothing", d({{"x", 1}}), d({}), false, "{'x': 1}"},
      {"keys keep a's places", d({{"x", 1}, {"y", 1}}), d({{"y", 2}, {"x", 2}}), false, "{'x': 2, 'y': 2}"},
  };
  for (const auto& c : cases) {
    // The case is const, but c.a is a handle: the merge changes the dict behind it, and the checks
    // below read the outcome through the same handle.
    Value result = merge_dict(c.a, c.b, c.ignore_update);
    // Identity, not equality: an equal copy of the target would not do.
    EXPECT_TRUE(result.is(c.a)) << c.label;
    EXPECT_EQ(dyn::repr(c.a), c.expected) << c.label;
  }
}

TEST(MergeDict, HandsValuesOverWithoutCopying) {
  Value inner = d({{"p", 1}});
  Value a = d({{"kept", d({{"q", 1}})}});
  // Taken before the merge, so that the check below can tell a dict merged into from one replaced
  // by an equal dict.
  Value kept = dyn::getitem(a, Value("kept"));
  Value b = d({{"new", inner}, {"kept", d({{"r", 2}})}});
  merge_dict(a, b);
  EXPECT_TRUE(dyn::getitem(a, Value("new")).is(inner)) << "a key new to a takes b's very dict";
  EXPECT_TRUE(dyn::getitem(a, Value("kept")).is(kept)) << "a dict on both sides is merged into a's";
  EXPECT_EQ(dyn::repr(b), "{'new': {'p': 1}, 'kept': {'r': 2}}") << "b is left as it was";
}

TEST(MergeDict, WritesThroughTheTargetsItemWrite) {
  // Credentials turn every dict written into them into a credential and hide its password.
  auto creds = tolvar::topology::Credentials::from(dyn::None);
  // The merge has to go through the target's own item write. Stored directly, the entry would stay
  // a plain dict and show its password.
  merge_dict(Value(creds), d({{"default", d({{"username", "u"}, {"password", "pw"}})}}));
  Value entry = dyn::getitem(Value(creds), Value("default"));
  EXPECT_TRUE(entry.as<tolvar::topology::Credential>());
  EXPECT_EQ(dyn::repr(dyn::getitem(entry, Value("password"))), "******");
  // A dict subclass on either side still counts as a dict.
  auto attrs = tolvar::datastructures::AttrDict::make();
  attrs->set(Value("cli"), d({{"ip", "192.0.2.1"}}));
  Value a = d({{"cli", d({{"protocol", "ssh"}})}});
  // Both sides hold 'cli', so its entries are merged: protocol keeps its place and ip is added
  // after it.
  merge_dict(a, Value(attrs));
  EXPECT_EQ(dyn::repr(a), "{'cli': {'protocol': 'ssh', 'ip': '192.0.2.1'}}");
}

TEST(MergeDict, SelfContainingDictsEnd) {
  Value a = d({{"x", 1}});
  // From here a holds itself, so a merge that followed the values without a stop would not end.
  dyn::setitem(a, Value("self"), a);
  merge_dict(a, a);
  EXPECT_EQ(dyn::len(a), 2u);
  Value b = d({{"y", 2}});
  dyn::setitem(b, Value("self"), b);
  merge_dict(a, b);  // a["self"] and b["self"] are the pair being merged: not merged again
  EXPECT_EQ(dyn::len(a), 3u);
  EXPECT_TRUE(dyn::getitem(a, Value("y")) == Value(2));
  // b sits inside a: merging the pair under "inner" writes into b while b's own entries are walked.
  Value inner = d({{"inner", d({{"k", 2}})}});
  Value outer = d({{"inner", inner}});
  merge_dict(outer, inner);
  // outer's 'inner' is the dict inner, whose own 'inner' is {'k': 2}. Merging the second into the
  // first puts k beside inner's own key.
  EXPECT_EQ(dyn::repr(inner), "{'inner': {'k': 2}, 'k': 2}");
  // Breaks the cycle the dict forms with itself, so that it can be freed once the test drops its
  // handle.
  dyn::delitem(a, Value("self"));
  dyn::delitem(b, Value("self"));
}

TEST(MergeDict, RefusesNonDicts) {
  try {
    // Value() is None, which is refused and not taken for an empty dict.
    merge_dict(Value(), d({{"x", 1}}));
    FAIL();
  } catch (const dyn::TypeError& e) {
    EXPECT_EQ(e.text(), "merge_dict() arguments must be dicts, not 'NoneType'");
  }
  EXPECT_THROW(merge_dict(d({}), dyn::list({})), dyn::TypeError);
}

TEST(MergeDict, ModuleFunctionTakesIgnoreUpdateByKeyword) {
  zavik::register_modules();
  Value f = dyn::getattr(Value(dyn::import_module("zavik.extractor.util")), "merge_dict");
  Value a = d({{"x", 1}});
  // Keyword arguments travel in a list of their own after the positional ones. With the flag set,
  // x stays 1 and only the new key y comes over.
  Value out = dyn::call(f, {a, d({{"x", 2}, {"y", 3}})}, {{"ignore_update", Value(true)}});
  EXPECT_TRUE(out.is(a));
  EXPECT_EQ(dyn::repr(a), "{'x': 1, 'y': 3}");
  dyn::call(f, {a, d({{"x", 2}})});
  EXPECT_EQ(dyn::repr(a), "{'x': 2, 'y': 3}") << "ignore_update is false by default";
}

}  // namespace
