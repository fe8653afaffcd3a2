// The learning engine: construction, rule declaration, learning runs over stand-in parsers that
// run their commands on a recording device, command runs, the schema check, reset, the command
// summary and the configuration mapping.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "dyn/logging.hpp"
#include "dyn/text.hpp"
#include "ops_fixture.hpp"
#include "zavik/extractor/util/schemaengine.hpp"
#include "zavik/ops/base/exceptions.hpp"

namespace {

using dyn::Value;
using namespace zavik::ops::base;
using zavik::extractor::util::InvalidCommandError;
using zavik::extractor::util::SchemaEmptyParserError;

// Gives the error as kind and text, such as "TypeError: ...", so that one table can hold failing
// and passing cases; a call that raises nothing gives "no error". Exceptions outside
// dyn::BaseException are not caught here.
std::string message_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const dyn::BaseException& e) {
    return e.kind_and_text();
  }
  return "no error";
}

// The type check is exact and applies to values that are not empty: a filled tuple and even a
// subclass of list are refused, while () and "" pass like a missing filter. With both filters
// wrong, attributes is reported first.
TEST(MakerConstruct, FiltersMustBeLists) {
  OpsFixture plain;
  EXPECT_EQ(dyn::repr(plain.maker->attributes), "[]");
  EXPECT_EQ(dyn::repr(Value(plain.maker->summary_table)),
            "{'Learn commands': {}, 'Executed Fine': [], 'Not accepted': [], 'Empty': []}");
  Value given = dyn::list({"info"});
  OpsFixture kept(given, dyn::list({}));
  // A given list is kept as the same object and not copied, so a caller that changes it later
  // changes the filter too.
  EXPECT_TRUE(kept.maker->attributes.is(given));
  EXPECT_FALSE(kept.maker->commands.is(plain.maker->commands));

  // The class is static because it needs to be made just once for the process; its instances are
  // lists by inheritance but not by exact type.
  static dyn::Class* sublist = dyn::Class::make("MyList", {dyn::List::class_object()}, "tests.ops");
  Value odd = dyn::call(sublist->self());
  dyn::call_method(odd, "append", {Value("x")});
  struct Case {
    Value attributes, commands;
    std::string message;
  } cases[] = {
      {dyn::tuple({"a"}), Value(),
       "AssertionError: 'attributes' needs to be a 'list'. ('a',) is of type '<class 'tuple'>'"},
      {Value(), odd,
       "AssertionError: 'commands' needs to be a 'list'. ['x'] is of type '<class 'tests.ops.MyList'>'"},
      {dyn::tuple({"a"}), dyn::tuple({"b"}),
       "AssertionError: 'attributes' needs to be a 'list'. ('a',) is of type '<class 'tuple'>'"},
      {dyn::tuple({}), Value(""), "no error"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(message_of([&] { OpsFixture f(c.attributes, c.commands); }), c.message);

  // Holding the old table keeps its memory in use, so a new table cannot land at the same address
  // and make the comparison below fail by chance.
  auto table = plain.maker->summary_table;
  plain.maker->reset_parameters();
  EXPECT_NE(plain.maker->summary_table.get(), table.get());
}

// Extra arguments are multiplied out into rules, two vrfs by two address families giving four. The
// named ones, such as keys and callables, are handed to each rule whole and take no part in the
// product.
TEST(MakerAddLeaf, OneRulePerCombination) {
  OpsFixture f;
  auto callables = dyn::Dict::of({{"fn", Value(1)}});
  f.maker->add_leaf({{"cmd", Value("show x")},
                     {"device", Value()},
                     {"src", Value("a")},
                     {"dest", Value("b")},
                     {"keys", dyn::list({})},
                     {"callables", Value(callables)},
                     {"vrf", Value("default,mgmt")},
                     {"af", dyn::list({"ipv4", "ipv6"})}});
  std::vector<std::string> texts;
  for (auto& leaf : f.maker->leafs) texts.push_back(leaf->str_kwargs());
  // The argument text is sorted by name, so af stands before vrf although vrf was declared first
  // and still varies slowest. The text serves as a cache key, which makes it independent of the
  // order of declaration.
  EXPECT_EQ(texts, (std::vector<std::string>{"{'af':'ipv4','vrf':'default'}", "{'af':'ipv6','vrf':'default'}",
                                             "{'af':'ipv4','vrf':'mgmt'}", "{'af':'ipv6','vrf':'mgmt'}"}));
  // The rules share the maker's key list and output cache as objects, even though an empty keys
  // list was passed in. The callables dict that was given is shared as well.
  for (auto& leaf : f.maker->leafs) {
    EXPECT_TRUE(leaf->keys().is(Value(f.maker->keys())));
    EXPECT_EQ(leaf->callables.get(), callables.get());
    EXPECT_TRUE(leaf->outputs.is(Value(f.maker->outputs)));
  }

  f.maker->add_leaf(
      {{"cmd", Value("show x")}, {"device", Value()}, {"src", Value("a")}, {"dest", Value("b")}});
  EXPECT_EQ(f.maker->leafs.size(), 5u);
  // Without extra arguments there is one empty combination, so one rule is made and its argument
  // text is empty.
  EXPECT_EQ(f.maker->leafs.back()->str_kwargs(), "");
  f.maker->add_leaf({{"cmd", Value("show x")},
                     {"device", Value()},
                     {"src", Value("a")},
                     {"dest", Value("b")},
                     {"x", dyn::list({})}});
  // An argument with no alternatives has no combinations, so the call adds no rule and raises
  // nothing.
  EXPECT_EQ(f.maker->leafs.size(), 5u);
  EXPECT_EQ(message_of([&] {
              f.maker->add_leaf({{"cmd", Value("show x")},
                                 {"device", Value()},
                                 {"src", Value("a")},
                                 {"dest", Value("b")},
                                 {"outputs", Value("x")}});
            }),
            "TypeError: Leaf.__init__() got multiple values for keyword argument 'outputs'");
  // The maker passes outputs to each rule itself, so a caller's own value collides with it. The
  // failed call leaves no rule behind.
  EXPECT_EQ(f.maker->leafs.size(), 5u);
  EXPECT_EQ(message_of([&] {
              f.maker->add_leaf({{"cmd", Value("show x")}});
            }),
            "TypeError: add_leaf() missing 1 required keyword-only argument: 'device'");
}

// A learning set-up: a recording device, two stand-in parsers and their library.
class MakerLearn : public ::testing::Test {
 protected:
  // The device log is shared by the whole process and must be emptied here, or the counts in one
  // test would include the commands of another.
  void SetUp() override {
    device_log().clear();
    // The parser reports the length of the vrf name as n, so the numbers in the tests can be
    // worked out: default gives 7, blue 4 and red 3.
    show_vrf = standin_parser("ShowVrf", "show vrf", [](const dyn::Kwargs& kw) {
      std::string vrf = dyn::str(kw.get("vrf", Value("default")));
      return dyn::dict(
          {{"vrf", dyn::dict({{Value(vrf), dyn::dict({{"state", "up"}, {"n", Value(int(vrf.size()))}})}})}});
    });
    // This parser and the next one always raise. The engine turns their errors into the outcomes
    // 'empty' and 'invalid'.
    show_empty = standin_parser("ShowEmpty", "show empty", [](const dyn::Kwargs&) -> Value {
      throw SchemaEmptyParserError("Parser Output is empty", Value());
    });
    show_bad = standin_parser("ShowBad", "show bad", [](const dyn::Kwargs&) -> Value {
      throw InvalidCommandError("% Invalid input detected at '^' marker.");
    });
    // Rules name their commands as text, and the engine finds the parser classes through this
    // library.
    register_standin_library({{"show vrf", show_vrf}, {"show empty", show_empty}, {"show bad", show_bad}});
    dev = standin_device();
  }
  void TearDown() override { restore_library(); }

  // Declares a rule on the fixture's device. The entries of args become extra arguments, so a text
  // with commas such as "red,blue" makes several rules.
  void rule(OpsFixture& f, const char* cmd, const char* src, const char* dest,
            std::initializer_list<std::pair<std::string, Value>> args = {}) {
    dyn::Kwargs kw{{"cmd", Value(cmd)}, {"device", dev}, {"src", Value(src)}, {"dest", Value(dest)}};
    for (const auto& [name, value] : args) kw.add(name, value);
    f.maker->add_leaf(std::move(kw));
  }

  std::string learned(const Value& feature, const char* name) {
    return dyn::repr(dyn::getattr(feature, name));
  }

  Value show_vrf, show_empty, show_bad, dev;
};

// Runs are counted by command and argument text, not by rule. The three declarations make four
// rules, but the first two share the plain command, which leaves three runs.
TEST_F(MakerLearn, EachCommandAndArgumentSetRunsOnce) {
  OpsFixture f;
  rule(f, "show vrf", "vrf[(?P<vrf>.*)][state]", "info[(?P<vrf>.*)][state]");
  rule(f, "show vrf", "vrf[(?P<vrf>.*)][n]", "info[(?P<vrf>.*)][n]");
  rule(f, "show vrf", "vrf[(?P<vrf>.*)][state]", "info[(?P<vrf>.*)][state]", {{"vrf", Value("red,blue")}});
  f.maker->make({});
  // The runs follow the order in which the rules were declared, since none of them goes through a
  // pool.
  EXPECT_EQ(device_log(),
            (std::vector<std::string>{"r1: show vrf", "r1: show vrf vrf=red", "r1: show vrf vrf=blue"}));
  EXPECT_EQ(learned(f.feature, "info"),
            "{'default': {'state': 'up', 'n': 7}, 'red': {'state': 'up'}, 'blue': {'state': 'up'}}");
  // The queue named each pair once, with the rule that stood for it.
  auto* by_args = f.maker->learned->getitem(show_vrf).as<dyn::Dict>();
  EXPECT_EQ(dyn::repr(Value(dyn::List::make(by_args->keys()))),
            "['', \"{'vrf':'red'}\", \"{'vrf':'blue'}\"]");
  EXPECT_EQ(dyn::len(f.maker->summary_table->getitem("Executed Fine")), 3u);
  // Both rules on the plain command got the same outcome object.
  EXPECT_TRUE(f.maker->leafs[0]->output.is(f.maker->leafs[1]->output));

  // A later run whose rule hits the cache runs nothing and builds from it.
  rule(f, "show vrf", "vrf[(?P<vrf>.*)][n]", "counters[(?P<vrf>.*)]", {{"vrf", Value("red")}});
  f.maker->make({});
  // The outcome for {'vrf':'red'} is already stored, so the log stays at three. The queue is empty
  // and the summary gains no entry, yet the new attribute is built, with 3 as the length of "red".
  EXPECT_EQ(device_log().size(), 3u);
  EXPECT_EQ(f.maker->learned->size(), 0u);
  EXPECT_EQ(learned(f.feature, "counters"), "{'red': 3}");
  EXPECT_EQ(dyn::len(f.maker->summary_table->getitem("Executed Fine")), 3u);
}

// A final run learns, logs the summary under the root logger, empties the table and checks the
// learned attributes against the feature's schema.
TEST_F(MakerLearn, FinalRunLogsTheSummaryAndChecksTheSchema) {
  OpsFixture f;
  using namespace zavik::extractor::util;
  // The schema names routes, which no rule learns, and that attribute is passed over. The
  // attribute wide is learned but has no schema entry, so its integers are not checked.
  dyn::setattr(f.feature, "schema",
               dyn::dict({{"info", schema_dict({{Any(), schema_dict({{"state", type_str()}})}})},
                          {"routes", type_dict()}}));
  rule(f, "show vrf", "vrf[(?P<vrf>.*)][state]", "info[(?P<vrf>.*)][state]", {{"vrf", Value("red,default")}});
  rule(f, "show empty", "x", "empty[x]");
  rule(f, "show bad", "x", "bad[x]");
  // An argument of 140 characters makes one entry far longer than the others, so the expected text
  // also covers how the summary lays out long entries.
  rule(f, "show vrf", "vrf[(?P<vrf>.*)][n]", "wide[(?P<vrf>.*)][n]", {{"vrf", Value(std::string(140, 'w'))}});
  std::vector<std::string> lines;
  {
    dyn::logging::CaptureLogs root("", dyn::logging::INFO);
    f.maker->make({{"final_call", Value(true)}});
    // Capturing at the root also picks up records of other loggers, such as the messages about
    // commands that could not be learned. The name keeps just the summary lines.
    for (const auto& r : root.records())
      if (r.name == "root") lines.push_back(r.message);
  }
  std::ifstream golden(std::string(ZAVIK_TEST_DATA) + "/ops/learned_commands_summary.txt");
  std::stringstream expected;
  expected << golden.rdbuf();
  std::string got;
  for (const auto& line : lines) got += line + "\n";
  EXPECT_EQ(got, expected.str());
  // The final run starts the table afresh after logging it, so a later run does not list these
  // commands again.
  EXPECT_EQ(dyn::repr(Value(f.maker->summary_table)),
            "{'Learn commands': {}, 'Executed Fine': [], 'Not accepted': [], 'Empty': []}");
  // The value of final_call is kept in print.
  EXPECT_TRUE(dyn::truthy(f.maker->print));

  // A value that breaks the schema stops the final run.
  OpsFixture g;
  // The parser gives the text 'up' for state where this schema asks for an integer, and the error
  // leaves make() instead of being logged.
  dyn::setattr(g.feature, "schema",
               dyn::dict({{"info", schema_dict({{Any(), schema_dict({{"state", type_int()}})}})}}));
  rule(g, "show vrf", "vrf[(?P<vrf>.*)][state]", "info[(?P<vrf>.*)][state]");
  EXPECT_THROW(g.maker->make({{"final_call", Value(true)}}), SchemaTypeError);
}

// Errors that a parser raises for empty or refused output do not stop the run. They are logged,
// filed in the summary under their kind and stored as marker texts in place of the output.
TEST_F(MakerLearn, OutcomesAreFiledAndMarkersHandedToRules) {
  OpsFixture f;
  rule(f, "show empty", "x", "empty[x]");
  rule(f, "show bad", "x", "bad[x]");
  {
    dyn::logging::CaptureLogs log("zavik.ops.base.maker", dyn::logging::INFO);
    f.maker->make({{"final_call", Value(false)}});
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{
                  "Could not learn <class 'tests.parsers.ShowEmpty'>\nParser Output is empty",
                  "Could not learn <class 'tests.parsers.ShowBad'>\n% Invalid input detected at "
                  "'^' marker."}));
  }
  // The marker reaches the rule through the same field as a real output. It is not taken as data
  // to walk through, so no attribute empty appears on the feature.
  EXPECT_EQ(f.maker->leafs[0]->output, Value("empty"));
  EXPECT_EQ(f.maker->leafs[1]->output, Value("invalid"));
  // With final_call false the table is not emptied, so its entries can still be counted after the
  // run.
  EXPECT_EQ(dyn::len(f.maker->summary_table->getitem("Empty")), 1u);
  EXPECT_EQ(dyn::len(f.maker->summary_table->getitem("Not accepted")), 1u);
  EXPECT_FALSE(dyn::hasattr(f.feature, "empty"));
  // The very object passed as final_call is kept, not just its truth value.
  EXPECT_TRUE(f.maker->print.is(Value(false)));
}

