// The standalone runner: the datafile options of a script's own command line, the preparation,
// parameter layering, loading triggers and verifications per device and repeat, the standalone
// container's run order, and triggers and verifications as steps of a running section. The
// devices are simulated routers (devsim); the triggers and verifications are the tests' own.
#include "zavik/harness/standalone.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "dyn/warnings.hpp"
#include "dyn/yaml.hpp"
#include "error_text.hpp"
#include "tolvar/cmdline/argv.hpp"
#include "tolvar/kadret/builder.hpp"
#include "tolvar/kadret/engine.hpp"
#include "tolvar/kadret/script.hpp"
#include "tolvar/kadret/steps.hpp"
#include "zavik/conf/base/testbed.hpp"
#include "zavik/harness/base.hpp"
#include "zavik/modules.hpp"
#include "zavik/utils/timeout.hpp"

namespace {

using dyn::Value;
using tolvar::kadret::Call;
namespace fs = std::filesystem;
namespace sa = zavik::harness::standalone;

// Tests the standalone harness against two simulated routers, R1 and R2, using triggers and a
// verification built here as dynamic classes and functions. The datafile texts name that content
// by its dotted path under this module name, the harness turns the entries into testcases and
// sections, and sections that run append to one shared event list which tests compare. Building a
// container or iterating over it runs nothing; running a script or the step function does. The
// command line, the options kept on the harness's class and its style flag belong to the whole
// process, so the fixture resets them around each test. The preparation has to come before any
// device lookup, because it turns the testbed path into a testbed object.
constexpr const char* kContent = "tests.standalone";

// What the tests' triggers and verifications did, in order: "{testcase uid} on {device}".
std::vector<std::string>& events() {
  // One list for the whole process, because the callbacks that append to it hold no reference to
  // the fixture. SetUp empties it; without that, exact comparisons would see the entries of an
  // earlier test.
  static std::vector<std::string> e;
  return e;
}

// Reads the device from the section's `uut` argument, so a section that calls this must list "uut"
// among its arguments, as `act` does. With testcase T1.R1 the entry reads "T1.R1 on R1".
void record(Call& c) {
  events().push_back(c.self().uid() + " on " + dyn::str(dyn::getattr(c["uut"], "name")));
}

// A trigger class of the tests: `setup_fails` fails its setup, `how` its test ("failed" or
// "raises").
void add_trigger(dyn::Module& m, const char* name, bool setup_fails = false, std::string how = {}) {
  // The section names end up in the uids that tests expect: `prepare`, `act` and `restore` of
  // testcase T1.R1 give T1.R1_prepare, T1.R1_act and T1.R1_restore. Renaming one breaks those
  // lists.
  dyn::Class* k = dyn::Class::make(name, {zavik::harness::base::trigger_class()}, kContent);
  // The callbacks capture their settings by value, since they run long after this function has
  // returned and its parameters are gone.
  tolvar::kadret::ContainerBuilder(k)
      .setup("prepare", {"uut"},
             [setup_fails](Call& c) {
               // A failure here leaves `act` blocked while `restore` still runs, which the script
               // test checks with Unready.
               if (setup_fails) c.self().failed(Value("not ready"));
             })
      .test("act", {"uut", "steps"},
            [how](Call& c) {
              // Recorded before the failure or the throw below, so a trigger that goes wrong still
              // leaves its event.
              record(c);
              // A nested step: when the trigger itself runs as step 1 of a section, this one shows
              // up as "Step 1.1: inner".
              c.steps().start("inner", [](tolvar::kadret::Step&) {});
              // The two ways to go wrong are reported differently: this one as "act failed: eth0
              // still up", the exception on the next line as "act errored: ValueError: no such
              // interface".
              if (how == "failed") c.self().failed(Value("eth0 still up"));
              if (how == "raises") throw dyn::ValueError("no such interface");
            })
      .cleanup("restore", {}, [](Call&) {});
  // Set under its own name, so that a datafile's "tests.standalone.Trig" finds it as an attribute
  // of the module.
  m.set(name, k->self());
}

// The initialiser registered for the content module. Mapped differs from Trig only in its
// `mapping` attribute, which makes loading write `static` and `num_values` back into the datafile
// entry.
void init_content(dyn::Module& m) {
  add_trigger(m, "Trig");
  add_trigger(m, "Broken", false, "failed");
  add_trigger(m, "Raising", false, "raises");
  add_trigger(m, "Unready", true);
  add_trigger(m, "Mapped");
  dyn::setattr(m.get("Mapped"), "mapping", Value(true));
  // A plain function, though datafiles name it under `class`: the harness wraps it in a template
  // testcase whose section is called `verify`. `fail` defaults to false and is switched on by the
  // `parameters` of Vfail. The event comes before the error, so a failing check is counted too.
  m.set("check", Value(dyn::Function::make("check", {{"device"}, {"fail", Value(false)}}, [](dyn::Args& a) {
          events().push_back("check on " + dyn::str(dyn::getattr(a[0], "name")));
          if (dyn::truthy(a[1])) throw dyn::AssertionError("not as expected");
          return Value();
        })));
}

// T1, T2 and Good are the same trigger under different names, so that a run order can be read from
// the uids. The entry `t` covers loading over several devices: two devices with a count of 3 give
// six testcases.
const char* kTriggers =
    "T1: {source: {class: tests.standalone.Trig}, devices: [R1]}\n"
    "T2: {source: {class: tests.standalone.Trig}, devices: [R1]}\n"
    "Good: {source: {class: tests.standalone.Trig}, devices: [R1]}\n"
    "Broken: {source: {class: tests.standalone.Broken}, devices: [R1]}\n"
    "Raising: {source: {class: tests.standalone.Raising}, devices: [R1]}\n"
    "Unready: {source: {class: tests.standalone.Unready}, devices: [R1]}\n"
    "t: {source: {class: tests.standalone.Trig}, devices: [R1, R2], count: 3}\n";
// V, V1 and V2 differ in name only, again to make order visible; Vfail passes `fail: true` to the
// same function.
const char* kVerifications =
    "V: {source: {class: tests.standalone.check}, devices: [R1]}\n"
    "V1: {source: {class: tests.standalone.check}, devices: [R1]}\n"
    "V2: {source: {class: tests.standalone.check}, devices: [R1]}\n"
    "Vfail: {source: {class: tests.standalone.check}, devices: [R1], parameters: {fail: true}}\n";

// Takes whatever can be iterated and has items with a `uid`: a list of loaded testcases as well as
// a container, whose iteration yields its expanded sections.
std::vector<std::string> uids_of(const Value& objects) {
  std::vector<std::string> out;
  for (const Value& o : dyn::iterate(objects)) out.push_back(dyn::str(dyn::getattr(o, "uid")));
  return out;
}

// The line of a results tree that shows `label`, or nothing.
std::string line_of(const std::string& tree, const std::string& label) {
  // The added space ends the label, so "V.R1_verify.1" does not match a line for "V.R1_verify.10".
  std::size_t at = tree.find(label + " ");
  if (at == std::string::npos) return {};
  // On the first line of the tree rfind finds no newline and returns npos; adding 1 wraps it to 0,
  // the start of the text.
  std::size_t start = tree.rfind('\n', at) + 1;
  // If no newline follows, the length is far too large and substr cuts it at the end of the text.
  return tree.substr(start, tree.find('\n', at) - start);
}

// Each test gets its own directory, testbed file and script, while the registered modules are
// shared by the suite. Tests may therefore edit the entries of `script_` freely, but must go
// through the helpers here to change the process-wide option state.
class Standalone : public testing::Test {
 protected:
  // Registration is done once for the suite. The content module comes with its initialiser, and
  // its name must stay the one used in the datafile texts.
  static void SetUpTestSuite() {
    zavik::register_modules();
    dyn::register_module({"tests", true, nullptr});
    dyn::register_module({kContent, true, init_content});
  }

