#include "dyn/errors.hpp"

#include <map>
#include <mutex>
#include <new>

#include "dyn/containers.hpp"
#include "dyn/text.hpp"

namespace dyn {

BaseException::BaseException(std::string message) { args_.emplace_back(std::move(message)); }
BaseException::BaseException(Args args) : args_(std::move(args)) {}
BaseException::BaseException(const BaseException& other)
    : Object(other),
      std::exception(other),
      cause(other.cause),
      context(other.context),
      suppress_context(other.suppress_context),
      frames(other.frames),
      args_(other.args_) {}

Class* BaseException::class_object() {
  static Class* c = register_error_class(Class::builtin("BaseException", "builtins", {Object::class_object()},
                                                        [] { return std::make_shared<BaseException>(); }));
  return c;
}

std::string BaseException::text() const {
  if (args_.empty()) return "";
  if (args_.size() == 1) return str(args_[0]);
  return repr(Value(Tuple::make(args_)));
}

std::string BaseException::kind() const { return cls()->name(); }

std::string BaseException::kind_and_text() const {
  std::string t = text();
  return t.empty() ? kind() : kind() + ": " + t;
}

const char* BaseException::what() const noexcept {
  try {
    what_ = kind_and_text();
  } catch (...) {
    what_ = "error";
  }
  return what_.c_str();
}

Ref<BaseException> BaseException::clone() const { return std::make_shared<BaseException>(*this); }
void BaseException::raise() const { throw *this; }

void BaseException::repr_into(std::string& out) {
  out += kind() + "(";
  for (std::size_t i = 0; i < args_.size(); ++i) {
    if (i) out += ", ";
    dyn::repr_into(out, args_[i]);
  }
  out += ")";
}

std::string KeyError::text() const {
  if (args_.size() == 1) return repr(args_[0]);
  return BaseException::text();
}

namespace {
struct ErrorRegistry {
  std::mutex lock;
  std::map<std::string, Class*, std::less<>> classes;
};
ErrorRegistry& error_registry() {
  static auto* r = new ErrorRegistry();
  return *r;
}
}  // namespace

Class* register_error_class(Class* c) {
  auto& r = error_registry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.classes[c->module() + "." + c->qualname()] = c;
  return c;
}

Class* find_error_class(std::string_view qualified_name) {
  auto& r = error_registry();
  std::lock_guard<std::mutex> guard(r.lock);
  auto it = r.classes.find(qualified_name);
  return it == r.classes.end() ? nullptr : it->second;
}

DYN_DEFINE_ERROR(Exception, "builtins", BaseException)
DYN_DEFINE_ERROR(KeyboardInterrupt, "builtins", BaseException)
DYN_DEFINE_ERROR(SystemExit, "builtins", BaseException)
DYN_DEFINE_ERROR(ValueError, "builtins", Exception)
DYN_DEFINE_ERROR(TypeError, "builtins", Exception)
DYN_DEFINE_ERROR(LookupError, "builtins", Exception)
DYN_DEFINE_ERROR(IndexError, "builtins", LookupError)
DYN_DEFINE_ERROR(KeyError, "builtins", LookupError)
DYN_DEFINE_ERROR(AttributeError, "builtins", Exception)
DYN_DEFINE_ERROR(RuntimeError, "builtins", Exception)
DYN_DEFINE_ERROR(NotImplementedError, "builtins", RuntimeError)
DYN_DEFINE_ERROR(RecursionError, "builtins", RuntimeError)
DYN_DEFINE_ERROR(ImportError, "builtins", Exception)
DYN_DEFINE_ERROR(ModuleNotFoundError, "builtins", ImportError)
DYN_DEFINE_ERROR(OSError, "builtins", Exception)
DYN_DEFINE_ERROR(FileNotFoundError, "builtins", OSError)
DYN_DEFINE_ERROR(FileExistsError, "builtins", OSError)
DYN_DEFINE_ERROR(PermissionError, "builtins", OSError)
DYN_DEFINE_ERROR(TimeoutError, "builtins", OSError)
DYN_DEFINE_ERROR(AssertionError, "builtins", Exception)
DYN_DEFINE_ERROR(StopIteration, "builtins", Exception)
DYN_DEFINE_ERROR(EOFError, "builtins", Exception)
DYN_DEFINE_ERROR(ArithmeticError, "builtins", Exception)
DYN_DEFINE_ERROR(OverflowError, "builtins", ArithmeticError)
DYN_DEFINE_ERROR(ZeroDivisionError, "builtins", ArithmeticError)
DYN_DEFINE_ERROR(NameError, "builtins", Exception)
DYN_DEFINE_ERROR(UnicodeError, "builtins", ValueError)

Ref<BaseException> current_error() {
  try {
    throw;
  } catch (const BaseException& e) {
    return e.clone();
  } catch (const std::bad_alloc&) {
    return std::make_shared<RuntimeError>("out of memory");
  } catch (const std::exception& e) {
    return std::make_shared<RuntimeError>(e.what());
  } catch (...) {
    return std::make_shared<RuntimeError>("unknown error");
  }
}

namespace {
std::string qualified_kind(const BaseException& e) {
  Class* c = e.cls();
  if (c->module() == "builtins" || c->module() == "__main__") return c->qualname();
  return c->module() + "." + c->qualname();
}
}  // namespace

std::string format_exception(const BaseException& e) {
  std::string out;
  if (e.cause) {
    out += format_exception(*e.cause);
    out += "\nThe above exception was the direct cause of the following exception:\n\n";
  } else if (e.context && !e.suppress_context) {
    out += format_exception(*e.context);
    out += "\nDuring handling of the above exception, another exception occurred:\n\n";
  }
  out += "Traceback (most recent call last):\n";
  for (const auto& f : e.frames) out += f + "\n";
  std::string t = e.text();
  out += qualified_kind(e) + (t.empty() ? "" : ": " + t) + "\n";
  return out;
}

}  // namespace dyn