// The two filters work differently. The attribute filter info[red] keeps the blue rule's command
// from running, though the rule is still made. The command filter leaves its rule unmade but with
// its parser class resolved.
TEST_F(MakerLearn, FiltersChooseRulesAndCommands) {
  OpsFixture f(dyn::list({"info[red]"}), dyn::list({show_vrf}));
  rule(f, "show vrf", "vrf[(?P<vrf>.*)][state]", "info[(?P<vrf>.*)][state]", {{"vrf", Value("red")}});
  rule(f, "show vrf", "vrf[(?P<vrf>.*)][state]", "other[(?P<vrf>.*)]", {{"vrf", Value("blue")}});
  rule(f, "show empty", "x", "info[x]");
  f.maker->make({});
  EXPECT_EQ(device_log(), std::vector<std::string>{"r1: show vrf vrf=red"});
  EXPECT_EQ(learned(f.feature, "info"), "{'red': {'state': 'up'}}");
  EXPECT_TRUE(f.maker->leafs[1]->made());              // not selected, yet made
  EXPECT_FALSE(f.maker->leafs[2]->made());             // left out by the command filter
  EXPECT_TRUE(f.maker->leafs[2]->cmd.is(show_empty));  // but resolved
  EXPECT_EQ(f.maker->_verify_schema(), Value(false));  // narrowed: no schema check

  // Each command in the filter must belong to some rule. No rule uses show_bad, so the whole
  // filter is refused, and the message lists it with the duplicate removed and includes the
  // command that does have a rule.
  OpsFixture g(Value(), dyn::list({show_vrf, show_vrf, show_bad}));
  rule(g, "show vrf", "x", "y");
  EXPECT_EQ(
      message_of([&] { g.maker->make({}); }),
      "ValueError: Provided commands '[<class 'tests.parsers.ShowVrf'>, <class 'tests.parsers.ShowBad'>]' is "
      "not part of the '" +
          dyn::str(g.feature) + "' ops structure.");
  // The single entry comes from the first maker above: the filter is checked before any command is
  // sent.
  EXPECT_EQ(device_log().size(), 1u);
}

