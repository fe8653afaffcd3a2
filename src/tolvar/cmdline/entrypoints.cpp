/*
 * Keeps a process-wide table of named references as one flat vector, guarded by one mutex.
 * Registration checks the value's shape and appends it unless the group already has that name.
 * Lookup returns copies, so callers can load entries after the lock is released.
 */
#include "tolvar/cmdline/entrypoints.hpp"

#include <algorithm>
#include <mutex>

#include "dyn/errors.hpp"
#include "dyn/module.hpp"

namespace tolvar::cli {

namespace {

std::mutex g_lock;

std::vector<EntryPoint>& registry() {
  static std::vector<EntryPoint> entries;
  return entries;
}

}  // namespace

std::string EntryPoint::module() const {
  return value.substr(0, value.find(':'));
}

std::string EntryPoint::attr() const {
  return value.substr(value.find(':') + 1);
}

dyn::Value EntryPoint::load() const {
  return dyn::getattr(dyn::Value(dyn::import_module(module())), attr());
}

void register_entry_point(std::string group, std::string name, std::string value) {
  auto colon = value.find(':');
  // Refuses "mod", ":attr" and "mod:". module() and attr() rely on the colon being there: without
  // one, both would return the whole value.
  if (colon == std::string::npos || colon == 0 || colon + 1 == value.size())
    throw dyn::ValueError("entry point '" + name + "' needs a value 'module:attr', not '" + value + "'");
  std::lock_guard lock(g_lock);
  auto& entries = registry();
  bool taken = std::any_of(entries.begin(), entries.end(),
                           [&](const EntryPoint& e) { return e.group == group && e.name == name; });
  if (!taken) entries.push_back({std::move(group), std::move(name), std::move(value)});
}

std::vector<EntryPoint> entry_points(std::string_view group) {
  std::lock_guard lock(g_lock);
  std::vector<EntryPoint> found;
  for (const EntryPoint& e : registry())
    if (e.group == group) found.push_back(e);
  return found;
}

}  // namespace tolvar::cli
