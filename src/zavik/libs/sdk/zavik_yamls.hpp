// The service library's default datafiles (module `zavik.libs.sdk.zavik_yamls`): `pts_datafile`,
// the path of the profiling datafile used when a job names none.
#pragma once

#include <string>

namespace zavik::libs::sdk {

// The path of the default profiling datafile.
std::string pts_datafile();

// Registers the module `zavik.libs.sdk.zavik_yamls`.
void register_zavik_yamls_module();

}  // namespace zavik::libs::sdk