// Failures differ in reach. An unknown command, a rule that cannot be built and a wrong
// destination end the run with an error, while a path missing from the output costs just the rule
// concerned.
TEST_F(MakerLearn, RunFailures) {
  OpsFixture f;
  rule(f, "show bogus", "x", "y");
  std::string m = message_of([&] { f.maker->make({}); });
  EXPECT_EQ(m, "Exception: Could not find parser class for command 'show bogus'");

  OpsFixture g;
  // Building a rule needs the feature's callables. The missing attribute is reported as a general
  // failure that names the source path already split into its list form.
  dyn::delattr(g.feature, "callables");
  rule(g, "show vrf", "vrf", "info[x]");
  EXPECT_EQ(message_of([&] { g.maker->make({}); }),
            "Exception: Creation of the leaf with 'src' ['vrf'] failed to be created.");

  // A missing key is logged and skips the rule; the others are still built.
  OpsFixture h;
  rule(h, "show vrf", "vrf[nothing]", "missing[x]");
  rule(h, "show vrf", "vrf[default][n]", "found[x]");
  {
    dyn::logging::CaptureLogs log("zavik.ops.base.maker", dyn::logging::DEBUG);
    h.maker->make({});
    // The capture may hold other messages too, so the expected one is searched for and not
    // compared by position.
    auto messages = log.messages();
    EXPECT_NE(
        std::find(
            messages.begin(), messages.end(),
            "Creation of leaf with src ['vrf', 'nothing'] failed to be created; Cannot find 'nothing' in "
            "'{'default': {'state': 'up', 'n': 7}}'"),
        messages.end());
  }
  // The failed rule before it shares the same output and does not keep this one from being built:
  // default has n = 7.
  EXPECT_EQ(learned(h.feature, "found"), "{'x': 7}");

  OpsFixture i;
  rule(i, "show vrf", "vrf[(?P<vrf>.*)]", "first[(?P<vrf>.*)]");
  rule(i, "show vrf", "vrf[default][(?P<k>.*)]", "many", {{"vrf", Value("default")}});
  // Unlike a missing key, a destination error is not logged and skipped. Rules are built in order
  // and nothing is rolled back, so the attribute of the first rule remains.
  EXPECT_THROW(i.maker->make({}), InvalidDest);
  EXPECT_TRUE(dyn::hasattr(i.feature, "first"));
}

