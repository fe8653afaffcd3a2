/*
 * Feeds small YAML datafiles to the discovery classes and checks which testcases, sections and
 * subsections come out, in what order and with what parameters. The fixture registers a content
 * module once and gives each test a new script, whose attributes carry the datafiles and
 * selections that discovery reads. A test sets what it needs there first and then makes a
 * discoverer on that script. Recorder functions log their calls into one shared list, which shows
 * the order and parameters of processors. The last tests replace single steps in runtime
 * subclasses and follow values of the wrong kind up to a full run by the engine.
 */
#include "zavik/harness/discovery.hpp"

#include <gtest/gtest.h>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/logging.hpp"
#include "dyn/module.hpp"
#include "dyn/re.hpp"
#include "dyn/text.hpp"
#include "dyn/yaml.hpp"
#include "error_text.hpp"
#include "tolvar/datastructures/logic.hpp"
#include "tolvar/kadret/builder.hpp"
#include "tolvar/kadret/commons.hpp"
#include "tolvar/kadret/engine.hpp"
#include "tolvar/kadret/processors.hpp"
#include "tolvar/kadret/sections.hpp"
#include "zavik/cli/commands/job.hpp"
#include "zavik/conf/main.hpp"
#include "zavik/harness/base.hpp"
#include "zavik/harness/script.hpp"
#include "zavik/modules.hpp"
#include "zavik/ops/base/base.hpp"

namespace {

using dyn::Value;
namespace disc = zavik::harness::discovery;

// The YAML texts below spell this name out in their class and method paths, so the two have to
// change together.
constexpr const char* kContent = "tests.discovery";

// What the test content's processors ran, in order.
std::vector<std::string>& ran() {
  // One list for the whole process: the recorders are made when the content module loads and write
  // here whichever test calls them.
  static std::vector<std::string> names;
  return names;
}

// Makes a processor that logs its name with its tag behind it: "a" with tag 2 logs "a2", and with
// the default empty tag just "a". A test can so see both the order of calls and the parameters
// they got.
Value recorder(const std::string& name) {
  return Value(dyn::Function::make(name, {{"section"}, {"tag", Value("")}}, [name](dyn::Args& a) {
    // a[0], the section, is not used, which is why the tests can call these processors with None.
    ran().push_back(name + dyn::str(a[1]));
    return Value();
  }));
}

Value subsection_step(const char* name) {
  Value f = tolvar::kadret::step_function(name, {}, [](tolvar::kadret::Call&) {});
  // Without this mark a function is refused as a step of a common section; the content's
  // "unmarked" is there to show that.
  return tolvar::kadret::mark_section(f, tolvar::kadret::Subsection::class_object());
}

void init_content(dyn::Module& m) {
  dyn::Class* trig = dyn::Class::make("Trig", {zavik::harness::base::trigger_class()}, kContent);
  // One section of each sort, so that there is a gap on either side of act where local
  // verifications can be placed.
  tolvar::kadret::ContainerBuilder(trig)
      .setup("prepare", {}, [](tolvar::kadret::Call&) {})
      .test("act", {}, [](tolvar::kadret::Call&) {})
      .cleanup("restore", {}, [](tolvar::kadret::Call&) {});
  m.set("Trig", trig->self());
  // Passes unless it is given a true fail, so a datafile decides through its parameters whether a
  // verification fails.
  m.set("check", Value(dyn::Function::make("check", {{"device"}, {"fail", Value(false)}}, [](dyn::Args& a) {
          if (dyn::truthy(a[1])) throw dyn::AssertionError("not as expected");
          return Value();
        })));
  m.set("Feature", dyn::Class::make("Feature", {zavik::ops::base::feature_base_class()}, kContent)->self());
  // Derives from neither the trigger base nor the feature base, and so serves as the wrong type
  // for triggers and verifications alike.
  m.set("Plain", dyn::Class::make("Plain", {dyn::Object::class_object()}, kContent)->self());
  // The prefix belongs to the attribute alone: tests.discovery.p_a logs "a".
  for (const char* p : {"a", "b", "c", "d", "e"}) m.set(std::string("p_") + p, recorder(p));
  m.set("connect", subsection_step("connect"));
  m.set("configure", subsection_step("configure"));
  m.set("unmarked", Value(dyn::Function::make("unmarked", {{"self"}}, [](dyn::Args&) { return Value(); })));
}

Value yaml_dict(const std::string& text) {
  // The text need not be a mapping: the ordering tests also pass lists through here.
  return dyn::yaml::safe_load(text);
}

std::vector<std::string> uids_of(const Value& objects) {
  std::vector<std::string> out;
  for (const Value& o : dyn::iterate(objects)) out.push_back(dyn::str(dyn::getattr(o, "uid")));
  return out;
}

// Catches E and what derives from it. An error of another type escapes and fails the test, so the
// type is checked along with the text.
template <class E>
std::string failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    return e.text();
  }
  return "no failure";
}

class DiscoveryTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    zavik::register_modules();
    // The parent package of the content module, registered so that the dotted name can be followed
    // from its first part.
    dyn::register_module({"tests", true, nullptr});
    dyn::register_module({kContent, false, init_content});
  }

  void SetUp() override {
    // The list outlives a test, so names left over from one would turn up in the next.
    ran().clear();
    script_ = std::make_shared<zavik::harness::TestScript>();
    script_->init_script(dyn::import_module("zavik.harness.script"), Value());
    testbed_ = zavik::conf::Zavik::init(Value(std::string(ZAVIK_TEST_DATA) + "/harness/testbed.yaml"));
    // Devices are looked up in this testbed. The tests rely on uut leading to the device R1 and on
    // R9 not being there.
    script_->parameters().set(Value("testbed"), testbed_);
    // Neutral values for what discovery reads from the script: empty dicts and an empty list for
    // the data, None below for selections not given. A test then sets only what it is about.
    for (const char* attr : {"triggers", "verifications", "subsection_data", "pts_data"})
      set(attr, Value(dyn::Dict::make()));
    set("pts_features", Value(dyn::List::make()));
    for (const char* attr :
         {"trigger_uids", "trigger_groups", "verification_uids", "verification_groups", "random"})
      set(attr, Value());
  }

  void set(const char* attr, Value v) { script_->setattr(attr, std::move(v)); }
  Value script() { return Value(script_); }

  // Created by calling the class, as the runtime does, and then taken back as its C++ type. Run
  // numbers belong to the discoverer, so a new one starts at 1 again; a test that needs them to go
  // on keeps a single discoverer.
  dyn::Ref<disc::ZavikScriptDiscover> discoverer() {
    return dyn::call(disc::ZavikScriptDiscover::class_object()->self(), {script()})
        .ref<disc::ZavikScriptDiscover>();
  }

  // The uids the script discoverer hands out, in order.
  std::vector<std::string> run_order() { return uids_of(Value(discoverer()->iterate())); }

  dyn::Ref<zavik::harness::TestScript> script_;
  Value testbed_;
};

// Both entries use one class, so it is the datafile's uids that tell the testcases apart.
const char* kTwoTriggers = R"(
T1: {source: {class: tests.discovery.Trig}}
T2: {source: {class: tests.discovery.Trig}}
)";
const char* kTwoVerifications = R"(
A: {source: {class: tests.discovery.check}}
B: {source: {class: tests.discovery.check}}
)";

// --- Run order ----------------------------------------------------------------------------------

