/*
 * Checks the two-step wrapper `tclparser(pkgrequire)(function)`, which prepares the Tcl
 * interpreter on its first application and otherwise hands its function straight back. Each test
 * sets QUIRN_SHARED or AUTOTEST, applies a wrapper, and then asks the interpreter itself which
 * `auto_path` entries, variables and commands came out of it. The environment, the interpreter and
 * the "already prepared" state are shared by the whole process, so the fixture clears the
 * variables and resets the state around each test. Scripts that only need to prove they ran set a
 * Tcl variable whose name no other test uses.
 */
#include "zavik/extractor/tclparser.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "dyn/errors.hpp"
#include "dyn/logging.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "tolvar/tcl.hpp"
#include "zavik/modules.hpp"

namespace {

namespace fs = std::filesystem;
using dyn::Value;

// The long run of blanks belongs to the message. The text is compared exactly, once as the error's
// argument and again, through `dyn::repr`, inside the later warning.
constexpr const char* kKeyErrorText =
    "'AUTOTEST' and 'QUIRN_SHARED'                               are not defined under user environ";

// Splitting by Tcl's list rules, not at blanks, gives an element such as `/t/with  blanks` back as
// one string.
std::vector<std::string> auto_path() {
  return tolvar::tcl::split_list(tolvar::tcl::eval("set auto_path"));
}

// Counts entries equal to the whole path, so `/t/quirn-longer` does not count as `/t/quirn`.
long occurrences(const std::string& path) {
  const auto entries = auto_path();
  return std::count(entries.begin(), entries.end(), path);
}

// `name` is pasted into the script unquoted, so callers pass plain names. They start with `::` so
// that the lookup does not depend on the current namespace.
bool tcl_var_exists(const std::string& name) {
  return tolvar::tcl::eval("info exists " + name) == "1";
}

// A parser function: the wrapper must hand it back without ever calling it.
Value parser_function(const std::string& name) {
  // `name` is captured by value because the function object outlives this call.
  return Value(dyn::Function::make(name, {}, [name](dyn::Args&) -> Value {
    ADD_FAILURE() << name << " was called";
    return Value();
  }));
}

// Writes a Tcl package `name` with a command `{name}::hello` returning "hi" under `tree`, where
// the interpreter's package search finds it once `tree` is on auto_path.
void write_package(const fs::path& tree, const std::string& name) {
  fs::create_directories(tree / name);
  // Tcl sets `$dir` to the directory holding the index while it reads the index, and `[list ...]`
  // fixes the full file name at that moment. The temporary stream closes at the end of the
  // statement, so the file is complete before the interpreter looks for it.
  std::ofstream(tree / name / "pkgIndex.tcl")
      << "package ifneeded " << name << " 1.0 [list source [file join $dir " << name << ".tcl]]\n";
  // The version provided here has to match the one in `package ifneeded`, or `package require`
  // fails after sourcing the file.
  std::ofstream(tree / name / (name + ".tcl")) << "package provide " << name << " 1.0\nnamespace eval "
                                               << name << " {}\nproc " << name << "::hello {} {return hi}\n";
}

// Gives each test an unset environment, an unprepared wrapper state and a directory of its own,
// and puts the environment back afterwards.
class TclParser : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { zavik::register_modules(); }

