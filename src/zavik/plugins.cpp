#include "zavik/plugins.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>

#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "dyn/module_catalog.hpp"
#include "dyn/shared_library.hpp"

namespace zavik {

namespace {

using RegisterPlugin = void (*)();

// Registers, as plain packages, the parents that the modules `registered` lack, so that a plug-in
// may register "mine.jobs.flap" alone and still be imported by that name.
void register_parent_packages(const std::vector<std::string>& registered) {
  for (const std::string& name : registered)
    for (std::size_t dot = name.find('.'); dot != std::string::npos; dot = name.find('.', dot + 1))
      if (std::string parent = name.substr(0, dot); !dyn::is_registered(parent))
        dyn::register_module({parent, true, nullptr});
}

// Calls the plug-in's registration function, then completes what it registered.
void register_plugin(RegisterPlugin register_function) {
  std::vector<std::string> before = dyn::registered_names();
  register_function();
  std::vector<std::string> after = dyn::registered_names(), added;
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
  register_parent_packages(added);
}

void load_plugin(const std::string& path) {
  auto refuse = [&](const std::string& reason) {
    throw dyn::OSError("cannot load plug-in " + path + ": " + reason);
  };
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) refuse("no such file");
  // A name without a directory would make the loader search its own paths for a library.
  std::string file = std::filesystem::absolute(path).string();
  try {
    dyn::SharedLibrary library = dyn::SharedLibrary::load({file.c_str()});
    register_plugin(library.function<RegisterPlugin>("zavik_register_plugin"));
  } catch (const dyn::OSError& e) {
    // The loader's own reason names the file already.
    std::string reason = e.text();
    const std::string said = "cannot load " + file + ": ";
    refuse(reason.starts_with(said) ? reason.substr(said.size()) : reason);
  }
}

}  // namespace

std::vector<std::string> plugin_paths(std::string_view value) {
  std::vector<std::string> paths;
  while (!value.empty()) {
    std::size_t colon = value.find(':');
    std::string_view path = value.substr(0, colon);
    if (!path.empty()) paths.emplace_back(path);
    value = colon == std::string_view::npos ? std::string_view() : value.substr(colon + 1);
  }
  return paths;
}

void load_plugins(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) load_plugin(path);
}

bool load_plugins_from_environment(std::string_view program) {
  const char* value = std::getenv(kPluginsVariable);
  if (!value) return true;
  try {
    load_plugins(plugin_paths(value));
    return true;
  } catch (const dyn::Exception& e) {
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(program.size()), program.data(), e.text().c_str());
    return false;
  }
}

}  // namespace zavik