  // The order matters in two places: the warnings scope is opened before the filter is changed,
  // and the command line is saved before it is overwritten.
  void SetUp() override {
    events().clear();
    warnings_.emplace();
    dyn::warnings::simplefilter(dyn::warnings::Action::Ignore);
    // The process id and the test's name keep test programs that run at the same time out of each
    // other's files.
    dir_ = fs::temp_directory_path() / ("standalone-" + std::to_string(::getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    testbed_file_ = (dir_ / "testbed.yaml").string();
    // R1 carries the alias `uut` and no device has that name, which a later test uses to show that
    // the alias is not enough to find a device. The temporary stream closes at the end of the
    // statement, so the file is complete before anything reads it.
    std::ofstream(testbed_file_)
        << "devices:\n"
        << "  R1:\n    os: frr\n    alias: uut\n    connections:\n      cli: {command: [" << DEVSIM_PROGRAM
        << ", " << DEVSIM_PROFILES << "/frr.yaml]}\n"
        << "  R2:\n    os: frr\n    connections:\n      cli: {command: [" << DEVSIM_PROGRAM << ", "
        << DEVSIM_PROFILES << "/frr_r2.yaml]}\n";
    // Parsing takes the datafile options out of this list, so the real command line is kept aside
    // and put back in TearDown.
    saved_argv_ = tolvar::cli::argv();
    tolvar::cli::argv() = {"prog"};
    reset_options();
    // The testbed is given as a path and stays a string until the preparation converts it.
    script_ = new_script(Value(testbed_file_));
    // With both datafiles already on the script, the preparation has no need of the command line;
    // the test of loading them uses a bare script instead.
    set_datafiles(script_);
  }
  // LEGACY_CLI is worked out again from the environment because several tests set it by hand. Left
  // as it was, it would decide the option style of the tests that follow.
  void TearDown() override {
    tolvar::cli::argv() = saved_argv_;
    reset_options();
    module()->set("LEGACY_CLI", Value(sa::legacy_cli_style()));
    fs::remove_all(dir_);
  }

  static dyn::Ref<dyn::Module> module() { return dyn::import_module("zavik.harness.standalone"); }
  // An empty dict means "not found yet". A value found by an earlier call is otherwise kept on the
  // class and would be returned to the next test, whatever its command line says.
  static void reset_options() {
    for (const char* attr : {"trigger_datafile_opt", "verification_datafile_opt"})
      sa::cmdargs_class()->set_member(attr, Value(dyn::Dict::make()));
  }
  // A test script of `module_name` (a bare one without), with `testbed` as its parameter.
  static Value new_script(const Value& testbed, const std::string& module_name = {}) {
    // A script made from a module name is initialised from that module; the bare one has to be
    // initialised by hand on the next line, before its parameters are set. Passing None as the
    // testbed leaves the parameter out altogether, which is how the missing testbed is tested.
    auto script = module_name.empty() ? std::make_shared<tolvar::kadret::TestScript>()
                                      : tolvar::kadret::TestScript::make(module_name);
    if (module_name.empty()) script->init_script(nullptr, Value());
    if (!testbed.is_none()) script->parameters().set(Value("testbed"), testbed);
    return Value(script);
  }
  // Parses the texts anew on each call, so entries changed on one script do not show up on
  // another.
  static void set_datafiles(const Value& script) {
    dyn::setattr(script, "triggers", dyn::yaml::safe_load(kTriggers));
    dyn::setattr(script, "verifications", dyn::yaml::safe_load(kVerifications));
  }
  // Gives the testbed object after a preparation, but the bare path string before one. `device`
  // below relies on the object, so call either only after `container` or another preparation of
  // `script_`.
  Value testbed() { return dyn::getitem(dyn::getattr(script_, "parameters"), Value("testbed")); }
  Value device(const char* name) { return dyn::getitem(dyn::getattr(testbed(), "devices"), Value(name)); }

  // A container around `wrapped` for the device R1, after the preparation.
  Value container(const Value& wrapped = dyn::None, dyn::Kwargs lists = {}) {
    // The preparation needs a class that carries `uut`, so a throwaway one stands in when no class
    // is wrapped. The container itself still gets None as its `cls`, and so no class attributes to
    // layer over the datafile's.
    Value prepared = wrapped.is_none() ? Value(dyn::Class::make("Plain", {})->self()) : wrapped;
    // A `uut` already on the class is kept; the `uut` parameter handed to the container below is
    // R1 in either case.
    if (!dyn::hasattr(prepared, "uut")) dyn::setattr(prepared, "uut", Value("R1"));
    // Must precede the argument that calls `device`, which needs the converted testbed.
    sa::new_check_datafile(prepared, script_);
    // The caller's `lists` may already hold `triggers`, `verifications` and `order`; the fixed
    // arguments are added to them, so a caller must not pass those names itself.
    lists.add("cls", wrapped);
    lists.add("parent", script_);
    lists.add("uid", Value("c"));
    lists.add("parameters", Value(dyn::Dict::of({{Value("uut"), device("R1")}})));
    return dyn::call(sa::standalones_class()->self(), {}, std::move(lists));
  }

  // Optional so that the scope opens in SetUp instead of at construction; it ends with the fixture
  // object, which googletest makes anew for each test.
  std::optional<dyn::warnings::catch_warnings> warnings_;
  fs::path dir_;
  std::string testbed_file_;
  std::vector<std::string> saved_argv_;
  Value script_;
};

// --- Options ------------------------------------------------------------------------------------

TEST_F(Standalone, TheEnvironmentChoosesTheOptionStyle) {
  // `pair` is the printed form of the two option values and `rest` the command line that must
  // remain after parsing. In `pair`, {} stands for an option that was not given and None for one
  // given without a value.
  struct Case {
    const char* style;  // TOLVAR_CLI_STYLE, null for unset
    std::vector<std::string> argv;
    std::string pair;
    std::vector<std::string> rest;
  };
  // In the first case the style is legacy, so "-trigger_datafile t.yaml" and the "=" form are
  // taken out, while "--trigger-datafile x.yaml" is unknown and stays with "a" and "z". In the
  // third, "--verification-datafile" is followed by another option and so yields None, leaving
  // "--loglevel INFO" in place. The last case shows that an empty variable does not count as
  // legacy, unlike an unset one.
  const std::vector<Case> cases = {
      {nullptr,
       {"prog", "a", "-trigger_datafile", "t.yaml", "--trigger-datafile", "x.yaml",
        "-verification_datafile=v.yaml", "z"},
       "('t.yaml', 'v.yaml')",
       {"prog", "a", "--trigger-datafile", "x.yaml", "z"}},
      {"legacy", {"prog", "-trigger_datafile"}, "(None, {})", {"prog"}},
      // The comparison is exact: "Legacy" is the current style.
      {"Legacy",
       {"prog", "-trigger_datafile", "t.yaml", "--trigger-datafile", "x.yaml", "--verification-datafile",
        "--loglevel", "INFO"},
       "('x.yaml', None)",
       {"prog", "-trigger_datafile", "t.yaml", "--loglevel", "INFO"}},
      // The later of two values wins; option names are never abbreviated.
      {"current",
       {"prog", "pos", "--verification-datafile", "v1", "--trigger-datafile=t.yaml",
        "--verification-datafile", "v2", "--trigger", "u", "-x"},
       "('t.yaml', 'v2')",
       {"prog", "pos", "--trigger", "u", "-x"}},
      {"", {"prog", "-trigger_datafile", "t"}, "({}, {})", {"prog", "-trigger_datafile", "t"}},
  };
  for (const Case& c : cases) {
    if (c.style)
      setenv("TOLVAR_CLI_STYLE", c.style, 1);
    else
      unsetenv("TOLVAR_CLI_STYLE");
    // Changing the environment is not enough, since parsing goes by this module attribute; it is
    // refreshed for each case.
    module()->set("LEGACY_CLI", Value(sa::legacy_cli_style()));
    // Without this the values found in one case would be kept and returned in the next.
    reset_options();
    tolvar::cli::argv() = c.argv;
    auto [trigger, verification] = sa::get_argument();
    EXPECT_EQ(dyn::repr(Value(dyn::Tuple::of({trigger, verification}))), c.pair)
        << (c.style ? c.style : "unset");
    EXPECT_EQ(tolvar::cli::argv(), c.rest) << (c.style ? c.style : "unset");
  }
  // Leaves the environment unset for later tests. LEGACY_CLI still holds false from the last case,
  // so the call below parses in the current style and finds neither option.
  unsetenv("TOLVAR_CLI_STYLE");
  // The dynamic surface: the class operation and the attributes it leaves.
  Value pair = dyn::call_method(sa::cmdargs_class()->self(), "get_argument");
  EXPECT_EQ(dyn::repr(pair), "({}, {})");
  // Compares identity, not equality: the pair hands out the very object stored on the class.
  EXPECT_TRUE(
      dyn::getitem(pair, Value(0)).is(dyn::getattr(sa::cmdargs_class()->self(), "trigger_datafile_opt")));
}

// Covers the three states of the stored options: both found, one found, none found. Parsing goes
// on until both have a value.
TEST_F(Standalone, AValueFoundOnceIsKeptForLaterCalls) {
  module()->set("LEGACY_CLI", Value(false));
  tolvar::cli::argv() = {"prog", "--trigger-datafile", "t.yaml", "--verification-datafile", "v.yaml"};
  EXPECT_EQ(sa::get_argument().first, Value("t.yaml"));
  // Both found: nothing is parsed again.
  tolvar::cli::argv() = {"prog", "--trigger-datafile", "other.yaml"};
  auto [t, v] = sa::get_argument();
  EXPECT_EQ(dyn::repr(Value(dyn::Tuple::of({t, v}))), "('t.yaml', 'v.yaml')");
  // All three arguments are still there; a parse would have taken the option and its value and
  // left one.
  EXPECT_EQ(tolvar::cli::argv().size(), 3u);

  // One found: a later parse, which no longer sees it, keeps it, and takes the other when it comes.
  reset_options();
  // The verification option is still missing, so the next two calls parse again. The first finds
  // nothing and must not wipe "t.yaml"; the second adds "v.yaml" to it.
  tolvar::cli::argv() = {"prog", "--trigger-datafile", "t.yaml"};
  sa::get_argument();
  tolvar::cli::argv() = {"prog", "x"};
  EXPECT_EQ(sa::get_argument().first, Value("t.yaml"));
  tolvar::cli::argv() = {"prog", "--verification-datafile", "v.yaml"};
  auto [t2, v2] = sa::get_argument();
  EXPECT_EQ(dyn::repr(Value(dyn::Tuple::of({t2, v2}))), "('t.yaml', 'v.yaml')");

  // Neither: every call parses and gives new empty dicts.
  reset_options();
  tolvar::cli::argv() = {"prog"};
  Value first = sa::get_argument().first;
  Value second = sa::get_argument().first;
  EXPECT_EQ(dyn::repr(second), "{}");
  // Both are empty, so only identity can show that the second call stored a new dict.
  EXPECT_FALSE(first.is(second));
}

TEST_F(Standalone, HelpShowsTheOptionsAndEndsTheProcess) {
  module()->set("LEGACY_CLI", Value(true));
  // A full path, to check that the usage line shows just its last part.
  tolvar::cli::argv() = {"/bin/myscript", "--help"};
  testing::internal::CaptureStdout();
  // Help ends by throwing SystemExit, which is caught here so that the test program itself goes
  // on. The captured output is fetched right after, before any expectation can print.
  std::string ended = error_text<dyn::SystemExit>([] { sa::get_argument(); });
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(ended, "SystemExit: 0");
  // rfind with position 0 can match only at the very start, so this asks whether the output begins
  // with the usage text.
  EXPECT_EQ(out.rfind("usage: myscript [-h] [-trigger_datafile [FILE]]\n                "
                      "[-verification_datafile [FILE]]\n",
                      0),
            0u)
      << out;
  for (const char* text : {"\ncli_standalone:\n  -trigger_datafile [FILE]\n", "Trigger datafile\n",
                           "Verification datafile\n", "-trigger_datafile=FILE", "never abbreviated"})
    EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
}

// --- Preparation --------------------------------------------------------------------------------

TEST_F(Standalone, PreparationConvertsChecksLoadsConnectsAndLooksUp) {
  // Follows one script through the preparation's steps. The refused device R9 shows their order:
  // the testbed has been converted by then, but no datafile is loaded yet.
  Value cls = dyn::Class::make("C", {})->self();
  dyn::setattr(cls, "uut", Value("R1"));
  // The script has no testbed parameter at all, and that is reported although the class names a
  // device.
  EXPECT_EQ(error_text([&] { sa::new_check_datafile(cls, new_script(dyn::None)); }),
            "Exception: Zavik Verification requires a Testbed");
  // A testbed file becomes the object model's testbed; an unknown device is refused by name.
  Value bare = new_script(Value(testbed_file_));
  dyn::setattr(cls, "uut", Value("R9"));
  EXPECT_EQ(error_text([&] { sa::new_check_datafile(cls, bare); }), "Exception: Device 'R9' does not exists");
  EXPECT_TRUE(dyn::isinstance(dyn::getitem(dyn::getattr(bare, "parameters"), Value("testbed")),
                              zavik::conf::base::Testbed::class_object()));
  EXPECT_FALSE(dyn::hasattr(bare, "triggers"));

  // The datafiles named on the command line are loaded onto a script that has none.
  std::string triggers = (dir_ / "triggers.yaml").string(),
              verifications = (dir_ / "verifications.yaml").string();
  std::ofstream(triggers) << kTriggers;
  std::ofstream(verifications) << kVerifications;
  module()->set("LEGACY_CLI", Value(true));
  // One option is written with a separate value and one with "=", and "-k" belongs to someone
  // else; the preparation must take the first two and leave "-k".
  tolvar::cli::argv() = {"prog", "-trigger_datafile", triggers, "-verification_datafile=" + verifications,
                         "-k"};
  dyn::setattr(cls, "uut", Value("R1"));
  sa::new_check_datafile(cls, bare);
  EXPECT_EQ(tolvar::cli::argv(), (std::vector<std::string>{"prog", "-k"}));
  EXPECT_EQ(dyn::repr(dyn::getitem(dyn::getitem(dyn::getattr(bare, "triggers"), Value("t")), Value("count"))),
            "3");
  EXPECT_TRUE(dyn::contains(dyn::getattr(bare, "verifications"), Value("Vfail")));
  EXPECT_TRUE(dyn::callable(dyn::getattr(bare, "_load")));
  Value params = dyn::getattr(bare, "parameters");
  // Fetched through `bare`, as the `device` helper looks at `script_`, whose testbed is still a
  // path in this test.
  Value r1 = dyn::getitem(dyn::getattr(dyn::getitem(params, Value("testbed")), "devices"), Value("R1"));
  EXPECT_TRUE(dyn::truthy(dyn::call_method(r1, "is_connected")));
  Value lookup = dyn::getitem(params, Value("abstract"));
  // A second preparation keeps the lookup and the loaded datafiles.
  Value loaded = dyn::getattr(bare, "triggers");
  sa::new_check_datafile(cls, bare);
  EXPECT_TRUE(dyn::getitem(params, Value("abstract")).is(lookup));
  EXPECT_TRUE(dyn::getattr(bare, "triggers").is(loaded));
}

// --- Parameters ---------------------------------------------------------------------------------

TEST_F(Standalone, DeviceAttributesAreFoundByNameAndTheClassAndCustomArgumentsOverride) {
  // Holds the same keys at several levels, so each printed result shows which layer won. `source`,
  // `parameters`, `processors` and `devices_attributes` steer the loading and must not turn up
  // among a testcase's parameters.
  Value entry = dyn::yaml::safe_load(
      "{source: {class: x.Y}, devices: [R1], count: 1, groups: [g], extra: datafile, parameters: {p: 1}, "
      "processors: {}, devices_attributes: {R1: {count: 2, timeout: 5}}}");
  Value wrapped = dyn::Class::make("Wrapped", {})->self();
  dyn::setattr(wrapped, "extra", Value("class"));
  // Custom arguments are looked up by testcase name: "T" applies below, "Other" must not. Its
  // `source` is dropped like the datafile's, and YAML reads `yes` as true.
  dyn::setattr(
      wrapped, "custom_arguments",
      dyn::yaml::safe_load("{T: {count: 7, groups: [c], source: s, added: yes}, Other: {count: 9}}"));
  Value c = container(wrapped);
  // The layer of the device, given as the device object or its name.
  for (const Value& dev : {device("R1"), Value("R1")}) {
    // The device's own attributes lie over the entry: for R1 the count goes from 1 to 2 and
    // `timeout` appears, while `groups` falls through to the entry.
    Value view = dyn::call_method(c, "_update_parameters", {entry, dev});
    EXPECT_EQ(dyn::repr(dyn::getitem(view, Value("count"))), "2");
    EXPECT_EQ(dyn::repr(dyn::getitem(view, Value("timeout"))), "5");
    EXPECT_EQ(dyn::repr(dyn::getitem(view, Value("groups"))), "['g']");
  }
  // R2 has no attributes of its own, so the entry's count of 1 shows.
  Value view = dyn::call_method(c, "_update_parameters", {entry, device("R2")});
  EXPECT_EQ(dyn::repr(dyn::getitem(view, Value("count"))), "1");

  Value given = Value(dyn::Dict::make());
  // Fills the dict it is given and returns that same object. `count` goes from 1 to 7 and `groups`
  // to ['c'] through the custom arguments, and `extra` becomes 'class' through the class
  // attribute.
  Value params = dyn::call_method(c, "_add_parameters", {entry, given, Value("T")});
  EXPECT_TRUE(params.is(given));
  EXPECT_EQ(dyn::repr(params),
            "{'devices': ['R1'], 'count': 7, 'extra': 'class', 'groups': ['c'], 'added': True}");
  // The container's own `groups` comes from the datafile entry; the custom ['c'] reaches the
  // parameters only.
  EXPECT_EQ(dyn::repr(dyn::getattr(c, "groups")), "['g']");
  EXPECT_EQ(error_text([&] {
              dyn::call_method(c, "_add_parameters", {Value(), given});
            }),
            "AttributeError: 'NoneType' object has no attribute 'items'");

  // The mix-in's own copy: neither the devices nor the count, its own attributes override.
  dyn::Class* mixed = dyn::Class::make("Mixed", {sa::standalone_class()});
  Value object = dyn::call(mixed->self());
  dyn::setattr(object, "extra", Value("own"));
  EXPECT_EQ(dyn::repr(dyn::call_method(object, "_add_parameters", {entry, Value(dyn::Dict::make())})),
            "{'extra': 'own'}");
  EXPECT_EQ(dyn::repr(dyn::getattr(object, "groups")), "['g']");
}

// --- Loading ------------------------------------------------------------------------------------

TEST_F(Standalone, TriggersBecomeTestcasesPerDeviceAndRepeatEachWithItsOwnParameters) {
  // The uid is made of the trigger, the device and, when the count is above one, the repeat
  // number. So `t` gives "t.R1.1" to "t.R2.3", and with a count of 1 the number is left out.
  Value c = container();
  Value loaded = dyn::call_method(c, "_load_trigger", {Value("t")});
  EXPECT_EQ(uids_of(loaded),
            (std::vector<std::string>{"t.R1.1", "t.R1.2", "t.R1.3", "t.R2.1", "t.R2.2", "t.R2.3"}));
  // Each testcase keeps the device it was made for.
  for (const Value& testcase : dyn::iterate(loaded)) {
    std::string uid = dyn::str(dyn::getattr(testcase, "uid"));
    Value uut = dyn::getitem(dyn::getattr(testcase, "parameters"), Value("uut"));
    // Skips the two characters of "t." and takes the device part of the uid. If the testcases
    // shared one parameter dict, they would all show the device handled last.
    EXPECT_EQ(uid.substr(2, 2), dyn::str(dyn::getattr(uut, "name"))) << uid;
    EXPECT_TRUE(dyn::getattr(testcase, "parent").is(script_));
  }
  // The parameters given win; each device's attributes apply to that device's testcases.
  EXPECT_EQ(uids_of(dyn::call_method(c, "_load_trigger", {Value("t"), dyn::yaml::safe_load("{count: 1}")})),
            (std::vector<std::string>{"t.R1", "t.R2"}));
  Value triggers = dyn::getattr(script_, "triggers");
  // The given count of 1 also beats R2's own count of 2, so the uids stay as before. T1 below is
  // loaded without a given count, and there R2's attributes do apply and give two repeats for R2
  // alone.
  dyn::setitem(dyn::getitem(triggers, Value("t")), Value("devices_attributes"),
               dyn::yaml::safe_load("{R2: {count: 2}}"));
  EXPECT_EQ(uids_of(dyn::call_method(c, "_load_trigger", {Value("t"), dyn::yaml::safe_load("{count: 1}")})),
            (std::vector<std::string>{"t.R1", "t.R2"}));
  EXPECT_EQ(uids_of(dyn::call_method(c, "_load_trigger",
                                     {Value("T1"), dyn::yaml::safe_load("{devices: [R1, R2]}")})),
            (std::vector<std::string>{"T1.R1", "T1.R2"}));
  dyn::setitem(dyn::getitem(triggers, Value("T1")), Value("devices_attributes"),
               dyn::yaml::safe_load("{R2: {count: 2}}"));
  EXPECT_EQ(uids_of(dyn::call_method(c, "_load_trigger",
                                     {Value("T1"), dyn::yaml::safe_load("{devices: [R1, R2]}")})),
            (std::vector<std::string>{"T1.R1", "T1.R2.1", "T1.R2.2"}));

  EXPECT_EQ(error_text([&] { dyn::call_method(c, "_load_trigger", {Value("nope")}); }),
            "Exception: 'nope' is not a valid trigger");
  // A mapping trigger keeps the run's static values in its entry.
  dyn::setitem(
      triggers, Value("M"),
      dyn::yaml::safe_load("{source: {class: tests.standalone.Mapped}, devices: [R1], static: {a: 1}}"));
  // Loading changes the script's own entry here: the given `static` replaces {a: 1} and
  // `num_values` is added, which the two checks read back from the datafile dict.
  dyn::call_method(c, "_load_trigger", {Value("M"), dyn::yaml::safe_load("{static: {a: 2}, num_values: 3}")});
  EXPECT_EQ(dyn::repr(dyn::getitem(dyn::getitem(triggers, Value("M")), Value("num_values"))), "3");
  EXPECT_EQ(dyn::repr(dyn::getitem(dyn::getitem(triggers, Value("M")), Value("static"))), "{'a': 2}");
}

TEST_F(Standalone, VerificationsBecomeTemplateTestcasesAndExpandIntoTheirSections) {
  Value c = container();
  Value verifications = dyn::getattr(script_, "verifications");
  // Two devices with three repeats, named by the same rule as triggers.
  dyn::setitem(
      verifications, Value("W"),
      dyn::yaml::safe_load("{source: {class: tests.standalone.check}, devices: [R1, R2], count: 3}"));
  Value loaded = dyn::call_method(c, "_load_verification", {Value("W")});
  EXPECT_EQ(uids_of(loaded),
            (std::vector<std::string>{"W.R1.1", "W.R1.2", "W.R1.3", "W.R2.1", "W.R2.2", "W.R2.3"}));
  for (const Value& testcase : dyn::iterate(loaded)) {
    // The check is a bare function, so the testcase carries the template class as its `child` and
    // the name of the verification it stands for.
    EXPECT_TRUE(dyn::getattr(testcase, "child").is(zavik::harness::base::template_class()->self()));
    EXPECT_EQ(dyn::getattr(testcase, "verification"), Value("W"));
  }
  // The first load puts an empty `verf` on the script; later loads must keep that same object
  // instead of replacing it.
  Value verf = dyn::getattr(script_, "verf");
  EXPECT_EQ(dyn::repr(verf), "{}");
  dyn::call_method(c, "_load_verification", {Value("V")});
  EXPECT_TRUE(dyn::getattr(script_, "verf").is(verf));
  // T1 exists, but as a trigger: a name is looked up in the verifications alone.
  EXPECT_EQ(error_text([&] { dyn::call_method(c, "_load_verification", {Value("T1")}); }),
            "Exception: 'T1' is not a valid verification");

  Value two = dyn::call_method(c, "_load_verification", {Value("W"), dyn::yaml::safe_load("{count: 1}")});
  // Expansion joins the testcase's uid and the section's name. The running number seen in
  // container tests, such as ".1", is added by the container and is absent here.
  EXPECT_EQ(uids_of(dyn::call_method(c, "_name_expander", {two})),
            (std::vector<std::string>{"W.R1_verify", "W.R2_verify"}));
  EXPECT_EQ(
      uids_of(dyn::call_method(c, "_name_expander", {dyn::call_method(c, "_load_trigger", {Value("T1")})})),
      (std::vector<std::string>{"T1.R1_prepare", "T1.R1_act", "T1.R1_restore"}));
}

// --- The container ------------------------------------------------------------------------------

TEST_F(Standalone, TheContainerRunsVerificationsAroundEachTriggerInTheDefaultOrder) {
  // The verifications run once before the first trigger and again after each one. Two
  // verifications run three times plus two triggers of three sections make twelve sections,
  // numbered through from 1.
  Value c = container(dyn::None,
                      {{"triggers", dyn::list({"T1", "T2"})}, {"verifications", dyn::list({"V1", "V2"})}});
  EXPECT_EQ(uids_of(c), (std::vector<std::string>{"V1.R1_verify.1", "V2.R1_verify.2", "T1.R1_prepare.3",
                                                  "T1.R1_act.4", "T1.R1_restore.5", "V1.R1_verify.6",
                                                  "V2.R1_verify.7", "T2.R1_prepare.8", "T2.R1_act.9",
                                                  "T2.R1_restore.10", "V1.R1_verify.11", "V2.R1_verify.12"}));
  struct Case {
    Value triggers, verifications, order;
    std::vector<std::string> uids;
  };
  // Each case is copied because the last one is completed inside the loop. An empty `order` list
  // counts like none: the second case still runs both verifications.
  for (Case k : std::vector<Case>{
           {dyn::list({"T1"}),
            dyn::list({"V1", "V2"}),
            dyn::list({"V1", "T1", "V1"}),
            {"V1.R1_verify.1", "T1.R1_prepare.2", "T1.R1_act.3", "T1.R1_restore.4", "V1.R1_verify.5"}},
           {dyn::list({}), dyn::list({"V1", "V2"}), dyn::list({}), {"V1.R1_verify.1", "V2.R1_verify.2"}},
           {dyn::list({"T2", "T1"}),
            dyn::list({}),
            dyn::None,
            {"T2.R1_prepare.1", "T2.R1_act.2", "T2.R1_restore.3", "T1.R1_prepare.4", "T1.R1_act.5",
             "T1.R1_restore.6"}},
           // A name in both lists runs as a trigger.
           {dyn::list({"V1"}), dyn::list({"V1"}), dyn::list({"V1"}), {}},
       }) {
    // Empty uids mark the last case. V1 becomes a trigger only now, since the earlier cases need
    // it to be a verification alone; it stays on the script afterwards, and the checks below do
    // not name it.
    if (k.uids.empty()) {
      dyn::setitem(dyn::getattr(script_, "triggers"), Value("V1"),
                   dyn::yaml::safe_load("{source: {class: tests.standalone.Trig}, devices: [R1]}"));
      k.uids = {"V1.R1_prepare.1", "V1.R1_act.2", "V1.R1_restore.3"};
    }
    Value ordered = container(
        dyn::None, {{"triggers", k.triggers}, {"verifications", k.verifications}, {"order", k.order}});
    EXPECT_EQ(uids_of(ordered), k.uids);
  }
  EXPECT_EQ(uids_of(container()), std::vector<std::string>{});
  // An order item that names nothing fails before any section is handed out.
  Value unknown = container(dyn::None, {{"triggers", dyn::list({"T1"})}, {"order", dyn::list({"T1", "X"})}});
  // The iterator is stepped by hand to show that the first step already fails, although T1 comes
  // before the unknown X in the order.
  Value it = dyn::call_method(unknown, "__iter__");
  EXPECT_EQ(error_text([&] { it.as<dyn::Iterator>()->next(); }), "Exception: No idea what is 'X");
  EXPECT_EQ(events(), std::vector<std::string>{});
}

TEST_F(Standalone, EachTestcaseStartsAFreshTimeoutAndTakesTheContainersParameters) {
  Value triggers = dyn::getattr(script_, "triggers");
  for (const char* name : {"T1", "T2"})
    dyn::setitem(dyn::getitem(triggers, Value(name)), Value("timeout"),
                 dyn::yaml::safe_load("{max_time: 30, interval: 2}"));
  // Moves T2 to the other router, so that a change of device can be seen between the two
  // testcases.
  dyn::setitem(dyn::getitem(triggers, Value("T2")), Value("devices"), dyn::list({"R2"}));
  Value c = container(dyn::None, {{"triggers", dyn::list({"T1", "T2"})}});
  Value it = dyn::call_method(c, "__iter__");
  std::vector<Value> sections;
  while (auto s = it.as<dyn::Iterator>()->next()) sections.push_back(*s);
  // Two triggers of three sections each: indexes 0 to 2 belong to T1 and 3 to 5 to T2. The vector
  // also keeps the sections alive, and with them the timeouts compared below by address.
  ASSERT_EQ(sections.size(), 6u);
  // Reads the section's own parameters, not those it sees through its container.
  auto own_timeout = [](const Value& section) {
    return dyn::getattr(section, "__parameters__").as<dyn::Dict>()->get(Value("timeout"));
  };
  auto* first = own_timeout(sections[0]).as<zavik::utils::Timeout>();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->max_time, Value(30));
  EXPECT_EQ(first->interval, Value(2));
  // Just the first section of a testcase carries the timeout object, so `act` has none of its own
  // and does not start the time again.
  EXPECT_TRUE(own_timeout(sections[1]).is_none());
  ASSERT_NE(own_timeout(sections[3]).as<zavik::utils::Timeout>(), nullptr);
  // T2 must have a timeout object of its own; with T1's, its time would already have been running.
  EXPECT_NE(own_timeout(sections[3]).as<zavik::utils::Timeout>(), first);
  // The container follows the device of the section last handed out, and hands it on.
  Value uut = dyn::getitem(dyn::getattr(c, "parameters"), Value("uut"));
  EXPECT_EQ(dyn::str(dyn::getattr(uut, "name")), "R2");
}

// A script whose testcases derive from ZavikStandalone, and one whose section runs triggers and
// verifications as steps.
void init_scripts(dyn::Module& m) {
  // In `flap`, `order` mixes loaded names with "log", a section of the class itself. "unused" is a
  // section too, but the order leaves it out and it must not run. In `sdk`, the unknown "x" stands
  // before a last V, to show that it stops the run there.
  tolvar::kadret::ScriptBuilder script(m);
  script.testcase("flap", sa::zavik_standalone_class())
      .attribute("triggers", dyn::list({"Good", "Unready"}))
      .attribute("verifications", dyn::list({"V"}))
      .attribute("order", dyn::list({"V", "log", "Good", "Unready", "V"}))
      .attribute("uut", Value("R1"))
      .test("log", {}, [](Call&) { events().push_back("log"); })
      .test("unused", {}, [](Call&) { events().push_back("unused"); });
  script.testcase("sdk").test("run", {"steps"}, [](Call& c) {
    sa::run_zavik_sdk(c.self_value(), c["steps"],
                      dyn::list({"Good", "Broken", "V", "Vfail", "Raising", "x", "V"}), Value("R1"));
  });
}

TEST_F(Standalone, StandaloneTestcasesRunTheirOrderAndStepsRunEachLoadedTestcase) {
  dyn::register_module({"tests.standalone_scripts", false, init_scripts});
  Value script = new_script(Value(testbed_file_), "tests.standalone_scripts");
  set_datafiles(script);
  // The numbers checked below follow from the order: V is 1, log 2, Good 3 to 5, Unready 6 to 8
  // and the second V 9.
  std::string tree =
      tolvar::kadret::format_tree(tolvar::kadret::run(*script.as<tolvar::kadret::TestScript>()));
  // A missing label gives an empty line, in which no verdict is found, so absence fails the check
  // as well.
  for (auto [label, verdict] : std::vector<std::pair<std::string, std::string>>{
           {"|-- flap", "FAILED"},
           {"V.R1_verify.1", "PASSED"},
           {"log.2", "PASSED"},
           {"Good.R1_act.4", "PASSED"},
           {"Unready.R1_prepare.6", "FAILED: not ready"},
           // A failed setup blocks the rest of its own testcase only.
           {"Unready.R1_act.7", "BLOCKED"},
           {"Unready.R1_restore.8", "PASSED"},
           {"V.R1_verify.9", "PASSED"},
           {"Step 1: Good.R1", "PASSED"},
           {"Step 1.1: inner", "PASSED"},
           {"Step 2: Broken.R1", "FAILED: [Exception('act failed: eth0 still up')]"},
           {"Step 3: V.R1", "PASSED"},
           {"Step 4: Vfail.R1", "FAILED: [Exception('verify failed: not as expected')]"},
           // An error of a section ends it errored; the step fails and the next section runs.
           {"Step 5: Raising.R1", "FAILED: [Exception('act errored: ValueError: no such interface')]"},
           {"`-- run", "ERRORED: Exception: Cannot find 'x'"},
       })
    EXPECT_NE(line_of(tree, label).find(verdict), std::string::npos) << label << "\n" << tree;
  EXPECT_EQ(tree.find("unused"), std::string::npos) << tree;
  // Five names become steps. "x" raises before it starts one, and the V after it is not reached.
  EXPECT_EQ(tree.find("Step 6"), std::string::npos) << tree;
  // The steps' sections ran on the device given, the names in order, after the failures.
  EXPECT_EQ(std::count(events().begin(), events().end(), "check on R1"), 4) << tree;
  EXPECT_EQ(std::count(events().begin(), events().end(), "unused"), 0);
}

TEST_F(Standalone, CreatingAStandaloneTestcaseChecksItsClass) {
  // Makes a class derived from the standalone base with the given attributes and creates it under
  // `script_`. Each attribute is set before the call, because creation is what checks the class.
  auto make = [&](const char* name, std::vector<std::pair<std::string, Value>> attributes,
                  dyn::Kwargs kw = {}) {
    dyn::Class* k = dyn::Class::make(name, {sa::zavik_standalone_class()}, kContent);
    for (auto& [attr, value] : attributes) k->set_member(attr, value);
    kw.add("parent", script_);
    return dyn::call(k->self(), {}, std::move(kw));
  };
  // An empty trigger list is enough: the attribute has to be there, not filled.
  Value made = make("Plain", {{"triggers", dyn::list({})}, {"uut", Value("R2")}});
  // Creating the class does not give an instance of it but a container that wraps it, with the
  // class's name as the uid.
  EXPECT_EQ(dyn::type_of(made), sa::standalones_class());
  EXPECT_EQ(dyn::getattr(made, "uid"), Value("Plain"));
  EXPECT_EQ(dyn::str(dyn::getattr(dyn::getitem(dyn::getattr(made, "parameters"), Value("uut")), "name")),
            "R2");
  // Without `uut` the device named "uut" is used (an alias does not name a device here), and the
  // class says so afterwards.
  EXPECT_EQ(error_text([&] {
              make("Aliased", {{"verifications", dyn::list({})}});
            }),
            "Exception: Device 'uut' does not exists");
  std::string named = (dir_ / "named.yaml").string();
  std::ofstream(named) << "devices:\n  uut:\n    os: frr\n    connections:\n      cli: {command: ["
                       << DEVSIM_PROGRAM << ", " << DEVSIM_PROFILES << "/frr.yaml]}\n";
  // Swaps the converted testbed for a path again; the next creation converts it. From here on the
  // script knows a single device, `uut`, which the later cases without a `uut` attribute rely on.
  dyn::setitem(dyn::getattr(script_, "parameters"), Value("testbed"), Value(named));
  // `_cls` is the wrapped class; the default device name is written onto it, not just onto the
  // container.
  Value on_uut = dyn::getattr(make("Named", {{"verifications", dyn::list({})}}), "_cls");
  EXPECT_EQ(dyn::getattr(on_uut, "uut"), Value("uut"));
  EXPECT_EQ(error_text([&] { make("Neither", {}); }),
            "Exception: Need to provided 'triggers' or 'verifications'");
  EXPECT_EQ(error_text([&] {
              make("Far", {{"uut", Value("R9")}, {"triggers", dyn::list({"T1"})}});
            }),
            "Exception: Device 'R9' does not exists");
  EXPECT_EQ(error_text([&] {
              make("Twice", {{"triggers", dyn::list({"T1"})}}, {{"uid", Value("u")}});
            }),
            "TypeError: ZavikStandalones() got multiple values for keyword argument 'uid'");
  // Called directly because `make` would add the parent. The parent is required even with
  // `_default`.
  EXPECT_EQ(error_text([&] {
              dyn::call(dyn::Class::make("Orphan", {sa::zavik_standalone_class()})->self(), {},
                        {{"_default", Value(true)}});
            }),
            "KeyError: 'parent'");
  // With `_default` the class is created as itself: there is no container around it, and having
  // neither triggers nor verifications is accepted.
  Value plain = make("Default", {}, {{"_default", Value(true)}});
  EXPECT_EQ(dyn::type_of(plain)->name(), "Default");
}

}  // namespace

namespace {

TEST_F(Standalone, StepsRunOnTheGivenDeviceWithTheGivenParameters) {
  Value testcase =
      dyn::call(tolvar::kadret::testcase_class()->self(), {}, {{"parent", script_}, {"uid", Value("tc")}});
  auto steps = tolvar::kadret::Steps::make();
  // No names: the preparation alone (the testbed converted, R2 connected).
  sa::run_zavik_sdk(testcase, Value(steps), dyn::list({}), Value("R2"));
  // Without names no step is opened, yet the device is connected as the next check shows.
  EXPECT_TRUE(steps->steps().empty());
  EXPECT_TRUE(dyn::truthy(dyn::call_method(device("R2"), "is_connected")));
  // A device object as well as a name; a name twice runs twice; the parameters of a name apply to
  // it alone.
  sa::run_zavik_sdk(testcase, Value(steps), dyn::list({"T1", "T2", "T1"}), device("R2"),
                    dyn::yaml::safe_load("{T2: {devices: [R2], count: 2}}"));
  // The step names show where each testcase ran. T1 stays on R1 although R2 is the device given,
  // because its entry lists R1; T2 goes to R2 twice through the parameters given for it.
  std::vector<std::string> names;
  for (const auto& step : steps->steps()) names.push_back(step->step_name());
  EXPECT_EQ(names, (std::vector<std::string>{"T1.R1", "T2.R2.1", "T2.R2.2", "T1.R1"}));
  EXPECT_EQ(events(),
            (std::vector<std::string>{"T1.R1 on R1", "T2.R2.1 on R2", "T2.R2.2 on R2", "T1.R1 on R1"}));
}

}  // namespace

namespace {

// What a caller or a datafile gives of the wrong kind is the language's error of that one call,
// never a crash.
TEST_F(Standalone, StepsRefuseValuesOfTheWrongKind) {
  // The testcase is shared by all the cases below, so an error in one call must leave it usable
  // for the next.
  Value testcase =
      dyn::call(tolvar::kadret::testcase_class()->self(), {}, {{"parent", script_}, {"uid", Value("tc")}});
  // The attributes of R1 are a list where a mapping is expected; "Lone" below names its device as
  // a bare string instead of a list.
  dyn::setitem(dyn::getattr(script_, "triggers"), Value("Odd"),
               dyn::yaml::safe_load("{source: {class: tests.standalone.Trig}, devices: [R1], "
                                    "devices_attributes: {R1: [count]}}"));
  dyn::setitem(dyn::getattr(script_, "triggers"), Value("Lone"),
               dyn::yaml::safe_load("{source: {class: tests.standalone.Trig}, devices: R1}"));
  struct Case {
    const char* name;
    Value parameters;
    const char* error;
  };
  // The first two differ in depth: in one the parameters of T1 are a list, in the other the whole
  // parameters argument is. The last two pass no parameters, so their error comes from the
  // datafile entry.
  const Case cases[] = {
      {"T1", dyn::yaml::safe_load("{T1: [1]}"),
       "TypeError: the parameters of 'T1' must be a mapping, not 'list'"},
      {"T1", dyn::yaml::safe_load("[T1]"), "TypeError: parameters must be a mapping, not 'list'"},
      {"Odd", Value(), "TypeError: devices_attributes of 'R1' must be a mapping, not 'list'"},
      {"Lone", Value(), "TypeError: devices of Lone must be a list, not 'str'"},
  };
  for (const Case& c : cases) {
    auto steps = tolvar::kadret::Steps::make();
    EXPECT_EQ(error_text([&] {
                sa::run_zavik_sdk(testcase, Value(steps), dyn::list({c.name}), Value("R1"), c.parameters);
              }),
              c.error)
        << c.name;
  }
}

}  // namespace
