/*
 * Maps dotted module names to places in a directory tree and writes that tree to disk.
 * register_library_module works out the directories and files and stores them in the module
 * definitions; write_package_tree reads them back, so modules must be registered before it runs.
 */
#include "zavik/library_package.hpp"

#include <filesystem>

#include "dyn/errors.hpp"
#include "dyn/files.hpp"
#include "dyn/module.hpp"

#ifndef ZAVIK_DATA_FROM_PROGRAM
#error "ZAVIK_DATA_FROM_PROGRAM must name the data directory relative to the programs' directory"
#endif

namespace zavik::libs {

namespace fs = std::filesystem;

const std::string& data_dir() {
  static const std::string dir =
      (fs::path(dyn::program_path()).parent_path() / ZAVIK_DATA_FROM_PROGRAM).lexically_normal();
  return dir;
}

void register_library_module(std::string_view root_package, const std::string& root_dir, std::string name,
                             bool package, std::function<void(dyn::Module&)> init, dyn::SourceRecord source) {
  std::string dir = root_dir;
  // The package name is cut off by length alone, so `name` must begin with it. For the package
  // "zavik.libs.conf" in "/d/conf", "zavik.libs.conf.bgp" gives "/d/conf/bgp". This must come
  // before `name` is moved from.
  for (char c : std::string_view(name).substr(root_package.size())) dir += c == '.' ? '/' : c;
  dyn::ModuleDef def{std::move(name), package, std::move(init)};
  if (package) def.dirs = {dir};
  def.file = package ? dir + "/__init__" : dir;
  def.source = std::move(source);
  dyn::register_module(std::move(def));
}

std::string recorded_source_file(const std::source_location& where) {
  std::string_view file = where.file_name();
  // Tested first, so that a path already starting at `src/` is not cut at a deeper "/src/".
  // Otherwise the last one counts: "../../src/zavik/a.cpp" gives "src/zavik/a.cpp".
  if (file.starts_with("src/")) return std::string(file);
  auto at = file.rfind("/src/");
  return std::string(at == std::string_view::npos ? file : file.substr(at + 1));
}

void write_package_tree(std::string_view root_package) {
  std::vector<dyn::ModuleDef> defs = dyn::registered_modules(root_package);
  if (defs.empty() || defs.front().name != root_package || !defs.front().is_package)
    throw dyn::ValueError("'" + std::string(root_package) + "' is not a registered package");
  fs::path root = defs.front().dirs.front();
  // Without the initialisation file an existing directory is not removed; the new files are then
  // written into it.
  if (fs::exists(root / "__init__")) fs::remove_all(root);
  for (const auto& def : defs) {
    fs::path file = def.file;
    fs::create_directories(file.parent_path());
    std::string text = (def.is_package ? "# package " : "# module ") + def.name;
    if (!def.source.file.empty()) text += ", defined in " + def.source.file;
    dyn::write_file_atomically(file.string(), text + "\n");
  }
}

}  // namespace zavik::libs