TEST_F(DiscoveryTest, EachTriggerRunsBetweenPassesOfTheGlobalVerifications) {
  set("triggers", yaml_dict(kTwoTriggers));
  set("verifications", yaml_dict(kTwoVerifications));
  set("trigger_uids", dyn::list({"T1", "T2"}));
  set("verification_uids", dyn::list({"A", "B"}));
  // Two triggers make three passes: one before each trigger and one at the end. The number in a
  // verification's uid goes up with each pass, while a trigger that is run once has no number.
  EXPECT_EQ(run_order(),
            (std::vector<std::string>{"common_setup", "A.uut.1", "B.uut.1", "T1.uut", "A.uut.2", "B.uut.2",
                                      "T2.uut", "A.uut.3", "B.uut.3", "common_cleanup"}));
}

TEST_F(DiscoveryTest, SkipRulesAndEmptySelections) {
  struct Case {
    const char* triggers;
    Value trigger_uids, verification_uids;
    std::vector<std::string> order;
  };
  const char* skipping = R"(
T1: {source: {class: tests.discovery.Trig}, skip_global_verifications: [A]}
T2: {source: {class: tests.discovery.Trig}}
)";
  // A skipped verification still uses up its number. In the first case A is left out before T1 and
  // first appears as A.uut.2, so the number tells the pass and not how often A has run.
  const Case cases[] = {
      // A is dropped before T1 only.
      {skipping,
       dyn::list({"T1", "T2"}),
       dyn::list({"A", "B"}),
       {"common_setup", "B.uut.1", "T1.uut", "A.uut.2", "B.uut.2", "T2.uut", "A.uut.3", "B.uut.3",
        "common_cleanup"}},
      // The closing pass follows the last trigger's list.
      {skipping,
       dyn::list({"T2", "T1"}),
       dyn::list({"A", "B"}),
       {"common_setup", "A.uut.1", "B.uut.1", "T2.uut", "B.uut.2", "T1.uut", "B.uut.3", "common_cleanup"}},
      // No trigger: one verification pass.
      {kTwoTriggers,
       Value(),
       dyn::list({"A", "B"}),
       {"common_setup", "A.uut.1", "B.uut.1", "common_cleanup"}},
      // No verification: the triggers in order.
      {kTwoTriggers,
       dyn::list({"T2", "T1"}),
       Value(),
       {"common_setup", "T2.uut", "T1.uut", "common_cleanup"}},
  };
  for (const Case& c : cases) {
    set("triggers", yaml_dict(c.triggers));
    set("verifications", yaml_dict(kTwoVerifications));
    set("trigger_uids", c.trigger_uids);
    set("verification_uids", c.verification_uids);
    // The discoverer is a new one for each case, which is why the numbers start at 1 every time
    // although the script stays the same.
    EXPECT_EQ(run_order(), c.order) << dyn::repr(c.trigger_uids);
  }
}

TEST_F(DiscoveryTest, RandomOrderShufflesOnlyTheTriggers) {
  set("triggers", yaml_dict(kTwoTriggers));
  set("verifications", yaml_dict("{A: {source: {class: tests.discovery.check}}}"));
  set("trigger_uids", dyn::list({"T1", "T2"}));
  set("verification_uids", dyn::list({"A"}));
  // One draw per trigger, in list order: T1 gets 0.9, T2 0.1.
  dyn::Class* source = dyn::Class::make("Draws", {dyn::Object::class_object()}, kContent);
  // Held by shared pointer so that the runtime function can go on using the draws and each call
  // removes one from the same list.
  auto draws = std::make_shared<std::vector<double>>(std::vector<double>{0.9, 0.1});
  source->def("random", {{"self"}}, [draws](dyn::Args&) {
    // front() on an empty vector is undefined behaviour, so there must be at least as many draws
    // as calls: two for the two triggers.
    double next = draws->front();
    draws->erase(draws->begin());
    return Value(next);
  });
  set("random", dyn::call(source->self()));
  // Sorting by the draws puts T2 with 0.1 before T1 with 0.9. The passes of A are placed round the
  // triggers in their new order and numbered as usual.
  EXPECT_EQ(run_order(), (std::vector<std::string>{"common_setup", "A.uut.1", "T2.uut", "A.uut.2", "T1.uut",
                                                   "A.uut.3", "common_cleanup"}));
}

