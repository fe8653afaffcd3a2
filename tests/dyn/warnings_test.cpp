/*
 * Checks how a warning is filtered, shown, recorded or raised. Each call to warn is tied to the
 * file and line it stands on, and the filters decide by category, text and place whether it shows,
 * is dropped or becomes an exception. The filters, the way of showing and the memory of what was
 * shown are shared by the whole process, so tests work inside catch_warnings scopes. Several tests
 * take __LINE__ + 1 as the expected place, so the warn call must stay on the very next line.
 */
#include "dyn/warnings.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "dyn/logging.hpp"
#include "dyn/text.hpp"

using namespace dyn;
using namespace dyn::warnings;

namespace {

// Every test runs with the filters and the way of showing put back afterwards.
class Warnings : public ::testing::Test {
 protected:
  // Made before each test body and destroyed after it. It is not given true, so it does not
  // record, and warnings still reach standard error unless a test sets up its own recorder.
  catch_warnings guard_;
};

// A warning text not issued before in this process ("once" remembers texts for good).
std::string fresh(const std::string& base) {
  // The counter lives as long as the process, so the same base gives a new text on each call: "how
  // often 1", then "how often 2".
  static int n = 0;
  return base + " " + std::to_string(++n);
}

// Issues `text` twice from one place and once from another, on another line of this file.
void twice_here_once_there(std::string_view text, Class* category = UserWarning::class_object()) {
  // The loop issues both warnings from one line, which makes them the same place; the call below
  // it is another place in the same file.
  for (int i = 0; i < 2; ++i) warn(text, category);
  warn(text, category);
}

TEST_F(Warnings, CategoriesAreErrorClasses) {
  EXPECT_TRUE(UserWarning::class_object()->is_subclass_of(Warning::class_object()));
  EXPECT_TRUE(DeprecationWarning::class_object()->is_subclass_of(Exception::class_object()));
  EXPECT_FALSE(RuntimeWarning::class_object()->is_subclass_of(UserWarning::class_object()));
  EXPECT_EQ(repr(Value(FutureWarning::class_object()->self())), "<class 'FutureWarning'>");
  // Looking a class up by its dotted name gives the very same object, not a copy.
  EXPECT_EQ(find_error_class("builtins.ResourceWarning"), ResourceWarning::class_object());
}

TEST_F(Warnings, ShownOncePerPlaceOnStandardErrorByDefault) {
  testing::internal::CaptureStderr();
  int line = __LINE__ + 1;
  for (int i = 0; i < 3; ++i) warn("careful");
  warn("careful", RuntimeWarning::class_object());
  std::string err = testing::internal::GetCapturedStderr();
  // Four calls leave two lines: the three from the loop share place, text and category and show
  // once, while the last has another line and category. The path in front is optional because
  // __FILE__-style names depend on how the build is run.
  EXPECT_THAT(err, testing::MatchesRegex("(.*/)?warnings_test\\.cpp:" + std::to_string(line) +
                                         ": UserWarning: careful\n"
                                         "(.*/)?warnings_test\\.cpp:" +
                                         std::to_string(line + 1) + ": RuntimeWarning: careful\n"))
      << err;
}

TEST_F(Warnings, ActionsDecideHowOftenAWarningShows) {
  struct Case {
    Action action;
    std::size_t shown;  // of three: two from one place, one from another place in the same file
  };
  // Always shows all three, Default one for each place, Module one for the file, Once one for the
  // text, Ignore none. Each round needs a fresh text, or Once would already know it from an
  // earlier round.
  for (auto [action, shown] : {Case{Action::Always, 3}, Case{Action::Default, 2}, Case{Action::Module, 1},
                               Case{Action::Once, 1}, Case{Action::Ignore, 0}}) {
    catch_warnings recorder(true);
    simplefilter(action);
    twice_here_once_there(fresh("how often"));
    EXPECT_EQ(recorder.log().size(), shown) << static_cast<int>(action);
  }
}

TEST_F(Warnings, OnceMeansOnceEvenAfterTheFiltersChange) {
  catch_warnings recorder(true);
  const std::string text = fresh("only once");
  simplefilter(Action::Once);
  warn(text);
  // This changes the filters, which clears the memory kept for each place, but the memory behind
  // Once must survive it.
  simplefilter(Action::Once, UserWarning::class_object());
  warn(text);
  EXPECT_EQ(recorder.log().size(), 1u);
}

TEST_F(Warnings, ChangingTheFiltersForgetsWhatWasShown) {
  catch_warnings recorder(true);
  // A lambda, so that all the calls come from one line and count as one place.
  auto at_one_place = [] { warn("again"); };
  at_one_place();
  at_one_place();
  EXPECT_EQ(recorder.log().size(), 1u);
  // The new filter does not match "again"; the change alone is what makes the warning show a
  // second time.
  filterwarnings(Action::Ignore, "unrelated");
  at_one_place();
  EXPECT_EQ(recorder.log().size(), 2u);
}

TEST_F(Warnings, AnErrorFilterRaisesTheWarningAsAnObjectOfItsCategory) {
  // Limited to UserWarning, so the RuntimeWarning further down is still shown and not raised.
  simplefilter(Action::Error, UserWarning::class_object());
  try {
    warn("now an error");
    ADD_FAILURE();
  } catch (const UserWarning& e) {
    EXPECT_EQ(e.text(), "now an error");
    EXPECT_EQ(e.cls(), UserWarning::class_object());
  }
  // Other categories still show.
  catch_warnings recorder(true);
  warn("just shown", RuntimeWarning::class_object());
  EXPECT_EQ(recorder.log().size(), 1u);
}

TEST_F(Warnings, CategoriesMadeAtRunTimeAreRaisedWithTheirClass) {
  // A class made at run time has no C++ type of its own. It is caught as its nearest C++ base,
  // UserWarning, and cls() tells which class it really is.
  Class* mine = Class::make("MyWarning", {UserWarning::class_object()}, "plugins.mine");
  simplefilter(Action::Error, mine);
  try {
    warn("mine", mine);
    ADD_FAILURE();
  } catch (const UserWarning& e) {
    EXPECT_EQ(e.cls(), mine);
    EXPECT_EQ(e.kind_and_text(), "MyWarning: mine");
  }
  catch_warnings recorder(true);
  warn("not mine");  // plain UserWarning: the filter on the subclass does not apply
  ASSERT_EQ(recorder.log().size(), 1u);
  EXPECT_EQ(recorder.log()[0].category, UserWarning::class_object());
}

TEST_F(Warnings, FiltersMatchMessageModuleAndLine) {
  struct Case {
    std::string message, module;
    int lineno;
    bool raises;
  };
  int line = __LINE__ + 1;
  auto issue = [] { warn("Boom happened"); };
  std::vector<Case> cases = {
      {"boom", "", 0, true},           // start of the text, any case
      {"happened", "", 0, false},      // not at the start
      {"b.om h", "", 0, true},         // a regular expression
      {"", "warnings_test", 0, true},  // the place's file as a module name
      {"", "zavik", 0, false},        {"", "", line, true}, {"", "", line + 1, false},
  };
  for (const auto& c : cases) {
    // A new scope for each case takes the filter of the case before away again; otherwise an
    // earlier Error filter would still raise.
    catch_warnings scope(true);
    filterwarnings(Action::Error, c.message, Warning::class_object(), c.module, c.lineno);
    if (c.raises)
      EXPECT_THROW(issue(), UserWarning) << c.message << c.module << c.lineno;
    else
      EXPECT_NO_THROW(issue()) << c.message << c.module << c.lineno;
  }
}

TEST_F(Warnings, TheFirstMatchingFilterWins) {
  simplefilter(Action::Ignore);
  simplefilter(Action::Error, RuntimeWarning::class_object(), 0, true);  // behind the ignore: no effect
  EXPECT_NO_THROW(warn("ignored", RuntimeWarning::class_object()));
  simplefilter(Action::Error, RuntimeWarning::class_object());  // the same filter moves to the front
  EXPECT_THROW(warn("raised", RuntimeWarning::class_object()), RuntimeWarning);
  auto now = filters();
  EXPECT_EQ(now[0].action, Action::Error);
  EXPECT_EQ(now[1].action, Action::Ignore);
  // Counts one Error filter, not two: adding a filter that is already there moves it instead of
  // making a copy.
  EXPECT_EQ(std::count_if(now.begin(), now.end(), [](const Filter& f) { return f.action == Action::Error; }),
            1);
}

TEST_F(Warnings, DeprecationsAreHiddenUntilEnabled) {
  // Of the first three warnings just the FutureWarning shows. The Default filter then lets "old"
  // through, and once resetwarnings has emptied the filters "older" shows too, so the log holds
  // three in that order.
  catch_warnings recorder(true);
  warn("old", DeprecationWarning::class_object());
  warn("older", PendingDeprecationWarning::class_object());
  warn("shown", FutureWarning::class_object());
  simplefilter(Action::Default, DeprecationWarning::class_object());
  warn("old", DeprecationWarning::class_object());
  resetwarnings();
  warn("older", PendingDeprecationWarning::class_object());
  ASSERT_EQ(recorder.log().size(), 3u);
  EXPECT_EQ(recorder.log()[0].category, FutureWarning::class_object());
  EXPECT_EQ(recorder.log()[1].text(), "old");
  EXPECT_EQ(recorder.log()[2].text(), "older");
}

TEST_F(Warnings, RecorderKeepsWhatWasShownAndPutsEverythingBack) {
  auto before = filters();
  int line = 0;
  {
    catch_warnings recorder(true);
    simplefilter(Action::Always);
    line = __LINE__ + 1;
    warn("recorded", RuntimeWarning::class_object());
    // A warning given as an object needs no category, as its own class serves.
    warn(FutureWarning("as an object"));
    ASSERT_EQ(recorder.log().size(), 2u);
    const WarningMessage& w = recorder.log()[0];
    EXPECT_EQ(w.category, RuntimeWarning::class_object());
    EXPECT_EQ(w.text(), "recorded");
    EXPECT_EQ(w.lineno, line);
    EXPECT_THAT(w.filename, testing::EndsWith("warnings_test.cpp"));
    EXPECT_EQ(w.message->cls(), RuntimeWarning::class_object());
    EXPECT_EQ(formatwarning(w), w.filename + ":" + std::to_string(line) + ": RuntimeWarning: recorded\n");
    EXPECT_EQ(recorder.log()[1].category, FutureWarning::class_object());
  }
  // The recorder is gone here, so the filters must be as they were before the block, and the next
  // warning goes to standard error again instead of a log.
  EXPECT_EQ(filters().size(), before.size());
  EXPECT_EQ(filters()[0].action, before[0].action);
  testing::internal::CaptureStderr();
  warn("shown again");
  EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::EndsWith(": UserWarning: shown again\n"));
}

