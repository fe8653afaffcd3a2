// The common sections of a test script: `CommonSetup` runs first and `CommonCleanup` last; each
// holds subsections (sections.hpp). Their uids are "common_setup" and "common_cleanup" unless a
// subclass or the creator says otherwise; a failing common setup blocks the testcases, and the
// common cleanup runs whatever happened before it (engine.hpp).
#pragma once

#include "tolvar/kadret/base.hpp"

namespace tolvar::kadret {

class CommonSetup : public TestContainer {
  DYN_CLASS_DECL
};

class CommonCleanup : public TestContainer {
  DYN_CLASS_DECL
};

}  // namespace tolvar::kadret