// After a reset the maker acts like a new one: learned attributes leave the feature, the rules and
// found keys are gone, and the next run asks the device again.
TEST_F(MakerLearn, ResetForgetsRulesCacheAndLearnedAttributes) {
  OpsFixture f;
  rule(f, "show vrf", "vrf[default][n]", "n[x]");
  f.maker->make({});
  // An entry is added by hand so that the emptied key list below proves something.
  f.maker->keys()->append(Value("n"));
  // Both objects are held across the reset to show that a rule made earlier stays tied to the
  // output cache it was given.
  auto old_outputs = f.maker->outputs;
  auto first = f.maker->leafs[0];
  f.maker->_reset();
  EXPECT_FALSE(dyn::hasattr(f.feature, "n"));
  EXPECT_TRUE(f.maker->leafs.empty());
  EXPECT_EQ(f.maker->keys()->size(), 0u);
  EXPECT_TRUE(first->outputs.is(Value(old_outputs)));
  rule(f, "show vrf", "vrf[default][n]", "n[x]");
  f.maker->make({});
  EXPECT_EQ(device_log().size(), 2u);  // the cache was emptied
}

// Arguments for a run come from three places. Those of the call beat the rule's own, so default
// replaces all, and the rule's pcall_kwargs beat those of the call, so red replaces ignored.
TEST_F(MakerLearn, CommandRunUsesContextsAndArguments) {
  OpsFixture f;
  // A context entry is an object whose name sits in its value attribute; the parser is given that
  // name and not the object.
  static dyn::Class* entry = dyn::Class::make("Context", {dyn::Object::class_object()}, "tests.ops");
  auto ctx = [](const char* name) {
    Value e = dyn::call(entry->self());
    dyn::setattr(e, "value", Value(name));
    return e;
  };
  auto table = dyn::getattr(f.feature, "context_manager").ref<dyn::Dict>();
  // A list of contexts reaches the parser as a list of names in the same order, and a single
  // context as a bare name. A parser missing from the table, such as show_bad here, gets no
  // context argument.
  table->set(show_vrf, dyn::list({ctx("yang"), ctx("cli")}));
  table->set(show_empty, ctx("xml"));
  auto leaf = f.leaf({{"vrf", Value("all")}}, "a", "b", nullptr, show_vrf);
  leaf->device = dev;
  auto other = standin_device("r2");
  Value out = f.maker->_call_parser(leaf, Value(), {{"vrf", Value("default")}});
  EXPECT_EQ(dyn::repr(out), "{'vrf': {'default': {'state': 'up', 'n': 7}}}");
  leaf->pcall_kwargs->set("vrf", "red");
  // A device passed to the call takes the place of the rule's own for this run, so the log names
  // r2.
  f.maker->_call_parser(leaf, other, {{"vrf", Value("ignored")}});
  auto plain = f.leaf({}, "a", "b", nullptr, show_bad);
  plain->device = dev;
  // Called without a device, the run uses the one stored in the rule, and a refused command comes
  // back as its marker and not as an exception.
  EXPECT_EQ(f.maker->_call_parser(plain), Value("invalid"));
  EXPECT_EQ(device_log(),
            (std::vector<std::string>{"r1: show vrf vrf=default context=['yang', 'cli']",
                                      "r2: show vrf vrf=red context=['yang', 'cli']", "r1: show bad"}));
  auto xml = f.leaf({}, "a", "b", nullptr, show_empty);
  xml->device = dev;
  EXPECT_EQ(f.maker->_call_parser(xml), Value("empty"));
  EXPECT_EQ(device_log().back(), "r1: show empty context='xml'");
}

