/*
 * Checks that after registration the listed modules can be imported by name and that each listed
 * class is found in its module under its own name.
 */
#include "tolvar/datastructures/modules.hpp"

#include <gtest/gtest.h>

#include "dyn/module.hpp"
#include "tolvar/datastructures/listdict.hpp"
#include "tolvar/datastructures/logic.hpp"
#include "tolvar/modules.hpp"
#include "tolvar/topology/credentials.hpp"

using namespace dyn;

namespace {

TEST(DatastructuresModules, RegisteredModulesHoldTheirClasses) {
  // The credentials module is registered with the rest of the layer, beside the topology.
  tolvar::register_modules();

  struct Case {
    const char* module;
    std::vector<Class*> classes;
  };
  using namespace tolvar::datastructures;
  using namespace tolvar::topology;
  const Case cases[] = {
      {"tolvar.datastructures.listdict",
       {ListDict::class_object(), IndexMarker::class_object(), ListDictEntry::class_object()}},
      {"tolvar.datastructures.logic",
       {And::class_object(), Or::class_object(), Not::class_object(), LogicTest::class_object()}},
      {"tolvar.topology.credentials", {Credentials::class_object(), Credential::class_object()}},
  };
  for (const Case& c : cases) {
    auto m = import_module(c.module);
    for (Class* cls : c.classes) {
      // The lookup uses the class's own name, so an entry stored under another name fails here,
      // and identity rules out a second class object of the same name. The class must also report
      // the module in which it was found.
      EXPECT_TRUE(m->get(cls->name()).is(cls->self())) << c.module << "." << cls->name();
      EXPECT_EQ(cls->module(), c.module);
    }
  }
}

}  // namespace
