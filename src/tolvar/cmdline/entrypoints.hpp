// Plug-in groups: named entries, each pointing at an attribute of a module of the module catalog
// ("dotted.module:Attr"). The command tool finds its commands here. Entries are registered
// explicitly at start-up; loading one imports its module through the catalog and nothing else.
//
// Part of the command-line base (namespace `tolvar::cli`), kept below the commands so that the job
// runner and the testbed loaders can use it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dyn/value.hpp"

namespace tolvar::cli {

struct EntryPoint {
  std::string group, name, value;  // value: "dotted.module:Attr"

  std::string module() const;
  std::string attr() const;
  // Imports the module and reads the attribute (ModuleNotFoundError, AttributeError otherwise).
  dyn::Value load() const;
};

// Adds an entry to a group. Of two entries with one name in one group the first registered is
// the one kept: a later one (a plug-in's, say) never replaces a built-in entry, and registering
// the same entry twice is harmless. A value without "module:attr" raises ValueError.
void register_entry_point(std::string group, std::string name, std::string value);
// The entries of a group, in registration order.
std::vector<EntryPoint> entry_points(std::string_view group);

}  // namespace tolvar::cli
