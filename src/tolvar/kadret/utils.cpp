/*
 * Gives scripts and C++ callers one way to get an error's traceback text, by passing the error to
 * the runtime's own formatter.
 */
#include "tolvar/kadret/utils.hpp"

namespace tolvar::kadret {

std::string format_filter_exception(const dyn::BaseException& exc) {
  return dyn::format_exception(exc);
}

void init_utils_module(dyn::Module& m) {
  using dyn::Param;
  auto f = dyn::Function::make(
      "format_filter_exception",
      {Param{"exc_type", dyn::None}, Param{"exc_value", dyn::None}, Param{"tb", dyn::None}},
      [](dyn::Args& a) -> dyn::Value {
        // Only exc_value decides the outcome; exc_type and tb are accepted but not read.
        if (auto* e = a[1].as<dyn::BaseException>()) return format_filter_exception(*e);
        if (a[1].is_none()) return "NoneType: None\n";
        throw dyn::TypeError("format_filter_exception() needs an error as exc_value, not '" +
                             dyn::type_name(a[1]) + "'");
      });
  f->set_module(m.name());
  m.set("format_filter_exception", f);
}

}  // namespace tolvar::kadret
