/*
 * Checks that an exception is rendered as traceback text with its cause ahead of it, both by the
 * C++ function and by the module attribute of the same name.
 */
#include "tolvar/kadret/utils.hpp"

#include <gtest/gtest.h>

#include "tolvar/modules.hpp"

namespace {

TEST(FormatFilterException, GivesTheTracebackTextWithItsCause) {
  dyn::ValueError error("bad value");
  error.cause = dyn::KeyError(dyn::Value("k")).clone();
  const std::string text =
      "Traceback (most recent call last):\nKeyError: 'k'\n\nThe above exception was the direct "
      "cause of "
      "the following exception:\n\nTraceback (most recent call last):\nValueError: bad value\n";
  EXPECT_EQ(tolvar::kadret::format_filter_exception(error), text);

  // Registration comes before the import, which finds the module by its dotted name.
  tolvar::register_modules();
  dyn::Value f = dyn::import_module("tolvar.kadret.utils")->get("format_filter_exception");
  dyn::Value given = dyn::call(f, {},
                               {{"exc_type", dyn::ValueError::class_object()->self()},
                                {"exc_value", dyn::Value(error.clone())},
                                {"tb", dyn::None}});
  EXPECT_EQ(given, dyn::Value(text));
  // With no arguments there is no exception to show, and the text says so.
  EXPECT_EQ(dyn::call(f), dyn::Value("NoneType: None\n"));
}

}  // namespace
