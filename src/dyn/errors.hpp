// The error hierarchy of the language. Errors are objects (they can be stored, compared by kind,
// sent across processes) and are thrown as C++ exceptions of their own type, so code catches them
// by C++ type: `catch (const dyn::KeyError& e)`.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "dyn/object.hpp"

namespace dyn {

class BaseException : public Object, public std::exception {
  DYN_CLASS_DECL
 public:
  BaseException() = default;
  explicit BaseException(std::string message);
  explicit BaseException(const char* message) : BaseException(std::string(message)) {}
  explicit BaseException(Args args);
  BaseException(const BaseException& other);

  const Args& args() const { return args_; }
  void set_args(Args args) { args_ = std::move(args); }
  // The language's str(error): "" with no argument, the text of a single argument, else the
  // representation of the argument tuple.
  virtual std::string text() const;
  // The class name ("KeyError", or a domain error's own name).
  std::string kind() const;
  // "{kind}: {text}", or "{kind}" when the text is empty.
  std::string kind_and_text() const;
  const char* what() const noexcept override;

  // The error this one was raised from ("raise ... from cause"), and the one being handled when
  // this one was raised.
  Ref<BaseException> cause;
  Ref<BaseException> context;
  bool suppress_context = false;
  // Frames known for the traceback text, outermost first ("  File ..., in ...").
  std::vector<std::string> frames;

  // A shared copy of this error with its dynamic type.
  virtual Ref<BaseException> clone() const;
  // Throws a copy of this error with its dynamic type.
  [[noreturn]] virtual void raise() const;

  void repr_into(std::string& out) override;
  void str_into(std::string& out) override { out += text(); }

 protected:
  Args args_;
  mutable std::string what_;
};

// Declares an error type `Name` deriving from `Base`; define it with DYN_DEFINE_ERROR.
#define DYN_ERROR(Name, Base)                                                                         \
  class Name : public Base {                                                                          \
    DYN_CLASS_DECL                                                                                    \
   public:                                                                                            \
    using base_type = Base;                                                                           \
    using base_type::base_type;                                                                       \
    ::dyn::Ref<::dyn::BaseException> clone() const override { return std::make_shared<Name>(*this); } \
    [[noreturn]] void raise() const override { throw *this; }                                         \
  };
#define DYN_DEFINE_ERROR(Name, module, Base)                                              \
  ::dyn::Class* Name::class_object() {                                                    \
    static ::dyn::Class* c = ::dyn::register_error_class(::dyn::Class::builtin(           \
        #Name, module, {Base::class_object()}, [] { return std::make_shared<Name>(); })); \
    return c;                                                                             \
  }

// The language's assert statement: AssertionError, with `message` when one is given, when
// `condition` is false; nothing at all while assertion checks are switched off for the process
// (they are on by default).
void check_assertion(bool condition, std::string_view message = {});
void set_assertion_checks(bool on);

// Error classes are registered by name so that an error sent by another process is raised again
// as the same kind. Returns `c`.
Class* register_error_class(Class* c);
// The registered error class with this module-qualified name ("builtins.KeyError"), or null.
Class* find_error_class(std::string_view qualified_name);

DYN_ERROR(Exception, BaseException)
DYN_ERROR(KeyboardInterrupt, BaseException)
DYN_ERROR(SystemExit, BaseException)
DYN_ERROR(ValueError, Exception)
DYN_ERROR(TypeError, Exception)
DYN_ERROR(LookupError, Exception)
DYN_ERROR(IndexError, LookupError)
DYN_ERROR(AttributeError, Exception)
DYN_ERROR(RuntimeError, Exception)
DYN_ERROR(NotImplementedError, RuntimeError)
DYN_ERROR(RecursionError, RuntimeError)
DYN_ERROR(ImportError, Exception)
DYN_ERROR(ModuleNotFoundError, ImportError)
DYN_ERROR(OSError, Exception)
DYN_ERROR(FileNotFoundError, OSError)
DYN_ERROR(FileExistsError, OSError)
DYN_ERROR(PermissionError, OSError)
DYN_ERROR(TimeoutError, OSError)
DYN_ERROR(AssertionError, Exception)
DYN_ERROR(StopIteration, Exception)
DYN_ERROR(EOFError, Exception)
DYN_ERROR(ArithmeticError, Exception)
DYN_ERROR(OverflowError, ArithmeticError)
DYN_ERROR(ZeroDivisionError, ArithmeticError)
DYN_ERROR(NameError, Exception)
DYN_ERROR(UnicodeError, ValueError)

// The text form of a KeyError is the representation of its single argument.
class KeyError : public LookupError {
  DYN_CLASS_DECL
 public:
  using LookupError::LookupError;
  explicit KeyError(Value key) : LookupError(Args{std::move(key)}) {}
  std::string text() const override;
  Ref<BaseException> clone() const override { return std::make_shared<KeyError>(*this); }
  [[noreturn]] void raise() const override { throw *this; }
};

// Raises `error` with `cause` as its cause ("raise error from cause").
template <class E>
[[noreturn]] void raise_from(E error, const BaseException& cause) {
  error.cause = cause.clone();
  error.suppress_context = true;
  throw error;
}

// The current C++ exception as an error of the language: errors of the language as they are,
// std::bad_alloc as MemoryError-like RuntimeError, other std::exceptions as RuntimeError.
Ref<BaseException> current_error();

// "Traceback (most recent call last):" with the known frames, preceded by the cause or context
// chain, and ending with "{Kind}: {text}".
std::string format_exception(const BaseException& e);

// The C++ object behind the instance argument of a member function; TypeError for an object of
// another type (a member read from the class can be called with anything first).
template <class T>
T* self_as(const Value& self) {
  T* o = self.as<T>();
  if (!o)
    throw TypeError("descriptor requires a '" + T::class_object()->name() + "' object but received a '" +
                    type_name(self) + "'");
  return o;
}

}  // namespace dyn
