/*
 * Checks the warning category by itself: its place under UserWarning, its lookup by dotted name,
 * and how filters treat it. Each test that issues warnings keeps a catch_warnings object alive
 * around them and reads the outcome from its log.
 */
#include "zavik/conf/base/warnings.hpp"

#include <gtest/gtest.h>

#include "dyn/text.hpp"

using namespace dyn;
using zavik::conf::base::ZavikLibsConfNotAvailableWarning;

namespace {

Class* category() {
  return ZavikLibsConfNotAvailableWarning::class_object();
}

TEST(ZavikLibsConfNotAvailableWarning, IsAUserWarningWithItsDescription) {
  Value cls(category()->self());
  EXPECT_EQ(repr(cls), "<class 'zavik.conf.base.warnings.ZavikLibsConfNotAvailableWarning'>");
  EXPECT_EQ(getattr(cls, "__doc__").as_str(), "zavik_libs.conf module is not available");
  EXPECT_TRUE(category()->is_subclass_of(UserWarning::class_object()));
  EXPECT_EQ(find_error_class("zavik.conf.base.warnings.ZavikLibsConfNotAvailableWarning"), category());
}

TEST(ZavikLibsConfNotAvailableWarning, IssuedNormallyAndShownByDefault) {
  warnings::catch_warnings recorder(true);
  const std::string text = "Extended classes not available: No module named 'zavik.libs.conf.device'";
  EXPECT_NO_THROW(warnings::warn(text, category()));
  // Stops the test when nothing was recorded, since the lines below index the first entry.
  ASSERT_EQ(recorder.log().size(), 1u);
  EXPECT_EQ(recorder.log()[0].category, category());
  EXPECT_EQ(recorder.log()[0].text(), text);
}

TEST(ZavikLibsConfNotAvailableWarning, AFilterOnUserWarningCoversIt) {
  warnings::catch_warnings scope(true);
  // The filter names the parent class, so it reaches this category only through inheritance. With
  // Action::Error, warn throws the category's own C++ type, which the catch below relies on.
  warnings::simplefilter(warnings::Action::Error, UserWarning::class_object());
  try {
    warnings::warn("missing", category());
    ADD_FAILURE();
  } catch (const ZavikLibsConfNotAvailableWarning& e) {
    EXPECT_EQ(e.kind_and_text(), "ZavikLibsConfNotAvailableWarning: missing");
  }
  // The newer filter wins over the Error one still in place, so the same warning now passes
  // silently.
  warnings::simplefilter(warnings::Action::Ignore, UserWarning::class_object());
  warnings::warn("missing", category());
  // An empty log covers both calls: neither the thrown warning nor the ignored one was recorded.
  EXPECT_TRUE(scope.log().empty());
}

}  // namespace
