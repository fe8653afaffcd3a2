/*
 * Builds the dynamic class of testcases once, on the first call, with a factory for its instances
 * and an `__iter__` member backed by TestcaseDiscovery.
 */
#include "tolvar/kadret/testcase.hpp"

#include "tolvar/kadret/discovery.hpp"

namespace tolvar::kadret {

dyn::Class* Testcase::class_object() {
  static dyn::Class* c = [] {
    dyn::Class* k = dyn::Class::builtin("Testcase", "tolvar.kadret.testcase", {TestContainer::class_object()},
                                        [] { return std::make_shared<Testcase>(); });
    k->set_member("__iter__", iteration_member(&TestcaseDiscovery::class_object));
    return k;
  }();
  return c;
}

}  // namespace tolvar::kadret
