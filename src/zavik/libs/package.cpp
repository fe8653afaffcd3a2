#include "zavik/libs/package.hpp"

#include "dyn/module.hpp"

namespace zavik::libs {

void register_library_module(std::string_view root_package, const std::string& root_dir, std::string name,
                             bool package, std::function<void(dyn::Module&)> init) {
  std::string dir = root_dir;
  for (char c : std::string_view(name).substr(root_package.size())) dir += c == '.' ? '/' : c;
  dyn::ModuleDef def{std::move(name), package, std::move(init)};
  if (package) def.dirs = {dir};
  def.file = package ? dir + "/__init__" : dir;
  dyn::register_module(std::move(def));
}

}  // namespace zavik::libs
