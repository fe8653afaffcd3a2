/*
 * Checks UsageMap, a dict that notes which keys of a converted output are read, as tuples of the
 * keys leading there. `convert` turns nested dicts into UsageMaps that carry a shared name and a
 * path for each key, and reads then add paths to the set held under that name in one process-wide
 * record, the tracer. The name must have an entry, made by `add_entry`, before a read can be
 * recorded. Since the record outlives each test, tests use names of their own and inspect it
 * through `recorded`, which takes the tracer's lock.
 */
#include "zavik/extractor/util/usagemap.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "dyn/containers.hpp"
#include "dyn/copy.hpp"
#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "zavik/modules.hpp"

namespace {

using dyn::Value;
using zavik::extractor::util::UsageMap;

// Entries keep the order in which they are written, which the repr comparisons below depend on.
Value d(std::initializer_list<std::pair<Value, Value>> items) {
  return dyn::dict(items);
}

Value call(const Value& obj, std::string_view name, dyn::Args args = {}) {
  return dyn::call_method(obj, name, std::move(args));
}

// The record's entry for `name` as its path representations sorted as texts, "-" when there is
// no entry.
std::string recorded(const std::string& name) {
  // Held until the function returns, because `entry` points into the shared record that other
  // threads may be changing.
  auto lock = UsageMap::lock_tracer();
  const Value* entry = UsageMap::tracer().as<dyn::Dict>()->find(Value(name));
  if (!entry) return "-";
  std::vector<std::string> paths;
  for (const Value& p : entry->as<dyn::Set>()->values()) paths.push_back(dyn::repr(p));
  // Sets promise no useful order, so the texts are sorted. A blank sorts before a closing bracket,
  // which puts `('version', 'os')` ahead of `('version',)` in the expected strings.
  std::sort(paths.begin(), paths.end());
  // An entry without paths gives an empty text, which tests tell apart from the "-" of a missing
  // entry.
  std::string out;
  for (const auto& p : paths) out += (out.empty() ? "" : " ") + p;
  return out;
}

// A converted output with its record entry in place, under a name of its own for each test.
Value traced(const Value& output, const std::string& name) {
  // The entry comes first by habit of use, not for `convert`, which leaves the record alone.
  // Without it the first recorded read would raise a KeyError.
  UsageMap::add_entry(name);
  return Value(UsageMap::convert(output, name));
}

class UsageMapTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { zavik::register_modules(); }
};

// The reads of the worked example, one after the other on one converted output.
TEST_F(UsageMapTest, WorkedExampleRecordsLeafReadsByPath) {
  const std::string name = "tests.usagemap.P";
  Value modules = dyn::list({d({{"slot", 1}})});
  Value out = traced(d({{"version", d({{"os", "X"}, {"uptime", "U"}})}, {"modules", modules}}), name);
  EXPECT_EQ(recorded(name), "") << "the pipeline's entry starts empty";
  Value copy;
  // The steps share one map and one record, so `record` is the running total after the step and
  // the order of the table matters.
  struct Step {
    const char* read;
    std::function<Value()> run;
    const char* result;
    const char* record;
  };
  // Fetches the level anew each time. Reading a nested level records nothing; only the leaf read
  // from it does.
  auto version = [&] { return dyn::getitem(out, Value("version")); };
  const Step steps[] = {
      {"out[version]", version, "{'os': 'X', 'uptime': 'U'}", ""},
      {"out[version][os]", [&] { return dyn::getitem(version(), Value("os")); }, "'X'", "('version', 'os')"},
      {"out[version].get(uptime)", [&] { return call(version(), "get", {Value("uptime")}); }, "'U'",
       "('version', 'os') ('version', 'uptime')"},
      {"out[version][os] again", [&] { return dyn::getitem(version(), Value("os")); }, "'X'",
       "('version', 'os') ('version', 'uptime')"},
      {"out.keys()", [&] { return call(out, "keys"); }, "['version', 'modules']",
       "('modules',) ('version', 'os') ('version', 'uptime') ('version',)"},
      {"out[modules][0][slot]",
       [&] {
         // `out[modules]` is a list and so a leaf, whose path `('modules',)` is already recorded.
         // The dict inside the list is a plain one, so reading `slot` adds nothing.
         return dyn::getitem(dyn::getitem(dyn::getitem(out, Value("modules")), Value(0)), Value("slot"));
       },
       "1", "('modules',) ('version', 'os') ('version', 'uptime') ('version',)"},
      {"out[version].items()", [&] { return call(version(), "items"); }, "[('os', 'X'), ('uptime', 'U')]",
       "('modules',) ('version', 'os') ('version', 'uptime') ('version',)"},
      {"c = out[version].copy(), then c[os]",
       [&] {
         // The copy's paths start again at the copied level, so this read adds `('os',)` and not
         // `('version', 'os')`.
         copy = call(version(), "copy");
         return dyn::getitem(copy, Value("os"));
       },
       "'X'", "('modules',) ('os',) ('version', 'os') ('version', 'uptime') ('version',)"},
      {"out.pop(modules)", [&] { return call(out, "pop", {Value("modules")}); }, "[{'slot': 1}]",
       "('modules',) ('os',) ('version', 'os') ('version', 'uptime') ('version',)"},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(dyn::repr(s.run()), s.result) << s.read;
    EXPECT_EQ(recorded(name), s.record) << s.read;
  }
  // These checks rely on the last step having popped `modules`.
  EXPECT_TRUE(dyn::getitem(out, Value("version")).as<UsageMap>()) << "a nested level is a UsageMap";
  EXPECT_FALSE(dyn::getitem(modules, Value(0)).as<UsageMap>()) << "a dict inside a list stays plain";
  EXPECT_FALSE(dyn::contains(out, Value("modules")));
  EXPECT_EQ(dyn::repr(dyn::getattr(out, "key_map")), "{'version': ('version',), 'modules': ('modules',)}")
      << "a popped key keeps its path";
}

