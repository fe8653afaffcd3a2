// The language's range: the integers from `start` up to (or, with a negative step, down to) `stop`,
// `stop` itself excluded, `step` apart. Immutable; a sequence that can be indexed, measured,
// iterated and asked for membership without ever holding its items.
#pragma once

#include "dyn/object.hpp"

namespace dyn {

class Range : public Object {
  DYN_CLASS_DECL
 public:
  Range() = default;
  // A step of zero raises ValueError "range() arg 3 must not be zero".
  Range(Int start, Int stop, Int step = 1);
  static Ref<Range> make(Int start, Int stop, Int step = 1) {
    return std::make_shared<Range>(start, stop, step);
  }

  Int start() const { return start_; }
  Int stop() const { return stop_; }
  Int step() const { return step_; }
  Int size() const;
  // The item at `index` (negative counts from the end); IndexError "range object index out of range".
  Int at(Int index) const;
  // The language's `value in range`: an integer (or a float with an integral value, or a bool) that
  // the range produces; any other value is never a member.
  bool contains(const Value& value) const;

  bool has_own_attrs() const override { return false; }
  void repr_into(std::string& out) override;  // "range(1, 10)", "range(1, 10, 2)"
  bool truthy() override { return size() != 0; }
  bool equals(const Value& other) override;  // the same items, whatever the three numbers
  std::size_t hash_value() override;

 private:
  Int start_ = 0, stop_ = 0, step_ = 1;
};

}  // namespace dyn