// Stand-ins for the host framework's pool: its allocation hands out the pool's device and, when
// the pool swallows, reports errors raised inside handled.
struct PoolEvents {
  std::vector<std::string> events;
  bool swallow = false;
};

// The allocation's methods are plain functions without a link to the running test, so they write
// to this one shared log. A test must clear it before it reads it.
PoolEvents& pool_events() {
  static PoolEvents e;
  return e;
}

dyn::Class* pool_class() {
  // The class is made on the first call and reused after that, so pools from different calls are
  // instances of one class.
  static dyn::Class* pool = [] {
    auto* allocation = dyn::Class::make("Allocation", {dyn::Object::class_object()}, "tests.ops");
    allocation->def("__enter__", {{"self"}}, [](dyn::Args& a) {
      pool_events().events.push_back("enter");
      return dyn::getattr(dyn::getattr(a[0], "pool"), "device");
    });
    // By the context manager protocol the second argument after self is the exception raised
    // inside, None on a normal exit. A true result tells the caller to drop the exception; a false
    // one lets it go on.
    allocation->def("__exit__", {{"self"}, {"t"}, {"v"}, {"tb"}}, [](dyn::Args& a) {
      pool_events().events.push_back("exit " + dyn::repr(a[2]));
      return dyn::getattr(dyn::getattr(a[0], "pool"), "swallow");
    });
    auto* k = dyn::Class::make("ConnectionPool", {dyn::Object::class_object()}, "tests.ops");
    k->def("allocate", {{"self"}}, [allocation](dyn::Args& a) {
      Value made = dyn::call(allocation->self());
      // The link back to the pool is how __enter__ and __exit__ find the device and the swallow
      // setting, so it must be set before the allocation is entered.
      dyn::setattr(made, "pool", a[0]);
      return made;
    });
    return k;
  }();
  return pool;
}

