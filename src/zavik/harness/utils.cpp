#include "zavik/harness/utils.hpp"

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "zavik/abstract/lookup.hpp"

namespace zavik::harness::utils {

using dyn::Value;

namespace {

constexpr const char* kModule = "zavik.harness.utils";

Value item_or_none(const Value& mapping, const char* key) {
  if (!mapping.as<dyn::Dict>() || !dyn::contains(mapping, Value(key))) return Value();
  return dyn::getitem(mapping, Value(key));
}

std::string dotted_name(const Value& v, const char* what) {
  if (!v.is_str() || v.as_str().empty())
    throw dyn::ValueError(std::string("a ") + what + " to load needs a dotted name, not " + dyn::repr(v));
  return v.as_str();
}

// "module.Name" resolved through the catalog.
Value resolve_dotted(const std::string& path) {
  auto dot = path.rfind('.');
  if (dot == std::string::npos)
    throw dyn::ValueError("'" + path + "' names no module: expected 'module.Name'");
  dyn::Ref<dyn::Module> m = dyn::import_module(path.substr(0, dot));
  return m->get(path.substr(dot + 1));
}

// `path` walked inside the content package `pkg` for the device's abstraction tokens.
Value resolve_in_package(const std::string& pkg, const std::string& path, const Value& device) {
  std::string package = pkg.find('.') == std::string::npos ? "zavik.libs." + pkg : pkg;
  std::string short_name = package.substr(package.rfind('.') + 1);
  Value module(dyn::import_module(package));
  Value node = Value(abstract::Lookup::from_device(device, {{short_name, module}}));
  node = dyn::getattr(node, short_name);
  std::size_t start = 0;
  for (std::size_t dot; (dot = path.find('.', start)) != std::string::npos; start = dot + 1)
    node = dyn::getattr(node, path.substr(start, dot - start));
  return dyn::getattr(node, path.substr(start));
}

Value load(const Value& pkg, const std::string& path, const Value& device) {
  if (pkg.is_none()) return resolve_dotted(path);
  return resolve_in_package(dotted_name(pkg, "package"), path, device);
}

}  // namespace

Value load_class(const Value& entry, const Value& device) {
  Value source = item_or_none(entry, "source");
  if (!source.as<dyn::Dict>())
    throw dyn::ValueError("the entry names no 'source' to load: " + dyn::repr(entry));
  return load(item_or_none(source, "pkg"), dotted_name(item_or_none(source, "class"), "class"), device);
}

Value load_method(const Value& pkg, const Value& method, const Value& device) {
  return load(pkg, dotted_name(method, "method"), device);
}

Value find_device(const Value& testbed, const Value& name) {
  Value devices = dyn::getattr(testbed, "devices");
  if (dyn::contains(devices, name)) return dyn::getitem(devices, name);
  for (const Value& key : dyn::iterate(devices)) {
    Value device = dyn::getitem(devices, key);
    if (dyn::contains(dyn::getattr(device, "aliases", Value(dyn::List::make())), name)) return device;
  }
  return Value();
}

void init_utils_module(dyn::Module& m) {
  auto load_class_f = dyn::Function::make("load_class", {{"entry"}, {"device"}},
                                          [](dyn::Args& a) { return load_class(a[0], a[1]); });
  load_class_f->set_module(kModule);
  m.set("load_class", Value(load_class_f));
  auto load_method_f = dyn::Function::make("load_method", {{"pkg"}, {"method"}, {"device", Value()}},
                                           [](dyn::Args& a) { return load_method(a[0], a[1], a[2]); });
  load_method_f->set_module(kModule);
  m.set("load_method", Value(load_method_f));
}

}  // namespace zavik::harness::utils
