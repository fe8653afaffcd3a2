// What the parts of the profiling module share.
#pragma once

#include <string>

#include "dyn/value.hpp"

namespace dyn::logging {
class Logger;
}

namespace zavik::utils::profile::detail {

inline constexpr const char* kModule = "zavik.utils.profile";

// The module's logger, "zavik.utils.profile".
dyn::logging::Logger& log();

bool is_regular_file(const std::string& path);

// The profiling datafile's contents: the default datafile's for none or empty, the file's for the
// path of a regular file, else `pts_data` itself.
dyn::Value datafile_contents(const dyn::Value& pts_data);

// The module's `asynchronous_profile`, the target of the learning workers.
const dyn::Value& worker_function();

}  // namespace zavik::utils::profile::detail