// The setting is stored on each pool, so a test can use one that swallows errors beside one that
// does not.
Value standin_pool(const Value& device, bool swallow) {
  Value pool = dyn::call(pool_class()->self());
  dyn::setattr(pool, "device", device);
  dyn::setattr(pool, "swallow", Value(swallow));
  return pool;
}

// However a pooled run ends, its allocation is entered once and left once; otherwise the pool
// would lose a session with each failed command.
TEST_F(MakerLearn, PooledRunLeavesItsAllocationOnEveryPath) {
  OpsFixture f;
  auto& events = pool_events().events;
  events.clear();
  auto leaf = f.leaf({}, "a", "b", nullptr, show_bad);
  leaf->device = standin_pool(dev, false);
  EXPECT_EQ(f.maker->_send_cmd(leaf), Value("invalid"));
  // The refused command was turned into its marker while the session was still held, so the pool
  // sees a normal exit.
  EXPECT_EQ(events, (std::vector<std::string>{"enter", "exit None"}));
  events.clear();
  auto failing = f.leaf({}, "a", "b", nullptr,
                        standin_parser("ShowKey", "show key",
                                       [](const dyn::Kwargs&) -> Value { throw dyn::KeyError(Value("k")); }));
  failing->device = leaf->device;
  EXPECT_THROW(f.maker->_send_cmd(failing), dyn::KeyError);
  // A KeyError is not one of the errors turned into markers. It passes through __exit__, which is
  // told of it, and then on to the caller.
  EXPECT_EQ(events, (std::vector<std::string>{"enter", "exit KeyError('k')"}));
  failing->device = standin_pool(dev, true);
  // The pool dropped the error, so there is neither an exception nor an outcome, and the result is
  // None.
  EXPECT_TRUE(f.maker->_send_cmd(failing).is_none());
}