TEST_F(UsageMapTest, ConvertBuildsNamedLevelsWithPathsAndSharesLeaves) {
  Value leaf = dyn::list({1, 2});
  Value source = d({{"a", d({{"b", d({{"c", leaf}})}})}, {"x", 1}});
  Value parent = dyn::list({"top"});
  Value out = Value(UsageMap::convert(source, "tests.usagemap.Convert", parent));
  // Changes the list after the conversion, to show that the paths were built from its contents at
  // that time.
  dyn::call_method(parent, "append", {Value("changed")});
  Value a = dyn::getitem(out, Value("a"));
  Value b = dyn::getitem(a, Value("b"));
  EXPECT_EQ(dyn::repr(dyn::getattr(out, "key_map")), "{'a': ('top', 'a'), 'x': ('top', 'x')}")
      << "paths start with parent_key and later changes of that list leave them alone";
  // Each level extends the path of the one above: `top`, then `a`, `b` and `c`.
  EXPECT_EQ(dyn::repr(dyn::getattr(b, "key_map")), "{'c': ('top', 'a', 'b', 'c')}");
  for (const Value& level : {out, a, b}) {
    ASSERT_TRUE(level.as<UsageMap>());
    EXPECT_EQ(dyn::repr(dyn::getattr(level, "dictname")), "'tests.usagemap.Convert'");
  }
  // Looks the value up through the plain dict. This name has no entry in the record, so a
  // recording read of the leaf would raise a KeyError.
  EXPECT_TRUE(b.as<dyn::Dict>()->find(Value("c"))->is(leaf)) << "values that are not dicts are shared";
  EXPECT_FALSE(dyn::getitem(source, Value("a")).as<UsageMap>()) << "the source is left unchanged";
  EXPECT_EQ(dyn::repr(out), dyn::repr(source)) << "same entries, same order";
  EXPECT_EQ(recorded("tests.usagemap.Convert"), "-") << "converting touches no record";
}

TEST_F(UsageMapTest, ConvertingAUsageMapAgainRecordsNothingAndGivesNewLevels) {
  const std::string name = "tests.usagemap.Reconvert";
  Value out = traced(d({{"a", d({{"b", 1}})}}), name);
  // The source is itself a UsageMap, so a conversion that read it through the recording operations
  // would leave `('a', 'b')` in the record.
  Value again = Value(UsageMap::convert(out, name, dyn::list({"p"})));
  EXPECT_EQ(recorded(name), "");
  EXPECT_FALSE(again.is(out));
  EXPECT_FALSE(dyn::getitem(again, Value("a")).is(dyn::getitem(out, Value("a"))));
  // The first recorded read of the test. Its path uses the new parent `p`, not the path the source
  // had.
  EXPECT_EQ(dyn::getitem(dyn::getitem(again, Value("a")), Value("b")), Value(1));
  EXPECT_EQ(recorded(name), "('p', 'a', 'b')");
}

