// The test script: the root testable of a run. It stands for a module of the module catalog whose
// classes are the script's common setup, testcases and common cleanup, in the module's order, and
// whose optional attribute `parameters` (a dict) holds the script's own parameters. The harness
// makes a subclass whose content comes from its discoverers instead.
#pragma once

#include <string>

#include "tolvar/kadret/base.hpp"

namespace dyn {
class Module;
}

namespace tolvar::kadret {

class TestScript : public TestContainer {
  DYN_CLASS_DECL
 public:
  // The script of the catalog module `module_name` (imported through the catalog), with the
  // module's `parameters`, then `parameters` (a mapping or None) over them; uid: the module name.
  static dyn::Ref<TestScript> make(const std::string& module_name, const dyn::Value& parameters = dyn::None);
  // Fills an allocated script (of any subclass) the same way.
  void init_script(dyn::Ref<dyn::Module> module, const dyn::Value& parameters);

  // The module the script stands for; null for a script without one.
  const dyn::Ref<dyn::Module>& module() const { return module_; }

  // `module` reads as an attribute.
  dyn::Value getattribute(std::string_view name) override;

 private:
  dyn::Ref<dyn::Module> module_;
};

}  // namespace tolvar::kadret
