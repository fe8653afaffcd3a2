// Shallow and deep copies of values, as the language's copy module makes them.
#pragma once

#include <unordered_map>

#include "dyn/object.hpp"

namespace dyn {

struct CopyMemo {
  std::unordered_map<const Object*, Value> done;
  void remember(const Object* original, Value copy) { done.emplace(original, std::move(copy)); }
  const Value* find(const Object* original) const {
    auto it = done.find(original);
    return it == done.end() ? nullptr : &it->second;
  }
};

// A shallow copy: a new container or object holding the same values. Scalars are returned as
// they are; classes and functions are not copied.
Value copy(const Value& v);
// A deep copy: containers and objects copied recursively; an object met twice inside one copy is
// copied once, so aliasing inside the copy mirrors the original. Nesting deeper than the recursion
// limit (dyn/recursion.hpp) raises RecursionError.
Value deepcopy(const Value& v);
Value deepcopy(const Value& v, CopyMemo& memo);

}  // namespace dyn
