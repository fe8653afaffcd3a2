// Texts that repeat across a large parsed output (next hops, interfaces, flags, states), each
// made once per parse: a table then costs one allocation per distinct text instead of one per
// occurrence, and its equal texts share one object. The viewed texts must outlive the cache.
#pragma once

#include <string_view>
#include <unordered_map>

#include "dyn/value.hpp"

namespace dyn {

class TextCache {
 public:
  const Value& operator()(std::string_view s) {
    auto it = texts_.find(s);
    if (it == texts_.end()) it = texts_.emplace(s, Value(s)).first;
    return it->second;
  }
  std::size_t size() const { return texts_.size(); }
  void clear() { texts_.clear(); }

 private:
  std::unordered_map<std::string_view, Value> texts_;
};

}  // namespace dyn
