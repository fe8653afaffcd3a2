// Strict equality for round-trip checks: unlike the language's ==, it tells bool from int and int
// from float, holds NaN equal to NaN and -0.0 apart from 0.0, and keeps dict order. Shared and
// recursive structures are compared once per pair of objects, so aliases cannot make it slow and
// cycles cannot make it loop. A format that writes tuples as sequences reads them back as lists;
// `tuple_as_list` lets such a tuple match the list.
#pragma once

#include <cmath>
#include <set>
#include <utility>

#include "dyn/containers.hpp"
#include "dyn/value.hpp"

namespace fuzz {

class SameValue {
 public:
  explicit SameValue(bool tuple_as_list = false) : tuple_as_list_(tuple_as_list) {}

  bool operator()(const dyn::Value& a, const dyn::Value& b) {
    if (a.kind() != b.kind()) return false;
    using K = dyn::Value::Kind;
    switch (a.kind()) {
      case K::None:
        return true;
      case K::Bool:
        return a.as_bool() == b.as_bool();
      case K::Int:
        return a.as_int() == b.as_int();
      case K::Float:
        return same_float(a.as_float(), b.as_float());
      case K::Str:
        return a.as_str() == b.as_str();
      case K::Object:
        return same_object(a, b);
    }
    return false;
  }

 private:
  static bool same_float(double x, double y) {
    if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
    return x == y && std::signbit(x) == std::signbit(y);
  }

  bool same_object(const dyn::Value& a, const dyn::Value& b) {
    if (tuple_as_list_ && a.as<dyn::Tuple>() && b.as<dyn::List>())
      return same_items(a.as<dyn::Tuple>()->items(), b.as<dyn::List>()->items);
    if (dyn::type_name(a) != dyn::type_name(b)) return false;
    // A pair met before is either being compared further up (a cycle: assume equal) or was
    // found equal (a difference would already have ended the comparison).
    if (!compared_.insert({a.obj(), b.obj()}).second) return true;
    if (auto* l = a.as<dyn::List>()) return same_items(l->items, b.as<dyn::List>()->items);
    if (auto* t = a.as<dyn::Tuple>()) return same_items(t->items(), b.as<dyn::Tuple>()->items());
    if (auto* d = a.as<dyn::Dict>()) return same_dict(*d, *b.as<dyn::Dict>());
    return a == b;  // sets (of hashable, hence plain, values), dates and the like
  }

  bool same_items(const std::vector<dyn::Value>& x, const std::vector<dyn::Value>& y) {
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i)
      if (!(*this)(x[i], y[i])) return false;
    return true;
  }

  bool same_dict(dyn::Dict& x, dyn::Dict& y) {
    if (x.size() != y.size()) return false;
    auto xi = x.items(), yi = y.items();
    auto yit = yi.begin();
    for (auto [key, value] : xi) {
      auto [ykey, yvalue] = *yit;
      if (!(*this)(key, ykey) || !(*this)(value, yvalue)) return false;
      ++yit;
    }
    return true;
  }

  bool tuple_as_list_;
  std::set<std::pair<const dyn::Object*, const dyn::Object*>> compared_;
};

}  // namespace fuzz
