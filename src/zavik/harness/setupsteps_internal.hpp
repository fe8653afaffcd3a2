// What the files of the step module share: the module's constants and logger, the readers of the
// harness values, and the registration of a step function.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dyn/logging.hpp"
#include "dyn/object.hpp"
#include "tolvar/kadret/result.hpp"

namespace dyn {
class Module;
}

namespace zavik::harness::setupsteps {

inline constexpr const char* kModule = "zavik.harness.setupsteps";

// The device types every device step but the plug-in removal passes over, and the file-server
// protocols chosen when the job asks for none.
inline const std::vector<std::string> EXCLUDED_DEVICE_TYPES{"tgn"};
inline const std::vector<std::string> VALID_FILE_TRANSFER_PROTOCOL{"tftp"};
inline constexpr int kSummaryWidth = 150;

dyn::logging::Logger& log();

// Whether the device's `type` is one of EXCLUDED_DEVICE_TYPES (exact comparison).
bool excluded(const dyn::Value& device);
// `self.parent.<name>`: a harness value of the test script.
dyn::Value harness_value(const dyn::Value& self, std::string_view name);
// The keys of `mapping_data["devices"]`, in the datafile's order.
std::vector<dyn::Value> mapping_keys(const dyn::Value& self);
// The keys of a mapping, in ascending order (the language's ordering: TypeError for mixed kinds).
std::vector<dyn::Value> sorted_keys(const dyn::Value& mapping);
// `testbed.devices[key]`.
dyn::Value device_of(const dyn::Value& testbed, const dyn::Value& key);
// A step ends its section with the typed verdicts: `section_of(self).failed(reason)`.
using tolvar::kadret::section_of;
// The parallel call the module binds as `pcall`: the one of the module `tolvar.async`, else, when
// that module cannot be imported, of `tolvar.async_`. Any other failure (a module without
// `pcall`), or neither module importable, raises.
dyn::Value bound_pcall();
// Calls the module's `pcall` with `target` and the keywords.
dyn::Value parallel_call(const dyn::Value& target, dyn::Kwargs kwargs);

// The error being handled, as a value for `from_exception`.
dyn::Value error_value(const dyn::BaseException& e);

// A function of the module; `step` marks it as a subsection for discovery.
dyn::Value make_function(const std::string& name, std::vector<dyn::Param> params,
                         std::function<dyn::Value(dyn::Args&)> body, const std::string& doc, bool step);
// Adds such a function to the module.
void add_function(dyn::Module& m, const std::string& name, std::vector<dyn::Param> params,
                  std::function<dyn::Value(dyn::Args&)> body, const std::string& doc, bool step);

// The parts of the module, one per file.
void add_connection_steps(dyn::Module& m);
void add_configure_steps(dyn::Module& m);
void add_config_check_steps(dyn::Module& m);
void add_profile_step(dyn::Module& m);

}  // namespace zavik::harness::setupsteps
