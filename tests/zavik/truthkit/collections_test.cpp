/*
 * Checks the predicates that compare two collections by their items: equality as sets, equality of
 * dictionaries, subset and superset. Most tests run a table of cases through a factory and a truth
 * test, then compare the outcome or the complete dump text. The order of calls matters, because a
 * dump says NotTestedYet until truth() has stored a result. Arguments of the wrong kind are
 * checked through error_text, whose string joins the type of the exception and its message.
 */
#include "zavik/truthkit/collections.hpp"

#include <gtest/gtest.h>

#include "dyn/text.hpp"
#include "error_text.hpp"

using namespace dyn;
using namespace zavik::truthkit;

namespace {

// The dump of a predicate after one truth test.
template <class P>
std::string tested_dump(const Ref<P>& p) {
  // dump() words the stored result and only truth() stores one, so the order of these two lines is
  // fixed. With test() here instead, the dump would still end in NotTestedYet.
  p->truth();
  return p->dump();
}

// Both sides are flattened and compared as sets, so [3, [2, 1]] counts as {3, 2, 1} and equals [1,
// 2, 3]. A text given as the whole argument falls apart into its characters, while a text inside a
// list stays one item: "ab" equals ["a", "b"], but ["ab"] does not. A dict takes part with its
// keys alone.
TEST(ListEqual, ComparesTheItemsIgnoringOrderNestingAndDuplicates) {
  struct Case {
    Value actual, expected;
    bool equal;
  } cases[] = {
      {list({1, 2, 3}), list({3, list({2, 1})}), true},
      {list({1, 1, 2}), list({2, 1}), true},
      {list({}), list({}), true},
      {Value("ab"), list({"a", "b"}), true},
      {list({"ab"}), list({"a", "b"}), false},
      {dict({{"k", 1}}), list({"k"}), true},
      {list({1, 2, 3}), list({4, 3, 2, 1}), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ListEqualPredicate::make(c.actual, c.expected)->truth(), c.equal) << repr(c.actual);
    // Both classes must give the same outcome for the whole table; a change to how one of them
    // gathers its items has to hold for the other too.
    EXPECT_EQ(IterableEqualPredicate::make(c.actual, c.expected)->truth(), c.equal) << repr(c.actual);
  }
}

// A section appears only when its difference has items, and the ", \n" separator stands only
// between two sections. So [1, 2] against [2, 3] shows [1] and then [3], while [1, 2, 3] against
// [1, 2, 3, 4] shows only the missing [4]. The first case also shows that the dump prints the
// flattened items: [3, [2, 1]] appears as [3, 2, 1].
TEST(ListEqual, TheDumpListsBothSidesAndTheItemsOnOneSideOnly) {
  struct Case {
    Value actual, expected;
    std::string dump;
  } cases[] = {
      {list({1, 2, 3}), list({3, list({2, 1})}),
       "ListEqualPredicate (\n(test if actual [1, 2, 3] \n== expected [3, 2, 1]), \nAreEqual)"},
      {list({1, 2, 3}), list({1, 2, 3, 4}),
       "ListEqualPredicate (\n(test if actual [1, 2, 3] \n== expected [1, 2, 3, 4]), \nAreNotEqual : (\n"
       "ItemsInExpectedButNotInActual : [4]))"},
      {list({1, 2}), list({2, 3}),
       "ListEqualPredicate (\n(test if actual [1, 2] \n== expected [2, 3]), \nAreNotEqual : (\n"
       "ItemsInActualButNotInExpected : [1], \nItemsInExpectedButNotInActual : [3]))"},
      {list({"a"}), list({}),
       "ListEqualPredicate (\n(test if actual ['a'] \n== expected []), \nAreNotEqual : (\n"
       "ItemsInActualButNotInExpected : ['a']))"},
  };
  for (const Case& c : cases) EXPECT_EQ(tested_dump(ListEqualPredicate::make(c.actual, c.expected)), c.dump);
  auto untested = IterableEqualPredicate::make(list({1}), list({1}));
  // A direct test() works out the outcome without storing it, so the dump stays at NotTestedYet
  // although the two sides are equal.
  untested->test();
  EXPECT_EQ(untested->dump(),
            "IterableEqualPredicate (\n(test if actual [1] \n== expected [1]), \nNotTestedYet)");
}

TEST(ListEqual, ArgumentsThatCannotBeIteratedAreRefusedActualFirst) {
  // Both arguments are wrong here and the message names the actual one, which pins the order of
  // the checks.
  EXPECT_EQ(error_text([] { IterableEqualPredicate::make(Value(5), Value(6)); }),
            "ValueError: actual_iterable is not an iterable");
  EXPECT_EQ(error_text([] { ListEqualPredicate::make(Value(5), list({})); }),
            "ValueError: actual_iterable is not an iterable");
  // A valid actual side lets the check get as far as the expected one.
  EXPECT_EQ(error_text([] { ListEqualPredicate::make(list({}), Value(5)); }),
            "ValueError: expected_iterable is not an iterable");
}

TEST(ListEqual, TheSetsAreSnapshotsAndTheSharedOneIsHandedOutItself) {
  auto actual = List::of({1, 2});
  auto p = ListEqualPredicate::make(Value(actual), list({2, 1}));
  // The predicate works on the items {1, 2} read when it was made. If it read the list again, the
  // appended 3 would make the sides unequal and the next line would fail.
  actual->append(Value(3));
  EXPECT_TRUE(p->truth());
  // Comparing addresses tells a shared object from a fresh one. The common set is the same object
  // on each call, so a caller who changes it changes what the predicate holds. The one-sided set
  // is built anew per call, and both results live until the comparison ends, so their addresses
  // cannot coincide through reuse.
  EXPECT_EQ(p->items_in_both_sets().get(), p->items_in_both_sets().get());
  EXPECT_NE(p->items_only_in_actual_set().get(), p->items_only_in_actual_set().get());
}

// Equality needs the same keys and an equal value for each of them, whatever the order of
// insertion. The last case uses two separate lists [1], so values are compared by content and not
// by identity.
TEST(DictEqual, ComparesKeysAndValues) {
  struct Case {
    Value actual, expected;
    bool equal;
  } cases[] = {
      {dict({{"a", 1}, {"b", 2}}), dict({{"b", 2}, {"a", 1}}), true},
      {dict({}), dict({}), true},
      {dict({{"a", 1}, {"b", 2}}), dict({{"a", 1}, {"b", 3}}), false},
      {dict({{"a", 1}}), dict({{"a", 1}, {"b", 2}}), false},
      {dict({{"a", list({1})}}), dict({{"a", list({1})}}), true},
  };
  for (const Case& c : cases) EXPECT_EQ(DictEqualPredicate::make(c.actual, c.expected)->truth(), c.equal);
}

// UnexpectedValue comes after the key sections and has one Item entry per shared key whose values
// differ, joined by ", \n". In the first case 'fourth' exists only on the expected side, and
// 'third' has 3 where 30 was expected. Keys in the lists are printed with quotes, but keys and
// values in the Item entries without.
TEST(DictEqual, TheDumpAddsTheChangedValues) {
  struct Case {
    Value actual, expected;
    std::string dump;
  } cases[] = {
      // The worked example, with dicts whose keys come in the order its sets give them.
      {dict({{"second", 2}, {"third", 3}, {"first", 1}}),
       dict({{"second", 2}, {"third", 30}, {"fourth", 4}, {"first", 1}}),
       "DictEqualPredicate (\n(test if actual ['second', 'third', 'first'] \n== expected ['second', 'third', "
       "'fourth', 'first']), \nAreNotEqual : (\nItemsInExpectedButNotInActual : ['fourth'], "
       "\nUnexpectedValue (Item "
       "third has value 3 (expected 30))))"},
      {dict({{"a", 1}, {"b", 2}}), dict({{"a", 1}, {"b", 3}}),
       "DictEqualPredicate (\n(test if actual ['a', 'b'] \n== expected ['a', 'b']), \nAreNotEqual : (\n"
       "UnexpectedValue (Item b has value 2 (expected 3))))"},
      {dict({{"a", 1}, {"b", "x"}}), dict({{"a", 2}, {"b", "y"}}),
       "DictEqualPredicate (\n(test if actual ['a', 'b'] \n== expected ['a', 'b']), \nAreNotEqual : (\n"
       "UnexpectedValue (Item a has value 1 (expected 2), \nItem b has value x (expected y))))"},
      {dict({{"a", 1}}), dict({{"a", 1}, {"b", 2}}),
       "DictEqualPredicate (\n(test if actual ['a'] \n== expected ['a', 'b']), \nAreNotEqual : (\n"
       "ItemsInExpectedButNotInActual : ['b']))"},
      {dict({{1, 1}}), dict({{1, 1}}),
       "DictEqualPredicate (\n(test if actual [1] \n== expected [1]), \nAreEqual)"},
  };
  for (const Case& c : cases) EXPECT_EQ(tested_dump(DictEqualPredicate::make(c.actual, c.expected)), c.dump);
  // Two empty dicts are equal, yet the dump must not say so before a truth test has run.
  EXPECT_TRUE(DictEqualPredicate::make(dict({}), dict({}))->dump().ends_with(", \nNotTestedYet)"));
}

TEST(DictEqual, TheOutcomeIsFixedAtConstructionButTheDumpReadsTheValuesNow) {
  auto actual = Dict::of({{"k", 1}});
  auto p = DictEqualPredicate::make(Value(actual), dict({{"k", 2}}));
  // The changed keys were found at construction, when 1 stood against 2. The dump looks up the
  // current value in the caller's dict, so it reports 5 and not the 1 that was compared.
  actual->set(Value("k"), Value(5));
  EXPECT_FALSE(p->truth());
  EXPECT_TRUE(p->dump().ends_with("UnexpectedValue (Item k has value 5 (expected 2))))"));
  EXPECT_EQ(repr(Value(p->keys_with_changed_values())), "{'k'}");
  // 'k' stays in the stored set of changed keys after it leaves the dict, so the lookup made by
  // the dump fails with a KeyError.
  actual->erase(Value("k"));
  EXPECT_EQ(error_text([&] { p->dump(); }), "KeyError: 'k'");
}

TEST(DictEqual, OnlyDictsAreAcceptedActualFirst) {
  // Being iterable is not enough here: a list is refused on either side. With both arguments
  // wrong, the actual one is reported.
  EXPECT_EQ(error_text([] { DictEqualPredicate::make(list({}), Value(1)); }),
            "ValueError: actual_dict is not a dictionary");
  EXPECT_EQ(error_text([] { DictEqualPredicate::make(dict({}), list({})); }),
            "ValueError: expected_dict is not a dictionary");
}

// Each row goes through both predicates with the arguments in the same order: subset asks whether
// the first lies within the second, superset the reverse. Both hold when the flattened items are
// the same, as for [1, [2, [3, 3]]] and [3, 2, 1]. An empty first side is a subset of whatever
// follows, so [] against [1] gives true and false.
TEST(SubsetSuperset, TestInclusionOfTheItems) {
  struct Case {
    Value first, second;
    bool subset, superset;
  } cases[] = {
      {list({1, 2, 3}), list({5, 4, 3, 2, 1}), true, false},
      {list({1, 2, 3}), list({4, 3, 1}), false, false},
      {list({1, 2, 3, 4, 5}), list({3, 2}), false, true},
      {list({1, list({2, list({3, 3})})}), list({3, 2, 1}), true, true},
      {list({}), list({1}), true, false},
      {list({1}), list({}), false, true},
      {list({}), list({}), true, true},
      {Value("ab"), list({"a", "b"}), true, true},
      {list({"ab"}), list({"a", "b"}), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsSubsetPredicate::make(c.first, c.second)->truth(), c.subset)
        << repr(c.first) << repr(c.second);
    EXPECT_EQ(IsSupersetPredicate::make(c.first, c.second)->truth(), c.superset)
        << repr(c.first) << repr(c.second);
  }
}

TEST(SubsetSuperset, DumpsAndErrors) {
  auto sub = IsSubsetPredicate::make(list({1, 2, 3}), list({4, 3, 1}));
  EXPECT_EQ(sub->dump(), "IsSubsetPredicate ((test if [1, 2, 3] is a subset of [4, 3, 1]), \nNotTestedYet)");
  // The outcome of this direct call is not kept, so the dump must read the same as before it.
  sub->test();
  EXPECT_TRUE(sub->dump().ends_with(", \nNotTestedYet)"));
  EXPECT_EQ(tested_dump(sub),
            "IsSubsetPredicate ((test if [1, 2, 3] is a subset of [4, 3, 1]), \nIsNotSubset)");
  EXPECT_EQ(tested_dump(IsSubsetPredicate::make(list({1}), list({1}))),
            "IsSubsetPredicate ((test if [1] is a subset of [1]), \nIsSubset)");
  // The number 2 and the text '2' are different items, so this is no superset; the quotes in the
  // dump are what tells them apart.
  EXPECT_EQ(tested_dump(IsSupersetPredicate::make(list({1, 2}), list({"2"}))),
            "IsSupersetPredicate ((test if [1, 2] is a superset of ['2']), \nIsNotSuperset)");
  EXPECT_EQ(tested_dump(IsSupersetPredicate::make(list({1, 2}), list({2}))),
            "IsSupersetPredicate ((test if [1, 2] is a superset of [2]), \nIsSuperset)");

  // The first argument has the same name in the messages of both classes, while the second is
  // named after the question asked: is_subset_of_iterable or is_superset_of_iterable.
  EXPECT_EQ(error_text([] { IsSubsetPredicate::make(Value(5), Value(6)); }),
            "ValueError: first_iterable is not an iterable");
  EXPECT_EQ(error_text([] { IsSubsetPredicate::make(list({}), Value(5)); }),
            "ValueError: is_subset_of_iterable is not an iterable");
  EXPECT_EQ(error_text([] { IsSupersetPredicate::make(list({}), Value(5)); }),
            "ValueError: is_superset_of_iterable is not an iterable");
}

}  // namespace
