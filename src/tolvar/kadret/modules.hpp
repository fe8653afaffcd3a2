// Registration of the test-script engine's package `tolvar.kadret` and its modules.
#pragma once

namespace tolvar::kadret {

// Registers `tolvar.kadret` (which binds the names a script uses: CommonSetup, Testcase,
// CommonCleanup, TestScript, setup, test, cleanup, subsection, and the modules base, loop,
// processors) and its modules base, parameters, sections, commons, testcase, script, steps,
// processors, loop, discovery and utils.
void register_modules();

}  // namespace tolvar::kadret