TEST_F(UsageMapTest, KeysValuesAndItemsRecordEveryKeyOfTheLevel) {
  for (const char* op : {"keys", "values", "items"}) {
    // A separate name for each operation, so that one listing cannot supply the paths expected of
    // the next.
    const std::string name = std::string("tests.usagemap.Listing.") + op;
    Value out = traced(d({{"n", d({{"deep", 1}})}, {"l", dyn::list({})}, {"s", "t"}}), name);
    call(out, op);
    // Listing also records the nested level `n` under its own path, but does not go down to `('n',
    // 'deep')`.
    EXPECT_EQ(recorded(name), "('l',) ('n',) ('s',)") << op;
  }
}

TEST_F(UsageMapTest, EmptyOutputIsANamedEmptyMapThatRecordsNothing) {
  const std::string name = "tests.usagemap.Empty";  // no entry in the record at all
  Value out = Value(UsageMap::convert(d({}), name));
  EXPECT_EQ(dyn::repr(dyn::getattr(out, "dictname")), "'tests.usagemap.Empty'");
  // With no key to record, the name is never missed. The same calls on a map with keys fail when
  // the entry is absent.
  for (const char* op : {"keys", "values", "items"}) EXPECT_EQ(dyn::repr(call(out, op)), "[]") << op;
  EXPECT_EQ(recorded(name), "-");
}

TEST_F(UsageMapTest, OperationsOfThePlainDictRecordNothing) {
  const std::string name = "tests.usagemap.Plain";
  Value out = traced(d({{"a", 1}, {"n", d({{"b", 2}})}}), name);
  struct Case {
    const char* op;
    std::function<void()> run;
  };
  // The cases run in order on one map: the deletion needs the `z` that the assignment before it
  // added.
  const Case cases[] = {
      {"iteration", [&] { dyn::iterate(out); }},
      {"len", [&] { dyn::len(out); }},
      {"membership", [&] { dyn::contains(out, Value("a")); }},
      {"comparison",
       [&] {
         (void)(out == d({{"a", 1}}));
       }},
      {"repr", [&] { dyn::repr(out); }},
      {"setdefault of a present key",
       [&] {
         call(out, "setdefault", {Value("a"), Value(5)});
       }},
      {"assignment", [&] { dyn::setitem(out, Value("z"), Value(3)); }},
      {"deletion", [&] { dyn::delitem(out, Value("z")); }},
      {"copy", [&] { call(out, "copy"); }},
      {"reading a nested level", [&] { dyn::getitem(out, Value("n")); }},
      {"get of a nested level", [&] { call(out, "get", {Value("n")}); }},
      {"get of an absent key", [&] { call(out, "get", {Value("nothing")}); }},
  };
  // Checking after each case pins a wrongly recorded path to the operation that caused it.
  for (const auto& c : cases) {
    c.run();
    EXPECT_EQ(recorded(name), "") << c.op;
  }
}

// The entry is a set, so repeated reads by different operations still leave one path.
TEST_F(UsageMapTest, ReadsOfTheSamePathAreHeldOnce) {
  const std::string name = "tests.usagemap.Once";
  Value out = traced(d({{"a", 1}}), name);
  for (int i = 0; i < 3; ++i) {
    dyn::getitem(out, Value("a"));
    call(out, "get", {Value("a")});
    call(out, "keys");
  }
  EXPECT_EQ(recorded(name), "('a',)");
}

TEST_F(UsageMapTest, CopyRestartsPathsAtTheCopiedLevelAndOwnsItsNestedLevels) {
  const std::string name = "tests.usagemap.Copy";
  // In `out` the leaf `k` has the path `('v', 'n', 'k')`; in the copy of `v` it becomes `('n',
  // 'k')`.
  Value out = traced(d({{"v", d({{"n", d({{"k", 1}})}, {"l", dyn::list({})}})}}), name);
  Value v = dyn::getitem(out, Value("v"));
  Value c = call(v, "copy");
  EXPECT_EQ(recorded(name), "") << "copying records nothing";
  ASSERT_TRUE(c.as<UsageMap>());
  EXPECT_EQ(dyn::repr(dyn::getattr(c, "key_map")), "{'n': ('n',), 'l': ('l',)}");
  // The read through `c` records `('l',)`. The one through `v` uses the plain dict, or it would
  // add `('v', 'l')` as well.
  EXPECT_TRUE(dyn::getitem(c, Value("l")).is(*v.as<dyn::Dict>()->find(Value("l")))) << "leaves are shared";
  // Fetching the nested level and assigning into it are both unrecorded, so the record still holds
  // only `('l',)` afterwards.
  dyn::setitem(dyn::getitem(c, Value("n")), Value("k"), Value(2));
  EXPECT_EQ(dyn::repr(v), "{'n': {'k': 1}, 'l': []}") << "the copy's nested levels are its own";
  EXPECT_EQ(recorded(name), "('l',)");
  dyn::getitem(dyn::getitem(c, Value("n")), Value("k"));
  EXPECT_EQ(recorded(name), "('l',) ('n', 'k')");
}

