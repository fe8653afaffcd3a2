// Processors: callables that run around a testable (a testcase, a common section or a section).
//
// Contract
// - `add(obj, pre=, post=, exception=)` records processor lists on `obj` (a testable, a testable
//   class or a step function) as its attribute `__processors__`. A step function bound to its
//   container is its class's, shared by every container of the class, so for it the record goes on
//   the container, under the function's name: each testcase keeps its own sections' processors. Each call
//   records a new record: the kinds given replace that kind's list, the kinds not given keep the previous
//   record's. A record already copied elsewhere (a copied step function shares its attribute values) is never
//   changed, so processors recorded for one copy never leak into another.
// - The engine reads the record of a testable, else of its class, else of its step function, and
//   calls each processor with the testable as first argument; any further parameter a processor
//   declares by name is filled like a section's (engine.hpp), and a processor with a default may go
//   without.
// - pre: before the testable runs. A pre processor that ends the testable with a result operation
//   (`section.skipped()`) gives it that result and the testable does not run; an error in one is
//   the testable's error.
// - post: after it ran, whatever its result. A result operation there replaces the result.
// - exception: when the testable ended with an error (not with a result operation), called with the
//   error as second argument. A processor that returns a true value has handled it: the testable
//   keeps the result it had before the error (passed unless a step said otherwise).
#pragma once

#include <vector>

#include "dyn/containers.hpp"

namespace dyn {
class Module;
}

namespace tolvar::kadret::processors {

class Record : public dyn::Object {
  DYN_CLASS_DECL
 public:
  std::vector<dyn::Value> pre, post, exception;

  bool empty() const { return pre.empty() && post.empty() && exception.empty(); }
  // `pre`, `post` and `exception` read as lists.
  dyn::Value getattribute(std::string_view name) override;
  bool has_own_attrs() const override { return false; }
};

// Records processors on `obj` (None keeps that kind). Each of `pre`, `post` and `exception` is a
// callable or a list or tuple of callables; TypeError otherwise. Returns `obj`.
dyn::Value add(const dyn::Value& obj, const dyn::Value& pre = dyn::None, const dyn::Value& post = dyn::None,
               const dyn::Value& exception = dyn::None);
// The record of `obj` itself (its attribute, its class's or its function's); null when none.
dyn::Ref<Record> of(const dyn::Value& obj);

// Fills the module `tolvar.kadret.processors`.
void init_processors_module(dyn::Module& m);

}  // namespace tolvar::kadret::processors
