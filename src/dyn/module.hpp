// Modules by dotted name: the table of loaded modules, the catalog of module definitions that the
// libraries register at start-up, and the importer. Nothing is ever loaded from a name unless a
// definition of that name was registered.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dyn/containers.hpp"

namespace dyn {

// Where a module's members are defined in the sources, for the tools that read a library without
// running it (the library index builder links each indexed class and function to its definition).
// The importer only hands it to the loaded module.
struct SourceRecord {
  std::string file;  // the source file that defines the module's members; empty when not recorded
  // The first line of each definition, by the name the definition gives itself (a class's or a
  // function's own name, whatever names a module holds it under).
  std::vector<std::pair<std::string, int>> lines = {};

  std::optional<int> line_of(std::string_view name) const;
};

// A loaded module. Its attributes are its own attribute table; `__name__`, `__file__` and, for a
// package, `__path__` (the list of its directories) are set before its initialiser runs.
class Module : public Object {
  DYN_CLASS_DECL
 public:
  Module() = default;
  Module(std::string name, std::string file, std::optional<std::vector<std::string>> path,
         SourceRecord source = {});

  const std::string& name() const { return name_; }
  const std::string& file() const { return file_; }
  const SourceRecord& source() const { return source_; }
  bool is_package() const { return path_.has_value(); }
  // The package's directories; empty for a plain module.
  const std::vector<std::string>& path() const;

  // Reads and writes a module attribute (the same as getattr/setattr on the module).
  Value get(std::string_view attr) { return getattribute(attr); }
  void set(std::string_view attr, Value v) { setattr(attr, std::move(v)); }
  // A missing attribute is the AttributeError "module 'a.b' has no attribute 'x'".
  Value getattribute(std::string_view attr) override;
  void repr_into(std::string& out) override;

 private:
  std::string name_, file_;
  std::optional<std::vector<std::string>> path_;
  SourceRecord source_;
};

// The definition of a module, registered once. The directories and the file are names in the
// catalog's own namespace of directories (by default the dotted name with '/' for '.'); a package
// may list directories of its own choosing, so two packages can share one.
struct ModuleDef {
  std::string name;
  bool is_package = false;
  std::function<void(Module&)> init;   // fills the module's attributes; may import others
  std::vector<std::string> dirs = {};  // packages: default {"a/b"} for "a.b"
  std::string file = {};               // default "a/b/__init__" (package) or "a/b/c" (module)
  SourceRecord source = {};
};

// One child found by listing a directory.
struct ModuleInfo {
  std::string name;  // the child's own name (no dots)
  bool is_package;
};

// Registers a module definition. Registering a name again replaces the definition (the module
// already loaded, if any, stays loaded).
void register_module(ModuleDef def);
bool is_registered(std::string_view name);
// The definitions of `package` and of every module below it, in name order (copies).
std::vector<ModuleDef> registered_modules(std::string_view package);

// The children found in the given directories, in listing order: per directory, sorted by name;
// a name already given by an earlier directory is not given again.
std::vector<ModuleInfo> list_modules(const std::vector<std::string>& dirs);

// The table of loaded modules (the language's sys.modules). Reading a missing name raises
// KeyError(name).
Dict& loaded_modules();
Ref<Module> loaded_module(std::string_view name);

// Imports a module by its full dotted name: its parent packages first, then the module, whose
// initialiser runs once; a module already loaded is returned as it is. An unknown name raises
// ModuleNotFoundError "No module named 'x'"; an initialiser's error leaves the module unloaded
// and passes out unchanged.
Ref<Module> import_module(std::string_view name);

// The attribute named by a dotted path whose last part is an attribute of the module the rest
// names ("pkg.mod.Class"): the module is imported through the catalog, never from anywhere else.
// ValueError "'x' is not a dotted path" without a dot; otherwise the errors of import_module and
// of reading the attribute.
Value import_attribute(std::string_view dotted);

// Drops loaded modules and definitions whose names start with `prefix` (tests only).
void forget_modules(std::string_view prefix);

}  // namespace dyn