// Unlike the map's own `copy` method, `dyn::copy` and `dyn::deepcopy` do not restart the paths, so
// reads through both give the same `('a', 'b')`.
TEST_F(UsageMapTest, LanguageCopiesKeepNameAndPaths) {
  const std::string name = "tests.usagemap.LanguageCopy";
  Value out = traced(d({{"a", d({{"b", 1}})}}), name);
  for (const Value& copy : {dyn::copy(out), dyn::deepcopy(out)}) {
    ASSERT_TRUE(copy.as<UsageMap>());
    EXPECT_EQ(dyn::getitem(dyn::getitem(copy, Value("a")), Value("b")), Value(1));
  }
  EXPECT_EQ(recorded(name), "('a', 'b')");
  Value deep = dyn::deepcopy(out);
  // The deep copy gets a path table of its own, while the shallow one below shares the original's
  // table object.
  EXPECT_FALSE(dyn::getattr(deep, "key_map").is(dyn::getattr(out, "key_map")));
  EXPECT_TRUE(dyn::getattr(dyn::copy(out), "key_map").is(dyn::getattr(out, "key_map")));
}

TEST_F(UsageMapTest, PopRecordsFirstWhateverTheValue) {
  const std::string name = "tests.usagemap.Pop";
  Value out = traced(d({{"n", d({{"k", 1}})}, {"a", 1}}), name);
  // Taken before the pop so that the popped value can be compared by identity. Reading a nested
  // level leaves the record empty.
  Value nested = dyn::getitem(out, Value("n"));
  EXPECT_TRUE(call(out, "pop", {Value("n")}).is(nested));
  EXPECT_EQ(recorded(name), "('n',)") << "a nested level popped records its path";
  EXPECT_THROW(call(out, "pop", {Value("n")}), dyn::KeyError) << "absent now";
  EXPECT_EQ(recorded(name), "('n',)");
  EXPECT_TRUE(call(out, "get", {Value("n")}).is_none()) << "get of a popped key gives None";
  // A key added by assignment gets no path. `pop` needs the path before it removes anything, so it
  // fails with the key still in place.
  dyn::setitem(out, Value("late"), Value(7));
  try {
    call(out, "pop", {Value("late")});
    ADD_FAILURE() << "a key without a path must fail";
  } catch (const dyn::KeyError& e) {
    EXPECT_EQ(e.text(), "'late'");
  }
  EXPECT_TRUE(dyn::contains(out, Value("late"))) << "nothing was removed";
}

TEST_F(UsageMapTest, KeysWithoutAPathReadWithoutRecording) {
  const std::string name = "tests.usagemap.Late";
  Value out = traced(d({{"a", 1}}), name);
  // Reads and listings of such a key work and skip the recording, where `pop` would raise a
  // KeyError.
  dyn::setitem(out, Value("late"), Value(7));
  EXPECT_EQ(dyn::getitem(out, Value("late")), Value(7));
  EXPECT_EQ(call(out, "get", {Value("late")}), Value(7));
  EXPECT_EQ(dyn::repr(call(out, "keys")), "['a', 'late']");
  // Only `a` was recorded, by `keys`; `late` was listed without adding a path.
  EXPECT_EQ(recorded(name), "('a',)");
  EXPECT_THROW(dyn::getitem(out, Value("absent")), dyn::KeyError);
}

