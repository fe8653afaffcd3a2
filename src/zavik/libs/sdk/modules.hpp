// How the service library registers its modules: below `zavik.libs.sdk`, in the library's package
// directory under the data directory (where the build writes the package trees of its triggers and
// verifications, which the library index builder walks), each recording the source file that
// defines it, which the indexes link to.
#pragma once

#include <functional>
#include <source_location>
#include <string>

namespace dyn {
class Module;
}

namespace zavik::libs::sdk {

// Registers the module `name` (`zavik.libs.sdk` or a name below it); `where` is taken in the file
// that defines the module.
void register_sdk_module(std::string name, bool package, std::function<void(dyn::Module&)> init = nullptr,
                         std::source_location where = std::source_location::current());

}  // namespace zavik::libs::sdk
