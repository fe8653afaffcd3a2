// Registration of the connection layer's modules.
#pragma once

namespace trasko {

// Registers `trasko`, `trasko.core`, `trasko.core.errors`, `trasko.dialog`, `trasko.connection`
// and `trasko.services`, and installs the connection operations on the framework's device and
// connection manager classes.
void register_modules();

}  // namespace trasko
