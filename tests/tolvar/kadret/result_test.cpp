/*
 * Pins down the verdicts of a section and the way a section ends. Every code has one shared
 * verdict object, fetched through result_of or a named function such as Failed. An operation on a
 * Section throws a ResultSignal that carries the verdict, the reason, the causing exception and
 * the goto list. The tests reach these operations directly, by name with keywords, and through a
 * subclass made at run time.
 */
#include "tolvar/kadret/result.hpp"

#include <gtest/gtest.h>

#include "dyn/containers.hpp"
#include "dyn/text.hpp"

using namespace dyn;
using tolvar::kadret::Result;
using tolvar::kadret::ResultSignal;
using tolvar::kadret::Section;

namespace {

TEST(Result, OneObjectPerVerdictEqualOnlyToItself) {
  const char* names[] = {"passed", "failed", "aborted", "errored", "skipped", "blocked", "passx"};
  const char* reprs[] = {"Passed", "Failed", "Aborted", "Errored", "Skipped", "Blocked", "Passx"};
  for (Result::Code code : Result::kAll) {
    // The code's number indexes both tables, so their entries must stand in the order of the
    // codes' values.
    auto i = static_cast<std::size_t>(code);
    const Value& verdict = tolvar::kadret::result_of(code);
    EXPECT_TRUE(verdict.is(tolvar::kadret::result_of(code)));
    EXPECT_EQ(str(verdict), names[i]);
    EXPECT_EQ(repr(verdict), reprs[i]);
    for (Result::Code other : Result::kAll)
      EXPECT_EQ(verdict == tolvar::kadret::result_of(other), code == other) << names[i];
    // A verdict is not interchangeable with its name: the object that prints as "passed" still
    // differs from the string "passed".
    EXPECT_FALSE(verdict == Value(names[i]));
    EXPECT_EQ(hash(verdict), hash(tolvar::kadret::result_of(code)));
  }
  EXPECT_TRUE(tolvar::kadret::Passx() == tolvar::kadret::result_of(Result::Code::Passx));
}

TEST(Section, ResultOperationsEndTheSection) {
  auto section = Section::make("setup");
  try {
    section->failed("broken", None, list({"common_cleanup"}));
  } catch (const ResultSignal& signal) {
    EXPECT_TRUE(signal.result.is(tolvar::kadret::Failed()));
    EXPECT_EQ(signal.reason, Value("broken"));
    EXPECT_EQ(repr(signal.goto_), "['common_cleanup']");
    EXPECT_EQ(signal.kind_and_text(), "ResultSignal: failed: broken");
  }
}

TEST(Section, DynamicMembersTakeTheKeywords) {
  const char* names[] = {"passed", "failed", "aborted", "errored", "skipped", "blocked", "passx"};
  Value section(Section::make("test"));
  Value error(std::make_shared<ValueError>("boom"));
  for (Result::Code code : Result::kAll) {
    const char* name = names[static_cast<std::size_t>(code)];
    try {
      call_method(section, name, {},
                  {{"reason", Value("r")}, {"from_exception", error}, {"goto", list({"x"})}});
      // Reached only when the operation returned instead of throwing; the failure is recorded and
      // the loop goes on to the next code.
      ADD_FAILURE() << name << " returned";
    } catch (const ResultSignal& signal) {
      EXPECT_EQ(signal.result, tolvar::kadret::result_of(code)) << name;
      EXPECT_EQ(signal.reason, Value("r"));
      EXPECT_TRUE(signal.from_exception.is(error));
      EXPECT_EQ(repr(signal.goto_), "['x']");
    }
  }
  try {
    call_method(section, "passed");
  } catch (const ResultSignal& signal) {
    // Without keywords, reason and goto are None, and the text is the bare name, with no colon as
    // in "failed: broken".
    EXPECT_TRUE(signal.reason.is_none());
    EXPECT_TRUE(signal.goto_.is_none());
    EXPECT_EQ(signal.text(), "passed");
  }
}

TEST(Section, SignalIsNoOrdinaryError) {
  // Code that catches ordinary errors around a section's work lets the verdict through.
  EXPECT_TRUE(isinstance(Value(std::make_shared<ResultSignal>()), BaseException::class_object()));
  EXPECT_FALSE(isinstance(Value(std::make_shared<ResultSignal>()), Exception::class_object()));
  bool reached = false;
  try {
    try {
      // The inner handler would take the signal if it derived from Exception. Only a signal that
      // passes it gets to the outer handler and sets reached.
      Section::make()->blocked();
    } catch (const Exception&) {
      ADD_FAILURE() << "caught as an ordinary error";
    }
  } catch (const ResultSignal&) {
    reached = true;
  }
  EXPECT_TRUE(reached);
}

TEST(Section, RunTimeSubclassesKeepTheOperations) {
  Value derived(Class::make("MySection", {Section::class_object()}, "tests")->self());
  Value section = call(derived);
  EXPECT_NE(section.as<Section>(), nullptr);
  EXPECT_THROW(call_method(section, "skipped"), ResultSignal);
}

}  // namespace
