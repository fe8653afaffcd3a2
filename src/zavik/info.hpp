// The package's version record (module `zavik.info`, attribute `__version__`).
#pragma once

namespace dyn {
class Module;
}

namespace zavik::info {

inline constexpr const char* kVersion = "20.4.1";

// Fills the module `zavik.info`.
void init_info_module(dyn::Module& m);

}  // namespace zavik::info
