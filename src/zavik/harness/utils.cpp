/*
 * Dotted names are resolved to objects of registered modules, testbed devices are found by name or
 * alias, and nested data is copied without chosen keys. A name that comes with a package is walked
 * attribute by attribute through a lookup built from the device, so one path can lead to different
 * code for different devices. A name without a package is split into a module and an attribute.
 * load_class() and load_method() check their input before they resolve it, and
 * register_utils_modules() hands over the callbacks that fill the modules.
 */
#include "zavik/harness/utils.hpp"

#include <algorithm>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "dyn/object.hpp"
#include "dyn/text.hpp"
#include "zavik/abstract/lookup.hpp"
#include "zavik/harness/connector.hpp"
#include "zavik/harness/datafile/schema.hpp"
#include "zavik/harness/exceptions.hpp"

namespace zavik::harness {

using dyn::Value;

namespace {

constexpr const char* kModule = "zavik.harness.utils";

// "module.Name" resolved through the catalog.
Value resolve_dotted(const std::string& path) {
  // The last dot separates the two parts: "a.b.C" is attribute C of module a.b.
  auto dot = path.rfind('.');
  if (dot == std::string::npos)
    throw dyn::ValueError("'" + path + "' names no module: expected 'module.Name'");
  dyn::Ref<dyn::Module> m = dyn::import_module(path.substr(0, dot));
  return m->get(path.substr(dot + 1));
}

// `path` walked inside the content package `pkg` for the device's abstraction tokens.
Value resolve_in_package(const std::string& pkg, const std::string& path, const Value& device) {
  // "sdk" becomes "zavik.libs.sdk" with the short name "sdk", while "zavik.libs.ops" is kept and
  // gets the short name "ops".
  std::string package = pkg.find('.') == std::string::npos ? "zavik.libs." + pkg : pkg;
  std::string short_name = package.substr(package.rfind('.') + 1);
  Value module(dyn::import_module(package));
  // The package is entered in the lookup under its short name, because the walk starts by asking
  // the lookup for that name.
  Value node = Value(abstract::Lookup::from_device(device, {{short_name, module}}));
  node = dyn::getattr(node, short_name);
  std::size_t start = 0;
  // For "ospf.ospf.Ospf" the loop takes the two "ospf" steps and the return takes "Ospf". A path
  // without a dot skips the loop.
  for (std::size_t dot; (dot = path.find('.', start)) != std::string::npos; start = dot + 1)
    node = dyn::getattr(node, path.substr(start, dot - start));
  return dyn::getattr(node, path.substr(start));
}

Value load(const Value& pkg, const std::string& path, const Value& device) {
  if (!dyn::truthy(pkg)) return resolve_dotted(path);
  if (!pkg.is_str())
    throw dyn::TypeError("a source's package is a dotted name, not '" + dyn::type_name(pkg) + "'");
  return resolve_in_package(pkg.as_str(), path, device);
}

// Dicts and sequences are rebuilt from the top down. With the key "a", {"a": 1, "b": [{"a": 2,
// "c": 3}]} becomes {"b": [{"c": 3}]}. Only text keys are compared, so a member under the number 1
// stays even when "1" is listed.
Value trimmed(const Value& data, const std::vector<std::string>& keys) {
  if (auto* d = data.as<dyn::Dict>()) {
    auto out = dyn::Dict::make();
    for (auto [k, v] : d->items()) {
      if (k.is_str() && std::find(keys.begin(), keys.end(), k.as_str()) != keys.end()) continue;
      out->set(k, trimmed(v, keys));
    }
    return Value(out);
  }
  if (data.as<dyn::List>() || data.as<dyn::Tuple>()) {
    auto out = dyn::List::make();
    for (const Value& item : dyn::iterate(data)) out->append(trimmed(item, keys));
    // The items are gathered in a list first and turned back into a tuple when the input was one,
    // so the kind of sequence is kept.
    return data.as<dyn::Tuple>() ? Value(dyn::Tuple::make(out->items)) : Value(out);
  }
  return data;
}

Value function(const char* name, std::vector<dyn::Param> params, dyn::Function::Body body) {
  auto f = dyn::Function::make(name, std::move(params), std::move(body));
  f->set_module(kModule);
  return Value(f);
}

}  // namespace

Value load_class(const Value& entry, const Value& device) {
  Value source = dyn::getitem(entry, Value("source"));
  Value cls = dyn::getitem(source, Value("class"));
  if (!cls.is_str())
    throw dyn::TypeError("a source's class is a dotted name, not '" + dyn::type_name(cls) + "'");
  Value pkg = dyn::dict_get(source, Value("pkg"));
  // Without a package the name goes to the schema's loader, whose result is a sequence with the
  // class at index 0. The catalog branch of load() therefore serves load_method() only.
  if (!dyn::truthy(pkg)) return dyn::getitem(datafile::schema::load_to_objects(cls), Value(0));
  return load(pkg, cls.as_str(), device);
}

Value load_method(const Value& pkg, const Value& method, const Value& device) {
  if (!method.is_str() || method.as_str().empty())
    throw dyn::ValueError("a method to load needs a dotted name, not " + dyn::repr(method));
  return load(pkg, method.as_str(), device);
}

Value device_lookup(const Value& device) {
  abstract::Packages packages;
  for (const char* name : {"sdk", "conf", "ops", "parser"}) {
    std::string module = std::string("zavik.libs.") + name;
    // A library that is not registered is passed over, so the lookup covers just the ones present.
    if (!dyn::is_registered(module)) continue;
    Value m(dyn::import_module(module));
    if (dyn::hasattr(m, "__abstract_pkg")) packages.emplace_back(name, m);
  }
  return Value(abstract::Lookup::from_device(device, packages));
}

Value find_device(const Value& testbed, const Value& name) {
  Value devices = dyn::getattr(testbed, "devices");
  // A device's own name wins over an alias: if R2 exists and R1 is aliased "R2", the result is R2.
  if (dyn::contains(devices, name)) return dyn::getitem(devices, name);
  for (const Value& key : dyn::iterate(devices)) {
    Value device = dyn::getitem(devices, key);
    // The empty default lets a device without aliases be passed over instead of raising.
    if (dyn::contains(dyn::getattr(device, "aliases", Value(dyn::List::make())), name)) return device;
  }
  return Value();
}

Value recursive_trim(const Value& data, const std::vector<std::string>& keys) {
  return trimmed(data, keys);
}

void init_utils_module(dyn::Module& m) {
  m.set("load_class",
        function("load_class", {{"entry"}, {"device"}}, [](dyn::Args& a) { return load_class(a[0], a[1]); }));
  m.set("load_method", function("load_method", {{"pkg"}, {"method"}, {"device", Value()}},
                                [](dyn::Args& a) { return load_method(a[0], a[1], a[2]); }));
  m.set("recursive_trim", function("recursive_trim", {{"data"}, {"keys"}}, [](dyn::Args& a) {
          std::vector<std::string> keys;
          // Keys are turned into text, so a listed 1 removes the member "1".
          for (const Value& k : dyn::iterate(a[1])) keys.push_back(dyn::str(k));
          return recursive_trim(a[0], keys);
        }));
  m.set("connect_device", connect_device_function());
}

void register_utils_modules() {
  if (!dyn::is_registered("zavik.harness")) dyn::register_module({"zavik.harness", true, nullptr});
  dyn::register_module({"zavik.harness.exceptions", false, init_exceptions_module});
  dyn::register_module({kModule, false, [](dyn::Module& m) {
                          // Imported first, so that the modules this code relies on are set up
                          // before its functions can be called.
                          dyn::import_module("zavik.abstract");
                          dyn::import_module("zavik.harness.datafile.schema");
                          init_utils_module(m);
                        }});
}

}  // namespace zavik::harness
