/*
 * Builds configuration text for an object and, when asked, sends it to the device. def_builds
 * gives a class both operations, which run its line builder and end in finish. build_entries runs
 * the same operations on the entries of a mapping with apply off, gathers the results by key, and
 * sends them only after the last one is built, so an entry whose build raises stops the call
 * before it has sent anything.
 */
#include "zavik/libs/conf/build.hpp"

#include <exception>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/logging.hpp"
#include "zavik/conf/base/config.hpp"
#include "zavik/libs/conf/values.hpp"

namespace zavik::libs::conf {

using dyn::Value;

namespace {

dyn::logging::Logger& logger() {
  static const dyn::Ref<dyn::logging::Logger> log = dyn::logging::getLogger("zavik.libs.conf");
  return *log;
}

// Each text goes to its device even when another device refuses its own: every refusal is logged,
// and the first is raised once all were tried.
void apply_all(const std::vector<std::pair<Value, Value>>& built) {
  std::exception_ptr first;
  for (const auto& [device, config] : built) {
    try {
      apply_to(device, config);
    } catch (const dyn::Exception& e) {
      // Only dyn::Exception counts as a refusal here; an exception of another kind leaves the loop
      // at once.
      logger().error("%s: the configuration was not applied: %s",
                     {dyn::getattr(device, "name", dyn::None), Value(e.text())});
      // The stored pointer keeps the exception's own type, so the caller can still catch it by
      // that type after the loop.
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

}  // namespace

const char* build_op(bool unconfig) {
  return unconfig ? "build_unconfig" : "build_config";
}

void def_builds(dyn::Class* cls, LineBuild lines, TargetOf target) {
  if (!target) target = [](const Value& self) { return dyn::getattr(self, "device"); };
  // The mode is captured by value, because the two functions live on in the class after this loop
  // has ended.
  for (bool unconfig : {false, true})
    cls->def(build_op(unconfig), {{"self"}, {"apply", Value(true)}, {"attributes", Value()}},
             [lines, target, unconfig](dyn::Args& a) {
               auto helper = base::AttributesHelper::make(a[0], a[2]);
               auto built = lines(a[0], *helper, unconfig);
               return finish(target(a[0]), *built, a[1], unconfig);
             });
}

Value finish(const Value& device, const base::CliConfigBuilder& lines, const Value& apply, bool unconfig) {
  Value config(base::CliConfig::make(lines.joinlines(), device, unconfig));
  if (!dyn::truthy(apply)) return config;
  apply_to(device, config);
  return dyn::None;
}

Value build_nested(const Value& obj, const char* op, const Value& attributes, dyn::Kwargs extra) {
  // With apply off the nested build returns its text instead of sending it, which lets the caller
  // merge it into a larger block or send it later.
  extra.set("apply", Value(false));
  extra.set("attributes", attributes);
  return dyn::call_method(obj, op, {}, std::move(extra));
}

Value build_entries(const Value& self, const char* mapping, const Value& keys, const Value& apply,
                    const Value& attributes, bool unconfig, const TargetOf& target) {
  auto helper = base::AttributesHelper::make(self, attributes);
  auto configs = dyn::Dict::make();
  std::vector<std::pair<Value, Value>> built;
  auto items = helper->mapping_items(mapping, keys, {.sort = true});
  while (auto item = items.next()) {
    Value config = build_nested(item->value, build_op(unconfig), Value(item->attributes));
    configs->set(item->key, config);
    // The target is asked for only when applying, so the text of an entry can be built even if its
    // device cannot be found.
    if (dyn::truthy(apply)) built.emplace_back(target(item->value), config);
  }
  if (!dyn::truthy(apply)) return Value(configs);
  apply_all(built);
  return dyn::None;
}

void apply_to(const Value& device, const Value& config) {
  if (dyn::truthy(config)) dyn::call_method(device, "apply_config", {config});
}

void add_line(base::CliConfigBuilder& lines, const std::string& line, const Value& unconfig_cmd) {
  lines.append_line(Value(one_line(Value(line), "a configuration line")), unconfig_cmd);
}

}  // namespace zavik::libs::conf
