/*
 * Turns the definition tables of the two families into catalog entries and, later, into classes.
 * Registration walks the tables and catalogs the packages and modules, with a callback in each
 * class module that makes the class when the module is initialized. Those callbacks and
 * load_feature_classes both go through class_of, whose process-wide cache gives them the same
 * class object. Definitions are passed and cached by address, so the tables must stay in place for
 * as long as the process runs.
 */
#include "zavik/libs/ops/modules.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>

#include "dyn/module.hpp"
#include "dyn/object.hpp"
#include "zavik/abstract/lookup.hpp"
#include "zavik/library_package.hpp"
#include "zavik/libs/ops/families.hpp"
#include "zavik/ops/utils.hpp"

namespace zavik::libs::ops {

namespace {

constexpr std::string_view kPackage = "zavik.libs.ops";

void add(std::string name, bool package, std::function<void(dyn::Module&)> init,
         dyn::SourceRecord source = {}) {
  register_library_module(kPackage, data_dir() + "/libs/ops", std::move(name), package, std::move(init),
                          std::move(source));
}

// The class of each definition, made once per process.
dyn::Class* class_of(const FeatureDef& def) {
  static std::mutex lock;
  static std::map<const FeatureDef*, dyn::Class*> made;
  // Held while the class is being made, so two threads cannot make it twice. The mutex is not
  // recursive: make_feature_class must not come back here.
  std::lock_guard<std::mutex> guard(lock);
  // A definition not seen before gets a null slot, which the reference then fills in place. If
  // making the class throws, the slot stays null and the next call tries again.
  dyn::Class*& cls = made[&def];
  if (!cls) cls = make_feature_class(def);
  return cls;
}

// What the core's feature lookups read of the library (zavik::ops::FeatureLibrary).
std::vector<::zavik::ops::FeatureLibrary::Feature> feature_table() {
  std::vector<::zavik::ops::FeatureLibrary::Feature> table;
  for (const auto* def : all_features()) table.push_back({def->feature.text, def->class_name});
  return table;
}

}  // namespace

std::vector<const FeatureDef*> all_features() {
  std::vector<const FeatureDef*> defs;
  for (const auto* table : {&frr::features(), &linux_host::features()})
    for (const auto& def : *table) defs.push_back(&def);
  return defs;
}

std::vector<std::string> feature_names() {
  std::vector<std::string> names;
  // Definitions of different tokens can share a feature name, and such a name must give one
  // package only.
  for (const auto* def : all_features())
    if (std::find(names.begin(), names.end(), def->feature.text) == names.end())
      names.push_back(def->feature);
  std::sort(names.begin(), names.end());
  return names;
}

void load_feature_classes() {
  for (const auto* def : all_features()) class_of(*def);
}

void register_modules() {
  ::zavik::ops::set_feature_library({feature_table, load_feature_classes});
  if (!dyn::is_registered("zavik.libs")) dyn::register_module({"zavik.libs", true, nullptr});
  add(std::string(kPackage), true, [](dyn::Module& m) { abstract::declare_package(m); });
  for (const auto& name : feature_names()) add(std::string(kPackage) + "." + name, true, nullptr);
  for (const auto* def : all_features()) {
    std::string token_package = std::string(kPackage) + "." + def->feature.text + "." + def->token;
    add(token_package, true, [](dyn::Module& m) { abstract::declare_token(m); });
    dyn::SourceRecord source{recorded_source_file(def->where), {{def->class_name, int(def->where.line())}}};
    add(
        def->module(), false,
        [def](dyn::Module& m) {
          // Runs at module initialization, so registering the catalog makes no class.
          dyn::Class* cls = class_of(*def);
          m.set(cls->name(), cls->self());
        },
        std::move(source));
  }
}

}  // namespace zavik::libs::ops
