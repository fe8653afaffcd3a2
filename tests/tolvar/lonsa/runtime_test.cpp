// The job runner: jobs of the tests run through `runtime.main`, their run directories, reports and
// exit statuses, and the runs that must not leave a run directory behind.
#include "tolvar/lonsa/runtime.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "dyn/children.hpp"
#include "dyn/containers.hpp"
#include "dyn/files.hpp"
#include "dyn/json.hpp"
#include "dyn/logging.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "tolvar/cmdline/argparse.hpp"
#include "tolvar/cmdline/argv.hpp"
#include "tolvar/kadret/builder.hpp"
#include "tolvar/lonsa/job.hpp"
#include "tolvar/modules.hpp"

namespace {

namespace fs = std::filesystem;
using dyn::Value;
using tolvar::kadret::Call;
using tolvar::kadret::ScriptBuilder;
using tolvar::lonsa::runtime;

// A script with a passing, a failing and an errored testcase; the failing one's reason holds markup.
void init_mixed_script(dyn::Module& m) {
  ScriptBuilder s(m);
  s.testcase("passes").test("t", {}, [](Call&) {});
  // The reason holds angle brackets, an ampersand and quotes so that one run can show both forms:
  // results.txt keeps them as they are, while the HTML page must escape them.
  s.testcase("fails").test("t", {}, [](Call& c) { c.self().failed(Value("<b>bad</b> & 'x'")); });
  s.testcase("errs").test("t", {}, [](Call&) { throw dyn::ValueError("broken"); });
}

void init_passing_script(dyn::Module& m) {
  ScriptBuilder s(m);
  s.testcase("passes").test("t", {"testbed"}, [](Call& c) {
    // Without a testbed the parameter is None and nothing is logged. With one, each task logs a
    // single line, which a test uses to see that the testbed arrived.
    if (!c["testbed"].is_none())
      dyn::logging::getLogger("tests")->info("testbed %s", {dyn::getattr(c["testbed"], "name")});
  });
}

// The signal that the second testcase of `tests.lonsa.scripts.interrupted` receives.
int& interrupting_signal() {
  // The script reads this when its section runs, not when the module is built, so a test can
  // change the signal between two runs of the same job.
  static int sig = SIGINT;
  return sig;
}

void init_interrupted_script(dyn::Module& m) {
  ScriptBuilder s(m);
  // The sections are laid out around the signal: connect and done finish before it, while later
  // and the common cleanup come after it. One run therefore shows passed, aborted and blocked
  // sections together.
  s.common_setup().subsection("connect", {}, [](Call&) {});
  s.testcase("done").test("t", {}, [](Call&) {});
  // raise returns only after the signal's handler has run, and this body throws nothing itself.
  // The ABORTED verdict has to come from the runner noticing the stop request.
  s.testcase("interrupted").test("t", {}, [](Call&) { ::raise(interrupting_signal()); });
  s.testcase("later").test("t", {}, [](Call&) {});
  s.common_cleanup().subsection("disconnect", {}, [](Call&) {});
}

// A device's dialogue as its connection hands it to the device's log, piece by piece, around a
// failing verification.
void init_dialogue_script(dyn::Module& m) {
  ScriptBuilder s(m);
  s.testcase("show").test("t", {}, [](Call&) {
    auto console = dyn::logging::getLogger("tolvar.topology.device.r1");
    // The pieces split the word "version" and the last one ends in a prompt without a newline. The
    // log must join them under one heading, not start a record for each piece.
    for (const char* piece : {"r1# ", "show ver", "sion\r\nFRR 8.4.4\r\nr1# "})
      console->info("%s", {Value(piece)});
  });
  s.testcase("verify").test("t", {}, [](Call& c) {
    // This text also ends in an open line, the prompt, so the record that follows must be put on a
    // line of its own.
    dyn::logging::getLogger("tolvar.topology.device.r1")
        ->info("%s", {Value("show ip ospf neighbor\r\n\r\nNeighbor ID     Pri State\r\nr1# ")});
    c.self().failed(Value("0 OSPF neighbours are Full, expected at least 1"));
  });
}

// The task log as the second testcase of `tests.lonsa.scripts.reading` read it while it ran.
std::string& task_log_read_during_the_run() {
  static std::string text;
  return text;
}

void init_reading_script(dyn::Module& m) {
  ScriptBuilder s(m);
  s.testcase("first").test("t", {}, [](Call&) {});
  s.testcase("second").test("t", {}, [](Call&) {
    // Reads the file from disk while the section is still running, so it sees only what the log
    // has already written out, not what is still held in a buffer.
    task_log_read_during_the_run() = dyn::read_file(runtime().directory + "/TaskLog.txt");
  });
}

// What `tests.lonsa.jobs.spoiling` does to its run after its task, before the reports are written.
std::function<void()>& spoil() {
  // Empty until a test assigns it. The spoiling job calls it without a check, and calling an empty
  // std::function throws, so set it before running that job.
  static std::function<void()> f;
  return f;
}

// A job module that runs `scripts` in turn.
std::function<void(dyn::Module&)> job_running(std::vector<std::string> scripts) {
  // The list is captured by copy here and again in main, because both functions are called after
  // job_running has returned.
  return [scripts](dyn::Module& m) {
    m.set("main", Value(dyn::Function::make("main", {{"runtime"}}, [scripts](dyn::Args& a) {
            // Each script is run through the public job.run, looked up by its dotted name, with
            // the runtime that main was given handed on as a keyword.
            for (const auto& s : scripts)
              dyn::call(dyn::import_attribute("tolvar.lonsa.job.run"), {Value(s)}, {{"runtime", a[0]}});
            return Value();
          })));
  };
}

// The process's argument list as the job module `tests.lonsa.jobs.words` saw it.
std::vector<std::string>& script_words() {
  static std::vector<std::string> words;
  return words;
}

// A job class of the tests, found through the catalog.
class CountingJob : public tolvar::lonsa::Job {
  DYN_CLASS_DECL
 public:
  std::string name() const override { return "counting"; }
  void configure_parser(tolvar::cli::ArgumentParser& parser) override {
    // The job adds its own option to the runner's parser, so the value is found later in rt.args.
    // With no --count on the command line, one task runs.
    parser.add_argument({"--count"}, {.default_value = Value(1), .type = tolvar::cli::int_type()});
  }
  void run(tolvar::lonsa::Runtime& rt) override {
    auto n = dyn::getattr(Value(rt.args), "count").as_int();
    for (dyn::Int i = 0; i < n; ++i) {
      // Every pass makes a new script from the module name, so each task has its own TestScript.
      // The local Value holds it while run_task works on the reference.
      Value script = tolvar::lonsa::make_testscript(Value("tests.lonsa.scripts.passing"), dyn::None);
      rt.run_task(*script.as<tolvar::kadret::TestScript>());
    }
  }
};
dyn::Class* CountingJob::class_object() {
  // The class object is made once, on the first call, and its factory makes the instances. The
  // suite's setup publishes it in the jobs module, where the configuration's class path finds it.
  static dyn::Class* c =
      dyn::Class::builtin("CountingJob", "tests.lonsa.jobs", {tolvar::lonsa::Job::class_object()},
                          [] { return std::make_shared<CountingJob>(); });
  return c;
}

// Gives every test an empty working directory, a fixed clock in UTC and a known argument list, and
// restores the directory and time zone afterwards. Modules are registered once for the suite.
// Tests go through run(), then look at its status, out_, the shared runtime() and the files under
// runinfo and pages.
class Runner : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    tolvar::register_modules();
    dyn::register_module({"tests", true, nullptr});
    dyn::register_module({"tests.lonsa", true, nullptr});
    dyn::register_module({"tests.lonsa.scripts", true, nullptr});
    dyn::register_module({"tests.lonsa.scripts.mixed", false, init_mixed_script});
    dyn::register_module({"tests.lonsa.scripts.passing", false, init_passing_script});
    dyn::register_module({"tests.lonsa.jobs", true, [](dyn::Module& m) {
                            m.set("CountingJob", CountingJob::class_object()->self());
                            // A real class that does not derive from Job, so a test can tell a
                            // wrong kind of class from a missing one.
                            m.set("NotAJob", dyn::Class::make("NotAJob", {}, "tests.lonsa.jobs")->self());
                          }});
    dyn::register_module({"tests.lonsa.scripts.interrupted", false, init_interrupted_script});
    dyn::register_module({"tests.lonsa.scripts.dialogue", false, init_dialogue_script});
    dyn::register_module({"tests.lonsa.scripts.reading", false, init_reading_script});
    dyn::register_module({"tests.lonsa.jobs.mixed", false, job_running({"tests.lonsa.scripts.mixed"})});
    dyn::register_module({"tests.lonsa.jobs.reading", false, job_running({"tests.lonsa.scripts.reading"})});
    // The passing script is second so that the test can see it never starts once the first has
    // been interrupted.
    dyn::register_module({"tests.lonsa.jobs.interrupted", false,
                          job_running({"tests.lonsa.scripts.interrupted", "tests.lonsa.scripts.passing"})});
    dyn::register_module({"tests.lonsa.jobs.dialogue", false, job_running({"tests.lonsa.scripts.dialogue"})});
    dyn::register_module({"tests.lonsa.jobs.spoiling", false, [](dyn::Module& m) {
                            m.set("main", Value(dyn::Function::make("main", {{"runtime"}}, [](dyn::Args& a) {
                                    dyn::call(dyn::import_attribute("tolvar.lonsa.job.run"),
                                              {Value("tests.lonsa.scripts.passing")}, {{"runtime", a[0]}});
                                    // The first pair of parentheses fetches the stored function
                                    // and the second calls it. It runs after the task has its
                                    // verdict but before main returns.
                                    spoil()();
                                    return Value();
                                  })));
                          }});
    dyn::register_module({"tests.lonsa.jobs.two", false,
                          job_running({"tests.lonsa.scripts.passing", "tests.lonsa.scripts.passing"})});
    dyn::register_module({"tests.lonsa.jobs.raises", false, [](dyn::Module& m) {
                            m.set("main",
                                  Value(dyn::Function::make("main", {{"runtime"}}, [](dyn::Args&) -> Value {
                                    // Thrown before any task has run, so the report must carry the
                                    // job's error beside an empty task list.
                                    throw dyn::RuntimeError("the job broke");
                                  })));
                          }});
    dyn::register_module({"tests.lonsa.jobs.nomain", false, [](dyn::Module&) {}});
    dyn::register_module({"tests.lonsa.jobs.words", false, [](dyn::Module& m) {
                            m.set("main", Value(dyn::Function::make("main", {{"runtime"}}, [](dyn::Args&) {
                                    // Copied while main runs, since the runner puts the process's
                                    // own list back once the run is over.
                                    script_words() = tolvar::cli::argv();
                                    return Value();
                                  })));
                          }});
  }

  void SetUp() override {
    // The process id and the test's name keep test processes running side by side out of each
    // other's directories. Anything left under the same name is removed first.
    dir_ = fs::temp_directory_path() / ("lonsa-" + std::to_string(::getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Saved before the change below. From then on, relative paths such as runinfo, pages and
    // tb.yaml all land in the test's own directory.
    saved_cwd_ = fs::current_path();
    fs::current_path(dir_);
    // The value is copied into a string because setenv may invalidate the pointer getenv gave. An
    // empty optional means that TZ was not set, which differs from TZ being set to an empty text.
    saved_tz_ = std::getenv("TZ") ? std::optional<std::string>(std::getenv("TZ")) : std::nullopt;
    setenv("TZ", "UTC", 1);
    tzset();
    // A clock that stands at 2023-11-14 22:13:20 UTC.
    tolvar::kadret::set_clock([] { return 1700000000.0; });
    tolvar::cli::argv() = {"/usr/bin/tolvar", "run", "job"};
    // The runtime is shared by all tests, and a hook set by an earlier one may refer to that
    // test's local variables, so it is cleared before each test.
    runtime().print_help = nullptr;
  }
  void TearDown() override {
    tolvar::kadret::set_clock(nullptr);
    // The process leaves the temporary directory before it is deleted, so that it is not left with
    // a working directory that no longer exists.
    fs::current_path(saved_cwd_);
    if (saved_tz_)
      setenv("TZ", saved_tz_->c_str(), 1);
    else
      unsetenv("TZ");
    // The C library takes up the restored zone only when tzset reads the environment again.
    tzset();
    fs::remove_all(dir_);
  }

  // Runs the runner with `words`, its standard output kept in `out_`.
  int run(std::vector<std::string> words, const Value& configuration = dyn::None) {
    std::vector<std::string>& process = tolvar::cli::argv();
    // Cuts the list back to "tolvar run job", dropping the words of an earlier call in the same
    // test, then adds the new ones. The runner itself gets only the words.
    process.resize(3);
    process.insert(process.end(), words.begin(), words.end());
    testing::internal::CaptureStdout();
    int status = -1;
    try {
      status = runtime().main(words, configuration);
    } catch (...) {
      // The capture has to end on this path too, since googletest allows only one standard output
      // capture at a time. The exception then goes on to the test, with the output so far in out_.
      out_ = testing::internal::GetCapturedStdout();
      throw;
    }
    out_ = testing::internal::GetCapturedStdout();
    return status;
  }
  static Value job_class(const char* path) {
    // Nests the path as components, job, class, which is where the runner looks for a job class in
    // its configuration.
    return dyn::dict({{"components", dyn::dict({{"job", dyn::dict({{"class", path}})}})}});
  }
  std::vector<std::string> run_directories() const {
    std::vector<std::string> out;
    // A missing runinfo gives an empty list, which is what the tests for refused runs expect.
    if (fs::exists(dir_ / "runinfo"))
      for (const auto& e : fs::directory_iterator(dir_ / "runinfo"))
        out.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::string golden(const std::string& name) {
    // The working directory is the test's temporary one, so ZAVIK_TEST_DATA has to be an absolute
    // path for the expected files to be found.
    return dyn::read_file(std::string(ZAVIK_TEST_DATA) + "/lonsa/" + name);
  }

  fs::path dir_, saved_cwd_;
  std::optional<std::string> saved_tz_;
  std::string out_;
};

TEST_F(Runner, RunsAJobModuleIntoItsRunDirectory) {
  auto saved_handlers = dyn::logging::root().handlers();
  // One failed and one errored testcase make the status 1, although the job module itself ended
  // normally.
  EXPECT_EQ(run({"tests.lonsa.jobs.mixed", "--html-logs", "pages"}), 1);
  EXPECT_EQ(run_directories(), std::vector<std::string>{"mixed.2023-11-14_22-13-20"});
  std::string rundir = "runinfo/mixed.2023-11-14_22-13-20";
  EXPECT_EQ(runtime().directory, rundir);
  EXPECT_EQ(dyn::read_file(rundir + "/results.json"), golden("mixed_results.json"));
  // A parent takes the worst verdict below it: with one passed, one failed and one errored
  // testcase the script is ERRORED, so errored outranks failed. The reason stands on the section's
  // line and is not repeated on its parents.
  std::string tree =
      "tests.lonsa.scripts.mixed                                   ERRORED\n"
      "|-- passes                                                  PASSED\n"
      "|   `-- t                                                   PASSED\n"
      "|-- fails                                                   FAILED\n"
      "|   `-- t                                                   FAILED: <b>bad</b> & 'x'\n"
      "`-- errs                                                    ERRORED\n"
      "    `-- t                                                   ERRORED: ValueError: broken\n";
  EXPECT_EQ(dyn::read_file(rundir + "/results.txt"), tree);
  // Searched as one string, so the order is checked too: the tree, an empty line, the job's
  // verdict, then the places of the run directory and the reports.
  EXPECT_NE(out_.find(tree + "\nJob mixed: ERRORED\nRun directory: " + rundir + "\nResults report: " +
                      rundir + "/results.json\nHTML results: pages/mixed.2023-11-14_22-13-20.html\n"),
            std::string::npos)
      << out_;

  std::string log = dyn::read_file(rundir + "/TaskLog.txt");
  for (const char* line :
       {": tolvar.lonsa: INFO: Starting job mixed in ", ": tolvar.kadret: INFO: Starting section t",
        ": tolvar.kadret: ERROR: Caught an exception while executing t:\nTraceback (most recent call "
        "last):\nValueError: broken",
        ": tolvar.lonsa: INFO: The result of task Task-1 is => ERRORED", "Job mixed: ERRORED"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;

  std::string page = dyn::read_file("pages/mixed.2023-11-14_22-13-20.html");
  // rfind with position 0 can match only at the start, so this asks whether the page begins with
  // the doctype.
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(page.find("&lt;b&gt;bad&lt;/b&gt; &amp; &#39;x&#39;"), std::string::npos);
  EXPECT_EQ(page.find("<b>bad"), std::string::npos);
  // None of these may occur, so the page needs no style sheet, script or image from elsewhere and
  // can be read when copied on its own.
  for (const char* external : {"src=", "href=", "<script", "@import", "url("})
    EXPECT_EQ(page.find(external), std::string::npos) << external;
  EXPECT_NE(page.find("Job mixed: ERRORED"), std::string::npos);  // the whole task log is in it
  EXPECT_NE(
      page.find("<summary>traceback</summary><pre>Traceback (most recent call last):\nValueError: broken"),
      std::string::npos);

  // The root logger is as it was.
  EXPECT_TRUE(dyn::logging::root().handlers()->items == saved_handlers->items);
}

TEST_F(Runner, ExitStatusFollowsTheTasksAndTheJob) {
  EXPECT_EQ(run({"tests.lonsa.jobs.two"}), 0);
  ASSERT_EQ(runtime().tasks.size(), 2u);
  EXPECT_EQ(runtime().tasks[1].id, "Task-2");
  // The same second again: the second run directory gets a suffix.
  EXPECT_EQ(run({"tests.lonsa.jobs.raises"}), 1);
  // The clock stands still, so this run asks for the same directory name as the one before. The
  // name gets "-2" and the earlier results are not overwritten.
  EXPECT_EQ(run({"tests.lonsa.jobs.raises"}), 1);
  EXPECT_EQ(run_directories(),
            (std::vector<std::string>{"raises.2023-11-14_22-13-20", "raises.2023-11-14_22-13-20-2",
                                      "two.2023-11-14_22-13-20"}));
  // runtime().directory is that of the latest run, here the one with the suffix.
  Value report = dyn::json::load(runtime().directory + "/results.json");
  Value job = dyn::getitem(report, Value("job"));
  EXPECT_EQ(dyn::getitem(job, Value("result")), Value("errored"));
  EXPECT_EQ(dyn::getitem(job, Value("error")),
            Value("Traceback (most recent call last):\nRuntimeError: the job broke\n"));
  EXPECT_EQ(dyn::repr(dyn::getitem(report, Value("tasks"))), "[]");
  EXPECT_NE(dyn::read_file(runtime().directory + "/TaskLog.txt")
                .find("ERROR: The job raises ended with an error:\nTraceback (most recent call "
                      "last):\nRuntimeError: the job broke"),
            std::string::npos);
}

TEST_F(Runner, JobClassesComeFromTheCatalogOnly) {
  // No job module is named on the command line, as the class comes from the configuration. The
  // --count option exists only because the job added it.
  EXPECT_EQ(run({"--count", "3"}, job_class("tests.lonsa.jobs.CountingJob")), 0);
  EXPECT_EQ(runtime().tasks.size(), 3u);
  EXPECT_EQ(run_directories(), std::vector<std::string>{"counting.2023-11-14_22-13-20"});
  // A testbed file reaches every task as its `testbed`.
  std::ofstream("tb.yaml") << "testbed:\n  name: lab\n";
  dyn::logging::CaptureLogs logs("tests");
  EXPECT_EQ(run({"--testbed-file", "tb.yaml"}, job_class("tests.lonsa.jobs.CountingJob")), 0);
  // The default count of 1 gives one task and so exactly one message.
  EXPECT_EQ(logs.messages(), std::vector<std::string>{"testbed lab"});

  // The errors tell the causes apart: a class that is not a Job, an unknown module, and a known
  // module without that attribute. A file path is treated as a module name that does not exist,
  // and a name without a dot is refused as a value.
  EXPECT_THROW(run({}, job_class("tests.lonsa.jobs.NotAJob")), dyn::TypeError);
  EXPECT_THROW(run({}, job_class("nowhere.Job")), dyn::ModuleNotFoundError);
  EXPECT_THROW(run({}, job_class("tests.lonsa.jobs.Missing")), dyn::AttributeError);
  EXPECT_THROW(run({}, job_class("/tmp/job.so")), dyn::ModuleNotFoundError);
  EXPECT_THROW(run({}, job_class("Job")), dyn::ValueError);
}

TEST_F(Runner, BadInputLeavesNoRunDirectory) {
  struct Case {
    std::vector<std::string> words;
    std::string error;
  };
  // The list is never closed, so the file exists but cannot be parsed as YAML.
  std::ofstream("broken.yaml") << "devices: [\n";
  for (const Case& c : std::vector<Case>{
           {{"tests.lonsa.jobs.unknown"}, "ModuleNotFoundError: No module named 'tests.lonsa.jobs.unknown'"},
           {{"../etc/passwd"}, "ModuleNotFoundError"},
           {{"tests.lonsa.jobs.nomain"},
            "AttributeError: module 'tests.lonsa.jobs.nomain' has no attribute 'main'"},
           {{"tests.lonsa.jobs.two", "--testbed-file", "missing.yaml"}, "FileNotFoundError"},
           {{"tests.lonsa.jobs.two", "--testbed-file", "broken.yaml"}, "ValueError"},
       }) {
    try {
      run(c.words);
      ADD_FAILURE() << c.words.front() << " ran";
    } catch (const dyn::BaseException& e) {
      // Only the beginning of the message is compared, so a case may give the whole text or just
      // the kind of error.
      EXPECT_EQ(e.kind_and_text().rfind(c.error, 0), 0u) << e.kind_and_text();
    }
  }
  // run() captures standard output only, and the parser writes its usage errors to standard error.
  testing::internal::CaptureStderr();
  try {
    run({"tests.lonsa.jobs.two", "--loglevel", "LOUD"});
    ADD_FAILURE() << "a bad level was taken";
  } catch (const dyn::SystemExit& e) {
    // A usage error leaves main as a SystemExit with status 2, whereas --help returns 0 normally.
    EXPECT_EQ(e.args().front(), Value(2));
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("tolvar run job: error: argument --loglevel: invalid choice: 'LOUD'"), std::string::npos)
      << err;
  // Checked once at the end, so it covers the five cases and the bad level together.
  EXPECT_EQ(run_directories(), std::vector<std::string>{});
}

TEST_F(Runner, OutputDirectoriesAreCheckedBeforeTheRun) {
  std::ofstream("file") << "a regular file\n";
  struct Case {
    std::vector<std::string> words;
    std::string error;
  };
  // The regular file is put in turn as the parent of the page directory, as the page directory
  // itself and as the parent of the runinfo directory.
  for (const Case& c : std::vector<Case>{
           {{"--html-logs", "file/pages"}, "OSError: [Errno 20] Not a directory: 'file/pages'"},
           {{"--html-logs", "file"}, "OSError: [Errno 20] Not a directory: 'file'"},
           {{"--runinfo-dir", "file/runinfo"}, "OSError: [Errno 20] Not a directory: 'file/runinfo'"},
       }) {
    std::vector<std::string> words{"tests.lonsa.jobs.two"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    try {
      run(words);
      ADD_FAILURE() << c.words[1] << " was taken";
    } catch (const dyn::OSError& e) {
      EXPECT_EQ(e.kind_and_text(), c.error);
    }
    // An empty task list shows that the directory was refused before any script ran.
    EXPECT_TRUE(runtime().tasks.empty()) << c.words[1];
  }
  EXPECT_EQ(run_directories(), std::vector<std::string>{});
}

TEST_F(Runner, AReportThatCannotBeWrittenLeavesTheVerdictPrinted) {
  struct Case {
    std::function<void()> spoil;
    std::vector<std::string> said;
  };
  // The first case removes the run directory, and then the HTML page fails as well although it
  // belongs under pages. The second spoils only pages, so the results report is still written and
  // named.
  for (const Case& c : std::vector<Case>{
           {[] { fs::remove_all(runtime().directory); },
            {"The results report could not be written: FileNotFoundError: [Errno 2] No such file or "
             "directory: ",
             "The HTML page could not be written: FileNotFoundError: "}},
           {[] {
              // The directory must go first, because a file cannot be opened for writing under the
              // name of an existing directory.
              fs::remove_all("pages");
              std::ofstream("pages") << "now a file\n";
            },
            {"Results report: runinfo/spoiling.",
             "The HTML page could not be written: OSError: [Errno 20] Not a "
             "directory: 'pages/spoiling."}},
       }) {
    spoil() = c.spoil;
    // The job is printed as PASSED, yet the status is 1, because a report that could not be
    // written also counts against the run.
    EXPECT_EQ(run({"tests.lonsa.jobs.spoiling", "--html-logs", "pages"}), 1);
    EXPECT_NE(out_.find("`-- passes                                                  PASSED\n"),
              std::string::npos)
        << out_;
    EXPECT_NE(out_.find("\nJob spoiling: PASSED\n"), std::string::npos) << out_;
    for (const std::string& said : c.said)
      EXPECT_NE(out_.find(said), std::string::npos) << said << "\n" << out_;
    // Clears the way for the next case, where a file named pages would make --html-logs be refused
    // and an old run directory would change the name of the new one.
    fs::remove_all("pages");
    fs::remove_all("runinfo");
  }
}

TEST_F(Runner, AnInterruptedJobKeepsTheResultsOfWhatRan) {
  for (int sig : {SIGINT, SIGTERM}) {
    interrupting_signal() = sig;
    std::string name = sig == SIGINT ? "SIGINT" : "SIGTERM";
    // The usual shell convention for a process ended by a signal: SIGINT is 2 and gives 130,
    // SIGTERM is 15 and gives 143.
    EXPECT_EQ(run({"tests.lonsa.jobs.interrupted", "--html-logs", "pages"}), 128 + sig);
    EXPECT_EQ(dyn::children::stop_requested(), 0);  // forgotten after the run
    // The second script never started.
    ASSERT_EQ(runtime().tasks.size(), 1u);
    std::string rundir = runtime().directory;
    std::string not_run = "BLOCKED: not run: interrupted by " + name + "\n";
    // The section that was running and its parents are ABORTED, sections already finished keep
    // their verdict, and those not started are BLOCKED, the common cleanup among them.
    std::string tree =
        "tests.lonsa.scripts.interrupted                             ABORTED: interrupted by " + name +
        "\n"
        "|-- common_setup                                            PASSED\n"
        "|   `-- connect                                             PASSED\n"
        "|-- done                                                    PASSED\n"
        "|   `-- t                                                   PASSED\n"
        "|-- interrupted                                             ABORTED: interrupted by " +
        name +
        "\n"
        "|   `-- t                                                   ABORTED: interrupted by " +
        name +
        "\n"
        "|-- later                                                   " +
        not_run + "`-- common_cleanup                                          " + not_run;
    EXPECT_EQ(dyn::read_file(rundir + "/results.txt"), tree);
    Value report = dyn::json::load(rundir + "/results.json");
    EXPECT_EQ(dyn::getitem(dyn::getitem(report, Value("job")), Value("result")), Value("aborted"));
    EXPECT_EQ(dyn::len(dyn::getitem(report, Value("tasks"))), 1);
    // Written through temporary files, none left behind.
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(rundir)) files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"TaskLog.txt", "results.json", "results.txt"}));
    std::string page = dyn::read_file("pages/" + fs::path(rundir).filename().string() + ".html");
    EXPECT_NE(page.find("not run: interrupted by " + name), std::string::npos);
    EXPECT_NE(dyn::read_file(rundir + "/TaskLog.txt")
                  .find(": tolvar.lonsa: ERROR: The job interrupted was interrupted by " + name + "\n"),
              std::string::npos);
    EXPECT_NE(out_.find(tree + "\nJob interrupted: ABORTED\nThe job was interrupted by " + name +
                        ": what had not run shows as BLOCKED\nRun directory: " + rundir + "\n"),
              std::string::npos)
        << out_;
    // Both signals run within the same second of the fixed clock, so without this the second run
    // directory would get a suffix.
    fs::remove_all("runinfo");
  }
}

TEST_F(Runner, TheTaskLogHoldsTheDevicesDialogueAndTheReasons) {
  EXPECT_EQ(run({"tests.lonsa.jobs.dialogue", "--html-logs", "pages"}), 1);
  std::string log = dyn::read_file(runtime().directory + "/TaskLog.txt");
  // Each stretch of dialogue under a heading, as it arrived; a record after an open line on the next.
  const std::string time = "[-0-9 :,]+";
  for (const std::string& expected : {
           ": tolvar.kadret: INFO: Starting section t\n" + time +
               ": tolvar.topology.device.r1: INFO: console:\nr1# show version\r\nFRR 8.4.4\r\nr1# \n" + time +
               ": tolvar.kadret: INFO: The result of section t is => PASSED\n",
           ": tolvar.kadret: INFO: Starting section t\n" + time +
               ": tolvar.topology.device.r1: INFO: console:\n"
               "show ip ospf neighbor\r\n\r\nNeighbor ID     Pri State\r\nr1# \n" +
               time +
               ": tolvar.kadret: INFO: The result of section t is => FAILED\n"
               "Reason: 0 OSPF neighbours are Full, expected at least 1\n" +
               time + ": tolvar.kadret: INFO: The result of testcase verify is => FAILED\n",
       })
    EXPECT_TRUE(std::regex_search(log, std::regex(expected))) << expected << "\n" << log;
  std::string page = dyn::read_file("pages/" + fs::path(runtime().directory).filename().string() + ".html");
  for (const char* shown :
       {"FRR 8.4.4", "Neighbor ID     Pri State", "Reason: 0 OSPF neighbours are Full, expected at least 1",
        "<span class=\"reason\">0 OSPF neighbours are Full, expected at least 1</span>"})
    EXPECT_NE(page.find(shown), std::string::npos) << shown;
  // Outside a run, the dialogue goes nowhere.
  EXPECT_EQ(dyn::logging::getLogger("tolvar.topology.device")->handlers()->items.size(), 0u);
}

// The task log is buffered, but complete whenever a section's code runs: a section that reads it
// finds every record before its own start, its start too.
TEST_F(Runner, TheTaskLogIsCompleteWhenASectionRuns) {
  EXPECT_EQ(run({"tests.lonsa.jobs.reading"}), 0);
  const std::string& seen = task_log_read_during_the_run();
  EXPECT_TRUE(
      std::regex_search(seen, std::regex(": tolvar.kadret: INFO: The result of testcase first is => PASSED\n"
                                         "[-0-9 :,]+: tolvar.kadret: INFO: Starting testcase second\n"
                                         "[-0-9 :,]+: tolvar.kadret: INFO: Starting section t\n$")))
      << seen;
}

TEST_F(Runner, WordsAfterTheDoubleDashAreTheScriptsOwn) {
  struct Case {
    std::vector<std::string> words, seen;
  };
  // Only the program's name and the words after the double dash reach the script, and the "-h"
  // there does not ask the runner for help. With no dash, or nothing after it, the name stands
  // alone.
  for (const Case& c : std::vector<Case>{
           {{"tests.lonsa.jobs.words", "--loglevel", "INFO", "--", "-trigger_datafile", "t.yaml", "--x=1",
             "-h"},
            {"/usr/bin/tolvar", "-trigger_datafile", "t.yaml", "--x=1", "-h"}},
           {{"tests.lonsa.jobs.words"}, {"/usr/bin/tolvar"}},
           {{"tests.lonsa.jobs.words", "--"}, {"/usr/bin/tolvar"}},
       }) {
    EXPECT_EQ(run(c.words), 0) << out_;
    EXPECT_EQ(script_words(), c.seen);
    // The list is the process's own again after the run.
    EXPECT_EQ(tolvar::cli::argv().size(), 3 + c.words.size());
  }
  EXPECT_NE(runtime().parser->format_help().find("Words after '--' are not the runner's"), std::string::npos);
}

TEST_F(Runner, HelpGoesThroughTheReplaceablePrinter) {
  EXPECT_EQ(run({"--help"}), 0);
  EXPECT_EQ(out_.rfind("usage: tolvar run job [-h] [--testbed-file FILE]", 0), 0u) << out_;
  EXPECT_NE(out_.find("  --html-logs DIR"), std::string::npos);
  EXPECT_NE(out_.find("\n  job  "), std::string::npos);

  int calls = 0;
  runtime().print_help = [&] {
    ++calls;
    // The hook adds an option to the live parser and then calls the default printer, so the
    // printed help must include it.
    runtime().parser->add_argument({"--extra"}, {.help = "added by the hook"});
    runtime().print_help_default();
  };
  EXPECT_EQ(run({"tests.lonsa.jobs.two", "-h"}), 0);
  EXPECT_EQ(calls, 1);
  EXPECT_NE(out_.find("--extra EXTRA         added by the hook"), std::string::npos) << out_;
  // The job named with "-h" is a valid one, so it is the request for help that keeps it from
  // running.
  EXPECT_EQ(run_directories(), std::vector<std::string>{});

  // The dynamic surface: `runtime.print_help` replaced by any callable, `runtime.main` by keywords.
  Value rt = dyn::import_module("tolvar.lonsa")->get("runtime");
  dyn::setattr(rt, "print_help", Value(dyn::Function::make("hook", {}, [&](dyn::Args&) {
                 calls += 10;
                 return Value();
               })));
  EXPECT_EQ(dyn::call_method(rt, "main", {}, {{"argv", dyn::list({"--help"})}}), Value(0));
  // The C++ hook made calls 1 and the new one adds 10. A total of 12 would mean that the old hook
  // had run as well.
  EXPECT_EQ(calls, 11);
}

}  // namespace
