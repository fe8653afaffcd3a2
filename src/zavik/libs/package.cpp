/*
 * Locates the data directory from the running program's path and maps dotted module names to
 * catalog paths below a root directory.
 */
#include "zavik/libs/package.hpp"

#include <filesystem>

#include "dyn/files.hpp"
#include "dyn/module.hpp"

#ifndef ZAVIK_DATA_FROM_PROGRAM
#error "ZAVIK_DATA_FROM_PROGRAM must name the data directory relative to the programs' directory"
#endif

namespace zavik::libs {

const std::string& data_dir() {
  static const std::string dir =
      (std::filesystem::path(dyn::program_path()).parent_path() / ZAVIK_DATA_FROM_PROGRAM).lexically_normal();
  return dir;
}

void register_library_module(std::string_view root_package, const std::string& root_dir, std::string name,
                             bool package, std::function<void(dyn::Module&)> init) {
  std::string dir = root_dir;
  // The name must begin with root_package: for root "a.b", the name "a.b.c.d" adds "/c/d" and
  // "a.b" adds nothing. This has to come before the name is moved into the definition.
  for (char c : std::string_view(name).substr(root_package.size())) dir += c == '.' ? '/' : c;
  dyn::ModuleDef def{std::move(name), package, std::move(init)};
  if (package) def.dirs = {dir};
  def.file = package ? dir + "/__init__" : dir;
  dyn::register_module(std::move(def));
}

}  // namespace zavik::libs