TEST_F(UsageMapTest, RecordingWithoutAnEntryFailsNamingTheName) {
  struct Case {
    const char* op;
    std::function<void(const Value&)> run;
  };
  const Case cases[] = {
      {"subscript read", [](const Value& m) { dyn::getitem(m, Value("a")); }},
      {"get", [](const Value& m) { call(m, "get", {Value("a")}); }},
      {"keys", [](const Value& m) { call(m, "keys"); }},
      {"values", [](const Value& m) { call(m, "values"); }},
      {"items", [](const Value& m) { call(m, "items"); }},
      {"pop", [](const Value& m) { call(m, "pop", {Value("a")}); }},
  };
  for (const auto& c : cases) {
    // A fresh map for each operation, under a name that never gets an entry. Converting still
    // succeeds, since it does not touch the record.
    Value out = Value(UsageMap::convert(d({{"a", 1}, {"n", d({{"b", 2}})}}), "tests.usagemap.NoEntry"));
    try {
      c.run(out);
      ADD_FAILURE() << c.op << " must fail";
    } catch (const dyn::KeyError& e) {
      EXPECT_EQ(e.text(), "'tests.usagemap.NoEntry'") << c.op;
    }
    // Matters most for `pop`: recording comes before removal, so a failed record leaves both keys
    // there.
    EXPECT_EQ(dyn::len(out), 2u) << c.op << " leaves the map as it was";
    EXPECT_TRUE(dyn::getitem(out, Value("n")).as<UsageMap>()) << "reading a nested level still works";
  }
  EXPECT_EQ(recorded("tests.usagemap.NoEntry"), "-");
  // A map made by calling the class has None as its name. The read fails on that name even though
  // `a`, being assigned, has no path to record.
  Value constructed = dyn::call(UsageMap::class_object()->self());
  dyn::setitem(constructed, Value("a"), Value(1));
  try {
    dyn::getitem(constructed, Value("a"));
    ADD_FAILURE() << "a map made by construction has no name in the record";
  } catch (const dyn::KeyError& e) {
    EXPECT_EQ(e.text(), "None");
  }
}

TEST_F(UsageMapTest, WrongArgumentsAreTypeErrors) {
  Value out = traced(d({{"a", 1}}), "tests.usagemap.Args");
  Value cls = UsageMap::class_object()->self();
  struct Case {
    const char* call;
    std::function<void()> run;
  };
  // `get` and `pop` take only the key here, unlike those of a plain dict, so a default is refused
  // and not ignored.
  const Case cases[] = {
      {"get with a default",
       [&] {
         call(out, "get", {Value("a"), Value(0)});
       }},
      {"pop with a default",
       [&] {
         call(out, "pop", {Value("a"), Value(0)});
       }},
      {"convert without a name", [&] { call(cls, "convert", {d({})}); }},
  };
  for (const auto& c : cases) EXPECT_THROW(c.run(), dyn::TypeError) << c.call;
  // A non-dict source passes the argument count check and fails only when it is used as a dict,
  // hence the different error type.
  EXPECT_THROW(call(cls, "convert", {Value(5), Value("n")}), dyn::AttributeError) << "not a dict";
  Value converted = call(cls, "convert", {d({{"a", 1}}), Value("tests.usagemap.Args"), dyn::list({"p"})});
  EXPECT_EQ(dyn::repr(dyn::getattr(converted, "key_map")), "{'a': ('p', 'a')}");
}

TEST_F(UsageMapTest, RecordIsOneObjectReachableFromTheModule) {
  Value module = Value(dyn::import_module("zavik.extractor.util.usagemap"));
  Value cls = dyn::getattr(module, "UsageMap");
  // Identity, not equality: a copy of the record would miss whatever is recorded later.
  EXPECT_TRUE(dyn::getattr(cls, "tracer").is(UsageMap::tracer()));
  EXPECT_TRUE(dyn::isinstance(Value(UsageMap::make()), dyn::Dict::class_object()));
}

TEST_F(UsageMapTest, ConcurrentReadsAllReachTheRecord) {
  const std::string name = "tests.usagemap.Threads";
  auto source = dyn::Dict::make();
  for (int i = 0; i < 64; ++i) source->set(Value(i), Value(i));
  Value out = traced(Value(source), name);
  std::vector<std::thread> readers;
  // Thread `t` reads the keys t, t+4, t+8 and so on, 16 keys each, 50 times over. The 3200 reads
  // cover 64 different paths, so a lost update would show as a smaller set.
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round)
        for (int i = t; i < 64; i += 4) dyn::getitem(out, Value(i));
    });
  // All readers must have finished before the count is taken; the lock alone would not ensure
  // that.
  for (auto& r : readers) r.join();
  auto lock = UsageMap::lock_tracer();
  EXPECT_EQ(UsageMap::tracer().as<dyn::Dict>()->find(Value(name))->as<dyn::Set>()->size(), 64u);
}

}  // namespace
