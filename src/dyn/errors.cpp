/*
 * Implements the language's errors, which are objects and C++ exceptions at once. An error's class
 * is created on first use and entered by qualified name in a process-wide registry; a lookup there
 * first makes sure the built-in classes are present. The stored arguments are the source of an
 * error's text, which what() and the traceback formatter build on, the latter also following cause
 * and context links. Foreign C++ exceptions can be turned into these errors, and assertions depend
 * on one process-wide switch.
 */
#include "dyn/errors.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <new>

#include "dyn/containers.hpp"
#include "dyn/text.hpp"

namespace dyn {

// The message becomes the single argument. An empty message still counts as one argument, unlike
// the default constructor, which leaves none.
BaseException::BaseException(std::string message) {
  args_.emplace_back(std::move(message));
}
BaseException::BaseException(Args args) : args_(std::move(args)) {}
// `what_` is not copied, since what() rebuilds it on each call. The cause and context are shared
// with the original, not cloned.
BaseException::BaseException(const BaseException& other)
    : Object(other),
      std::exception(other),
      cause(other.cause),
      context(other.context),
      suppress_context(other.suppress_context),
      frames(other.frames),
      args_(other.args_) {}

Class* BaseException::class_object() {
  // A function-local static, so the class is built and registered once, even when threads race to
  // the first use. The factory makes an error without arguments; `__init__` fills them in.
  static Class* c = [] {
    Class* k = register_error_class(Class::builtin("BaseException", "builtins", {Object::class_object()},
                                                   [] { return std::make_shared<BaseException>(); }));
    // Errors made through their class keep the positional arguments, as the language's do.
    k->def("__init__", {{"self"}, {"args", std::nullopt, Param::Kind::VarPositional}}, [](Args& a) {
      // a[0] is the instance and a[1] the tuple that gathers the remaining positional arguments.
      self_as<BaseException>(a[0])->set_args(a[1].as<Tuple>()->items());
      return Value();
    });
    return k;
  }();
  return c;
}

// Arguments "a" and 1 give "('a', 1)", while "a" alone gives a, without quotes.
std::string BaseException::text() const {
  if (args_.empty()) return "";
  if (args_.size() == 1) return str(args_[0]);
  return repr(Value(Tuple::make(args_)));
}

std::string BaseException::kind() const {
  return cls()->name();
}

std::string BaseException::kind_and_text() const {
  std::string t = text();
  return t.empty() ? kind() : kind() + ": " + t;
}

// Building the text can throw, which must not leave a noexcept function, hence the fixed fallback.
// The text is kept in a member so that the returned pointer outlives the call; the next what() on
// this object replaces it.
const char* BaseException::what() const noexcept {
  try {
    what_ = kind_and_text();
  } catch (...) {
    what_ = "error";
  }
  return what_.c_str();
}

// Copies as BaseException, so a derived type must override this to keep its own type, as DYN_ERROR
// does. The same holds for raise(), because `throw *this` throws the static type.
Ref<BaseException> BaseException::clone() const {
  return std::make_shared<BaseException>(*this);
}
void BaseException::raise() const {
  throw *this;
}

void BaseException::repr_into(std::string& out) {
  out += kind() + "(";
  for (std::size_t i = 0; i < args_.size(); ++i) {
    if (i) out += ", ";
    // Qualified because the member function of the same name hides the free one.
    dyn::repr_into(out, args_[i]);
  }
  out += ")";
}

// Shows the key in its repr form, so a missing empty string reads as '' and not as nothing.
std::string KeyError::text() const {
  if (args_.size() == 1) return repr(args_[0]);
  return BaseException::text();
}

namespace {
void register_builtin_errors();

// `lock` guards `classes`. The transparent comparator lets a string_view be looked up without
// making a string.
struct ErrorRegistry {
  std::mutex lock;
  std::map<std::string, Class*, std::less<>> classes;
};
ErrorRegistry& error_registry() {
  // Allocated and never freed, so the registry can still be used while static objects are
  // destroyed at exit.
  static auto* r = new ErrorRegistry();
  return *r;
}
}  // namespace

Class* register_error_class(Class* c) {
  auto& r = error_registry();
  std::lock_guard<std::mutex> guard(r.lock);
  // A later class with the same qualified name takes the place of the earlier one.
  r.classes[c->module() + "." + c->qualname()] = c;
  return c;
}

Class* find_error_class(std::string_view qualified_name) {
  // Must come before the lock is taken: registering a class locks the same non-recursive mutex, so
  // doing it under the guard would deadlock.
  register_builtin_errors();
  auto& r = error_registry();
  std::lock_guard<std::mutex> guard(r.lock);
  auto it = r.classes.find(qualified_name);
  return it == r.classes.end() ? nullptr : it->second;
}

// Each of these defines a class_object() that first obtains its base's class, so the order of the
// lines does not matter. A new built-in error must also be listed in register_builtin_errors, or a
// lookup finds it only after its first use.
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

namespace {
// Error classes register themselves when first used; the built-in ones must be known before an
// error sent by another process names them, whatever this process has used so far.
void register_builtin_errors() {
  static const bool done = [] {
    // The calls matter for their side effect, the registration; the returned classes are not
    // needed.
    for (Class* c : {BaseException::class_object(),
                     Exception::class_object(),
                     KeyboardInterrupt::class_object(),
                     SystemExit::class_object(),
                     ValueError::class_object(),
                     TypeError::class_object(),
                     LookupError::class_object(),
                     IndexError::class_object(),
                     KeyError::class_object(),
                     AttributeError::class_object(),
                     RuntimeError::class_object(),
                     NotImplementedError::class_object(),
                     RecursionError::class_object(),
                     ImportError::class_object(),
                     ModuleNotFoundError::class_object(),
                     OSError::class_object(),
                     FileNotFoundError::class_object(),
                     FileExistsError::class_object(),
                     PermissionError::class_object(),
                     TimeoutError::class_object(),
                     AssertionError::class_object(),
                     StopIteration::class_object(),
                     EOFError::class_object(),
                     ArithmeticError::class_object(),
                     OverflowError::class_object(),
                     ZeroDivisionError::class_object(),
                     NameError::class_object(),
                     UnicodeError::class_object()})
      (void)c;
    return true;
  }();
  (void)done;
}
}  // namespace

// Call this only while an exception is being handled: a bare `throw;` without one ends the
// program. The language's errors and bad_alloc both derive from std::exception, so their handlers
// must come before the general one.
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

// `seen` holds the errors of the chain already written, so a chain that loops ends there.
std::string format_chain(const BaseException& e, std::vector<const BaseException*>& seen) {
  // Recorded before the links are followed, so that an error leading back to itself ends the walk.
  // Errors are matched by address, not by content.
  seen.push_back(&e);
  auto unseen = [&](const Ref<BaseException>& link) {
    return link && std::find(seen.begin(), seen.end(), link.get()) == seen.end();
  };
  std::string out;
  // A cause takes precedence over a context. The context is used only when there is no cause at
  // all, so a cause that was already written does not bring it back. Recursing first puts the
  // oldest error at the top.
  if (unseen(e.cause)) {
    out += format_chain(*e.cause, seen);
    out += "\nThe above exception was the direct cause of the following exception:\n\n";
  } else if (!e.cause && unseen(e.context) && !e.suppress_context) {
    out += format_chain(*e.context, seen);
    out += "\nDuring handling of the above exception, another exception occurred:\n\n";
  }
  out += "Traceback (most recent call last):\n";
  for (const auto& f : e.frames) out += f + "\n";
  std::string t = e.text();
  out += qualified_kind(e) + (t.empty() ? "" : ": " + t) + "\n";
  return out;
}
}  // namespace

std::string format_exception(const BaseException& e) {
  std::vector<const BaseException*> seen;
  return format_chain(e, seen);
}

namespace {
std::atomic<bool> g_assertion_checks{true};
}  // namespace

void check_assertion(bool condition, std::string_view message) {
  // Relaxed order is enough, since no other data is published through the flag.
  if (condition || !g_assertion_checks.load(std::memory_order_relaxed)) return;
  // Thrown without arguments, so that the error's argument list is empty and does not hold an
  // empty string.
  if (message.empty()) throw AssertionError();
  throw AssertionError(std::string(message));
}

void set_assertion_checks(bool on) {
  g_assertion_checks.store(on);
}

}  // namespace dyn
