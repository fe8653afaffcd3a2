/*
 * Turns registered definitions into live modules and keeps both in one process-wide catalog: an
 * ordered map of definitions and a Dict of loaded modules, with a recursive lock. register_module
 * fills in a definition's default directories and file and stores it. import_module answers from
 * the loaded table when it can; otherwise it imports the parent, builds a Module from the
 * definition, enters it in the table, runs the initialiser and finally binds the module on its
 * parent. The listing functions read definitions alone, so they load nothing.
 */
#include "dyn/module.hpp"
#include "dyn/module_catalog.hpp"

#include <algorithm>
#include <map>
#include <mutex>

#include "dyn/errors.hpp"
#include "dyn/text.hpp"

namespace dyn {

Class* Module::class_object() {
  static Class* c = Class::builtin("module", "builtins", {Object::class_object()});
  return c;
}

// A linear scan: when a name is recorded twice, the earlier entry wins.
std::optional<int> SourceRecord::line_of(std::string_view name) const {
  for (const auto& [defined, line] : lines)
    if (defined == name) return line;
  return std::nullopt;
}

Module::Module(std::string name, std::string file, std::optional<std::vector<std::string>> path,
               SourceRecord source)
    : name_(std::move(name)), file_(std::move(file)), path_(std::move(path)), source_(std::move(source)) {}

const std::vector<std::string>& Module::path() const {
  // The result is a reference, so a plain module needs a lasting empty vector to refer to.
  static const std::vector<std::string> none;
  return path_ ? *path_ : none;
}

Value Module::getattribute(std::string_view attr) {
  try {
    // The base class does the lookup; its AttributeError is reworded here, and other errors pass
    // through.
    return Object::getattribute(attr);
  } catch (const AttributeError&) {
    throw AttributeError("module '" + name_ + "' has no attribute '" + std::string(attr) + "'");
  }
}

void Module::repr_into(std::string& out) {
  out += "<module ";
  repr_text_into(out, name_);
  if (!file_.empty()) {
    out += " from ";
    repr_text_into(out, file_);
  }
  out += ">";
}

namespace {

struct Catalog {
  std::recursive_mutex lock;  // an initialiser may import other modules
  // Name order lets registered_modules walk a package as one run; std::less<> allows lookup by
  // string_view without building a string.
  std::map<std::string, ModuleDef, std::less<>> defs;
  Ref<Dict> loaded = Dict::make();
};

Catalog& catalog() {
  // Not deleted at exit, so code running during static destruction can still reach it.
  static auto* c = new Catalog();
  return *c;
}

std::string slashed(std::string_view dotted) {
  std::string s(dotted);
  std::replace(s.begin(), s.end(), '.', '/');
  return s;
}

std::string dir_of(const std::string& file) {
  auto slash = file.rfind('/');
  return slash == std::string::npos ? std::string() : file.substr(0, slash);
}

std::string base_of(const std::string& dotted) {
  auto dot = dotted.rfind('.');
  return dot == std::string::npos ? dotted : dotted.substr(dot + 1);
}

// The directory a definition is found in when listing.
std::string listed_in(const ModuleDef& d) {
  // Package "a.b" with directory "a/b" and module "a.c" with file "a/c" are both listed in "a". Of
  // a package's directories, the first decides.
  return d.is_package ? dir_of(d.dirs.empty() ? d.file : d.dirs.front()) : dir_of(d.file);
}

}  // namespace

void register_module(ModuleDef def) {
  // Directories come first because a package's default file is built from the front one: "a.b"
  // gets "a/b", then "a/b/__init__".
  if (def.is_package && def.dirs.empty()) def.dirs.push_back(slashed(def.name));
  if (def.file.empty()) def.file = def.is_package ? def.dirs.front() + "/__init__" : slashed(def.name);
  auto& c = catalog();
  std::lock_guard<std::recursive_mutex> guard(c.lock);
  std::string name = def.name;
  c.defs[name] = std::move(def);
}

bool is_registered(std::string_view name) {
  auto& c = catalog();
  std::lock_guard<std::recursive_mutex> guard(c.lock);
  return c.defs.find(name) != c.defs.end();
}

std::vector<ModuleDef> registered_modules(std::string_view package) {
  auto& c = catalog();
  std::lock_guard<std::recursive_mutex> guard(c.lock);
  std::vector<ModuleDef> found;
  for (auto it = c.defs.lower_bound(package); it != c.defs.end() && it->first.starts_with(package); ++it) {
    std::string_view rest = std::string_view(it->first).substr(package.size());
    // The run of names starting with "pkg" also holds names like "pkgs"; these are skipped without
    // ending the loop.
    if (rest.empty() || rest.front() == '.') found.push_back(it->second);
  }
  return found;
}

std::vector<std::string> registered_names() {
  auto& c = catalog();
  std::lock_guard<std::recursive_mutex> guard(c.lock);
  std::vector<std::string> names;
  names.reserve(c.defs.size());
  for (const auto& entry : c.defs) names.push_back(entry.first);
  return names;
}

std::vector<ModuleInfo> list_modules(const std::vector<std::string>& dirs) {
  auto& c = catalog();
  std::lock_guard<std::recursive_mutex> guard(c.lock);
  std::vector<ModuleInfo> out;
  std::vector<std::string> seen;
  for (const auto& dir : dirs) {
    std::vector<ModuleInfo> here;
    for (const auto& [name, def] : c.defs)
      if (listed_in(def) == dir) here.push_back({base_of(name), def.is_package});
    // The map is ordered by full dotted name, which need not match the order of the last parts
    // when packages share a directory.
    std::sort(here.begin(), here.end(), [](auto& a, auto& b) { return a.name < b.name; });
    for (auto& info : here) {
      // Also drops a second child of the same name within one directory.
      if (std::find(seen.begin(), seen.end(), info.name) != seen.end()) continue;
      seen.push_back(info.name);
      out.push_back(std::move(info));
    }
  }
  return out;
}

Dict& loaded_modules() {
  return *catalog().loaded;
}

Ref<Module> loaded_module(std::string_view name) {
  auto& c = catalog();
  std::lock_guard<std::recursive_mutex> guard(c.lock);
  return c.loaded->getitem(Value(name)).ref<Module>();
}

Ref<Module> import_module(std::string_view name) {
  auto& c = catalog();
  // Held through the initialiser: another thread importing the same module waits until it is
  // finished, while this thread can re-enter for nested imports.
  std::lock_guard<std::recursive_mutex> guard(c.lock);
  Value key(name);
  if (const Value* m = c.loaded->find(key)) return m->ref<Module>();

  Ref<Module> parent;
  // "a.b.c" imports "a.b", which imports "a" first, so an unknown ancestor is the name the error
  // reports.
  if (auto dot = name.rfind('.'); dot != std::string_view::npos) parent = import_module(name.substr(0, dot));
  // Without this second look the initialiser would run again and a second Module would replace the
  // first.
  if (const Value* m = c.loaded->find(key)) return m->ref<Module>();  // loaded by the parent

  auto it = c.defs.find(name);
  if (it == c.defs.end()) {
    ModuleNotFoundError e("No module named " + repr_text(name));
    e.setattr("name", key);
    throw e;
  }
  // Map nodes do not move, so the reference stays good when the initialiser registers further
  // modules.
  const ModuleDef& def = it->second;
  auto module = std::make_shared<Module>(def.name, def.file,
                                         def.is_package ? std::optional(def.dirs) : std::nullopt, def.source);
  module->setattr("__name__", key);
  module->setattr("__file__", Value(def.file));
  if (def.is_package) {
    // This list is separate from the vector behind path(): changing `__path__` later does not
    // change path().
    auto dirs = List::make();
    for (const auto& d : def.dirs) dirs->append(Value(d));
    module->setattr("__path__", Value(dirs));
  }
  // Registered before its initialiser runs, so a module importing it back finds it; removed when
  // the initialiser fails.
  c.loaded->set(key, Value(module));
  try {
    if (def.init) def.init(*module);
  } catch (...) {
    // Takes back this entry alone; the parent and modules the initialiser had already imported
    // stay loaded.
    c.loaded->erase(key);
    throw;
  }
  // Bound after success, so a failed import leaves no attribute on the parent; during a circular
  // import the attribute is not set here yet.
  if (parent) parent->setattr(base_of(def.name), Value(module));
  return module;
}

void forget_modules(std::string_view prefix) {
  auto& c = catalog();
  std::lock_guard<std::recursive_mutex> guard(c.lock);
  // Holds the modules alive after they leave the table, so their attributes can still be cleared
  // below.
  std::vector<Value> dropped;
  for (const Value& k : c.loaded->keys())
    if (k.as_str().starts_with(prefix)) {
      dropped.push_back(c.loaded->getitem(k));
      c.loaded->erase(k);
    }
  // A module's attributes may lead back to the module (a package's registry lists the package
  // itself): emptying them lets a dropped module go, as the language's module teardown does.
  for (const Value& module : dropped)
    if (Dict* attrs = module.obj()->own_attrs()) attrs->clear();
  std::erase_if(c.defs, [&](const auto& item) { return item.first.starts_with(prefix); });
}

Value import_attribute(std::string_view dotted) {
  std::size_t dot = dotted.rfind('.');
  // Refuses a missing, leading or trailing dot, so both halves of the split below are non-empty.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == dotted.size())
    throw ValueError("'" + std::string(dotted) + "' is not a dotted path");
  return getattr(Value(import_module(dotted.substr(0, dot))), dotted.substr(dot + 1));
}

}  // namespace dyn
