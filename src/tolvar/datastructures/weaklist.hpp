// A list that does not keep its members alive: a member that is freed drops out of it.
#pragma once

#include <memory>
#include <vector>

#include "dyn/object.hpp"

namespace tolvar::datastructures {

class WeakList : public dyn::Object {
  DYN_CLASS_DECL
 public:
  static dyn::Ref<WeakList> make() { return std::make_shared<WeakList>(); }

  // Appends an object (TypeError for a value that is not one: it cannot be referred to weakly).
  void append(const dyn::Value& item);
  // Removes the first occurrence of `item`; ValueError when it is not a live member.
  void remove(const dyn::Value& item);
  // Membership is identity: two equal but distinct objects are two members.
  bool contains(const dyn::Value& item) const;
  // The live members, in order of appending.
  std::vector<dyn::Value> values() const;
  std::size_t size() const;

  bool has_own_attrs() const override { return false; }
  bool truthy() override { return size() != 0; }
  void repr_into(std::string& out) override;

 private:
  std::vector<std::weak_ptr<dyn::Object>> items_;
};

}  // namespace tolvar::datastructures