  void SetUp() override {
    for (const char* name : {"QUIRN_SHARED", "AUTOTEST"}) {
      const char* v = std::getenv(name);
      // The value is copied before `unsetenv`, which may invalidate the pointer from `getenv`. An
      // empty optional means "was not set", which differs from being set to an empty text.
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      unsetenv(name);
    }
    zavik::extractor::testing::reset_tclparser();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id and the test name keep directories apart when several test processes run at
    // once.
    dir_ = fs::temp_directory_path() / ("tclparser_test_" + std::to_string(getpid()) + "_" + info->name());
    fs::create_directories(dir_);
    tclparser_ = zavik::extractor::tclparser_function();
  }

  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    // Leaves the next user of the wrapper in this process with the preparation still due.
    zavik::extractor::testing::reset_tclparser();
    fs::remove_all(dir_);
  }

  // `tclparser(pkgrequire)(function)`.
  Value apply(const std::string& pkgrequire, const Value& function) {
    return dyn::call(dyn::call(tclparser_, {Value(pkgrequire)}), {function});
  }

  fs::path dir_;
  Value tclparser_;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(TclParser, FirstApplicationPutsTheTreeOnTheSearchPathAndLoadsThePackage) {
  const fs::path tree = dir_ / "shared";
  write_package(tree, "demo");
  setenv("QUIRN_SHARED", tree.c_str(), 1);

  const Value first = parser_function("parse_first");
  const Value wrapper = dyn::call(tclparser_, {}, {{"pkgrequire", Value("package require demo")}});
  EXPECT_FALSE(tcl_var_exists("::demo::hello")) << "making the wrapper touches nothing";
  // `is` compares identity: the very same function object must come back, not an equal or wrapped
  // one.
  EXPECT_TRUE(dyn::call(wrapper, {first}).is(first));
  EXPECT_EQ(occurrences(tree.string()), 1);
  EXPECT_EQ(tolvar::tcl::eval("demo::hello"), "hi");
  EXPECT_EQ(tolvar::tcl::eval("package present demo"), "1.0");

  // Any later application, of this wrapper or another, only hands its function back.
  const Value second = parser_function("parse_second");
  // This script would leave a variable behind if it ran. The check below that the variable is
  // missing shows that a second `pkgrequire` text is dropped.
  const Value other = dyn::call(tclparser_, {Value("set ::tclparser_test_second ran")});
  EXPECT_TRUE(dyn::call(other, {}, {{"function", second}}).is(second));
  EXPECT_TRUE(dyn::call(wrapper, {second}).is(second));
  EXPECT_FALSE(tcl_var_exists("::tclparser_test_second"));
  EXPECT_EQ(occurrences(tree.string()), 1);
}

TEST_F(TclParser, WrapperNotAppliedLeavesThePreparationDue) {
  setenv("QUIRN_SHARED", (dir_ / "unused").c_str(), 1);
  // The wrapper is made and thrown away. Only applying one to a function uses up the preparation,
  // so the `apply` below still runs its script.
  dyn::call(tclparser_, {Value("set ::tclparser_test_unapplied 1")});
  EXPECT_FALSE(tcl_var_exists("::tclparser_test_unapplied"));
  EXPECT_EQ(occurrences((dir_ / "unused").string()), 0);

  apply("set ::tclparser_test_applied 1", parser_function("parse"));
  EXPECT_TRUE(tcl_var_exists("::tclparser_test_applied"));
}

TEST_F(TclParser, TreePathIsOneLiteralElementOfTheSearchPath) {
  const fs::path marker = dir_ / "marker";
  // Each path holds characters that Tcl would substitute, split or balance if the path were pasted
  // into a script. None of these directories is created, which is fine because a QUIRN_SHARED path
  // need not exist.
  const std::string paths[] = {
      (dir_ / "with  blanks inside").string(),
      (dir_ / ("[exec touch " + marker.string() + "]")).string(),
      (dir_ / "$tcl_platform(os)" / "$undefined_variable").string(),
      (dir_ / "{unbalanced").string(),
      (dir_ / "closing}").string(),
      (dir_ / "semi;colon \"quoted\"").string(),
  };
  for (const std::string& path : paths) {
    // Without a reset, only the first path would be handled and the later rounds would just get
    // their function back.
    zavik::extractor::testing::reset_tclparser();
    // Removes the "yes" of the round before, which would otherwise satisfy the check below.
    // `-nocomplain` covers the first round, when the variable does not exist yet.
    tolvar::tcl::eval("unset -nocomplain ::tclparser_test_ran");
    setenv("QUIRN_SHARED", path.c_str(), 1);
    apply("set ::tclparser_test_ran yes", parser_function("parse"));
    EXPECT_EQ(auto_path().back(), path);
    EXPECT_EQ(occurrences(path), 1) << path;
    EXPECT_EQ(tolvar::tcl::eval("set ::tclparser_test_ran"), "yes") << path;
  }
  EXPECT_FALSE(fs::exists(marker)) << "a bracketed command in the path was run";
}

// A tree already listed counts as prepared: nothing is appended and the package command is skipped
// too.
TEST_F(TclParser, PathAlreadyOnTheSearchPathIsNotAddedAgain) {
  const std::string tree = (dir_ / "present").string();
  tolvar::tcl::lappend_global("auto_path", tree);
  setenv("QUIRN_SHARED", tree.c_str(), 1);

  const Value f = parser_function("parse");
  EXPECT_TRUE(apply("set ::tclparser_test_present ran", f).is(f));
  EXPECT_EQ(occurrences(tree), 1);
  EXPECT_FALSE(tcl_var_exists("::tclparser_test_present")) << "the package command ran";
}