TEST_F(Warnings, WrongCategoriesAreRefused) {
  try {
    warn("x", ValueError::class_object());
    ADD_FAILURE();
  } catch (const TypeError& e) {
    // The message names the type of what was passed, and a class object is itself of type 'type'.
    EXPECT_EQ(e.text(), "category must be a Warning subclass, not 'type'");
  }
  // Filters refuse a wrong category or a negative line number with AssertionError, where warn
  // raises TypeError.
  EXPECT_THROW(simplefilter(Action::Error, ValueError::class_object()), AssertionError);
  EXPECT_THROW(simplefilter(Action::Error, Warning::class_object(), -1), AssertionError);
}

TEST_F(Warnings, ShowHookAndCaptureThroughLogging) {
  // Catches what reaches the "py.warnings" logger, where warnings go while captureWarnings is on.
  // The logged message is the full formatted text with place and category, not just the warning's
  // own words.
  logging::CaptureLogs logs("py.warnings", logging::WARNING);
  logging::captureWarnings(true);
  int line = __LINE__ + 1;
  warn("into the log");
  logging::captureWarnings(false);
  ASSERT_EQ(logs.records().size(), 1u);
  EXPECT_EQ(logs.records()[0].levelno, logging::WARNING);
  EXPECT_THAT(logs.messages()[0], testing::EndsWith("warnings_test.cpp:" + std::to_string(line) +
                                                    ": UserWarning: into the log\n"));

  std::vector<std::string> seen;
  // The hook holds a reference to seen, so the earlier one is put back before seen goes out of
  // scope. With logging switched off again, the hooked warning leaves the log at one record.
  auto previous = set_showwarning([&](const WarningMessage& w) { seen.push_back(w.text()); });
  warn("hooked");
  set_showwarning(previous);
  EXPECT_EQ(seen, std::vector<std::string>{"hooked"});
  EXPECT_EQ(logs.records().size(), 1u);
}

}  // namespace
