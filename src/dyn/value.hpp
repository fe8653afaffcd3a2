// The dynamic value: none, bool, int (128-bit), float, text, or a shared reference to a heap object.
// Copying a Value aliases heap objects, as the dynamic language does; scalars have no identity.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace dyn {

using Int = __int128;

class Object;
class Class;
template <class T>
using Ref = std::shared_ptr<T>;
using ObjRef = std::shared_ptr<Object>;

struct NoneType {
  friend bool operator==(NoneType, NoneType) = default;
};
inline constexpr NoneType None{};

// Immutable text with a cached hash; shared between Values.
struct Str {
  explicit Str(std::string t) : text(std::move(t)) {}
  const std::string text;
  mutable std::size_t hash = 0;  // 0 means not computed yet
};

class Value {
 public:
  enum class Kind : std::uint8_t { None, Bool, Int, Float, Str, Object };

  Value() noexcept : kind_(Kind::None) { i_.v = 0; }
  Value(NoneType) noexcept : Value() {}
  Value(bool b) noexcept : kind_(Kind::Bool) {
    i_.v = 0;
    b_ = b;
  }
  template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>) Value(T i)
  noexcept : kind_(Kind::Int) { i_.v = static_cast<Int>(i); }
  Value(Int i) noexcept : kind_(Kind::Int) { i_.v = i; }
  Value(double f) noexcept : kind_(Kind::Float) {
    i_.v = 0;
    f_ = f;
  }
  Value(float f) noexcept : Value(static_cast<double>(f)) {}
  Value(const char* s) : Value(std::string(s)) {}
  Value(std::string_view s) : Value(std::string(s)) {}
  Value(std::string s);
  Value(const std::shared_ptr<const Str>& s) noexcept : kind_(Kind::Str) {
    new (&s_) std::shared_ptr<const Str>(s);
  }
  Value(ObjRef o) noexcept;
  template <class T>
  requires(std::is_base_of_v<Object, T> && !std::is_same_v<T, Object>) Value(std::shared_ptr<T> o)
  noexcept : Value(std::static_pointer_cast<Object>(std::move(o))) {}

  Value(const Value& o) noexcept { copy_from(o); }
  Value(Value&& o) noexcept { move_from(std::move(o)); }
  Value& operator=(const Value& o) noexcept {
    if (this != &o) {
      Value tmp(o);
      destroy();
      move_from(std::move(tmp));
    }
    return *this;
  }
  Value& operator=(Value&& o) noexcept {
    if (this != &o) {
      destroy();
      move_from(std::move(o));
    }
    return *this;
  }
  ~Value() { destroy(); }

  Kind kind() const noexcept { return kind_; }
  bool is_none() const noexcept { return kind_ == Kind::None; }
  bool is_bool() const noexcept { return kind_ == Kind::Bool; }
  bool is_int() const noexcept { return kind_ == Kind::Int; }  // bool excluded
  bool is_float() const noexcept { return kind_ == Kind::Float; }
  bool is_number() const noexcept {
    return kind_ == Kind::Bool || kind_ == Kind::Int || kind_ == Kind::Float;
  }
  bool is_str() const noexcept { return kind_ == Kind::Str; }
  bool is_object() const noexcept { return kind_ == Kind::Object; }

  // Checked accessors: a wrong kind raises TypeError.
  bool as_bool() const;
  Int as_int() const;       // bool and int
  double as_float() const;  // bool, int and float
  const std::string& as_str() const;
  const std::shared_ptr<const Str>& str_ref() const;
  const ObjRef& object() const;

  // The heap object, or null when this is no object (or not of type T).
  Object* obj() const noexcept { return kind_ == Kind::Object ? o_.get() : nullptr; }
  template <class T>
  T* as() const noexcept {
    return kind_ == Kind::Object ? dynamic_cast<T*>(o_.get()) : nullptr;
  }
  // Whether this is an object of type T (a subclass included): the test before `as<T>()` on a
  // value of unknown kind.
  template <class T>
  bool is() const noexcept {
    return as<T>() != nullptr;
  }
  template <class T>
  std::shared_ptr<T> ref() const noexcept {
    return kind_ == Kind::Object ? std::dynamic_pointer_cast<T>(o_) : nullptr;
  }

  // Identity: the same heap object, or the same scalar (None, True and False are singletons).
  bool is(const Value& other) const noexcept;

 private:
  void destroy() noexcept {
    if (kind_ == Kind::Str)
      s_.~shared_ptr<const Str>();
    else if (kind_ == Kind::Object)
      o_.~shared_ptr<Object>();
    kind_ = Kind::None;
  }
  void copy_from(const Value& o) noexcept {
    kind_ = o.kind_;
    switch (kind_) {
      case Kind::Str:
        new (&s_) std::shared_ptr<const Str>(o.s_);
        break;
      case Kind::Object:
        new (&o_) std::shared_ptr<Object>(o.o_);
        break;
      default:
        i_ = o.i_;
        break;
    }
  }
  void move_from(Value&& o) noexcept {
    kind_ = o.kind_;
    switch (kind_) {
      case Kind::Str:
        new (&s_) std::shared_ptr<const Str>(std::move(o.s_));
        break;
      case Kind::Object:
        new (&o_) std::shared_ptr<Object>(std::move(o.o_));
        break;
      default:
        i_ = o.i_;
        break;
    }
    o.destroy();
  }

  // An int kept at word alignment: a Value is then three words rather than four, which a table of
  // many small dicts feels (each entry holds two Values).
  struct [[gnu::packed]] PackedInt {
    Int v;
  };

  Kind kind_;
  union {
    bool b_;
    PackedInt i_;
    double f_;
    std::shared_ptr<const Str> s_;
    std::shared_ptr<Object> o_;
  };
};

static_assert(sizeof(Value) == 3 * sizeof(void*), "a Value is three words");

// The language's equality (1 == 1.0 == True; containers element-wise; objects by their own rule).
// Containers nested deeper than the recursion limit raise RecursionError "maximum recursion depth
// exceeded in comparison".
bool operator==(const Value& a, const Value& b);
// The language's '<': numbers with numbers, texts with texts, sequences element-wise; otherwise
// TypeError "'<' not supported between instances of 'str' and 'int'".
bool less(const Value& a, const Value& b);
// The language's hash: equal values hash alike (1, 1.0 and True); unhashable kinds raise TypeError.
std::size_t hash(const Value& v);
// The language's truth test.
bool truthy(const Value& v);
// The name of the value's class as error texts show it ('int', 'str', 'NoneType', 'list', ...).
std::string type_name(const Value& v);

struct ValueHash {
  std::size_t operator()(const Value& v) const { return hash(v); }
};

}  // namespace dyn
