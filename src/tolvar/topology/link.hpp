// The framework's link: a named connection between interfaces, and the testbed it belongs to.
#pragma once

#include <optional>

#include "dyn/object.hpp"
#include "tolvar/topology/weakslot.hpp"

namespace tolvar::topology {

class Link : public dyn::Object {
  DYN_CLASS_DECL
 public:
  // Sets `name`, `alias` (the name unless an alias is given) and each further named argument as an
  // attribute of the same name. A `testbed` (not None) is recorded weakly in `_testbed`, and the
  // testbed adds the link to its `links`.
  void init(dyn::Value name, const dyn::Kwargs& further);

  // `_testbed`: None, or a weak reference to a testbed. `recorded_testbed` tells the two apart.
  bool has_recorded_testbed() const { return recorded_; }
  // The testbed the reference names; None when it has been freed.
  dyn::Value recorded_testbed() const { return testbed_.get(); }
  void record_testbed(const dyn::Value& tb);

 private:
  bool recorded_ = false;
  WeakSlot testbed_;
};

}  // namespace tolvar::topology
