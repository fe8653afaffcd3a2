/*
 * Adds a filter that applies the default action to deprecation warnings from modules matching a
 * pattern, and offers the same switch to scripts as a function that turns its argument into text
 * and returns None.
 */
#include "tolvar/log/warnings.hpp"

#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "dyn/warnings.hpp"

namespace tolvar::log {

void enable_deprecation_warnings(std::string_view pattern) {
  dyn::warnings::filterwarnings(dyn::warnings::Action::Default, {}, dyn::DeprecationWarning::class_object(),
                                pattern);
}

void init_warnings_module(dyn::Module& m) {
  auto f = dyn::Function::make("enable_deprecation_warnings", {{"pattern"}}, [](dyn::Args& a) {
    enable_deprecation_warnings(dyn::str(a[0]));
    return dyn::Value();
  });
  f->set_module("tolvar.log.warnings");
  m.set("enable_deprecation_warnings", dyn::Value(f));
}

}  // namespace tolvar::log
