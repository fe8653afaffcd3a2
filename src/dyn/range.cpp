/*
 * Does the language's range by arithmetic on three numbers. The size formula is the base:
 * indexing, comparison, hashing and iteration start from it, while membership is worked out from
 * the bounds and a remainder. The class object wires the script-level methods to these functions,
 * and its creation step checks and converts the arguments before a range is built.
 */
#include "dyn/range.hpp"

#include <cmath>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/generator.hpp"
#include "dyn/numtext.hpp"

namespace dyn {

namespace {

Int int_argument(const Value& v) {
  if (!v.is_int() && !v.is_bool())
    throw TypeError("'" + type_name(v) + "' object cannot be interpreted as an integer");
  return v.as_int();
}

// The language's constructor: range(stop) or range(start, stop[, step]).
Ref<Range> construct(const Args& args) {
  if (args.empty() || args.size() > 3)
    throw TypeError(args.empty() ? "range expected at least 1 argument, got 0"
                                 : "range expected at most 3 arguments, got " + std::to_string(args.size()));
  if (args.size() == 1) return Range::make(0, int_argument(args[0]));
  return Range::make(int_argument(args[0]), int_argument(args[1]),
                     args.size() == 3 ? int_argument(args[2]) : 1);
}

}  // namespace

Class* Range::class_object() {
  static Class* c = [] {
    Class* k = Class::builtin("range", "builtins", {Object::class_object()},
                              [] { return std::make_shared<Range>(); });
    // Made whole by its creation step, as an immutable object is.
    k->set_member("__new__", Function::raw("__new__", [](Args& args, Kwargs& kwargs) {
                    if (!kwargs.empty()) throw TypeError("range() takes no keyword arguments");
                    // The first argument is the class itself, so only the ones after it are the
                    // numbers.
                    return Value(construct(Args(args.begin() + 1, args.end())));
                  }));
    k->set_member("__init__", Function::raw("__init__", [](Args&, Kwargs&) { return Value(); }));
    k->def("__contains__", {{"self"}, {"value"}},
           [](Args& a) { return Value(self_as<Range>(a[0])->contains(a[1])); });
    k->def("__len__", {{"self"}}, [](Args& a) { return Value(self_as<Range>(a[0])->size()); });
    k->def("__getitem__", {{"self"}, {"index"}},
           [](Args& a) { return Value(self_as<Range>(a[0])->at(int_argument(a[1]))); });
    k->def("__iter__", {{"self"}}, [](Args& a) {
      // The iterator shares ownership of the range and has a counter of its own, so two loops over
      // one range do not disturb each other.
      Ref<Range> r = a[0].ref<Range>();
      auto next = std::make_shared<Int>(0);
      return Value(Iterator::from([r, next]() -> std::optional<Value> {
        if (*next >= r->size()) return std::nullopt;
        return Value(r->at((*next)++));
      }));
    });
    for (const char* name : {"start", "stop", "step"})
      k->set_member(name, Value(Property::make([name](const Value& self) {
                      Range* r = self_as<Range>(self);
                      // Compared as a view, since == on two char pointers would compare addresses.
                      std::string_view n = name;
                      return Value(n == "start" ? r->start() : n == "stop" ? r->stop() : r->step());
                    })));
    return k;
  }();
  return c;
}

Range::Range(Int start, Int stop, Int step) : start_(start), stop_(stop), step_(step) {
  if (step == 0) throw ValueError("range() arg 3 must not be zero");
}

Int Range::size() const {
  // Rounds the division up: range(1, 10, 3) gives (10 - 1 - 1) / 3 + 1 = 3 items (1, 4, 7). The
  // guard is needed because division truncates toward zero: equal bounds would give -1 / 3 + 1 =
  // 1.
  if (step_ > 0) return start_ < stop_ ? (stop_ - start_ - 1) / step_ + 1 : 0;
  return start_ > stop_ ? (start_ - stop_ - 1) / -step_ + 1 : 0;
}

Int Range::at(Int index) const {
  Int n = size();
  // With three items, -1 becomes 2, while -4 becomes -1 and is refused below.
  if (index < 0) index += n;
  if (index < 0 || index >= n) throw IndexError("range object index out of range");
  return start_ + index * step_;
}

bool Range::contains(const Value& value) const {
  Int v;
  if (value.is_int() || value.is_bool()) {
    v = value.as_int();
  } else if (value.is_float()) {
    double f = value.as_float();
    // Tested before the cast, because converting a NaN, an infinity or a float too large for the
    // integer type is undefined.
    if (!std::isfinite(f) || f != std::floor(f) || std::fabs(f) > 1e38) return false;
    v = static_cast<Int>(f);
  } else {
    return false;
  }
  bool inside = step_ > 0 ? start_ <= v && v < stop_ : stop_ < v && v <= start_;
  // Only zero matters, so the remainder's sign does not: in range(10, 1, -4), 6 gives -4 % -4 = 0
  // and 5 gives -5 % -4 = -1.
  return inside && (v - start_) % step_ == 0;
}

void Range::repr_into(std::string& out) {
  out += "range(";
  int_text_into(out, start_);
  out += ", ";
  int_text_into(out, stop_);
  if (step_ != 1) {
    out += ", ";
    int_text_into(out, step_);
  }
  out += ')';
}

bool Range::equals(const Value& other) {
  auto* r = other.as<Range>();
  if (!r) return false;
  // range(0, 3, 2) equals range(0, 4, 2): both have two items, 0 and 2.
  Int n = size();
  if (n != r->size()) return false;
  if (n == 0) return true;
  if (start_ != r->start_) return false;
  return n == 1 || step_ == r->step_;
}

std::size_t Range::hash_value() {
  Int n = size();
  // Puts None where equals ignores a number, so that equal ranges hash alike.
  Value key = n == 0 ? Value(tuple({Value(n), None, None}))
                     : Value(tuple({Value(n), Value(start_), n == 1 ? None : Value(step_)}));
  return hash(key);
}

}  // namespace dyn
