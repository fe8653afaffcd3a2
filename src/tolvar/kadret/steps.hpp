// Steps: named parts of a section, each with a verdict of its own, nested as deep as needed.
//
// Contract
// - `steps.start(name, body, continue_)` runs `body(step)` as step n of the section (numbered 1, 2,
//   ...; a step's own steps 1.1, 1.2, ...) and returns the step once it ended. The engine hands a
//   section its `Steps` through the argument `steps`.
// - A body that returns gives the step "passed"; `step.failed(reason)` (or any result operation)
//   ends the step with that verdict; an ordinary error ends it "errored", its traceback in the log.
//   The step's verdict is then rolled up with its own steps' (result.hpp).
// - A step that ends failed, errored, aborted or blocked stops the section (or the enclosing step)
//   unless it was started with `continue_`: the rest of the body does not run, and the section's
//   verdict is rolled up from its steps. With `continue_` the body goes on after the step; the
//   failure still counts in the roll-up.
// - A result operation with `goto` inside a step ends the step, then the section, with that goto,
//   `continue_` or not.
// - A result operation of the section (`self.failed()` on the container), or of an enclosing step,
//   called inside a step ends the step with its verdict and then, unchanged, what it was called
//   on, `continue_` or not.
// - In the dynamic world: `steps.start(name, body, continue_=False)` and `step.start(...)` call
//   `body(step)`.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tolvar/kadret/report.hpp"
#include "tolvar/kadret/result.hpp"

namespace dyn {
class Module;
}

namespace tolvar::kadret {

class Step;

class Steps : public dyn::Object {
  DYN_CLASS_DECL
 public:
  using Body = std::function<void(Step&)>;

  Steps() = default;
  // Steps numbered "{prefix}1", "{prefix}2", ...
  explicit Steps(std::string prefix) : prefix_(std::move(prefix)) {}
  static dyn::Ref<Steps> make(std::string prefix = {}) { return std::make_shared<Steps>(std::move(prefix)); }

  dyn::Ref<Step> start(std::string name, const Body& body, bool continue_ = false);

  const std::vector<dyn::Ref<Step>>& steps() const { return steps_; }
  // The roll-up of the steps' verdicts; skipped when there is none.
  Result::Code rollup() const;
  std::vector<ResultNode> nodes() const;

  bool has_own_attrs() const override { return false; }

 private:
  std::string prefix_;
  std::vector<dyn::Ref<Step>> steps_;
};

class Step : public Section {
  DYN_CLASS_DECL
 public:
  Step() = default;
  Step(std::string index, std::string name, bool continue_)
      : Section(name),
        index_(std::move(index)),
        name_(std::move(name)),
        continue_(continue_),
        substeps_(index_ + ".") {}

  const std::string& index() const { return index_; }
  const std::string& step_name() const { return name_; }
  bool continues() const { return continue_; }
  Result::Code result() const { return result_; }
  const std::string& reason() const { return reason_; }

  // A step of this step ("1.1", ...).
  dyn::Ref<Step> start(std::string name, const Steps::Body& body, bool continue_ = false) {
    return substeps_.start(std::move(name), body, continue_);
  }
  const Steps& substeps() const { return substeps_; }
  Steps& substeps() { return substeps_; }
  ResultNode node() const;

  // `uid` (the index), `name`, `result` and `reason` read as attributes.
  dyn::Value getattribute(std::string_view name) override;
  void repr_into(std::string& out) override;  // "<Step 1.2 'name'>"

 private:
  friend class Steps;
  std::string index_, name_;
  bool continue_ = false;
  Result::Code result_ = Result::Code::Passed;
  std::string reason_, traceback_;
  double start_ = 0, end_ = 0;
  Steps substeps_;
};

// Ends the section (or enclosing step) that runs the steps: thrown by `Steps::start` when a step
// stops it. The verdict is already in the steps; `goto_` carries a step's goto, if any.
class StepsStopped : public ResultSignal {
  DYN_CLASS_DECL
 public:
  using ResultSignal::ResultSignal;
  dyn::Ref<dyn::BaseException> clone() const override { return std::make_shared<StepsStopped>(*this); }
  [[noreturn]] void raise() const override { throw *this; }
};

// Fills the module `tolvar.kadret.steps`.
void init_steps_module(dyn::Module& m);

}  // namespace tolvar::kadret
