#include "zavik/conf/base/decorator.hpp"

#include <exception>
#include <string>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/logging.hpp"
#include "dyn/text.hpp"
#include "tolvar/banner.hpp"

namespace zavik::conf::base {

namespace {

// "{'a': 1, 'b': 'x'}": the keywords in call order, as the language shows a dict of them.
std::string kwargs_repr(const dyn::Kwargs& kwargs) {
  std::string out = "{";
  bool first = true;
  for (const auto& [name, value] : kwargs) {
    if (!first) out += ", ";
    first = false;
    dyn::repr_text_into(out, name);
    out += ": ";
    dyn::repr_into(out, value);
  }
  return out + "}";
}

// Every traced operation logs under this module's logger, whatever module it belongs to.
dyn::logging::Logger& logger() {
  static const dyn::Ref<dyn::logging::Logger> log = dyn::logging::getLogger("zavik.conf.base.decorator");
  return *log;
}

void log_exit(std::string_view name, const std::string& message) {
  logger().debug(tolvar::banner("Exiting " + std::string(name) + " with " + message));
}

// The plain name of a callable: a function's own name, else its `__name__`.
std::string name_of(const dyn::Value& func) {
  if (auto* f = func.as<dyn::Function>()) return f->name();
  return dyn::str(dyn::getattr(func, "__name__"));
}

}  // namespace

dyn::Value log_call(std::string_view name, const dyn::Args& args, const dyn::Kwargs& kwargs,
                    const std::function<dyn::Value()>& body) {
  std::string entry = "Entering " + std::string(name) +
                      " with argument: " + dyn::repr(dyn::Value(dyn::Tuple::make(args))) + " " +
                      kwargs_repr(kwargs);
  logger().debug(tolvar::banner(entry));
  std::string message;
  dyn::Value result;
  try {
    result = body();
    message = "return value " + dyn::str(result);
  } catch (const dyn::Exception& e) {
    log_exit(name, "exception " + e.text());
    throw;
  } catch (const dyn::BaseException&) {
    // Requests to end the process and interrupts pass without an exit record.
    throw;
  } catch (const std::exception&) {
    log_exit(name, "exception " + dyn::current_error()->text());
    throw;
  }
  log_exit(name, message);
  return result;
}

bool tracing_enabled() {
  return logger().isEnabledFor(dyn::logging::DEBUG);
}

dyn::Value log_it(const dyn::Value& func) {
  std::string name = name_of(func);
  auto wrapper = dyn::Function::raw(name, [func, name](dyn::Args& args, dyn::Kwargs& kwargs) {
    return log_call(name, args, kwargs, [&] { return dyn::call(func, std::move(args), std::move(kwargs)); });
  });
  if (auto* f = func.as<dyn::Function>()) {
    wrapper->set_qualname(f->qualname()).set_module(f->module()).set_doc(f->doc());
    if (f->has_own_attrs())
      for (auto [key, value] : f->own_attrs()->items()) wrapper->own_attrs()->set(key, value);
  }
  wrapper->own_attrs()->set("__wrapped__", func);
  return dyn::Value(wrapper);
}

}  // namespace zavik::conf::base
