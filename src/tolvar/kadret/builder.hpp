// Writing test scripts in C++: a script is a module of the module catalog whose initialiser
// declares its common setup, testcases and common cleanup with these builders.
//
//   void init_vlan_script(dyn::Module& m) {
//     kadret::ScriptBuilder script(m);
//     script.parameters({{"vlan", 10}});
//     script.common_setup().subsection("connect", {"testbed"}, [](kadret::Call& c) { ... });
//     script.testcase("check_vlan")
//         .setup("setup", {}, [](kadret::Call&) {})
//         .test("vlan_is_up", {"vlan", "steps"}, [](kadret::Call& c) {
//           c.steps().start("show vlan", [&](kadret::Step& step) { step.failed("down"); }, true);
//         })
//         .loop({{"vlan", dyn::list({10, 20})}});
//   }
//   dyn::register_module({"scripts.vlan", false, init_vlan_script});
//
// Contract
// - Every declaration becomes the dyn form the engine and the harness see: a run-time class per
//   container (a subclass of CommonSetup, Testcase or CommonCleanup, in the script's module, bound
//   there under its name, in declaration order), a step function per section (a dyn function named
//   after the section, whose first parameter `self` receives the container and whose other
//   parameters are the declared arguments, filled by name: sections.hpp), marked with its section
//   kind and carrying its source place as `__location__`.
// - `Call` gives the body its arguments by name; asking for an argument it did not declare is a
//   programming error (std::logic_error).
#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dyn/object.hpp"

namespace dyn {
class Module;
}

namespace tolvar::kadret {

class Testable;
class TestItem;
class Steps;

// A declared argument of a step: its name, and the default it takes when nothing fills it.
struct Arg {
  Arg(const char* name) : name(name) {}
  Arg(std::string name) : name(std::move(name)) {}
  Arg(const char* name, dyn::Value default_value) : name(name), default_value(std::move(default_value)) {}
  std::string name;
  std::optional<dyn::Value> default_value;
};

class Call {
 public:
  Call(dyn::Args& bound, const std::vector<std::string>& names) : bound_(bound), names_(names) {}

  // The container the step runs for (its `self`).
  Testable& self() const;
  const dyn::Value& self_value() const { return bound_.front(); }
  // A declared argument by name.
  const dyn::Value& operator[](std::string_view name) const;
  // The declared `steps` and `section` arguments.
  Steps& steps() const;
  TestItem& section() const;

 private:
  dyn::Args& bound_;
  const std::vector<std::string>& names_;
};

using StepBody = std::function<void(Call&)>;

// A step function named `name` taking `self` and `args`, running `body`.
dyn::Value step_function(std::string name, std::initializer_list<Arg> args, StepBody body,
                         std::source_location where = std::source_location::current());

class ContainerBuilder {
 public:
  explicit ContainerBuilder(dyn::Class* cls) : cls_(cls) {}
  dyn::Class* cls() const { return cls_; }

  ContainerBuilder& setup(std::string name, std::initializer_list<Arg> args, StepBody body,
                          std::source_location where = std::source_location::current());
  ContainerBuilder& test(std::string name, std::initializer_list<Arg> args, StepBody body,
                         std::source_location where = std::source_location::current());
  ContainerBuilder& cleanup(std::string name, std::initializer_list<Arg> args, StepBody body,
                            std::source_location where = std::source_location::current());
  ContainerBuilder& subsection(std::string name, std::initializer_list<Arg> args, StepBody body,
                               std::source_location where = std::source_location::current());

  // Runs the container once per iteration (loop.hpp).
  ContainerBuilder& loop(const dyn::Kwargs& parameters, const dyn::Value& uids = dyn::None);
  // Runs the section declared last once per iteration.
  ContainerBuilder& loop_section(const dyn::Kwargs& parameters, const dyn::Value& uids = dyn::None);
  // Processors of the container, and of the section declared last (processors.hpp).
  ContainerBuilder& processors(const dyn::Value& pre, const dyn::Value& post = dyn::None,
                               const dyn::Value& exception = dyn::None);
  ContainerBuilder& section_processors(const dyn::Value& pre, const dyn::Value& post = dyn::None,
                                       const dyn::Value& exception = dyn::None);
  ContainerBuilder& doc(std::string text);

 private:
  ContainerBuilder& add(dyn::Class* kind, std::string name, std::initializer_list<Arg> args, StepBody body,
                        std::source_location where);
  dyn::Value last_section() const;

  dyn::Class* cls_;
  std::string last_;
};

class ScriptBuilder {
 public:
  explicit ScriptBuilder(dyn::Module& m) : m_(m) {}

  // The script's own parameters (the module's `parameters`), added to those set before.
  ScriptBuilder& parameters(std::initializer_list<std::pair<std::string, dyn::Value>> entries);
  ContainerBuilder common_setup(std::string name = "common_setup");
  ContainerBuilder testcase(std::string name);
  ContainerBuilder common_cleanup(std::string name = "common_cleanup");

 private:
  ContainerBuilder container(std::string name, dyn::Class* base);
  dyn::Module& m_;
};

}  // namespace tolvar::kadret
