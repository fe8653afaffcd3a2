/*
 * Runs the named steps of a section and turns the way each body ends into a verdict. Steps::start
 * does the work: it adds the step to its list, calls the body under run_catching, settles the
 * verdict, then returns the step or throws to end the enclosing body. A Step owns a Steps of its
 * own, so nested steps take the same path. Roll-ups and report nodes are read later from the lists
 * that start filled.
 */
#include "tolvar/kadret/steps.hpp"
#include "tolvar/kadret/report.hpp"
#include "tolvar/kadret/sections.hpp"

#include "dyn/containers.hpp"
#include "dyn/logging.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"

namespace tolvar::kadret {

using dyn::Value;

namespace {

constexpr const char* kModule = "tolvar.kadret.steps";

bool stops(Result::Code code) {
  return code == Result::Code::Failed || code == Result::Code::Errored || code == Result::Code::Aborted ||
         code == Result::Code::Blocked;
}

// `start(self, name, body, continue_=False)` of Steps and Step: calls `body(step)`.
Value start_member(dyn::Args& a) {
  // The body's return value is dropped, so its verdict can change only through a signal or an
  // error that it throws.
  Value body = a[2];
  Steps::Body run = [body](Step& step) { dyn::call(body, {step.self()}); };
  bool continue_ = dyn::truthy(a[3]);
  std::string name = dyn::str(a[1]);
  // One member serves both classes: a Steps is tried first, and otherwise self has to be a Step.
  if (auto* steps = a[0].as<Steps>()) return Value(steps->start(std::move(name), run, continue_));
  return Value(dyn::self_as<Step>(a[0])->start(std::move(name), run, continue_));
}

std::vector<dyn::Param> start_params() {
  return {{"self"}, {"name"}, {"body"}, {"continue_", Value(false)}};
}

}  // namespace

dyn::Class* Steps::class_object() {
  static dyn::Class* c = [] {
    dyn::Class* k = dyn::Class::builtin("Steps", kModule, {dyn::Object::class_object()});
    k->def("start", start_params(), start_member);
    return k;
  }();
  return c;
}

dyn::Class* Step::class_object() {
  static dyn::Class* c = [] {
    dyn::Class* k = dyn::Class::builtin("Step", kModule, {Section::class_object()});
    k->def("start", start_params(), start_member);
    return k;
  }();
  return c;
}

dyn::Class* StepsStopped::class_object() {
  static dyn::Class* c = dyn::Class::builtin("StepsStopped", kModule, {ResultSignal::class_object()});
  return c;
}

dyn::Ref<Step> Steps::start(std::string name, const Body& body, bool continue_) {
  // The number is taken before the step is added: with prefix "1." and two steps held, the new one
  // is "1.3".
  auto step = std::make_shared<Step>(prefix_ + std::to_string(steps_.size() + 1), std::move(name), continue_);
  // Added before the body runs, so a step that fails or is interrupted still shows in the nodes
  // and the roll-up.
  steps_.push_back(step);
  step->start_ = now();
  engine_log().info("Starting STEP %s: %s", {Value(step->index_), Value(step->name_)});
  dyn::logging::flush();  // the log is complete before the step's code runs, as before a section's
  Result::Code own = Result::Code::Passed;
  Value goto_;
  // The result operation of the section (or of an enclosing step) called inside the step: it ends
  // this step with its verdict and goes on to end what it was called on.
  dyn::Ref<dyn::BaseException> passing;
  try {
    run_catching([&] { body(*step); },
                 [&](const ResultSignal& signal) {
                   goto_ = signal.goto_;
                   // A nested step stopped this one. Its verdict is already in substeps_, so own
                   // stays passed and the roll-up below brings the failure in; only the goto is
                   // carried over.
                   if (dynamic_cast<const StepsStopped*>(&signal)) return;
                   // The signal was aimed at something further out. It is cloned because the
                   // reference ends with this handler, while the raise has to wait until this step
                   // is closed and logged.
                   if (signal.origin && signal.origin != step.get()) passing = signal.clone();
                   own = code_of(signal.result);
                   if (!signal.reason.is_none()) step->reason_ = dyn::str(signal.reason);
                 },
                 [&](const dyn::Ref<dyn::BaseException>& error) {
                   own = Result::Code::Errored;
                   step->reason_ = error->kind_and_text();
                   step->traceback_ = dyn::format_exception(*error);
                   engine_log().log(dyn::logging::ERROR, "Caught an exception while executing STEP %s: %s",
                                    {Value(step->index_), Value(step->name_)}, error);
                 });
  } catch (const dyn::KeyboardInterrupt&) {
    // A step cut short by an interrupt says so in its node; the interrupt goes on.
    step->result_ = Result::Code::Aborted;
    step->reason_ = stop_reason().empty() ? "interrupted" : stop_reason();
    step->end_ = now();
    throw;
  }
  // Without substeps the roll-up would say skipped, so own is used in its place. With own passed
  // and a failed substep, the failure counts here.
  step->result_ = kadret::rollup(own, step->substeps_.steps_.empty() ? own : step->substeps_.rollup());
  step->end_ = now();
  log_verdict("STEP %s: %s has %s",
              {Value(step->index_), Value(step->name_), Value(verdict_text(step->result_))}, step->reason_);
  // Raised ahead of the check below, so the outer target gets its own signal and not a
  // StepsStopped, whatever continue_ says.
  if (passing) passing->raise();
  // A goto leaves even a step started with continue_; a plain failure leaves only without it.
  if (!goto_.is_none() || (!continue_ && stops(step->result_)))
    throw StepsStopped(result_of(step->result_), step->reason_.empty() ? Value() : Value(step->reason_),
                       Value(), goto_);
  return step;
}

Result::Code Steps::rollup() const {
  if (steps_.empty()) return Result::Code::Skipped;
  // Seeded with the first step's verdict and not a fixed one, so no verdict that no step had
  // enters the result.
  Result::Code out = steps_.front()->result_;
  for (const auto& s : steps_) out = kadret::rollup(out, s->result_);
  return out;
}

std::vector<ResultNode> Steps::nodes() const {
  std::vector<ResultNode> out;
  out.reserve(steps_.size());
  for (const auto& s : steps_) out.push_back(s->node());
  return out;
}

ResultNode Step::node() const {
  ResultNode n{index_,  "Step",  "Step " + index_ + ": " + name_,
               result_, reason_, traceback_,
               start_,  end_,    substeps_.nodes()};
  return n;
}

Value Step::getattribute(std::string_view name) {
  if (name == "uid") return Value(index_);
  if (name == "name") return Value(name_);
  if (name == "result") return result_of(result_);
  // An empty reason reads as None in scripts.
  if (name == "reason") return reason_.empty() ? Value() : Value(reason_);
  return Section::getattribute(name);
}

void Step::repr_into(std::string& out) {
  out += "<Step " + index_ + " ";
  dyn::repr_text_into(out, name_);
  out += ">";
}

void init_steps_module(dyn::Module& m) {
  m.set("Steps", Steps::class_object()->self());
  m.set("Step", Step::class_object()->self());
}

}  // namespace tolvar::kadret