TEST_F(TclParser, PresenceIsDecidedByWholeElements) {
  // Entries that contain the tree path as text but are other directories.
  const std::string tree = (dir_ / "quirn").string();
  tolvar::tcl::lappend_global("auto_path", tree + "-longer");
  // One element with a blank in it. A text search would find the tree path here, and so would
  // splitting at blanks, though no element equals it.
  tolvar::tcl::lappend_global("auto_path", tree + " " + tree + "x");
  setenv("QUIRN_SHARED", tree.c_str(), 1);

  apply("set ::tclparser_test_prefix ran", parser_function("parse"));
  EXPECT_EQ(occurrences(tree), 1);
  EXPECT_EQ(tolvar::tcl::eval("set ::tclparser_test_prefix"), "ran");
}

TEST_F(TclParser, AutotestGivesTheQuirnSharedDirectoryUnderIt) {
  // The same directory without and with a closing slash: `/t/x` and `/t/x/` are both expected to
  // give `/t/x/quirn-shared`.
  const std::string autotest_values[] = {dir_.string(), dir_.string() + "/"};
  const std::string tree = (dir_ / "quirn-shared").string();
  write_package(tree, "demo_autotest");
  for (const std::string& autotest : autotest_values) {
    zavik::extractor::testing::reset_tclparser();
    setenv("AUTOTEST", autotest.c_str(), 1);
    apply("package require demo_autotest", parser_function("parse"));
    EXPECT_EQ(occurrences(tree), 1) << autotest;
  }
  EXPECT_EQ(tolvar::tcl::eval("demo_autotest::hello"), "hi");
}

TEST_F(TclParser, AutotestWithoutItsDirectoryNamesTheJoinedPath) {
  fs::create_directories(dir_ / "file");
  std::ofstream(dir_ / "file" / "quirn-shared") << "not a directory";
  // Two ways to fail: under `missing` nothing exists, while `file/quirn-shared` exists but is a
  // regular file.
  const fs::path autotest_values[] = {dir_ / "missing", dir_ / "file"};
  for (const fs::path& autotest : autotest_values) {
    zavik::extractor::testing::reset_tclparser();
    setenv("AUTOTEST", autotest.c_str(), 1);
    const auto before = auto_path();
    try {
      apply("set ::tclparser_test_autotest ran", parser_function("parse"));
      // Unlike `FAIL()`, this does not leave the test, so the other value is still tried.
      ADD_FAILURE() << autotest;
    } catch (const dyn::ValueError& e) {
      EXPECT_EQ(e.text(), (autotest / "quirn-shared").string() + " is not an accessible path");
    }
    EXPECT_EQ(auto_path(), before);
    EXPECT_FALSE(tcl_var_exists("::tclparser_test_autotest"));
  }
}

TEST_F(TclParser, QuirnSharedWinsOverAutotestAndNeedNotExist) {
  const std::string tree = (dir_ / "does-not-exist").string();
  setenv("QUIRN_SHARED", tree.c_str(), 1);
  // AUTOTEST names a directory that does not exist, which would raise a ValueError if it were
  // consulted.
  setenv("AUTOTEST", (dir_ / "missing").c_str(), 1);
  apply("set ::tclparser_test_both ran", parser_function("parse"));
  EXPECT_EQ(occurrences(tree), 1);
  EXPECT_EQ(tolvar::tcl::eval("set ::tclparser_test_both"), "ran");
}

TEST_F(TclParser, NeitherVariableSetIsAKeyErrorThenLaterApplicationsOnlyWarn) {
  try {
    apply("set ::tclparser_test_neither ran", parser_function("parse"));
    FAIL();
  } catch (const dyn::KeyError& e) {
    ASSERT_EQ(e.args().size(), 1u);
    EXPECT_EQ(e.args()[0].as_str(), kKeyErrorText);
    // A KeyError's text is the repr of its argument, so it carries quotes that the argument itself
    // lacks.
    EXPECT_EQ(e.text(), dyn::repr(Value(kKeyErrorText)));
  }

  // Capturing starts after the failed application, so the single message counted below comes from
  // the later one.
  dyn::logging::CaptureLogs logs("zavik.extractor._extractor", dyn::logging::WARNING);
  const Value later = parser_function("parse_later");
  EXPECT_TRUE(apply("set ::tclparser_test_neither ran", later).is(later));
  EXPECT_FALSE(tcl_var_exists("::tclparser_test_neither"));
  ASSERT_EQ(logs.messages().size(), 1u);
  EXPECT_EQ(logs.messages()[0],
            "Tcl parser parse_later is defined without its Tcl package: preparing the Tcl interpreter failed "
            "earlier with KeyError: " +
                dyn::repr(Value(kKeyErrorText)));
}

