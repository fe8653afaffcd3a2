#include "zavik/harness/utils.hpp"

#include <algorithm>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "dyn/object.hpp"
#include "dyn/text.hpp"
#include "dyn/unicode.hpp"
#include "zavik/abstract/lookup.hpp"
#include "zavik/harness/datafile/schema.hpp"
#include "zavik/harness/exceptions.hpp"

namespace zavik::harness {

using dyn::Value;

namespace {

constexpr const char* kModule = "zavik.harness.utils";

// The member at `path` ("a.b.C") below the abstraction package `pkg`, as seen for the device.
Value walk_package(const std::string& pkg, const std::string& path, const Value& device) {
  Value package(dyn::import_module(pkg));
  Value node(abstract::Lookup::from_device(device, {{"pkg", package}}));
  node = dyn::getattr(node, "pkg");
  for (std::string_view part : dyn::unicode::split(path, '.')) node = dyn::getattr(node, part);
  return node;
}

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
  Value pkg;
  try {
    pkg = dyn::getitem(source, Value("pkg"));
  } catch (const dyn::KeyError&) {
  }
  if (dyn::truthy(pkg)) return walk_package(dyn::str(pkg), cls.as_str(), device);
  return dyn::getitem(datafile::schema::load_to_objects(cls), Value(0));
}

Value recursive_trim(const Value& data, const std::vector<std::string>& keys) {
  return trimmed(data, keys);
}

void init_utils_module(dyn::Module& m) {
  m.set("load_class",
        function("load_class", {{"entry"}, {"device"}}, [](dyn::Args& a) { return load_class(a[0], a[1]); }));
  m.set("recursive_trim", function("recursive_trim", {{"data"}, {"keys"}}, [](dyn::Args& a) {
          std::vector<std::string> keys;
          for (const Value& k : dyn::iterate(a[1])) keys.push_back(dyn::str(k));
          return recursive_trim(a[0], keys);
        }));
}

void register_modules() {
  if (!dyn::is_registered("zavik.harness")) dyn::register_module({"zavik.harness", true, nullptr});
  dyn::register_module({"zavik.harness.exceptions", false, init_exceptions_module});
  dyn::register_module({kModule, false, [](dyn::Module& m) {
                          dyn::import_module("zavik.abstract");
                          dyn::import_module("zavik.harness.datafile.schema");
                          init_utils_module(m);
                        }});
}

}  // namespace zavik::harness
