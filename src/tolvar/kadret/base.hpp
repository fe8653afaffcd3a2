// The testables of the test-script engine: everything that runs and gets a verdict.
//
// Contract
// - A test script is a tree of testables. `TestContainer`s hold sections: the `TestScript` holds
//   its `CommonSetup`, `Testcase`s and `CommonCleanup`; those hold `TestItem`s, the sections
//   (setup, test, cleanup and subsections, sections.hpp), which hold steps (steps.hpp).
// - Every testable has a `uid` (writable text), a `parent` (the testable it runs in; None for the
//   script), `parameters` (a ParameterDict chained to the parent's: parameters.hpp),
//   `__parameters__` (a snapshot of its own entries), a `source` record, a `description`, and after
//   it ran its `result` and `reason`. Any other attribute is an ordinary attribute of the object
//   (`groups`, harness values, `__processors__` ...).
// - Every testable offers the result operations of `Section` (result.hpp): `self.failed(...)` in a
//   step ends the section that runs, whoever `self` is.
// - Testable classes are dyn classes, so scripts and the harness make run-time subclasses
//   (`dyn::Class::make("tc", {Testcase::class_object()})`) and create instances by calling the
//   class with keywords: containers take `parent`, `uid`, `parameters`, `description`, `groups`
//   and any further keyword (kept as an attribute); sections take the step function first
//   (sections.hpp). Each instance gets its own parameter entries: the given mapping is copied,
//   not kept, so one mapping may serve many testcases.
// - `is_testable_class` is the engine's type test for testable classes (the `TestableMeta` test).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "dyn/object.hpp"
#include "tolvar/kadret/parameters.hpp"
#include "tolvar/kadret/result.hpp"

namespace dyn {
class Module;
}

namespace tolvar::kadret {

// Where a testable comes from: the name of the function, class or record it was made from, the
// place in the source ("file:line", or "unknown"), and the class it is recorded for. A C++ step
// function made by the script builder carries its place as the attribute `__location__`.
class Source : public dyn::Object {
  DYN_CLASS_DECL
 public:
  static dyn::Ref<Source> make(const dyn::Value& obj, const dyn::Value& objcls = dyn::None);

  std::string name = "unknown", location = "unknown";
  dyn::Value objcls;

  dyn::Value getattribute(std::string_view name) override;
  void repr_into(std::string& out) override;  // "<Source 'name' at file:line>"
};

class Testable : public Section {
  DYN_CLASS_DECL
 public:
  const std::string& uid() const { return uid_; }
  void set_uid(std::string uid) { uid_ = std::move(uid); }
  const dyn::Ref<Testable>& parent() const { return parent_; }
  ParameterDict& parameters() const { return *parameters_; }
  const dyn::Ref<ParameterDict>& parameters_ref() const { return parameters_; }

  dyn::Value source;
  // None: the class's doc.
  dyn::Value description;

  Result::Code result = Result::Code::Passed;
  dyn::Value reason;

  // The test script at the root of the tree (this one for a script); null when unattached.
  Testable* script();

  // Sets the parent, a new parameter dict chained to the parent's holding the entries of
  // `parameters` (a mapping or None), and the uid.
  void init(dyn::Ref<Testable> parent, std::string uid, const dyn::Value& parameters);

  dyn::Value getattribute(std::string_view name) override;
  void setattr(std::string_view name, dyn::Value value) override;
  void repr_into(std::string& out) override;  // "<Testcase 'uid'>"

 private:
  std::string uid_;
  dyn::Ref<Testable> parent_;
  dyn::Ref<ParameterDict> parameters_ = ParameterDict::make();
};

// A testable that holds sections: the script, common setup and cleanup, testcases.
class TestContainer : public Testable {
  DYN_CLASS_DECL
 public:
  // The dyn initialiser of containers: `__init__(self, parent=None, uid=None, parameters=None,
  // description=None, groups=None, **kwargs)`. A missing uid is the class member `uid` when the
  // class has one, else the class name.
  static dyn::Value init_member();
  // The uid an instance of `cls` gets when none is given.
  static std::string default_uid(dyn::Class* cls);
};

// A testable that runs one step function: a section.
class TestItem : public Testable {
  DYN_CLASS_DECL
 public:
  // The callable run by the section: a step function bound to its container.
  dyn::Value function;
};

// The mark `name` of a step function (bound or not), a class or a testable, when it carries one:
// its own attribute, else its class's member. Marks are plain values kept in attribute tables, so
// this reads them without raising for the many objects that carry none.
std::optional<dyn::Value> find_mark(const dyn::Value& obj, std::string_view name);

// Whether `v` is a testable class (the engine's `TestableMeta` test).
bool is_testable_class(const dyn::Value& v);

// Fills the module `tolvar.kadret.base`.
void init_base_module(dyn::Module& m);

}  // namespace tolvar::kadret
