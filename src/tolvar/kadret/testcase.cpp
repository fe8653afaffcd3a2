#include "tolvar/kadret/testcase.hpp"

namespace tolvar::kadret {

DYN_DEFINE_CLASS_ALLOC(Testcase, "Testcase", "tolvar.kadret.testcase", TestContainer::class_object())

}  // namespace tolvar::kadret
