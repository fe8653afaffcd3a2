/*
 * Checks the bridge to an embedded Tcl interpreter: running scripts, appending to global lists,
 * splitting lists, and the same calls made through the module catalog. The tests on the main
 * thread share one interpreter whose global variables last from one eval to the next, so each test
 * uses variable names of its own. Tcl failures are expected as TclError carrying the interpreter's
 * message, and use from a second thread as a RuntimeError.
 */
#include "tolvar/tcl.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "tolvar/modules.hpp"

namespace {

using dyn::Value;
using tolvar::tcl::eval;
using tolvar::tcl::lappend_global;
using tolvar::tcl::split_list;
using tolvar::tcl::TclError;

TEST(TclEval, ReturnsTheResultText) {
  struct Case {
    const char* script;
    const char* result;
  };
  // The order matters: the row that reads ::tcl_test_var relies on the row before it having set
  // the variable. The length of héllo is 5 although it takes 6 bytes in UTF-8, so text has to
  // arrive as characters.
  const Case cases[] = {
      {"expr {6 * 7}", "42"},
      {"expr {1.5 + 1}", "2.5"},
      {"string toupper héllo", "HÉLLO"},
      {"string length héllo", "5"},
      {"set ::tcl_test_var {a b}; llength $::tcl_test_var", "2"},
      {"set ::tcl_test_var", "a b"},
      {"list a {b c} {}", "a {b c} {}"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(eval(c.script), c.result) << c.script;
}

TEST(TclEval, ErrorRaisesTclErrorWithTheInterpretersMessage) {
  struct Case {
    const char* script;
    const char* message;
  };
  const Case cases[] = {
      {"error {it broke}", "it broke"},
      {"no_such_command 1", "invalid command name \"no_such_command\""},
      {"expr {1 +}", "missing operand at _@_\nin expression \"1 +_@_\""},
      {"set {", "missing close-brace"},
  };
  for (const Case& c : cases) {
    try {
      eval(c.script);
      // Reached only if eval returned instead of throwing; the loop then goes on with the next
      // script.
      ADD_FAILURE() << c.script;
    } catch (const TclError& e) {
      EXPECT_EQ(e.text(), c.message) << c.script;
      EXPECT_EQ(e.kind(), "TclError");
    }
  }
  EXPECT_EQ(eval("expr {2 + 2}"), "4") << "the interpreter is usable after an error";
}

TEST(TclLappendGlobal, EachElementStaysOneLiteralElement) {
  // One element below is a command that would create this file if Tcl ever evaluated it, so the
  // file's absence proves the text stayed literal.
  const auto marker = std::filesystem::temp_directory_path() / "tcl_test_lappend_marker";
  // A file left by an earlier run would look like an evaluated element.
  std::filesystem::remove(marker);
  const std::vector<std::string> elements = {
      "plain",
      "with blanks  inside",
      "{unbalanced",
      "}",
      "{balanced} braces",
      "[exec touch " + marker.string() + "]",
      "$tcl_platform(os)",
      "back\\slash",
      "\"quoted\"",
      "semi; colon",
      "",
      "line\nbreak",
  };
  // Appending keeps what a variable already holds, so the list has to start unset. The scripts
  // write the name with ::, while lappend_global takes it without.
  eval("unset -nocomplain ::tcl_test_list");
  for (const std::string& e : elements) lappend_global("tcl_test_list", e);

  const std::string value = eval("set ::tcl_test_list");
  // A full round trip: unbalanced braces, blanks, the empty text and the line break each have to
  // come back as one unchanged element.
  EXPECT_EQ(split_list(value), elements);
  EXPECT_EQ(eval("llength $::tcl_test_list"), std::to_string(elements.size()));
  // Index 5, counted from 0, is the bracketed exec command, read back here by Tcl itself and not
  // by split_list.
  EXPECT_EQ(eval("lindex $::tcl_test_list 5"), elements[5]);
  EXPECT_FALSE(std::filesystem::exists(marker)) << "an element was evaluated";
}

TEST(TclLappendGlobal, AppendsToAnExistingList) {
  eval("set ::tcl_test_existing [list /usr/lib {/opt/with blank}]");
  lappend_global("tcl_test_existing", "/new path");
  EXPECT_EQ(split_list(eval("set ::tcl_test_existing")),
            (std::vector<std::string>{"/usr/lib", "/opt/with blank", "/new path"}));
}

// An array cannot be used as a list, so the append has to raise an error.
TEST(TclLappendGlobal, RefusesAnArrayVariable) {
  eval("array set ::tcl_test_array {k v}");
  EXPECT_THROW(lappend_global("tcl_test_array", "x"), TclError);
}

TEST(TclSplitList, SplitsProperListsAndRefusesInvalidOnes) {
  // Braces and quotes group words and are dropped from the elements; {} gives an empty element,
  // whereas an empty list text gives none at all.
  EXPECT_EQ(split_list("a {b c} \"d e\" {}"), (std::vector<std::string>{"a", "b c", "d e", ""}));
  EXPECT_EQ(split_list(""), std::vector<std::string>{});
  EXPECT_EQ(split_list("a\\ b"), std::vector<std::string>{"a b"});
  struct Case {
    const char* list;
    const char* message;
  };
  const Case bad[] = {
      {"a {b", "unmatched open brace in list"},
      {"a \"b", "unmatched open quote in list"},
      {"{a}b", "list element in braces followed by \"b\" instead of space"},
  };
  for (const Case& c : bad) {
    try {
      split_list(c.list);
      ADD_FAILURE() << c.list;
    } catch (const TclError& e) {
      EXPECT_EQ(e.text(), c.message) << c.list;
    }
  }
}

TEST(TclBridge, AnotherThreadIsRefused) {
  eval("set ::tcl_test_owner 1");  // makes sure this thread created the interpreter
  // Written by the other thread and read only after join, which orders the two accesses, so no
  // lock is needed.
  std::string error;
  std::thread other([&] {
    // The error has to be caught inside the thread, as an exception leaving a thread's function
    // ends the whole program.
    try {
      eval("set ::tcl_test_owner 2");
    } catch (const dyn::RuntimeError& e) {
      error = e.text();
    }
  });
  other.join();
  EXPECT_EQ(error,
            "the Tcl interpreter can only be used by the thread that created it, not by another thread");
  // Still 1, so the refused script was not run at all.
  EXPECT_EQ(eval("set ::tcl_test_owner"), "1");
}

TEST(TclModule, EvalAndTclErrorThroughTheCatalog) {
  // Comes before the import, which looks the module up by name.
  tolvar::register_modules();
  Value m(dyn::import_module("tolvar.tcl"));
  Value f = dyn::getattr(m, "eval");
  EXPECT_EQ(dyn::call(f, {Value("expr {3 * 5}")}).as_str(), "15");
  EXPECT_EQ(dyn::call(f, {}, {{"text", Value("string reverse abc")}}).as_str(), "cba");
  EXPECT_THROW(dyn::call(f, {Value(3)}), dyn::TypeError);

  Value cls = dyn::getattr(m, "TclError");
  // Compares identity: the class reached through the module is the very object behind the C++
  // TclError, so handlers on either side match the same errors.
  EXPECT_TRUE(cls.is(TclError::class_object()->self()));
  EXPECT_EQ(dyn::repr(cls), "<class 'tolvar.tcl.TclError'>");
  EXPECT_TRUE(TclError::class_object()->is_subclass_of(dyn::Exception::class_object()));
  try {
    dyn::call(f, {Value("error oops")});
    FAIL();
  } catch (const dyn::Exception& e) {
    EXPECT_EQ(e.kind_and_text(), "TclError: oops");
    // A copy made from a handler that knows only the base type must still be a TclError.
    EXPECT_TRUE(dyn::isinstance(e.clone(), TclError::class_object()));
  }
}

}  // namespace