// Pooled rules run in parallel workers; a run whose error the pool swallowed gives no outcome,
// which never counts as executed fine.
TEST_F(MakerLearn, PooledRulesRunInWorkersAndMissingOutcomesAreNotSuccesses) {
  zavik::register_modules();
  // Earlier runs of the engine may have loaded the real pool module; the stand-in replaces it.
  dyn::forget_modules("tolvar.connections.pool");
  // The parent package has to be known before the module below it can be imported. It is
  // registered here only when absent, so an existing registration is left alone.
  if (!dyn::is_registered("tolvar.connections")) dyn::register_module({"tolvar.connections", true, nullptr});
  // The module offers the same class that standin_pool makes its objects from, so a type check
  // against ConnectionPool holds for them.
  dyn::register_module({"tolvar.connections.pool", false,
                        [](dyn::Module& m) { m.set("ConnectionPool", pool_class()->self()); }});
  OpsFixture f;
  Value swallowing = standin_pool(dev, true);
  auto raising = standin_parser("ShowRaise", "show raise",
                                [](const dyn::Kwargs&) -> Value { throw dyn::KeyError(Value("k")); });
  // This declaration makes two rules, red and blue, at places 0 and 1 of the rule list. The
  // raising rule below takes place 2.
  f.maker->add_leaf({{"cmd", show_vrf},
                     {"device", swallowing},
                     {"src", Value("vrf[(?P<vrf>.*)][n]")},
                     {"dest", Value("n[(?P<vrf>.*)]")},
                     {"vrf", Value("red,blue")}});
  f.maker->add_leaf({{"cmd", raising}, {"device", swallowing}, {"src", Value("x")}, {"dest", Value("y")}});
  // An argument that make() does not use itself is handed on to the pooled rules through their
  // pcall_kwargs.
  f.maker->make({{"extra", Value(1)}});
  dyn::forget_modules("tolvar.connections.pool");
  EXPECT_EQ(learned(f.feature, "n"), "{'red': 3, 'blue': 4}");
  EXPECT_EQ(dyn::repr(Value(f.maker->leafs[0]->pcall_kwargs)), "{'extra': 1}");
  EXPECT_EQ(dyn::len(f.maker->summary_table->getitem("Executed Fine")), 2u);
  // The raising command gave no outcome because its pool swallowed the error. The batch files it
  // as not accepted and hands the rule 'invalid', where a direct _send_cmd gives None.
  EXPECT_EQ(dyn::len(f.maker->summary_table->getitem("Not accepted")), 1u);
  EXPECT_EQ(f.maker->leafs[2]->output, Value("invalid"));
  EXPECT_TRUE(device_log().empty()) << "the workers' devices are their own copies";
}

// The results tell two cases apart: False means that no check took place, None that the check ran
// and found nothing wrong.
TEST(MakerSchema, ChecksOnlyUnfilteredFeaturesWithASchema) {
  using namespace zavik::extractor::util;
  OpsFixture f;
  EXPECT_EQ(f.maker->_verify_schema(), Value(false));
  // The attribute routes is never set on the feature, and its schema entry causes no error.
  dyn::setattr(f.feature, "schema", dyn::dict({{"info", type_dict()}, {"routes", type_dict()}}));
  dyn::setattr(f.feature, "info", dyn::dict({{"a", 1}}));
  EXPECT_TRUE(f.maker->_verify_schema().is_none());
  dyn::setattr(f.feature, "info", Value(5));
  EXPECT_THROW(f.maker->_verify_schema(), SchemaTypeError);
  // With an attribute filter the feature may be only partly learned, so the check is left out,
  // even though the 5 set here would fail it.
  OpsFixture narrowed(dyn::list({"info"}));
  dyn::setattr(narrowed.feature, "schema", dyn::dict({{"info", type_dict()}}));
  dyn::setattr(narrowed.feature, "info", Value(5));
  EXPECT_EQ(narrowed.maker->_verify_schema(), Value(false));
}

// Configuration objects: per-device parts created on first access, keyed sub-parts likewise.
dyn::Class* conf_class() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::make("ConfPart", {dyn::Object::class_object()}, "tests.ops");
    // The class captures itself so that a missing part can be made as another object of the same
    // kind, which lets keys be followed to any depth.
    k->def("__getitem__", {{"self"}, {"key"}}, [k](dyn::Args& a) {
      Value parts = dyn::getattr(a[0], "parts", Value());
      if (parts.is_none()) {
        parts = Value(dyn::Dict::make());
        dyn::setattr(a[0], "parts", parts);
      }
      // A part is stored when it is made, so later lookups of the key return the same object.
      // Without this, values written to a part would be lost at the next access.
      if (!dyn::contains(parts, a[1])) dyn::setitem(parts, a[1], dyn::call(k->self()));
      return dyn::getitem(parts, a[1]);
    });
    return k;
  }();
  return c;
}

// With a structural list the mapping goes onto the part of device_attr that belongs to the
// feature's device, and that part is also the result.
TEST(MakerDictToObj, MapsValuesOntoTheDevicePart) {
  OpsFixture f;
  Value device = standin_device();
  dyn::setattr(f.feature, "device", device);
  Value conf = dyn::call(conf_class()->self());
  dyn::setattr(conf, "device_attr", dyn::call(conf_class()->self()));
  // This lookup creates the device's part. The engine's own lookup then finds the same object,
  // with the devices list and the b attribute prepared here.
  Value part = dyn::getitem(dyn::getattr(conf, "device_attr"), device);
  dyn::setattr(part, "devices", dyn::list({}));
  dyn::setattr(part, "b", dyn::call(conf_class()->self()));

  Value mapping = dyn::dict({{"b", dyn::dict({{"c", 2}})}, {"a", 1}});
  // A name in the structural list is reached as an attribute, so c lands on part.b. In the second
  // call b is not listed and is reached as a key, so c lands on part["b"], another object.
  EXPECT_TRUE(f.maker->dict_to_obj(conf, mapping, dyn::list({"b"})).is(part));
  EXPECT_EQ(dyn::getattr(part, "a"), Value(1));
  EXPECT_EQ(dyn::getattr(dyn::getattr(part, "b"), "c"), Value(2));
  f.maker->dict_to_obj(conf, mapping, dyn::list({"x"}));
  EXPECT_EQ(dyn::getattr(dyn::getitem(part, Value("b")), "c"), Value(2));
  // Each of the two calls above added one entry to the list.
  EXPECT_EQ(dyn::len(dyn::getattr(part, "devices")), 2u);

  // Without a structural list the object itself takes the mapping.
  Value other = dyn::call(conf_class()->self());
  EXPECT_TRUE(f.maker->dict_to_obj(other, dyn::dict({{"z", 3}}), dyn::list({})).is(other));
  EXPECT_EQ(dyn::getattr(other, "z"), Value(3));
  // The last call passed an empty list, and the stored structure is still the one from the call
  // before it.
  EXPECT_EQ(dyn::repr(*f.maker->old_struct), "['x']");
}

}  // namespace