TEST_F(DiscoveryTest, OrderListsLoadRepeatsAndSelectedUidsInTextOrder) {
  set("triggers", yaml_dict(R"(
x: {source: {class: tests.discovery.Trig}}
a: {source: {class: tests.discovery.Trig}}
c: {source: {class: tests.discovery.Trig}}
)"));
  auto d = discoverer();
  // Handed over as a shared list that the call extends: c is selected but not listed, so it is
  // added at the end and the list reads x, a, x, c afterwards.
  Value order = dyn::list({"x", "a", "x"});
  Value loaded =
      d->parse_datafiles(dyn::getattr(script(), "triggers"), false, order, dyn::list({"a", "x", "c"}));
  // x stands twice in the order and is numbered 1 and 2; a and c stand once and get no number.
  EXPECT_EQ(uids_of(loaded), (std::vector<std::string>{"x.uut.1", "a.uut", "x.uut.2", "c.uut"}));
  EXPECT_EQ(dyn::repr(order), "['x', 'a', 'x', 'c']");
  // An empty selection loads nothing and leaves the order list alone.
  EXPECT_EQ(dyn::len(d->parse_datafiles(dyn::getattr(script(), "triggers"), false, order, dyn::list({}))),
            0u);
  EXPECT_EQ(dyn::repr(order), "['x', 'a', 'x', 'c']");
  // The datafile's order, its uids cut at the first '.', when no uid list is given.
  set("triggers", yaml_dict("{order: [TriggerB.uut, TriggerA]}"));
  set("verification_uids", dyn::list({"V.uut.2"}));
  // No trigger uids were set, so the datafile's order is used for them. The verification uids were
  // set and are cut in the same way, V.uut.2 to V.
  auto [triggers, verifications] = discoverer()->get_trigger_verification_order();
  EXPECT_EQ(dyn::repr(triggers), "['TriggerB', 'TriggerA']");
  EXPECT_EQ(dyn::repr(verifications), "['V']");
}

TEST_F(DiscoveryTest, SelectedUidsMissingFromTheDatafileAndFailedLoadsAreReported) {
  set("verifications", yaml_dict(kTwoVerifications));
  auto d = discoverer();
  // The true passed below loads the entries as verifications, and so the message names the
  // verification options.
  EXPECT_EQ(
      failure<dyn::ValueError>([&] {
        d->parse_datafiles(dyn::getattr(script(), "verifications"), true, dyn::list({}), dyn::list({"zz"}));
      }),
      "The following items specified through either the 'verification_uids' or the 'verification_groups' do "
      "not exist in the datafile: '['zz']'.");
  // An entry that cannot be loaded stands as one testcase that errors with the reason.
  set("triggers", yaml_dict("{T: {source: {class: tests.discovery.Plain}}, order: [T]}"));
  // The order list is empty, yet T is loaded because it is selected.
  Value loaded =
      d->parse_datafiles(dyn::getattr(script(), "triggers"), false, dyn::list({}), dyn::list({"T"}));
  // The uid is plain T, without the device that a loaded entry would carry, as in T.uut.
  ASSERT_EQ(uids_of(loaded), std::vector<std::string>{"T"});
  // The error is kept on the testcase as an attribute and not raised by parse_datafiles, so the
  // other entries can still be loaded.
  auto* error = dyn::getattr(dyn::iterate(loaded).front(), "load_failure").as<dyn::BaseException>();
  ASSERT_NE(error, nullptr);
  // The outer error says which entry failed; the reason is found in its cause.
  EXPECT_EQ(error->kind_and_text(), "Exception: Issue while loading T");
  ASSERT_TRUE(error->cause);
  EXPECT_EQ(error->cause->kind_and_text(),
            "TypeError: '<class 'tests.discovery.Plain'>' is of wrong type for Trigger");
}

TEST_F(DiscoveryTest, CountersAreKeptPerKindAndCountOnInALaterPass) {
  set("triggers", yaml_dict("{V: {source: {class: tests.discovery.Trig}}}"));
  set("verifications", yaml_dict("{V: {source: {class: tests.discovery.check}}}"));
  // One discoverer for all four loads below, since the counters live in it.
  auto d = discoverer();
  // Both datafiles use the uid V, so a counter shared between the kinds would show in the numbers.
  // The first trigger has no number, but a second pass goes on with 2; a verification is numbered
  // from its first run.
  auto load = [&](bool verification) {
    Value data = dyn::getattr(script(), verification ? "verifications" : "triggers");
    return uids_of(d->parse_datafiles(data, verification, dyn::list({"V"}), dyn::list({"V"})));
  };
  EXPECT_EQ(load(false), std::vector<std::string>{"V.uut"});
  EXPECT_EQ(load(true), std::vector<std::string>{"V.uut.1"});  // its own counter
  EXPECT_EQ(load(true), std::vector<std::string>{"V.uut.2"});
  EXPECT_EQ(load(false), std::vector<std::string>{"V.uut.2"});  // a second pass counts on
}

// --- Selection ----------------------------------------------------------------------------------

TEST_F(DiscoveryTest, SelectionsByListPredicateAndGroups) {
  set("triggers", yaml_dict(R"(
global_processors: {pre: {}}
data: {x: 1}
bgp_clear: {source: {class: tests.discovery.Trig}, groups: [bgp]}
ospf_clear: {source: {class: tests.discovery.Trig}, groups: [ospf, igp]}
sleep: {source: {class: tests.discovery.Trig}}
)"));
  // A regular expression searched in a uid, or in the texts of a groups list.
  auto searching = [](const char* pattern) {
    auto re = dyn::re::compile(pattern);
    return Value(dyn::Function::make("searching", {{"value"}}, [re](dyn::Args& a) {
      // A uid comes as one text and an entry's groups as a list. Wrapping the text in a list lets
      // the loop below search both in the same way.
      std::vector<Value> texts = a[0].is_str() ? std::vector<Value>{a[0]} : dyn::iterate(a[0]);
      dyn::re::MatchView m;
      for (const Value& t : texts)
        if (re->search(dyn::str(t), m)) return Value(true);
      return Value(false);
    }));
  };
  auto any = [&](const char* pattern) {
    // With a single member the Or answers as that member does, so this turns a plain function into
    // the logic object that a selection accepts.
    return Value(tolvar::datastructures::Or::make({searching(pattern)}));
  };
  struct Case {
    Value uids, groups;
    const char* selected;
  };
  // When both sides select something, the result is what they have in common. A plain list is
  // taken as written, with its repeats and unknown names, and on the groups side too it names
  // entries. A predicate on groups passes over entries that have none: Not(bgp) gives ospf_clear
  // but not sleep.
  const Case cases[] = {
      {Value(), Value(), "[]"},
      {dyn::list({}), Value(), "[]"},
      {dyn::list({"sleep", "nope", "sleep"}), Value(), "['sleep', 'nope', 'sleep']"},
      // A catch-all predicate offers only the testcase entries.
      {any(".*"), Value(), "['bgp_clear', 'ospf_clear', 'sleep']"},
      {any("clear"), any("igp"), "['ospf_clear']"},
      {Value(), Value(tolvar::datastructures::Not::make({searching("bgp")})), "['ospf_clear']"},
      {dyn::list({"sleep", "bgp_clear"}), dyn::list({"bgp_clear"}), "['bgp_clear']"},
      // A side that selects nothing is ignored, not intersected.
      {any("nothing"), dyn::list({"sleep"}), "['sleep']"},
  };
  for (const Case& c : cases) {
    set("trigger_uids", c.uids);
    set("trigger_groups", c.groups);
    EXPECT_EQ(dyn::repr(discoverer()->get_triggers_and_verifications_to_load().first), c.selected)
        << dyn::repr(c.uids) << " " << dyn::repr(c.groups);
  }
}

// --- Testcases from entries ---------------------------------------------------------------------

TEST_F(DiscoveryTest, EntriesBecomeTestcasesPerDeviceAndRepeat) {
  Value data = yaml_dict(R"(
order: [T]
T:
  source: {class: tests.discovery.Trig}
  devices: [uut, R2, R9]
  devices_attributes: {R2: {count: 2}, uut: None}
  groups: [g]
  tgn_timeout: 60
  count: 1
)");
  set("triggers", data);
  auto made = discoverer()->load_item("T", data, false, Value());
  // R2's own count of 2 replaces the entry's 1 and gives two numbered runs, while the other
  // devices run once and have no number. R9 is not in the testbed but still gets its place in the
  // list.
  EXPECT_EQ(uids_of(made), (std::vector<std::string>{"T.uut", "T.R2.1", "T.R2.2", "T.R9"}));
  auto items = dyn::iterate(made);
  Value params = dyn::getattr(items[0], "parameters");
  // A key that discovery has no use for itself is passed on to the testcase as a parameter. Keys
  // it does use, such as count and groups, are held back, as the checks below show.
  EXPECT_EQ(dyn::getitem(params, Value("tgn_timeout")), Value(60));
  EXPECT_EQ(dyn::repr(dyn::getitem(params, Value("order"))), "['T']");  // file-wide items too
  EXPECT_FALSE(dyn::contains(params, Value("count")));
  EXPECT_FALSE(dyn::contains(params, Value("groups")));
  EXPECT_EQ(dyn::repr(dyn::getattr(items[0], "groups")), "['g']");
  // The parameter is a device object whose name is the real one, not the text uut from the entry's
  // list.
  EXPECT_EQ(dyn::str(dyn::getattr(dyn::getitem(params, Value("uut")), "name")), "R1");
  EXPECT_TRUE(dyn::contains(params, Value("abstract")));
  // The missing device gets a testcase of a class of its own, so that it is not silently dropped,
  // and it keeps the entry's groups.
  EXPECT_EQ(dyn::type_of(items[3])->name(), "TriggerDeviceNotFound");
  EXPECT_EQ(dyn::repr(dyn::getattr(items[3], "groups")), "['g']");
}

TEST_F(DiscoveryTest, VerificationsAreWrappedByKind) {
  Value data = yaml_dict(R"(
V: {source: {class: tests.discovery.check}, parameters: {fail: true}}
F: {source: {class: tests.discovery.Feature}}
P: {source: {class: tests.discovery.Plain}}
S: {source: {class: tests.discovery.check}, sub_triggers: [x]}
)");
  auto d = discoverer();
  // The last argument is the run number. It ends up in the uid, and the wrapping class below
  // carries the same name, V.uut.3.
  Value v = dyn::iterate(d->load_item("V", data, true, Value(3))).front();
  dyn::Class* cls = dyn::type_of(v);
  EXPECT_EQ(cls->name(), "V.uut.3");
  EXPECT_TRUE(cls->is_subclass_of(zavik::harness::base::verification_callable_class()));
  // What the entry gives as parameters for the function is kept together under parser_kwargs and
  // not mixed with the testcase's own parameters.
  EXPECT_EQ(dyn::repr(dyn::getitem(dyn::getattr(v, "parameters"), Value("parser_kwargs"))), "{'fail': True}");
  Value f = dyn::iterate(d->load_item("F", data, true, Value(1))).front();
  // A feature class is wrapped by another base than a plain function such as check, so the
  // source's kind picks the wrapper.
  EXPECT_TRUE(dyn::type_of(f)->is_subclass_of(zavik::harness::base::verification_ops_class()));
  EXPECT_EQ(failure<dyn::TypeError>([&] { d->load_item("P", data, true, Value(1)); }),
            "'<class 'tests.discovery.Plain'>' is of wrong type for Verifications");
  // An entry with sub_triggers is accepted among the triggers but refused as a verification, even
  // though its source is a valid check.
  EXPECT_NE(failure<dyn::TypeError>([&] { d->load_item("S", data, true, Value(1)); }).find("wrong type"),
            std::string::npos);
  // Each load's verify has a parameter mapping of its own.
  Value again = dyn::iterate(d->load_item("V", data, true, Value(4))).front();
  // V is loaded twice by the same discoverer. With a shared mapping, what one run writes into its
  // parameters would reach the other.
  EXPECT_FALSE(dyn::getattr(dyn::getattr(v, "verify"), "parameters")
                   .is(dyn::getattr(dyn::getattr(again, "verify"), "parameters")));
}

TEST_F(DiscoveryTest, EntriesWithSubTriggersBecomeStandaloneContainers) {
  Value data =
      yaml_dict("{S: {source: {class: tests.discovery.Trig}, sub_order: [b, a], sub_triggers: [a, b]}}");
  Value made = dyn::iterate(discoverer()->load_item("S", data, false, Value())).front();
  EXPECT_EQ(dyn::type_of(made)->name(), "ZavikStandalones");
  // The entry's sub_order and sub_triggers arrive under shorter names, and the order keeps b
  // before a as written.
  EXPECT_EQ(dyn::repr(dyn::getattr(made, "order")), "['b', 'a']");
  EXPECT_EQ(dyn::repr(dyn::getattr(made, "triggers")), "['a', 'b']");
  EXPECT_EQ(dyn::repr(dyn::getattr(made, "verifications")), "[]");
  // The source's class is not kept as the wrapped object here; the part below gives the container
  // one directly.
  EXPECT_TRUE(dyn::getattr(made, "_cls").is_none());
  // An empty list takes the wrapped object's list itself.
  Value wrapped = dyn::call(dyn::Class::make("Wrapped", {dyn::Object::class_object()})->self());
  Value triggers = dyn::list({"t"});
  dyn::setattr(wrapped, "triggers", triggers);
  Value container = dyn::call(dyn::import_module("zavik.harness.standalone")->get("ZavikStandalones"), {},
                              {{"cls", wrapped}, {"triggers", dyn::list({})}, {"uid", Value("c")}});
  // The same list object is expected, so a later change to the wrapped object's triggers is seen
  // by the container too.
  EXPECT_TRUE(dyn::getattr(container, "triggers").is(triggers));
  EXPECT_EQ(dyn::repr(dyn::getattr(container, "order")), "[]");
}

TEST_F(DiscoveryTest, CleanDataKeepsTheFileWideItems) {
  Value data = yaml_dict(
      "{T1: {source: {class: a.b}}, order: [T1], data: {x: 1}, T2: {count: 2}, T3: {source: null}}");
  // The source key alone decides. T3 is dropped although its source is null, and T2 stays because
  // it has none, however much it looks like an entry.
  EXPECT_EQ(dyn::repr(disc::clean_data(data)), "{'order': ['T1'], 'data': {'x': 1}, 'T2': {'count': 2}}");
}

// --- Local verifications ------------------------------------------------------------------------

TEST_F(DiscoveryTest, LocalVerificationsSurroundTheTriggerSections) {
  set("verifications", yaml_dict(R"(
a: {source: {class: tests.discovery.check}, parameters: {p: 1}}
b: {source: {class: tests.discovery.check}}
v: {source: {class: tests.discovery.check}, parser_kwargs: {k: 1}}
)"));
  auto sections_of = [&](const char* locals) {
    // Discovery runs in two steps here: the script discoverer turns the entry into a testcase, and
    // the testcase discoverer then finds its sections. The local verifications travel between the
    // two on the testcase.
    Value data =
        yaml_dict(std::string("{T: {source: {class: tests.discovery.Trig}, verifications: ") + locals + "}}");
    Value trigger = dyn::iterate(discoverer()->load_item("T", data, false, Value())).front();
    Value found = dyn::call_method(dyn::call(disc::ZavikTestcasesDiscover::class_object()->self(), {trigger}),
                                   "discover");
    std::vector<std::string> names;
    for (const Value& s : dyn::iterate(found)) {
      // The trigger's own sections have no uid and go by their function name; local verifications
      // have one such as pre_a.r2.
      Value uid = dyn::getattr(s, "uid", Value());
      names.push_back(uid.is_none() ? dyn::str(dyn::getattr(s, "__name__")) : dyn::str(uid));
    }
    return std::make_pair(names, found);
  };
  // All pre runs stand between the setup and the first test section, all post runs before the
  // cleanup. a comes before b although the entry names b first, while the devices keep the order
  // of their list, r2 before r1.
  EXPECT_EQ(sections_of("{b: {devices: [r2, r1]}, a: {devices: [r2, r1]}}").first,
            (std::vector<std::string>{"prepare", "pre_a.r2", "pre_a.r1", "pre_b.r2", "pre_b.r1", "act",
                                      "post_a.r2", "post_a.r1", "post_b.r2", "post_b.r1", "restore"}));
  // The count applies to the post runs alone: with 2 there is one pre run without a number and
  // then post_v.r1.1 and post_v.r1.2.
  EXPECT_EQ(
      sections_of("{v: {devices: [r1], devices_attributes: {r1: {count: 2}}}}").first,
      (std::vector<std::string>{"prepare", "pre_v.r1", "act", "post_v.r1.1", "post_v.r1.2", "restore"}));
  // A local verification without devices, or with None in place of its mapping, adds no sections.
  EXPECT_EQ(sections_of("{v: {}, a: None}").first, (std::vector<std::string>{"prepare", "act", "restore"}));
  // With count 0 the pre run alone, with its parameters all the same.
  auto [names, found] =
      sections_of("{v: {devices: [r1], devices_attributes: {r1: {count: 0}}, parameters: {extra: 2}}}");
  EXPECT_EQ(names, (std::vector<std::string>{"prepare", "pre_v.r1", "act", "restore"}));
  // Index 1 is pre_v.r1, which comes straight after prepare.
  Value pre_params = dyn::getattr(dyn::iterate(found)[1], "parameters");
  // The verification datafile's own parser_kwargs are passed on as they are; the local entry's
  // extra is not mixed into them.
  EXPECT_EQ(dyn::repr(dyn::getitem(pre_params, Value("parser_kwargs"))), "{'k': 1}");
  EXPECT_EQ(dyn::str(dyn::getattr(dyn::getitem(pre_params, Value("uut")), "name")), "r1");
  // A section named under `sections` gets its processors, the others none.
  Value data = yaml_dict(
      "{T: {source: {class: tests.discovery.Trig}, sections: {act: {processors: {pre: {a: {method: "
      "tests.discovery.p_a}}}}}}}");
  Value trigger = dyn::iterate(discoverer()->load_item("T", data, false, Value())).front();
  Value sections = dyn::call_method(
      dyn::call(disc::ZavikTestcasesDiscover::class_object()->self(), {trigger}), "discover");
  std::vector<Value> s = dyn::iterate(sections);
  ASSERT_EQ(s.size(), 3u);
  EXPECT_FALSE(tolvar::kadret::processors::of(s[0]));
  // The sections are prepare, act and restore. Only act is named in the entry, so it alone has a
  // processors object; for the other two the lookup gives null.
  EXPECT_EQ(tolvar::kadret::processors::of(s[1])->pre.size(), 1u);
  EXPECT_FALSE(tolvar::kadret::processors::of(s[2]));
  // The text of a KeyError is the repr of its message, hence the inner quotes.
  EXPECT_EQ(failure<dyn::KeyError>([&] { sections_of("{zz: {devices: [r1]}}"); }),
            "'Local verification zz does not exists in the given verification datafile'");
}

// --- Processors ---------------------------------------------------------------------------------

Value names_of(const Value& processors) {
  // The processors are called in the order of the list, so the names in the shared list show that
  // order. None stands for the section.
  for (const Value& p : dyn::iterate(processors)) dyn::call(p, {Value()});
  auto out = dyn::List::make();
  for (const auto& n : ran()) out->append(Value(n));
  // Emptied so that the next call reports its own processors only; the tests call this helper
  // several times in a row.
  ran().clear();
  return Value(out);
}

TEST_F(DiscoveryTest, EntryProcessorsMergeOverTheGlobalOnes) {
  Value data = yaml_dict(R"(
global_processors:
  pre:
    order: [a, c]
    a: {method: tests.discovery.p_a, parameters: {tag: 1}}
    c: {method: tests.discovery.p_c}
    e: {method: tests.discovery.p_e}
T:
  processors:
    pre:
      order: [b, a]
      a: {parameters: {tag: 2}}
      b: {method: tests.discovery.p_b}
      d: {method: tests.discovery.p_d}
    post:
      zeta: {method: tests.discovery.p_e}
      alpha: {method: tests.discovery.p_a}
U: {}
)");
  // The entry's order leads with b and a, then c follows from the global order, and d and e, which
  // no order names, come last. a exists on both sides: its method is the global one and its tag
  // the entry's, so it logs a2.
  auto t = disc::load_processors(dyn::getitem(data, Value("T")), Value(), data);
  EXPECT_EQ(dyn::repr(names_of(t.pre)), "['b', 'a2', 'c', 'd', 'e']");
  // Without an order the keys go by text: alpha, which logs a, comes before zeta, which logs e,
  // although it is written after it.
  EXPECT_EQ(dyn::repr(names_of(t.post)), "['a', 'e']");
  auto u = disc::load_processors(dyn::getitem(data, Value("U")), Value(), data);
  // U has no processors and gets the global ones. a logs tag 1 again, so merging T's entry did not
  // write into the global mapping.
  EXPECT_EQ(dyn::repr(names_of(u.pre)), "['a1', 'c', 'e']");
  EXPECT_EQ(dyn::len(u.post), 0u);
  EXPECT_EQ(failure<dyn::ValueError>([] { disc::load_processor(Value(3)); }),
            "Invalid dictionary; cannot translate '3' into a processor object");
  try {
    // The order names x but there is only y. This raises the general Exception, unlike the value
    // above that is no mapping at all.
    disc::load_processor(yaml_dict("{order: [x], y: {method: tests.discovery.p_a}}"));
    FAIL() << "no error";
  } catch (const dyn::ValueError&) {
    // A ValueError is also an Exception and would be caught by the handler below, so it needs this
    // one in front to be told apart.
    FAIL() << "a value error";
  } catch (const dyn::Exception& e) {
    EXPECT_EQ(e.kind_and_text(), "Exception: processor found in order not found in datafile");
  }
}

TEST_F(DiscoveryTest, CopiesOfAFunctionKeepTheirOwnAttributes) {
  Value f = dyn::import_module(kContent)->get("connect");
  // Two copies of one function, as happens when a datafile uses the same step under two names.
  Value one = disc::copy_func(f), two = disc::copy_func(f);
  dyn::setattr(one, "uid", Value("first"));
  dyn::setattr(two, "uid", Value("second"));
  // Setting a uid on the copies must not reach the module's function, which other tests and other
  // steps share.
  EXPECT_FALSE(dyn::hasattr(f, "uid"));
  EXPECT_EQ(dyn::getattr(one, "uid"), Value("first"));
  // The subsection mark has to come along, or the copy would no longer count as a step.
  EXPECT_TRUE(dyn::getattr(one, "__testcls__").is(dyn::getattr(f, "__testcls__")));
  // A function is accepted, but its class is not.
  EXPECT_THROW(disc::copy_func(Value(dyn::type_of(f))), dyn::TypeError);
}

// --- Common sections ----------------------------------------------------------------------------

// A subsection named `name`, as the ordering sees it.
Value named(const char* name) {
  // Works on a copy, since setting the uid on the module's connect would rename it for the other
  // tests as well.
  Value f = disc::copy_func(dyn::import_module(kContent)->get("connect"));
  dyn::setattr(f, "uid", Value(name));
  return f;
}

TEST_F(DiscoveryTest, CommonSubsectionsAreOrderedByTheOrderList) {
  Value items =
      dyn::list({named("connect"), named("configure"), named("profile_bgp_pre"), named("profile_traffic")});
  // A bad order leaves this helper as an exception, which the failing cases further down use.
  auto ordered = [&](const char* order) {
    std::vector<std::string> out;
    for (const Value& s : dyn::iterate(disc::order_common_subsection(items, yaml_dict(order), "setup")))
      out.push_back(dyn::str(dyn::getattr(s, "uid")));
    return out;
  };
  EXPECT_EQ(ordered("[]"),
            (std::vector<std::string>{"connect", "configure", "profile_bgp_pre", "profile_traffic"}));
  // An item in parentheses is a pattern, so (conn.*) finds connect. profile_bgp_pre is kept at the
  // end without being named, whereas profile_traffic is dropped when the order does not mention
  // it.
  EXPECT_EQ(ordered("[configure, (conn.*)]"),
            (std::vector<std::string>{"configure", "connect", "profile_bgp_pre"}));
  // The text None as the sole item selects nothing, and here profile_bgp_pre goes too.
  EXPECT_EQ(ordered("['None']"), std::vector<std::string>{});
  // A name is still found after a pattern has taken it, so connect comes out twice. The other way
  // round fails, as the list below shows.
  EXPECT_EQ(ordered("['(conn.*)', connect]"),
            (std::vector<std::string>{"connect", "connect", "profile_bgp_pre"}));
  struct Failing {
    const char* order;
    const char* message;
  };
  // A name takes its subsection out of what later patterns can match, so (conn.*) after connect
  // finds nothing. A pattern must match from the start of the uid: (onnect) does not find connect.
  // None is special only when it stands alone.
  const Failing failing[] = {
      {"[connect, connect]",
       "Duplicate value has been found in the subsection datafile in the field setup 'order'\r\n{'connect'}"},
      {"['(conn']", "'(conn' is not a valid regex expression"},
      {"[connect, '(conn.*)']",
       "setup '(conn.*)' was specified in the field 'order', but does not exists in the datafile."},
      {"['(onnect)']",
       "setup '(onnect)' was specified in the field 'order', but does not exists in the datafile."},
      {"['None', connect]",
       "setup 'None' was specified in the field 'order', but does not exists in the datafile."},
  };
  for (const Failing& f : failing)
    EXPECT_EQ(failure<dyn::ValueError>([&] { ordered(f.order); }), f.message) << f.order;
  // With nothing to sort, an order that names something is an error too.
  EXPECT_EQ(failure<dyn::ValueError>(
                [] { disc::order_common_subsection(dyn::list({}), dyn::list({"x"}), "setup"); }),
            "setup 'order' was specified in the datafile, but no subsection is available to sort.");
}

TEST_F(DiscoveryTest, DatafileStepsAreLoadedWithTheirOwnProcessors) {
  set("subsection_data", yaml_dict(R"(
setup:
  order: [one, two, connect]
  sections:
    one: {method: tests.discovery.connect, parameters: {x: 1}, processors: {pre: {a: {method: tests.discovery.p_a}}}}
    two: {method: tests.discovery.connect, processors: {pre: {b: {method: tests.discovery.p_b}}}}
    tests.discovery.connect: {}
)"));
  // The section finds the datafile through its parent, the script. Data set on the script later is
  // therefore seen through this same section.
  Value setup = dyn::call(tolvar::kadret::CommonSetup::class_object()->self(), {}, {{"parent", script()}});
  auto [order, steps] = disc::get_common_subsection(setup, "setup");
  // The order is returned as written and apart from the steps; sorting is left to
  // order_common_subsection.
  EXPECT_EQ(dyn::repr(order), "['one', 'two', 'connect']");
  std::vector<Value> s = dyn::iterate(steps);
  ASSERT_EQ(s.size(), 3u);
  // A step with a method takes its key as uid. In the third, the key is itself the dotted name,
  // and the whole of it becomes the uid.
  EXPECT_EQ(uids_of(steps), (std::vector<std::string>{"one", "two", "tests.discovery.connect"}));
  EXPECT_EQ(dyn::repr(dyn::getattr(s[0], "parameters")), "{'x': 1}");
  // Steps one and two come from the same function. Were they not copies, the processors of the
  // later one would replace those of the first.
  EXPECT_EQ(dyn::repr(names_of(dyn::getattr(tolvar::kadret::processors::of(s[0])->self(), "pre"))), "['a']");
  EXPECT_EQ(dyn::repr(names_of(dyn::getattr(tolvar::kadret::processors::of(s[1])->self(), "pre"))), "['b']");
  // The module's own function has to stay without processors, whatever the datafile attaches to
  // its copies.
  EXPECT_FALSE(tolvar::kadret::processors::of(dyn::import_module(kContent)->get("connect")));
  // A datafile with a setup part only gives the cleanup nothing.
  Value cleanup =
      dyn::call(tolvar::kadret::CommonCleanup::class_object()->self(), {}, {{"parent", script()}});
  auto [no_order, no_steps] = disc::get_common_subsection(cleanup, "cleanup");
  // Both lengths are zero only if the order and the steps are both empty.
  EXPECT_EQ(dyn::len(no_order) + dyn::len(no_steps), 0u);
  // The list form names the functions; their uids are their names.
  set("subsection_data", yaml_dict("{setup: {sections: [tests.discovery.configure]}}"));
  EXPECT_EQ(uids_of(disc::get_common_subsection(setup, "setup").second),
            std::vector<std::string>{"configure"});
  set("subsection_data", yaml_dict("{setup: {sections: [tests.discovery.unmarked]}}"));
  // unmarked is a plain function that did not go through mark_section, so it cannot become a
  // subsection.
  EXPECT_THROW(disc::get_common_subsection(setup, "setup"), dyn::AttributeError);
}

// Every ready-made step of the harness, the traffic steps included, can be named in a subsection
// datafile and is bound to the common section that runs it.
TEST_F(DiscoveryTest, TheHarnessStepsCanBeNamedInTheSubsectionDatafile) {
  // Also the order in which the datafile names the steps, and the uids are compared as a list in
  // that order.
  const std::vector<std::string> steps{"connect",
                                       "configure",
                                       "check_config",
                                       "check_post_config",
                                       "delete_plugin",
                                       "disconnect",
                                       "initialize_traffic",
                                       "profile_traffic",
                                       "stop_traffic",
                                       "initialize_traffic_tcl",
                                       "stop_traffic_tcl"};
  // Builds the list form with full dotted names, separated by commas; the uids that come back must
  // be the bare names again.
  std::string sections;
  for (const std::string& step : steps)
    sections += (sections.empty() ? "" : ", ") + std::string("zavik.harness.setupsteps.") + step;
  set("subsection_data", yaml_dict("{setup: {sections: [" + sections + "]}}"));
  Value setup = dyn::call(tolvar::kadret::CommonSetup::class_object()->self(), {}, {{"parent", script()}});
  Value bound = disc::get_common_subsection(setup, "setup").second;
  EXPECT_EQ(uids_of(bound), steps);
  for (const Value& step : dyn::iterate(bound))
    EXPECT_TRUE(step.as<dyn::BoundMethod>()->self_value().is(setup));
  // The common steps module exposes the same functions: one implementation of each step.
  Value commons(dyn::import_module("zavik.harness.commons"));
  Value setupsteps(dyn::import_module("zavik.harness.setupsteps"));
  for (const std::string& step : steps)
    EXPECT_TRUE(dyn::getattr(commons, step).is(dyn::getattr(setupsteps, step))) << step;
}

// Discovery binds the profile step through the common steps module, whose copy carries the
// subsection mark; the step module's own function stays unmarked and shares the copy's body.
TEST_F(DiscoveryTest, TheProfileStepIsMarkedOnlyOnItsCommonsCopy) {
  auto profile_step = [](const char* module) {
    // The class and its method have the same name, so the name is looked up twice: first in the
    // module, then in the class.
    return dyn::getattr(dyn::getattr(Value(dyn::import_module(module)), "ProfileSystem"), "ProfileSystem");
  };
  Value own = profile_step("zavik.harness.setupsteps"), exposed = profile_step("zavik.harness.commons");
  EXPECT_FALSE(dyn::hasattr(own, "__testcls__"));
  EXPECT_TRUE(dyn::getattr(exposed, "__testcls__").is(tolvar::kadret::Subsection::class_object()->self()));
  // The marked copy keeps the qualified name of the original, so it shows up under the same name.
  EXPECT_EQ(dyn::str(dyn::getattr(exposed, "__qualname__")), "ProfileSystem.ProfileSystem");
}

TEST_F(DiscoveryTest, ScriptDiscoveryRunsWithASetupOnlySubsectionDatafile) {
  set("subsection_data",
      yaml_dict("{setup: {processors: {pre: {a: {method: tests.discovery.p_a}}}, telemetry_plugins: [x]}}"));
  std::vector<Value> objects = dyn::iterate(Value(discoverer()->iterate()));
  // No trigger and no verification is selected, so only the two common sections remain.
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(dyn::str(dyn::getattr(objects[0], "description")), "Zavik Common Setup");
  // The key is neither a processor nor a list of steps, so it becomes a parameter of the setup
  // section.
  EXPECT_EQ(dyn::repr(dyn::getitem(dyn::getattr(objects[0], "parameters"), Value("telemetry_plugins"))),
            "['x']");
  EXPECT_EQ(tolvar::kadret::processors::of(objects[0])->pre.size(), 1u);
  EXPECT_EQ(dyn::str(dyn::getattr(objects[1], "description")), "Zavik Common Cleanup");
  // The datafile has no cleanup part, and the setup's processors must not spill over to the
  // cleanup.
  EXPECT_FALSE(tolvar::kadret::processors::of(objects[1]));
}

TEST_F(DiscoveryTest, ProfiledFeaturesBecomeProfileSubsections) {
  set("pts_data", yaml_dict("{bgp: {devices: [uut]}, ospf: {}, isis: {devices: []}}"));
  Value setup = dyn::call(tolvar::kadret::CommonSetup::class_object()->self(), {}, {{"parent", script()}});
  // A feature without devices is profiled on uut; one with an empty list is not profiled.
  set("pts_features", dyn::list({"bgp", "ospf", "isis", "show ip route"}));
  Value found = dyn::call_method(dyn::call(disc::ZavikCommonSetupDiscover::class_object()->self(), {setup}),
                                 "discover");
  // Blanks in a feature's name become underscores in the uid: 'show ip route' gives
  // profile_show_ip_route_pre. isis is missing because its list of devices is empty.
  EXPECT_EQ(uids_of(found),
            (std::vector<std::string>{"profile_bgp_pre", "profile_ospf_pre", "profile_show_ip_route_pre"}));
  // The datafile had no entry for this name. Discovery added one to the script's own pts_data,
  // with uut as its device.
  EXPECT_EQ(dyn::repr(dyn::getitem(dyn::getattr(script(), "pts_data"), Value("show ip route"))),
            "{'devices': ['uut']}");
  // A text is split at blanks.
  set("pts_features", Value("ospf  bgp2"));
  // Two blanks in a row do not make an empty name. ospf is in the datafile, so the error is about
  // bgp2, and its text is in double quotes because it contains single ones.
  EXPECT_EQ(failure<dyn::KeyError>([&] {
              dyn::call_method(dyn::call(disc::ZavikCommonCleanupDiscover::class_object()->self(), {setup}),
                               "discover");
            }),
            "\"'bgp2' does not exists in pts_data file\"");
}

// --- The frame at run time ----------------------------------------------------------------------

// The sections a testcase discoverer class finds for `trigger`, by name.
std::vector<std::string> section_names(const Value& discoverer_class, const Value& trigger) {
  std::vector<std::string> names;
  for (const Value& s : dyn::iterate(dyn::call_method(dyn::call(discoverer_class, {trigger}), "discover"))) {
    // The default avoids an error for the trigger's own sections, which have no uid and are named
    // by their function instead.
    Value uid = dyn::getattr(s, "uid", Value());
    names.push_back(uid.is_none() ? dyn::str(dyn::getattr(s, "__name__")) : dyn::str(uid));
  }
  return names;
}

TEST_F(DiscoveryTest, ARunTimeSubclassReplacesOneStep) {
  Value module(dyn::import_module("zavik.harness.discovery"));
  EXPECT_TRUE(dyn::getattr(module, "log").is(Value(dyn::logging::getLogger("zavik.harness.discovery"))));
  // The steps that a runtime subclass can replace, under the names it has to use. This checks that
  // they exist; the parts below replace one in each class.
  const std::pair<const char*, std::vector<const char*>> members[] = {
      {"ZavikScriptDiscover",
       {"discover", "_get_trigger_verification_order", "_get_triggers_and_verifications_to_load",
        "_get_triggers_verifications_via_callable", "_parse_datafiles", "_clean_data", "_load_item"}},
      {"ZavikTestcasesDiscover", {"discover", "_order", "_clean_data"}},
      {"ZavikCommonDiscovery", {"_discover_profile"}},
  };
  for (const auto& [cls, names] : members)
    for (const char* name : names)
      EXPECT_TRUE(dyn::hasattr(dyn::getattr(module, cls), name)) << cls << "." << name;

  // The script discoverer's file-wide items replaced: every testcase gets them.
  set("triggers", yaml_dict("{data: {x: 1}, T: {source: {class: tests.discovery.Trig}}}"));
  set("trigger_uids", dyn::list({"T"}));
  dyn::Class* script_discoverer =
      dyn::Class::make("OwnItems", {disc::ZavikScriptDiscover::class_object()}, kContent);
  // Discovery has to look this step up by name on the object. A direct C++ call would pass by the
  // subclass and the file's own data would reach the testcase.
  script_discoverer->def("_clean_data", {{"self"}, {"data"}},
                         [](dyn::Args&) { return yaml_dict("{extra: 2}"); });
  // Started through __iter__, the way a runtime loop would do it.
  std::vector<Value> objects =
      dyn::iterate(dyn::call_method(dyn::call(script_discoverer->self(), {script()}), "__iter__"));
  ASSERT_EQ(uids_of(Value(dyn::List::make(objects))),
            (std::vector<std::string>{"common_setup", "T.uut", "common_cleanup"}));
  Value params = dyn::getattr(objects[1], "parameters");
  EXPECT_EQ(dyn::getitem(params, Value("extra")), Value(2));
  // The replaced step's result takes the place of the file-wide items and is not merged with them.
  EXPECT_FALSE(dyn::contains(params, Value("data")));

  // The testcase discoverer's order replaced: the local verifications left out.
  set("verifications", yaml_dict("{V: {source: {class: tests.discovery.check}}}"));
  Value data = yaml_dict("{T: {source: {class: tests.discovery.Trig}, verifications: {V: {devices: [r1]}}}}");
  Value trigger = dyn::iterate(discoverer()->load_item("T", data, false, Value())).front();
  // The same trigger is first discovered with the unchanged class, so the difference further down
  // comes from the replaced step alone.
  EXPECT_EQ(section_names(disc::ZavikTestcasesDiscover::class_object()->self(), trigger),
            (std::vector<std::string>{"prepare", "pre_V.r1", "act", "post_V.r1", "restore"}));
  dyn::Class* sections =
      dyn::Class::make("OwnOrder", {disc::ZavikTestcasesDiscover::class_object()}, kContent);
  // The parameters have to fit the way discovery calls the step: the test sections, the two lists
  // of local verifications, then setup and cleanup, which may be left out.
  sections->def(
      "_order",
      {{"self"}, {"sections"}, {"pre_local"}, {"post_local"}, {"setup", Value()}, {"cleanup", Value()}},
      [](dyn::Args& a) { return a[1]; });
  // Argument 1 holds the test sections without setup and cleanup, so act is all that remains.
  EXPECT_EQ(section_names(sections->self(), trigger), std::vector<std::string>{"act"});

  // The common discoverers' profile subsections replaced: none.
  set("pts_data", yaml_dict("{bgp: {devices: [uut]}}"));
  set("pts_features", dyn::list({"bgp"}));
  Value setup = dyn::call(tolvar::kadret::CommonSetup::class_object()->self(), {}, {{"parent", script()}});
  dyn::Class* common =
      dyn::Class::make("NoProfiles", {disc::ZavikCommonSetupDiscover::class_object()}, kContent);
  common->def("_discover_profile", {{"self"}, {"features"}, {"location"}},
              [](dyn::Args&) { return Value(dyn::List::make()); });
  // Shows that the data does give a profile subsection with the unchanged class; otherwise the
  // empty result below would prove nothing.
  EXPECT_EQ(uids_of(dyn::call_method(
                dyn::call(disc::ZavikCommonSetupDiscover::class_object()->self(), {setup}), "discover")),
            std::vector<std::string>{"profile_bgp_pre"});
  EXPECT_EQ(dyn::len(dyn::call_method(dyn::call(common->self(), {setup}), "discover")), 0u);
}

// --- Values of the wrong kind -------------------------------------------------------------------

// A trigger entry that passes its layout can still hold anything under `devices_attributes`, which
// the trigger's testcase then reads as its sections or local verifications.
TEST_F(DiscoveryTest, ValuesOfTheWrongKindAreTheLanguagesErrors) {
  set("verifications", yaml_dict("{V: {source: {class: tests.discovery.check}}}"));
  struct Case {
    const char* entry;  // the keys of trigger T beside its source
    const char* error;
  };
  // The wrong value surfaces where it is first used: a list or text in place of a mapping fails on
  // items or get, while devices and parameters are checked by name and say which local
  // verification they belong to.
  const Case cases[] = {
      {"devices_attributes: {uut: {sections: [x]}}",
       "AttributeError: 'list' object has no attribute 'items'"},
      {"devices_attributes: {uut: {sections: x}}", "AttributeError: 'str' object has no attribute 'items'"},
      {"devices_attributes: {uut: {sections: {act: [x]}}}",
       "AttributeError: 'list' object has no attribute 'get'"},
      {"devices_attributes: {uut: {verifications: [V]}}",
       "AttributeError: 'list' object has no attribute 'items'"},
      {"devices_attributes: {uut: {verifications: V}}",
       "AttributeError: 'str' object has no attribute 'items'"},
      {"devices_attributes: {uut: {verifications: {V: {devices: r1}}}}",
       "TypeError: devices of local verification V must be a list, not 'str'"},
      {"devices_attributes: {uut: {verifications: {V: {devices: [r1], parameters: [p]}}}}",
       "TypeError: parameters of local verification V must be a mapping, not 'list'"},
      // A local verification's devices_attributes must be a mapping of mappings.
      {"verifications: {V: {devices: [r1], devices_attributes: [r1]}}",
       "AttributeError: 'list' object has no attribute 'get'"},
      {"verifications: {V: {devices: [r1], devices_attributes: {r1: 5}}}",
       "TypeError: devices_attributes of 'r1' must be a mapping, not 'int'"},
  };
  for (const Case& c : cases) {
    Value data = yaml_dict(std::string("{T: {source: {class: tests.discovery.Trig}, ") + c.entry + "}}");
    // Stands outside the error check on purpose: these values have to get through loading and fail
    // only when the sections are discovered.
    Value trigger = dyn::iterate(discoverer()->load_item("T", data, false, Value())).front();
    EXPECT_EQ(
        error_text([&] { section_names(disc::ZavikTestcasesDiscover::class_object()->self(), trigger); }),
        c.error)
        << c.entry;
  }
  // Where an entry is loaded.
  const Case loading[] = {
      {"devices_attributes: {uut: [count]}",
       "TypeError: devices_attributes of 'uut' must be a mapping, not 'list'"},
      {"devices: uut", "TypeError: devices of T must be a list, not 'str'"},
  };
  for (const Case& c : loading) {
    Value data = yaml_dict(std::string("{T: {source: {class: tests.discovery.Trig}, ") + c.entry + "}}");
    // These two fail during loading already, so load_item itself is inside the check and no
    // testcase is made.
    EXPECT_EQ(error_text([&] { discoverer()->load_item("T", data, false, Value()); }), c.error) << c.entry;
  }
  EXPECT_EQ(error_text([] { disc::clean_data(dyn::list({"T"})); }),
            "AttributeError: 'list' object has no attribute 'items'");
  // A common section's steps.
  Value setup = dyn::call(tolvar::kadret::CommonSetup::class_object()->self(), {}, {{"parent", script()}});
  // Here entry holds a whole subsection datafile and not the keys of T.
  const Case steps[] = {
      {"{setup: {sections: zavik.harness.commons.connect}}",
       "TypeError: the setup sections must be a list of step names or a mapping of steps, not 'str'"},
      {"{setup: {sections: {connect: tests.discovery.connect}}}",
       "TypeError: the setup section 'connect' must be a mapping, not 'str'"},
      {"{setup: {sections: {tests.discovery.connect: {parameters: [x]}}}}",
       "TypeError: parameters of the setup section 'tests.discovery.connect' must be a mapping, not 'list'"},
  };
  for (const Case& c : steps) {
    set("subsection_data", yaml_dict(c.entry));
    // The same section serves for all the cases, since it reads the script's current data on each
    // call.
    EXPECT_EQ(error_text([&] { disc::get_common_subsection(setup, "setup"); }), c.error) << c.entry;
  }
}

// Run by the engine, an entry of the wrong kind errors its own testcase; the others and the common
// cleanup run.
TEST_F(DiscoveryTest, AnEntryOfTheWrongKindErrorsItsOwnTestcaseOnly) {
  set("triggers", yaml_dict(R"(
Good: {source: {class: tests.discovery.Trig}}
Sections: {source: {class: tests.discovery.Trig}, devices_attributes: {uut: {sections: [x]}}}
Locals: {source: {class: tests.discovery.Trig}, devices_attributes: {uut: {verifications: [V]}}}
Attributes: {source: {class: tests.discovery.Trig}, devices_attributes: {uut: [count]}}
)"));
  set("verifications", yaml_dict(R"(
V: {source: {class: tests.discovery.check}}
W: {source: {class: tests.discovery.check}, devices_attributes: {uut: {parser_kwargs: [fail]}}}
)"));
  set("trigger_uids", dyn::list({"Sections", "Locals", "Attributes", "Good"}));
  set("verification_uids", dyn::list({"V", "W"}));
  tolvar::kadret::RunOptions options;
  // The engine takes its discovery classes from the options, so the harness's own have to be
  // passed for the script's datafiles to be read.
  options.discoverers = zavik::cli::commands::harness_discoverers();
  std::string tree = tolvar::kadret::format_tree(tolvar::kadret::run(*script_, options));
  // Gives the tree's line from the uid to its end. The blanks on both sides keep V.uut.1 from
  // matching V.uut.10. An unknown uid gives an empty text, in which no check below can find what
  // it looks for.
  auto line = [&](const std::string& uid) {
    std::size_t at = tree.find(" " + uid + " ");
    return at == std::string::npos ? std::string() : tree.substr(at, tree.find('\n', at) - at);
  };
  EXPECT_NE(line("Sections.uut").find("ERRORED: AttributeError: 'list' object has no attribute 'items'"),
            std::string::npos)
      << tree;
  EXPECT_NE(line("Locals.uut").find("ERRORED: AttributeError: 'list' object has no attribute 'items'"),
            std::string::npos)
      << tree;
  // Named without .uut: this entry fails while it is loaded, before there are testcases per
  // device, and stands as one testcase whose load_entry section gives the reason.
  EXPECT_NE(line("Attributes").find("ERRORED"), std::string::npos) << tree;
  EXPECT_NE(line("load_entry").find("Issue while loading Attributes"), std::string::npos) << tree;
  EXPECT_NE(line("W.uut.1").find("ERRORED"), std::string::npos) << tree;
  // Searched in the whole tree, since the reason is not expected on W's own line.
  EXPECT_NE(tree.find("ERRORED: TypeError: parser_kwargs must be a mapping, not 'list'"), std::string::npos)
      << tree;
  // Four triggers make five passes, so V.uut.5 belongs to the closing one: the run went on to the
  // end past the entries that errored.
  for (const char* passed : {"Good.uut", "V.uut.1", "V.uut.5"})
    EXPECT_NE(line(passed).find("PASSED"), std::string::npos) << passed << "\n" << tree;
  EXPECT_NE(line("common_cleanup"), "") << tree;  // with no step, it is skipped
}

}  // namespace
