/*
 * Lets C++ code declare a test script as classes and functions placed in a module. ScriptBuilder
 * makes container classes, and ContainerBuilder adds step functions to one of them, each marked
 * with the kind of section it forms. When a step runs, its wrapper hands the bound arguments to
 * the body as a Call, which finds them by name. The methods that refine a section act on the one
 * added last, so they must follow the call that declares it.
 */
#include "tolvar/kadret/builder.hpp"

#include <algorithm>
#include <stdexcept>

#include "dyn/containers.hpp"
#include "dyn/module.hpp"
#include "tolvar/kadret/commons.hpp"
#include "tolvar/kadret/loop.hpp"
#include "tolvar/kadret/processors.hpp"
#include "tolvar/kadret/sections.hpp"
#include "tolvar/kadret/steps.hpp"
#include "tolvar/kadret/testcase.hpp"

namespace tolvar::kadret {

using dyn::Value;

// step_function declares self first, so the front of the bound arguments is the testable. A wrong
// type is a mistake in the calling code, hence logic_error and not a test verdict.
Testable& Call::self() const {
  auto* t = bound_.front().as<Testable>();
  if (!t) throw std::logic_error("a step's self is no testable");
  return *t;
}

const Value& Call::operator[](std::string_view name) const {
  auto it = std::find(names_.begin(), names_.end(), name);
  if (it == names_.end())
    throw std::logic_error("the step did not declare the argument '" + std::string(name) + "'");
  // Names and bound values run in parallel. A step declared with steps and uut has the names self,
  // steps, uut; uut is found at index 2 and read from bound_[2].
  return bound_[static_cast<std::size_t>(it - names_.begin())];
}

Steps& Call::steps() const {
  auto* s = (*this)["steps"].as<Steps>();
  if (!s) throw std::logic_error("the argument 'steps' holds no step container");
  return *s;
}

TestItem& Call::section() const {
  auto* s = (*this)["section"].as<TestItem>();
  if (!s) throw std::logic_error("the argument 'section' holds no section");
  return *s;
}

Value step_function(std::string name, std::initializer_list<Arg> args, StepBody body,
                    std::source_location where) {
  std::vector<dyn::Param> params{{"self"}};
  // The name self comes first in both lists, and the loop extends them together; a parameter added
  // to one alone would shift the later lookups.
  auto names = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"self"});
  for (const Arg& a : args) {
    params.push_back({a.name, a.default_value});
    names->push_back(a.name);
  }
  auto f = dyn::Function::make(std::move(name), std::move(params),
                               [names, body = std::move(body)](dyn::Args& bound) {
                                 // The closure shares ownership of the names, so the list is still
                                 // there whenever the function is called, long after step_function
                                 // returned.
                                 Call call(bound, *names);
                                 body(call);
                                 return Value();
                               });
  std::string file = where.file_name();
  f->setattr("__location__", Value(file + ":" + std::to_string(where.line())));
  return Value(f);
}

ContainerBuilder& ContainerBuilder::add(dyn::Class* kind, std::string name, std::initializer_list<Arg> args,
                                        StepBody body, std::source_location where) {
  // The name is passed as a copy, since it is needed below for the qualified name, the class
  // member and last_.
  Value f = step_function(name, args, std::move(body), where);
  f.as<dyn::Function>()->set_qualname(cls_->name() + "." + name).set_module(cls_->module());
  mark_section(f, kind);
  cls_->set_member(name, f);
  last_ = std::move(name);
  return *this;
}

ContainerBuilder& ContainerBuilder::setup(std::string name, std::initializer_list<Arg> args, StepBody body,
                                          std::source_location where) {
  return add(SetupSection::class_object(), std::move(name), args, std::move(body), where);
}
ContainerBuilder& ContainerBuilder::test(std::string name, std::initializer_list<Arg> args, StepBody body,
                                         std::source_location where) {
  return add(TestSection::class_object(), std::move(name), args, std::move(body), where);
}
ContainerBuilder& ContainerBuilder::cleanup(std::string name, std::initializer_list<Arg> args, StepBody body,
                                            std::source_location where) {
  return add(CleanupSection::class_object(), std::move(name), args, std::move(body), where);
}
ContainerBuilder& ContainerBuilder::subsection(std::string name, std::initializer_list<Arg> args,
                                               StepBody body, std::source_location where) {
  return add(Subsection::class_object(), std::move(name), args, std::move(body), where);
}

Value ContainerBuilder::last_section() const {
  std::optional<Value> f = cls_->lookup(last_);
  // An empty last_ means that nothing was added through this builder; sections inherited from the
  // base class do not count.
  if (last_.empty() || !f) throw std::logic_error("no section declared yet on " + cls_->name());
  return *f;
}

ContainerBuilder& ContainerBuilder::loop(const dyn::Kwargs& parameters, const Value& uids) {
  // A name before :: is looked up among namespaces and types only, so loop here is the namespace
  // and not this method.
  loop::mark(cls_->self(), parameters, uids);
  return *this;
}

ContainerBuilder& ContainerBuilder::loop_section(const dyn::Kwargs& parameters, const Value& uids) {
  loop::mark(last_section(), parameters, uids);
  return *this;
}

ContainerBuilder& ContainerBuilder::processors(const Value& pre, const Value& post, const Value& exception) {
  processors::add(cls_->self(), pre, post, exception);
  return *this;
}

ContainerBuilder& ContainerBuilder::section_processors(const Value& pre, const Value& post,
                                                       const Value& exception) {
  processors::add(last_section(), pre, post, exception);
  return *this;
}

ContainerBuilder& ContainerBuilder::doc(std::string text) {
  cls_->set_doc(std::move(text));
  return *this;
}

ScriptBuilder& ScriptBuilder::parameters(std::initializer_list<std::pair<std::string, Value>> entries) {
  // A parameters dict already in the module is extended, so repeated calls add up and a repeated
  // key takes the later value. Anything there that is no dict is replaced.
  Value existing = dyn::getattr(Value(m_.self()), "parameters", Value());
  auto* d = existing.as<dyn::Dict>();
  if (!d) {
    existing = Value(dyn::Dict::make());
    d = existing.as<dyn::Dict>();
    m_.set("parameters", existing);
  }
  for (const auto& [k, v] : entries) d->set(Value(k), v);
  return *this;
}

ContainerBuilder ScriptBuilder::container(std::string name, dyn::Class* base) {
  dyn::Class* cls = dyn::Class::make(name, {base}, m_.name());
  // TestContainer::default_uid reads this member for instances created without a uid.
  cls->set_member("uid", Value(name));
  m_.set(name, cls->self());
  return ContainerBuilder(cls);
}

ContainerBuilder ScriptBuilder::common_setup(std::string name) {
  return container(std::move(name), CommonSetup::class_object());
}
ContainerBuilder ScriptBuilder::testcase(std::string name) {
  return container(std::move(name), Testcase::class_object());
}
ContainerBuilder ScriptBuilder::common_cleanup(std::string name) {
  return container(std::move(name), CommonCleanup::class_object());
}

}  // namespace tolvar::kadret
