// A testcase: a container of setup, test and cleanup sections, run in that order (engine.hpp).
// A script's testcases are run-time subclasses of `Testcase`, whose sections are the step
// functions marked with a section class (sections.hpp); an instance's uid is its class name unless
// given. Iterating a testcase yields its section objects in run order.
#pragma once

#include "tolvar/kadret/base.hpp"

namespace tolvar::kadret {

class Testcase : public TestContainer {
  DYN_CLASS_DECL
};

}  // namespace tolvar::kadret
