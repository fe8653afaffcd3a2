// The base class of every show-command parser (module zavik.extractor._extractor).
//
// A parser class is a class deriving from `Extractor` (usually made at run time by the parser
// library) whose class attribute `schema` is the structure its output must satisfy and which has
// one operation per context it supports ("cli", "xml", "yang", "rest"), taking keyword arguments
// only and returning the output as a nested dict. `parse` runs the contexts in order until one
// output (merged with the ones before it) satisfies the schema, keeps only selected keys when
// asked, and hands the output back, wrapped for key-usage tracing when that is on.
#pragma once

#include <atomic>
#include <string>

#include "dyn/object.hpp"

namespace dyn {
class Module;
}

namespace zavik::extractor {

class Extractor : public dyn::Object {
  DYN_CLASS_DECL
 public:
  // The process-wide switch of key-usage tracing; only the base class's value counts.
  static std::atomic<bool> key_traceable;

  // Builds a parser object of `cls` (Extractor or a class deriving from it): the language's
  // `cls(device, context=..., **kwargs)`.
  static dyn::Value create(dyn::Class* cls, const dyn::Value& device, dyn::Kwargs kwargs = {});
};

// `classproperty`: a read-only property evaluated on the class through which it is read.
class classproperty : public dyn::Object {
  DYN_CLASS_DECL
 public:
  explicit classproperty(dyn::Value getter) : getter_(std::move(getter)) {}
  bool is_accessor() const override { return true; }
  bool is_data_accessor() const override { return true; }
  dyn::Value accessor_get(const dyn::Value& instance, dyn::Class* owner) override;
  void accessor_set(const dyn::Value& instance, dyn::Value value) override;

 private:
  dyn::Value getter_;
};

// The test-section processors: switch key-usage tracing on; log the whole record.
void enable_key_usage_trace(const dyn::Value& section);
void log_key_usage_trace(const dyn::Value& section);

// Fills the module zavik.extractor._extractor: Extractor, classproperty, enable_key_usage_trace,
// log_key_usage_trace, tclparser and the module's `logger`.
void init_extractor_module(dyn::Module& m);

}  // namespace zavik::extractor
