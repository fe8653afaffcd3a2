/*
 * Builds, reads, compares and hashes Values, mostly by branching on the kind tag. Numbers of
 * different kinds meet in float_as_int, which turns an integral float into an exact Int; both
 * equality and hash() go through it, and that keeps 1, 1.0 and True equal with one hash. Objects
 * are not interpreted here: equality, order, hash and truth are passed on to the object itself. A
 * failed kind check ends in wrong_kind, which names the actual kind through type_name.
 */
#include "dyn/value.hpp"

#include <cmath>
#include <functional>

#include "dyn/errors.hpp"
#include "dyn/object.hpp"
#include "dyn/pool.hpp"
#include "dyn/recursion.hpp"

namespace dyn {

// Placement new is needed because s_ is not alive yet: an assignment would treat raw bytes as an
// existing shared_ptr and try to release it.
Value::Value(std::string s) : kind_(Kind::Str) {
  new (&s_) std::shared_ptr<const Str>(pool::make_shared<const Str>(std::move(s)));
}

// A null reference becomes None, so a Value built here with kind Object has a pointer that can be
// followed after a kind check alone. i_ is zeroed because copying a None copies the whole of i_.
Value::Value(ObjRef o) noexcept : kind_(o ? Kind::Object : Kind::None) {
  if (o)
    new (&o_) std::shared_ptr<Object>(std::move(o));
  else
    i_.v = 0;
}

namespace {
[[noreturn]] void wrong_kind(const Value& v, const char* wanted) {
  throw TypeError("expected " + std::string(wanted) + ", got '" + type_name(v) + "'");
}
}  // namespace

bool Value::as_bool() const {
  if (kind_ != Kind::Bool) wrong_kind(*this, "bool");
  return b_;
}

Int Value::as_int() const {
  if (kind_ == Kind::Int) return i_.v;
  if (kind_ == Kind::Bool) return b_ ? 1 : 0;
  wrong_kind(*this, "int");
}

// Ints past 2^53 can round here, so the mixed comparisons below do not convert an int this way.
double Value::as_float() const {
  switch (kind_) {
    case Kind::Float:
      return f_;
    case Kind::Int:
      return static_cast<double>(i_.v);
    case Kind::Bool:
      return b_ ? 1.0 : 0.0;
    default:
      wrong_kind(*this, "float");
  }
}

// The reference points into the shared Str and holds only while something keeps that Str alive.
const std::string& Value::as_str() const {
  if (kind_ != Kind::Str) wrong_kind(*this, "str");
  return s_->text;
}

const std::shared_ptr<const Str>& Value::str_ref() const {
  if (kind_ != Kind::Str) wrong_kind(*this, "str");
  return s_;
}

const ObjRef& Value::object() const {
  if (kind_ != Kind::Object) wrong_kind(*this, "object");
  return o_;
}

// Kinds must agree first, so 1 is not True here although == finds them equal.
bool Value::is(const Value& other) const noexcept {
  if (kind_ != other.kind_) return false;
  switch (kind_) {
    case Kind::None:
      return true;
    case Kind::Bool:
      return b_ == other.b_;
    case Kind::Int:
      return i_.v == other.i_.v;
    case Kind::Float:
      // NaN is itself here, unlike under ==, where NaN differs from NaN.
      return f_ == other.f_ || (std::isnan(f_) && std::isnan(other.f_));
    case Kind::Str:
      return s_ == other.s_ || s_->text == other.s_->text;
    case Kind::Object:
      return o_ == other.o_;
  }
  return false;
}

namespace {

// An int equal to the float, when the float is integral and within range.
bool float_as_int(double f, Int& out) {
  // The bound sits just under 2^127 (about 1.7014e38), the first value too large for an Int, so
  // the cast below stays defined.
  if (!std::isfinite(f) || f != std::floor(f) || std::fabs(f) >= 1.7e38) return false;
  out = static_cast<Int>(f);
  return true;
}

bool numbers_equal(const Value& a, const Value& b) {
  if (a.is_float() || b.is_float()) {
    if (a.is_float() && b.is_float()) return a.as_float() == b.as_float();
    const Value& f = a.is_float() ? a : b;
    const Value& i = a.is_float() ? b : a;
    Int as_int;
    // Comparing as Int loses no digits: 9007199254740993 differs from 9007199254740992.0, whereas
    // converting that int to double would round it onto the float.
    return float_as_int(f.as_float(), as_int) && as_int == i.as_int();
  }
  return a.as_int() == b.as_int();
}

bool numbers_less(const Value& a, const Value& b) {
  if (!a.is_float() && !b.is_float()) return a.as_int() < b.as_int();
  if (a.is_float() && b.is_float()) return a.as_float() < b.as_float();
  // int against float: compare exactly where the float is integral, else through long double.
  Int ai, bi;
  bool a_int = a.is_float() ? float_as_int(a.as_float(), ai) : (ai = a.as_int(), true);
  bool b_int = b.is_float() ? float_as_int(b.as_float(), bi) : (bi = b.as_int(), true);
  if (a_int && b_int) return ai < bi;
  // Reached when a side is fractional, infinite, NaN or too large for float_as_int: 2 < 2.5
  // compares 2.0 with 2.5, and NaN gives false. A fractional double is below 2^52 in size, so
  // rounding a huge int cannot carry it across.
  long double x = a.is_float() ? a.as_float() : static_cast<long double>(a.as_int());
  long double y = b.is_float() ? b.as_float() : static_cast<long double>(b.as_int());
  return x < y;
}

// Values that fit a signed 64-bit word hash to their low word: 1 gives 1. Wider ones mix in the
// high word, so 2^64, whose low word is 0, does not hash like 0.
std::size_t int_hash(Int i) {
  auto lo = static_cast<std::uint64_t>(i);
  auto hi = static_cast<std::uint64_t>(static_cast<unsigned __int128>(i) >> 64);
  if ((hi == 0 && static_cast<std::int64_t>(lo) >= 0) || (hi == ~0ULL && static_cast<std::int64_t>(lo) < 0))
    return static_cast<std::size_t>(lo);
  return static_cast<std::size_t>(lo ^ (hi * 0x9E3779B97F4A7C15ULL));
}

}  // namespace

bool operator==(const Value& a, const Value& b) {
  using K = Value::Kind;
  if (a.is_number() && b.is_number()) return numbers_equal(a, b);
  if (a.kind() == K::Str && b.kind() == K::Str) return a.str_ref() == b.str_ref() || a.as_str() == b.as_str();
  // A left-hand object decides; otherwise the right-hand one is asked with the operands swapped.
  // The guard counts the nesting as equals comes back here for elements.
  if (a.kind() == K::Object || b.kind() == K::Object) {
    RecursionGuard level(" in comparison");
    return a.kind() == K::Object ? a.obj()->equals(b) : b.obj()->equals(a);
  }
  return a.kind() == b.kind() && a.kind() == K::None;
}

bool less(const Value& a, const Value& b) {
  if (a.is_number() && b.is_number()) return numbers_less(a, b);
  if (a.is_str() && b.is_str()) return a.as_str() < b.as_str();  // UTF-8 order is code-point order
  // Only a left-hand object is asked; a number or text to the left of an object ends in the
  // TypeError.
  if (a.is_object()) return a.obj()->less_than(b);
  throw TypeError("'<' not supported between instances of '" + type_name(a) + "' and '" + type_name(b) + "'");
}

std::size_t hash(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::None:
      return 0x5A5A5A5AULL;
    case Value::Kind::Bool:
    case Value::Kind::Int:
      return int_hash(v.as_int());
    case Value::Kind::Float: {
      Int i;
      double f = v.as_float();
      if (float_as_int(f, i)) return int_hash(i);
      return std::hash<double>{}(f);
    }
    case Value::Kind::Str: {
      const auto& s = v.str_ref();
      // A computed hash of 0 is stored as 1, since 0 would read as an empty cache and be computed
      // again on each call.
      if (s->hash == 0) {
        std::size_t h = std::hash<std::string_view>{}(s->text);
        s->hash = h ? h : 1;
      }
      return s->hash;
    }
    case Value::Kind::Object:
      return v.obj()->hash_value();
  }
  return 0;
}

bool truthy(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::None:
      return false;
    case Value::Kind::Bool:
      return v.as_bool();
    case Value::Kind::Int:
      return v.as_int() != 0;
    case Value::Kind::Float:
      // -0.0 is false and NaN is true, because NaN != 0.0 holds.
      return v.as_float() != 0.0;
    case Value::Kind::Str:
      return !v.as_str().empty();
    case Value::Kind::Object:
      return v.obj()->truthy();
  }
  return false;
}

std::string type_name(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::None:
      return "NoneType";
    case Value::Kind::Bool:
      return "bool";
    case Value::Kind::Int:
      return "int";
    case Value::Kind::Float:
      return "float";
    case Value::Kind::Str:
      return "str";
    case Value::Kind::Object:
      return v.obj()->cls()->name();
  }
  return "object";
}

}  // namespace dyn
