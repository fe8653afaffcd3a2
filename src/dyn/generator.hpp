// Lazy sequences. A Generator is a C++20 coroutine that runs only when its next item is requested
// and stops at each co_yield; an error raised inside surfaces at the request that reaches it.
// An Iterator is the dynamic form (a heap object that pulls items one by one).
#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

#include "dyn/object.hpp"

namespace dyn {

template <class T>
class Generator {
 public:
  struct promise_type {
    std::optional<T> current;
    std::exception_ptr error;
    Generator get_return_object() { return Generator(Handle::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    std::suspend_always yield_value(T value) {
      current = std::move(value);
      return {};
    }
    void return_void() {}
    void unhandled_exception() { error = std::current_exception(); }
  };
  using Handle = std::coroutine_handle<promise_type>;

  Generator(Generator&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  Generator& operator=(Generator&& o) noexcept {
    if (this != &o) {
      if (h_) h_.destroy();
      h_ = std::exchange(o.h_, {});
    }
    return *this;
  }
  Generator(const Generator&) = delete;
  ~Generator() {
    if (h_) h_.destroy();
  }

  // Runs the body up to its next item; nullopt at the end. An error of the body is thrown here,
  // and the generator is finished after it.
  std::optional<T> next() {
    if (!h_ || h_.done()) return std::nullopt;
    h_.promise().current.reset();
    h_.resume();
    if (auto e = std::exchange(h_.promise().error, nullptr)) std::rethrow_exception(e);
    if (h_.done()) return std::nullopt;
    return std::move(h_.promise().current);
  }

 private:
  explicit Generator(Handle h) : h_(h) {}
  Handle h_;
};

// The language's iterator object: `__next__` gives the next item or raises StopIteration.
class Iterator : public Object {
  DYN_CLASS_DECL
 public:
  using Pull = std::function<std::optional<Value>()>;
  Iterator() = default;
  explicit Iterator(Pull pull) : pull_(std::move(pull)) {}
  static Ref<Iterator> from(Generator<Value> gen);
  static Ref<Iterator> from(Pull pull) { return std::make_shared<Iterator>(std::move(pull)); }

  virtual std::optional<Value> next() { return pull_ ? pull_() : std::nullopt; }
  bool has_own_attrs() const override { return false; }

 private:
  Pull pull_;
};

}  // namespace dyn
