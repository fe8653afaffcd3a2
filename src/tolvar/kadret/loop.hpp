// Loops: a testcase class or a step function marked to run once per iteration.
//
// Contract
// - `mark(obj, uids=None, **parameters)` records on `obj` (a testable class or a step function)
//   that it runs once per iteration. Each keyword gives one value per iteration (a list or tuple);
//   all must have the same length. Iteration i gets the i-th value of each keyword as its
//   parameters, and as uid the i-th of `uids` when given, else "{uid}[{k}={v},...]" with the
//   object's uid (a step's `uid` attribute, else its name; a class's name) and the values' text
//   forms, in keyword order.
// - `loopable(obj)` tells whether `obj` is marked; `get_iterations(obj)` gives the iteration
//   records (`uid`, `parameters`) in run order. A mark with no values gives no iteration: the object
//   then does not run at all.
// - The discoverers make one testable per iteration, with the record's uid and parameters
//   (discovery.hpp).
#pragma once

#include <string>
#include <vector>

#include "dyn/containers.hpp"

namespace dyn {
class Module;
}

namespace tolvar::kadret::loop {

class Iteration : public dyn::Object {
  DYN_CLASS_DECL
 public:
  std::string uid;
  dyn::Ref<dyn::Dict> parameters = dyn::Dict::make();

  dyn::Value getattribute(std::string_view name) override;  // `uid`, `parameters`
  bool has_own_attrs() const override { return false; }
  void repr_into(std::string& out) override;  // "<Iteration 'uid'>"
};

// Marks `obj`; ValueError when the keywords' value lists differ in length or `uids` does not match
// them, TypeError when a value is not a list or tuple. Returns `obj`.
dyn::Value mark(const dyn::Value& obj, const dyn::Kwargs& parameters, const dyn::Value& uids = dyn::None);
bool loopable(const dyn::Value& obj);
std::vector<dyn::Ref<Iteration>> get_iterations(const dyn::Value& obj);

// Fills the module `tolvar.kadret.loop`.
void init_loop_module(dyn::Module& m);

}  // namespace tolvar::kadret::loop
