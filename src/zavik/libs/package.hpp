// Modules of a device library whose package directory is written on disk at build time: the
// catalog lists such a package's children as the disk holds them.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace dyn {
class Module;
}

namespace zavik::libs {

// The directory of the device libraries' data (the parser index, the feature package, default
// datafiles): `share/zavik` beside the running program's directory, so that an installed prefix
// and a build tree (whose programs all lie one directory below its top) both work, wherever they
// are. No path of the machine that built the program is compiled in.
const std::string& data_dir();

// Registers the module `name` (the library package `root_package` itself, or a dotted name below
// it) with its catalog directory below `root_dir`: the rest of the name after the package, each
// dot a sub-directory.
void register_library_module(std::string_view root_package, const std::string& root_dir, std::string name,
                             bool package, std::function<void(dyn::Module&)> init);

}  // namespace zavik::libs
