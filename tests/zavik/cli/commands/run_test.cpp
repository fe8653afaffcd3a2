// The `zavik` program's entry, the run command and the harness job it hands to the runner.
#include "zavik/cli/commands/run.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "dyn/containers.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "dyn/warnings.hpp"
#include "tolvar/cmdline/argparse.hpp"
#include "tolvar/cmdline/argv.hpp"
#include "tolvar/kadret/builder.hpp"
#include "tolvar/kadret/discovery.hpp"
#include "tolvar/kadret/sections.hpp"
#include "tolvar/kadret/testcase.hpp"
#include "tolvar/lonsa/runtime.hpp"
#include "zavik/cli/commands/job.hpp"
#include "zavik/cli/commands/registry.hpp"
#include "zavik/cli/core.hpp"
#include "zavik/harness/discovery.hpp"
#include "zavik/harness/main.hpp"
#include "zavik/harness/script.hpp"
#include "zavik/modules.hpp"

namespace {

namespace fs = std::filesystem;
using dyn::Value;

// The deprecation warnings `body` issues, whatever the filters in force say.
std::vector<std::string> deprecations(const std::function<void()>& body, bool hidden_by_default = false) {
  dyn::warnings::catch_warnings recorder(true);
  dyn::warnings::simplefilter(dyn::warnings::Action::Always);
  // Added after the Always filter to set up a process that ignores deprecations: a warning is then
  // recorded only if the body itself changes the filters before issuing it.
  if (hidden_by_default)
    dyn::warnings::simplefilter(dyn::warnings::Action::Ignore, dyn::DeprecationWarning::class_object());
  body();
  std::vector<std::string> out;
  for (const auto& w : recorder.log())
    if (w.category == dyn::DeprecationWarning::class_object()) out.push_back(w.text());
  return out;
}

// Loads the module `name` afresh, as a new process would.
void reload(const std::string& name) {
  // Importing a module that is already loaded does not run its load code again, so it has to be
  // forgotten first. The commands are registered between the two steps so that the import finds
  // them.
  dyn::forget_modules(name);
  zavik::cli::commands::register_commands();
  dyn::import_module(name);
}

// Runs the command inside the test process, so what it touches is global: the argument vector, the
// working directory and the runner's runtime object. SetUp and TearDown save and restore the first
// two and clear the runtime's help printer; the rest of the runtime stays as the last run left it,
// which lets tests inspect the job, tasks and arguments afterwards.
class RunCommandTest : public testing::Test {
 protected:
  // Done once for the suite, before any test imports a module by name.
  static void SetUpTestSuite() { zavik::register_modules(); }
  void SetUp() override {
    saved_argv_ = tolvar::cli::argv();
    dir_ = fs::temp_directory_path() / ("zavik-run-" + std::to_string(::getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    saved_cwd_ = fs::current_path();
    // The code under test and the helpers here use relative paths such as runinfo, so the scratch
    // directory must be the current one. The old directory is saved just before, while it can
    // still be read.
    fs::current_path(dir_);
  }
  void TearDown() override {
    tolvar::cli::argv() = saved_argv_;
    // The runtime is shared by all tests in the process; a printer set during one test would
    // otherwise still be there in the next.
    tolvar::lonsa::runtime().print_help = nullptr;
    // The process has to leave the scratch directory before it is deleted, or its working
    // directory would no longer exist.
    fs::current_path(saved_cwd_);
    fs::remove_all(dir_);
  }

  // Runs `zavik run` with `words`; its standard output goes to `out_`.
  int run(const std::vector<std::string>& words) {
    // The words go to two places: the global vector, whose program path and first word decide the
    // command's name, and the argument of main(), which holds only what follows "run".
    tolvar::cli::argv() = {"/usr/bin/zavik", "run"};
    tolvar::cli::argv().insert(tolvar::cli::argv().end(), words.begin(), words.end());
    testing::internal::CaptureStdout();
    Value status;
    try {
      status = std::make_shared<zavik::cli::commands::RunCommand>()->main(words);
    } catch (...) {
      // The capture has to end on this path too, because googletest allows one standard output
      // capture at a time and the next run() would abort. What was printed before the exception
      // stays readable in out_.
      out_ = testing::internal::GetCapturedStdout();
      throw;
    }
    out_ = testing::internal::GetCapturedStdout();
    return static_cast<int>(status.as_int());
  }
  std::vector<std::string> run_directories() const {
    // Returns bare names, not paths, and an empty list when runinfo does not exist. It looks in
    // the current directory, so it depends on SetUp having changed it.
    std::vector<std::string> out;
    if (fs::exists("runinfo"))
      for (const auto& e : fs::directory_iterator("runinfo")) out.push_back(e.path().filename().string());
    return out;
  }

  std::vector<std::string> saved_argv_;
  fs::path dir_, saved_cwd_;
  std::string out_;
};

TEST_F(RunCommandTest, CommandWordComesFromTheProgramPath) {
  struct Case {
    std::vector<std::string> argv;
    std::string word;
    bool warns;
  };
  // The word is "run" when the program path ends in "/zavik", whatever follows; a bare "zavik", a
  // longer name or an empty vector gives "zavik". The warning needs more: the next word must be
  // exactly "run", so "Run" and "shell" stay silent.
  for (const Case& c : std::vector<Case>{
           {{"/usr/bin/zavik", "run"}, "run", true},
           {{"/usr/bin/zavik"}, "run", false},
           {{"/usr/bin/zavik", "shell"}, "run", false},
           {{"/usr/bin/zavik", "Run"}, "run", false},
           {{"zavik", "run"}, "zavik", false},
           {{"/usr/bin/tolvar", "run"}, "zavik", false},
           {{"/usr/bin/zavikx", "run"}, "zavik", false},
           {{""}, "zavik", false},
           {{}, "zavik", false},
       }) {
    tolvar::cli::argv() = c.argv;
    std::string word;
    auto warned = deprecations([&] { word = zavik::cli::commands::_get_cmd(); });
    // front() on an empty vector is undefined, and one case has no words at all, so the label is
    // chosen first.
    EXPECT_EQ(word, c.word) << (c.argv.empty() ? "(empty)" : c.argv.front());
    EXPECT_EQ(warned, c.warns ? std::vector<std::string>{zavik::cli::commands::kRunDeprecation}
                              : std::vector<std::string>{});
  }
}

TEST_F(RunCommandTest, TheWordIsFixedOnceWhenTheModuleLoads) {
  tolvar::cli::argv() = {"/usr/bin/zavik", "run"};
  EXPECT_EQ(deprecations([] { reload("zavik.cli.commands.run"); }).size(), 1u);
  // The arguments now name the other program, but the module is only imported again, not reloaded,
  // so the name checked below must still be the one from the first load.
  tolvar::cli::argv() = {"/usr/bin/tolvar", "run", "zavik"};
  EXPECT_EQ(deprecations([] { dyn::import_module("zavik.cli.commands.run"); }).size(), 0u);
  auto command = std::make_shared<zavik::cli::commands::RunCommand>();
  EXPECT_EQ(command->info().name, "run");
  // The name is also an attribute of the class object, where code that has no instance reads it;
  // both attributes must agree with info().
  Value cls = zavik::cli::commands::RunCommand::class_object()->self();
  for (const char* attr : {"run_cmd_name", "name"}) EXPECT_EQ(dyn::getattr(cls, attr), Value("run")) << attr;
  EXPECT_EQ(dyn::getattr(cls, "help"),
            Value("Run Zavik triggers & verifications in Tolvar runtime environment"));
  EXPECT_EQ(dyn::getattr(cls, "standard_logging"), Value(false));
  // The {prog} placeholders are still unfilled here: the attribute is a template, not the finished
  // usage text.
  EXPECT_EQ(
      dyn::getattr(cls, "usage"),
      Value(
          "{prog} [options]\n\nExample\n-------\n  {prog} --trigger-uids \"Or('Sleep')\" --testbed-file "
          "/path/to/testbed.yaml\n  {prog} --trigger-uids \"Or('Sleep')\" --verification-uids \"Or('Ospf')\" "
          "--testbed-file /path/to/testbed.yaml --html-logs .\n"));
  // Under `tolvar`, a fresh load gives the other word and no warning.
  EXPECT_EQ(deprecations([] { reload("zavik.cli.commands.run"); }).size(), 0u);
  // The arguments are still the tolvar ones set above, so this load picks "zavik".
  EXPECT_EQ(std::make_shared<zavik::cli::commands::RunCommand>()->info().name, "zavik");
}

TEST_F(RunCommandTest, TheProgramWarnsOnceWhenItsModuleLoads) {
  // Comparing with a whole list checks both the text and that it was issued a single time.
  std::vector<std::string> once{zavik::cli::core::kDeprecation};
  // Hidden by default, shown all the same: the module makes the package's deprecations visible first.
  EXPECT_EQ(deprecations([] { reload("zavik.cli.core"); }, /*hidden_by_default=*/true), once);
  // The module is still loaded from the line above, so this import runs nothing and cannot warn
  // again.
  EXPECT_EQ(deprecations([] { dyn::import_module("zavik.cli.core"); }), std::vector<std::string>{});
  zavik::cli::core::CLI cli;
  EXPECT_EQ(cli.PROG, "zavik");
  EXPECT_EQ(cli.COMMANDS_ENTRYPOINT, "zavik.cli.commands");
  EXPECT_EQ(cli.USAGE, "zavik <command> [options]");
  EXPECT_EQ(cli.EPILOG, "\n        Run 'zavik <command> --help' for more information on a command.\n    ");
  EXPECT_EQ(dyn::import_module("zavik.info")->get("__version__"), Value("20.4.1"));
}

TEST_F(RunCommandTest, RunsTheHarnessJobThroughTheRunner) {
  // Everything in this run is skipped, and that still counts as success: the status is 0.
  EXPECT_EQ(run({"--loglevel", "WARNING"}), 0);
  auto& rt = tolvar::lonsa::runtime();
  // The runtime keeps the job, its tasks and the parsed arguments after the run has returned, so
  // they can be read here.
  EXPECT_EQ(dyn::type_name(Value(rt.job)), "ZavikJob");
  ASSERT_EQ(rt.tasks.size(), 1u);
  // No trigger or verification was selected, so the tree holds the two common sections and nothing
  // between them.
  EXPECT_EQ(tolvar::kadret::format_tree(rt.tasks[0].results),
            "zavik.harness.script                                        SKIPPED\n"
            "|-- common_setup                                            SKIPPED\n"
            "`-- common_cleanup                                          SKIPPED\n");
  ASSERT_EQ(run_directories().size(), 1u);
  EXPECT_EQ(run_directories()[0].rfind("zavik.", 0), 0u);
  EXPECT_EQ(dyn::getattr(Value(rt.args), "loglevel"), Value("WARNING"));
}

// Discoverers of the test in place of the harness's: the script holds one failing testcase.
void init_fake_discovery(dyn::Module& m) {
  using namespace tolvar::kadret;
  // Derives from the engine's script discovery and replaces only discover(), which ignores the
  // script it was made for and returns a fixed list.
  dyn::Class* script = dyn::Class::make("ZavikScriptDiscover", {ScriptDiscovery::class_object()}, m.name());
  script->def("discover", {{"self"}}, [](dyn::Args&) {
    // The class is built on the first call and kept for the life of the process, so repeated
    // discoveries return the same class object.
    static dyn::Class* tc = [] {
      dyn::Class* k = dyn::Class::make("Trigger_x", {Testcase::class_object()}, "tests.harness");
      Value f =
          step_function("trigger", {}, [](Call& c) { c.self().failed(Value("interface stayed down")); });
      // Marks the plain function as a test section; it is the only member the testcase has, so it
      // is also the only section expected under Trigger_x in the results.
      mark_section(f, TestSection::class_object());
      k->set_member("trigger", f);
      return k;
    }();
    return Value(dyn::List::make({tc->self()}));
  });
  m.set("ZavikScriptDiscover", script->self());
  // The other three names get the engine's own discoverers, so any difference in the results comes
  // from the script discovery above.
  m.set("ZavikTestcasesDiscover", TestcaseDiscovery::class_object()->self());
  m.set("ZavikCommonSetupDiscover", CommonDiscovery::class_object()->self());
  m.set("ZavikCommonCleanupDiscover", CommonDiscovery::class_object()->self());
}

TEST_F(RunCommandTest, TheJobInstallsTheHarnessDiscoverersWhenRegistered) {
  // The real discovery module, when it was loaded already, makes way for the fake one, then comes back.
  dyn::forget_modules("zavik.harness.discovery");
  dyn::register_module({"zavik.harness.discovery", false, init_fake_discovery});
  // The status is only stored here. The real module is put back before anything is checked,
  // because the registry is shared with the tests that follow.
  int status = run({"--loglevel", "ERROR"});
  // Without this the fake module would stay loaded, and later imports would keep getting its
  // discoverers.
  dyn::forget_modules("zavik.harness.discovery");
  dyn::register_module({"zavik.harness.discovery", false, zavik::harness::discovery::init_discovery_module});
  // One failed testcase is enough to turn the job's status into 1.
  EXPECT_EQ(status, 1);
  // The common sections are absent because the fake discover() returned the testcase alone; the
  // reason passed to failed() appears at the end of the section's line.
  EXPECT_EQ(tolvar::kadret::format_tree(tolvar::lonsa::runtime().tasks.at(0).results),
            "zavik.harness.script                                        FAILED\n"
            "`-- Trigger_x                                               FAILED\n"
            "    `-- trigger                                             FAILED: interface stayed down\n");
}

TEST_F(RunCommandTest, HelpListsTheHarnessOptionsOnceAfterAnyNumberOfRuns) {
  // These two runs come first so that options or help printers piling up from one run to the next
  // would show in the help below.
  EXPECT_EQ(run({"--loglevel", "ERROR"}), 0);
  EXPECT_EQ(run({"--loglevel", "ERROR"}), 0);
  EXPECT_EQ(run({"--help"}), 0);
  std::size_t usages = 0;
  // Searching again from one past the last match moves the search forward; starting at the match
  // itself would find it forever.
  for (std::size_t at = out_.find("usage:"); at != std::string::npos; at = out_.find("usage:", at + 1))
    ++usages;
  EXPECT_EQ(usages, 1u) << out_;
  EXPECT_EQ(out_.rfind("usage: zavik run [-h]", 0), 0u) << out_;
  for (const char* option : {"--testbed-file FILE", "--trigger-datafile FILE",
                             "--trigger-uids NAME [NAME ...]", "--html-logs DIR", "--random-seed N"})
    EXPECT_NE(out_.find(option), std::string::npos) << option;
  // The runner's own help printer, called by anyone, stays the runner's.
  testing::internal::CaptureStdout();
  // TearDown clears this callable after each test, so the call relies on the runs above having set
  // it.
  tolvar::lonsa::runtime().print_help();
  EXPECT_NE(testing::internal::GetCapturedStdout().find("--trigger-datafile"), std::string::npos);
}

TEST_F(RunCommandTest, BadHarnessOptionsLeaveNoRunDirectory) {
  // The file is valid YAML with a fractional count, so it gets past reading and fails on its
  // content; the expected error names both the file and the trigger.
  std::ofstream("triggers_bad.yaml") << "TriggerSleep:\n  source:\n    pkg: zavik.libs.sdk\n  count: 2.5\n";
  struct Case {
    std::vector<std::string> words;
    std::string error;
  };
  // Positions count from 1. In Or('Sleep' 'Clear') the quote that opens 'Clear' is character 12,
  // where a comma or bracket was due. Not('bgp' has 9 characters, so its error is at 10, just past
  // the end.
  for (const Case& c :
       std::vector<Case>{{{"--trigger-datafile", "triggers.yaml"}, "triggers.yaml: datafile not found"},
                         {{"--trigger-datafile", "triggers_bad.yaml"}, "triggers_bad.yaml: TriggerSleep / "},
                         {{"--trigger-uids", "Or('Sleep' 'Clear')"},
                          "invalid selection \"Or('Sleep' 'Clear')\": expected ',' or ')' at position 12"},
                         {{"--verification-groups", "Not('bgp'"}, "at position 10"}}) {
    try {
      run(c.words);
      // Reached only when run() returned instead of throwing; it records the failure and lets the
      // remaining cases go on.
      ADD_FAILURE() << c.words.back() << " ran";
    } catch (const dyn::BaseException& e) {
      EXPECT_NE(e.text().find(c.error), std::string::npos) << e.text();
    }
  }
  testing::internal::CaptureStderr();
  // A value of the wrong type is refused by the argument parser itself, which prints to standard
  // error and raises SystemExit, unlike the cases above, whose text is in the exception. run()
  // captures standard output meanwhile; the two captures do not interfere.
  EXPECT_THROW(run({"--random-seed", "often"}), dyn::SystemExit);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "zavik run: error: argument --random-seed: invalid int value: 'often'"),
            std::string::npos);
  // Holds for all five attempts together: options are checked before a run directory is made.
  EXPECT_EQ(run_directories(), std::vector<std::string>{});
}

TEST_F(RunCommandTest, TheHarnessScriptCarriesTheOptions) {
  auto parser = tolvar::cli::ArgumentParser::make("zavik run");
  zavik::harness::declare_options(*parser);
  zavik::harness::declare_options(*parser);  // twice changes nothing
  // Parses the words and builds a fresh script from them, with None as the second argument, so
  // each script depends on its own words only.
  auto script_of = [&](std::vector<std::string> words) {
    return zavik::harness::make_testscript(*parser->parse_args(words), dyn::None);
  };
  auto script = script_of({"--trigger-uids", "Sleep", "Clear.r1", "--verification-groups", "bgp", "ospf",
                           "--pts-features", "bgp", "show version", "--random-seed", "7"});
  Value s(script);
  // Several plain names stay a list for uids, while an option that was not given is None rather
  // than an empty list.
  EXPECT_EQ(dyn::repr(dyn::getattr(s, "trigger_uids")), "['Sleep', 'Clear.r1']");
  EXPECT_TRUE(dyn::getattr(s, "trigger_groups").is_none());
  Value groups = dyn::getattr(s, "verification_groups");
  // For groups, the same kind of name list becomes a predicate over an item's groups. It holds
  // when at least one is among the names: isis and ospf pass because of ospf, isis alone does not.
  EXPECT_EQ(dyn::call(groups, {dyn::list({"isis", "ospf"})}), Value(true));
  EXPECT_EQ(dyn::call(groups, {dyn::list({"isis"})}), Value(false));
  // One predicate text is read by the selection parser, never evaluated.
  Value uids = dyn::getattr(Value(script_of({"--trigger-uids", "And(Or('Sleep', 'Clear'), Not('r2'))"})),
                            "trigger_uids");
  // 'Clear' matches inside TriggerClear.r1, so names are matched by part. Or is then true, and
  // Not('r2') is true as r2 does not occur. For TriggerClear.r2 the Not part fails, and And with
  // it.
  EXPECT_EQ(dyn::call(uids, {Value("TriggerClear.r1")}), Value(true));
  EXPECT_EQ(dyn::call(uids, {Value("TriggerClear.r2")}), Value(false));
  // A feature may contain a space: "show version" arrived as one word and stays one entry.
  EXPECT_EQ(dyn::repr(dyn::getattr(s, "pts_features")), "['bgp', 'show version']");
  for (const char* empty : {"triggers", "verifications", "subsection_data", "mapping_data", "config_data"})
    EXPECT_EQ(dyn::repr(dyn::getattr(s, empty)), "{}") << empty;
  // Without a profiling datafile, the features of the default one can be profiled.
  EXPECT_TRUE(dyn::contains(dyn::getattr(s, "pts_data"), Value("ospf")));
  // No testbed option was given, so the parameter is left out altogether instead of being present
  // as None.
  EXPECT_FALSE(script->parameters().contains(Value("testbed")));
  // One seed, one order.
  Value first = dyn::call_method(dyn::getattr(s, "random"), "random");
  // The second number comes from a new script with the same seed. Drawing twice from the first
  // script would compare two successive numbers of one sequence.
  Value again = dyn::call_method(dyn::getattr(Value(script_of({"--random-seed", "7"})), "random"), "random");
  EXPECT_EQ(first, again);
  // A generator exists only on request: neither option gives None, and --random alone gives one
  // without a fixed seed.
  EXPECT_TRUE(dyn::getattr(Value(script_of({})), "random").is_none());
  EXPECT_FALSE(dyn::getattr(Value(script_of({"--random"})), "random").is_none());
  // The engine's script discovery finds the harness script's common sections.
  EXPECT_EQ(dyn::repr(dyn::call_method(
                dyn::call(tolvar::kadret::ScriptDiscovery::class_object()->self(), {s}), "discover")),
            "[<class 'zavik.harness.script.common_setup'>, <class 'zavik.harness.script.common_cleanup'>]");
}

// What the common and traffic steps read of the script comes from the options, with the steps'
// defaults when they are not given.
TEST_F(RunCommandTest, TheHarnessScriptCarriesTheStepsSettings) {
  auto parser = tolvar::cli::ArgumentParser::make("zavik run");
  zavik::harness::declare_options(*parser);
  auto script_of = [&](std::vector<std::string> words) {
    return Value(zavik::harness::make_testscript(*parser->parse_args(words), dyn::None));
  };
  Value plain = script_of({});
  EXPECT_EQ(dyn::str(dyn::getattr(plain, "url")), "https://zavik.dev/docs");
  // These settings exist with the value None, so steps can read them without testing for them
  // first; tgn_keys below is different and is not set at all.
  for (const char* none :
       {"filetransfer_protocol", "debug_plugin", "tgn_golden_profile", "tgn_check_traffic_streams"})
    EXPECT_TRUE(dyn::getattr(plain, none).is_none()) << none;
  EXPECT_EQ(dyn::getattr(plain, "tgn_disable_start_traffic"), Value(false));
  EXPECT_EQ(dyn::getattr(plain, "tgn_steady_state_convergence_time"), Value(2));
  EXPECT_FALSE(dyn::hasattr(plain, "tgn_keys"));  // the Tcl steps skip without it

  // --tgn-disable-start-traffic is followed directly by another option, so it has no word and
  // counts as true. The two flags after it take a word, and "TRUE" shows that case does not
  // matter.
  Value given = script_of({"--docs-url",
                           "https://docs.example",
                           "--filetransfer-protocol",
                           "tftp",
                           "--debug-plugin",
                           "plugin.bin",
                           "--tgn-disable-start-traffic",
                           "--tgn-disable-send-arp",
                           "false",
                           "--tgn-disable-send-ns",
                           "TRUE",
                           "--tgn-clear-stats-time",
                           "0.5",
                           "--tgn-traffic-loss-tolerance",
                           "3",
                           "--tgn-check-traffic-streams",
                           "east",
                           "west",
                           "--tgn-golden-profile",
                           "golden",
                           "--tgn-keys",
                           "{tgn_enable: true, tgn_routing_threshold: 0}"});
  EXPECT_EQ(dyn::str(dyn::getattr(given, "url")), "https://docs.example");
  EXPECT_EQ(dyn::str(dyn::getattr(given, "filetransfer_protocol")), "tftp");
  EXPECT_EQ(dyn::str(dyn::getattr(given, "debug_plugin")), "plugin.bin");
  EXPECT_EQ(dyn::getattr(given, "tgn_disable_start_traffic"), Value(true));
  EXPECT_EQ(dyn::getattr(given, "tgn_disable_send_arp"), Value(false));
  EXPECT_EQ(dyn::getattr(given, "tgn_disable_send_ns"), Value(true));
  // The printed form tells number types apart: 0.5 stays fractional and 3 stays an integer, where
  // a conversion to floating point would print 3.0.
  EXPECT_EQ(dyn::repr(dyn::getattr(given, "tgn_clear_stats_time")), "0.5");
  EXPECT_EQ(dyn::repr(dyn::getattr(given, "tgn_traffic_loss_tolerance")), "3");
  EXPECT_EQ(dyn::repr(dyn::getattr(given, "tgn_check_traffic_streams")), "['east', 'west']");
  EXPECT_EQ(dyn::str(dyn::getattr(given, "tgn_golden_profile")), "golden");
  // The word is read as a YAML mapping, so its values are typed: true becomes a boolean and 0 an
  // integer, not strings.
  EXPECT_EQ(dyn::repr(dyn::getattr(given, "tgn_keys")), "{'tgn_enable': True, 'tgn_routing_threshold': 0}");

  // Words the options cannot take are the parser's errors, a --tgn-keys that is no mapping too.
  for (std::vector<std::string> bad : {std::vector<std::string>{"--filetransfer-protocol", "ftp"},
                                       {"--tgn-disable-start-traffic", "maybe"},
                                       {"--tgn-arp-wait-time", "soon"},
                                       {"--tgn-keys", "[tgn_enable]"},
                                       {"--tgn-keys", "{unclosed"}}) {
    // Each rejected line makes the parser print an error. Capturing keeps it out of the test's
    // output, and the capture must be closed within the same pass, before the next one opens its
    // own.
    testing::internal::CaptureStderr();
    // The last two cases fail for different reasons: [tgn_enable] is readable but is a list, while
    // {unclosed cannot be read at all. The same parser serves every case, so a failure must leave
    // it usable.
    EXPECT_THROW(parser->parse_args(bad), dyn::SystemExit) << bad.front();
    testing::internal::GetCapturedStderr();
  }
}

}  // namespace