namespace {

// The same engine is driven here through the module's names and dynamic calls, as code that
// imports the module would use it, including names that begin with an underscore.
TEST(MakerModule, ClassesAndUtilitiesByName) {
  zavik::register_modules();
  Value m(dyn::import_module("zavik.ops.base.maker"));
  OpsFixture f;
  Value maker = dyn::call(dyn::getattr(m, "Maker"), {f.feature}, {{"attributes", dyn::list({"info"})}});
  EXPECT_EQ(dyn::repr(dyn::getattr(maker, "attributes")), "['info']");
  // The arguments of add_leaf are keyword-only, so a command given by position is refused.
  EXPECT_THROW(dyn::call_method(maker, "add_leaf", {Value("show x")}), dyn::TypeError);
  dyn::call_method(maker, "add_leaf", {},
                   {{"cmd", Value("show x")},
                    {"device", Value()},
                    {"src", Value("a[b]")},
                    {"dest", Value("info[c]")},
                    {"vrf", Value("a,b")}});
  Value leafs = dyn::getattr(maker, "leafs");
  ASSERT_EQ(dyn::len(leafs), 2u);
  Value leaf = dyn::getitem(leafs, Value(1));
  // "a,b" makes two rules, and index 1 is the second of them, for vrf b.
  EXPECT_EQ(dyn::getattr(leaf, "_str_kwargs"), Value("{'vrf':'b'}"));
  EXPECT_EQ(dyn::getattr(leaf, "src"), Value("a[b]"));
  // The source path stays the text it was given until the rule is normalized, which replaces it
  // with the list of its steps.
  dyn::call_method(leaf, "_normalize", {Value()});
  EXPECT_EQ(dyn::repr(dyn::getattr(leaf, "src")), "['a', 'b']");

  Value made = dyn::call(dyn::getattr(m, "Leaf"), {},
                         {{"parent", f.feature},
                          {"cmd", Value("c")},
                          {"device", Value()},
                          {"src", Value("x")},
                          {"dest", Value("y")},
                          {"attributes", Value()},
                          {"outputs", dyn::dict({})}});
  EXPECT_EQ(dyn::type_name(made), "Leaf");
  // The method is called on the class without an instance. Only brackets split the path, so the
  // blank in "b c" stays inside one step.
  EXPECT_EQ(dyn::repr(dyn::call(dyn::getattr(dyn::getattr(m, "Leaf"), "_str_to_list"), {Value("a[b c]")})),
            "['a', 'b c']");

  Value combos = dyn::call(dyn::getattr(m, "_product_dict"), {dyn::dict({{"a", "1,2"}})});
  EXPECT_EQ(dyn::iterate(combos).size(), 2u);
  Value tree = dyn::call(dyn::getattr(m, "CmdDict"), {dyn::dict({{"k", 1}})}, {{"j", Value(2)}});
  EXPECT_EQ(dyn::repr(tree), "{'k': 1, 'j': 2}");
  // Building a CmdDict directly copies in the entries but records no command for them.
  EXPECT_EQ(dyn::repr(dyn::getattr(tree, "leaf_dict")), "{}");
  Value options = dyn::call(dyn::getattr(m, "AttributesOptions"));
  dyn::call_method(options, "create_branch", {Value("v"), Value("k")});
  EXPECT_EQ(dyn::repr(dyn::getattr(dyn::getitem(dyn::getattr(options, "items"), Value(0)), "variables")),
            "['v']");
  // Both modules must give the same class object, or a handler written for one name would miss
  // errors raised under the other.
  EXPECT_TRUE(dyn::getattr(Value(dyn::import_module("zavik.ops.base.exceptions")), "InvalidDest")
                  .is(dyn::getattr(m, "InvalidDest")));
}

}  // namespace
