// Modules of a device library whose package directory is written on disk at build time: the
// catalog lists such a package's children as the disk holds them. Core machinery that the device
// libraries use; the namespace is theirs.
#pragma once

#include <functional>
#include <source_location>
#include <string>
#include <string_view>

#include "dyn/module.hpp"

namespace zavik::libs {

// The directory of the device libraries' data (the parser index, the feature package, default
// datafiles): `share/zavik` beside the running program's directory, so that an installed prefix
// and a build tree (whose programs all lie one directory below its top) both work, wherever they
// are. No path of the machine that built the program is compiled in.
const std::string& data_dir();

// Registers the module `name` (the library package `root_package` itself, or a dotted name below
// it) with its catalog directory below `root_dir`: the rest of the name after the package, each
// dot a sub-directory. `source` says where the module's members are defined.
void register_library_module(std::string_view root_package, const std::string& root_dir, std::string name,
                             bool package, std::function<void(dyn::Module&)> init,
                             dyn::SourceRecord source = {});

// The source file of a definition as the library records it: relative to the repository, from its
// `src/` directory on. The compiler names a file relative to the checkout, or relative to the build
// directory when a shared compiler cache rewrites the paths ("../../src/..."); what is made from it
// (the links of the library indexes) must not depend on either.
std::string recorded_source_file(const std::source_location& where);

// Writes the package directory of `root_package` and of every module registered below it, as the
// catalog places them: a directory and its initialisation file `__init__` per package, a file per
// module (naming where the module is defined). A tree written earlier (recognised by the root's
// initialisation file) is replaced as a whole, so a module that left the library leaves nothing
// behind. The library index builder walks these trees.
void write_package_tree(std::string_view root_package);

}  // namespace zavik::libs
