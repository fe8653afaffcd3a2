/*
 * Builds the run-time classes of the two common sections from one template, so that they differ
 * only in name, default uid and the C++ type their factory makes.
 */
#include "tolvar/kadret/commons.hpp"

#include "tolvar/kadret/discovery.hpp"

namespace tolvar::kadret {

namespace {

constexpr const char* kModule = "tolvar.kadret.commons";

template <class T>
dyn::Class* common_class(const char* name, const char* uid) {
  dyn::Class* k = dyn::Class::builtin(name, kModule, {TestContainer::class_object()},
                                      [] { return std::make_shared<T>(); });
  k->set_member("uid", dyn::Value(uid));
  // Passed uncalled, so the discoverer's class is not asked for until a section is iterated.
  k->set_member("__iter__", iteration_member(&CommonDiscovery::class_object));
  return k;
}

}  // namespace

dyn::Class* CommonSetup::class_object() {
  static dyn::Class* c = common_class<CommonSetup>("CommonSetup", "common_setup");
  return c;
}

dyn::Class* CommonCleanup::class_object() {
  static dyn::Class* c = common_class<CommonCleanup>("CommonCleanup", "common_cleanup");
  return c;
}

}  // namespace tolvar::kadret