TEST_F(TclParser, InterpreterErrorPassesOutUnchanged) {
  setenv("QUIRN_SHARED", dir_.c_str(), 1);
  try {
    apply("package require tclparser_test_no_such_package", parser_function("parse"));
    FAIL();
  } catch (const tolvar::tcl::TclError& e) {
    EXPECT_EQ(e.text(), "can't find package tclparser_test_no_such_package");
  }
  // The path is appended before the package command runs, and a failing command does not take it
  // off again.
  EXPECT_EQ(occurrences(dir_.string()), 1) << "the path stays appended";

  dyn::logging::CaptureLogs logs("zavik.extractor._extractor", dyn::logging::WARNING);
  // The failed attempt counts as the one preparation: the same command is not tried again, and the
  // warning repeats the first error.
  const Value later = parser_function("parse_later");
  EXPECT_TRUE(apply("package require tclparser_test_no_such_package", later).is(later));
  ASSERT_EQ(logs.messages().size(), 1u);
  EXPECT_NE(logs.messages()[0].find("TclError: can't find package tclparser_test_no_such_package"),
            std::string::npos);
}

TEST_F(TclParser, MissingBridgeFailsAfterTheTreePathIsFound) {
  dyn::forget_modules("tolvar.tcl");
  // The destructor registers the bridge again however the test ends, including the early return in
  // `FAIL()`, because other tests in this process need it.
  struct Restore {
    ~Restore() { dyn::register_module({"tolvar.tcl", false, tolvar::tcl::init_tcl_module}); }
  } restore;

  // The tree path is looked for first: its own error comes before the bridge's.
  setenv("AUTOTEST", (dir_ / "missing").c_str(), 1);
  EXPECT_THROW(apply("set ::tclparser_test_bridge ran", parser_function("parse")), dyn::ValueError);

  // The ValueError above used up the preparation, so the second half needs a fresh state. AUTOTEST
  // stays set, but QUIRN_SHARED takes precedence.
  zavik::extractor::testing::reset_tclparser();
  setenv("QUIRN_SHARED", dir_.c_str(), 1);
  // The helpers call the interpreter directly from C++, so they keep working while the module is
  // unregistered.
  const auto before = auto_path();
  try {
    apply("set ::tclparser_test_bridge ran", parser_function("parse"));
    FAIL();
  } catch (const dyn::ImportError& e) {
    EXPECT_EQ(e.text(), "the Tcl bridge tolvar.tcl is not available, so Tcl parsers cannot be prepared");
    ASSERT_TRUE(e.cause);
    EXPECT_EQ(e.cause->kind(), "ModuleNotFoundError");
  }
  EXPECT_EQ(auto_path(), before);
  EXPECT_FALSE(tcl_var_exists("::tclparser_test_bridge"));
}

TEST_F(TclParser, ParserModuleOffersTheWrapper) {
  const fs::path tree = dir_ / "shared";
  // Tcl does not load a package again once it is provided, so this test uses a package name of its
  // own to be sure that its own tree is read.
  write_package(tree, "demo_module");
  setenv("QUIRN_SHARED", tree.c_str(), 1);
  const Value tclparser = dyn::getattr(Value(dyn::import_module("zavik.extractor._extractor")), "tclparser");
  const Value f = parser_function("parse");
  EXPECT_TRUE(dyn::call(dyn::call(tclparser, {Value("package require demo_module")}), {f}).is(f));
  EXPECT_EQ(tolvar::tcl::eval("demo_module::hello"), "hi");
}

TEST_F(TclParser, WrappersAreFunctionsOfTheParserModule) {
  // The wrapper is never applied with a function, so no `demo` package has to exist here.
  const Value wrapper = dyn::call(tclparser_, {Value("package require demo")});
  EXPECT_EQ(dyn::getattr(tclparser_, "__module__").as_str(), "zavik.extractor._extractor");
  EXPECT_EQ(dyn::getattr(wrapper, "__qualname__").as_str(), "tclparser.<locals>.evaluation");
  EXPECT_FALSE(dyn::call(tclparser_, {Value("x")}).is(dyn::call(tclparser_, {Value("x")})))
      << "each call makes a new wrapper";
  EXPECT_THROW(dyn::call(tclparser_, {}), dyn::TypeError);
  EXPECT_THROW(dyn::call(wrapper, {Value(1), Value(2)}), dyn::TypeError);
}

}  // namespace
