/*
 * Turns a table of learning rules into a class whose `learn` method drives the engine held in the
 * object's `maker` attribute. `learn` resets that engine, declares one leaf per rule, then starts
 * a single run over all of them. The reset has to come first, since the engine belongs to the
 * object and outlives a call. The rules are read from the definition at every `learn`, so class
 * and definition stay tied together.
 */
#include "zavik/libs/ops/feature.hpp"

#include "dyn/containers.hpp"
#include "dyn/object.hpp"
#include "zavik/ops/base/base.hpp"
#include "zavik/ops/base/maker.hpp"

namespace zavik::libs::ops {

using dyn::Value;
using Kind = dyn::Param::Kind;
using zavik::ops::base::Maker;

void add_fields(std::vector<Rule>& rules, const char* cmd, const std::string& src_at,
                const std::string& dest_at, const std::vector<std::pair<const char*, const char*>>& names) {
  // With {"hw_address", "mac_address"}, the source path gains "[hw_address]" and the destination
  // path "[mac_address]". Rules are appended, so several calls can build one table.
  for (const auto& [from, to] : names)
    rules.push_back({cmd, src_at + "[" + from + "]", dest_at + "[" + to + "]"});
}

namespace {

dyn::Ref<Maker> maker_of(const Value& feature) {
  Value maker = dyn::getattr(feature, "maker");
  // `maker` is an ordinary attribute that may hold another type, so it is checked before the
  // engine's methods are called on it.
  auto engine = maker.ref<Maker>();
  if (!engine) throw dyn::TypeError("'maker' must be a 'Maker', not '" + dyn::type_name(maker) + "'");
  return engine;
}

// What the rules' commands run on: the connections given at construction, else the device.
Value command_target(const Value& feature) {
  // A missing `connections` counts as empty, so both cases fall through to `device`.
  Value connections = dyn::getattr(feature, "connections", Value());
  return dyn::truthy(connections) ? connections : dyn::getattr(feature, "device");
}

// learn(self, **kwargs): the named arguments go to every command run.
Value learn(const FeatureDef& def, dyn::Args& a) {
  Value self = a[0];
  auto maker = maker_of(self);
  maker->_reset();
  Value target = command_target(self);
  for (const Rule& rule : def.rules) {
    dyn::Kwargs kw{
        {"cmd", Value(rule.cmd)}, {"device", target}, {"src", Value(rule.src)}, {"dest", Value(rule.dest)}};
    // The rule's own arguments join this leaf alone, while the caller's arguments go to the run as
    // a whole.
    for (const auto& [name, value] : rule.args) kw.add(name, Value(value), "add_leaf");
    maker->add_leaf(std::move(kw));
  }
  dyn::Kwargs run{{"final_call", Value(true)}};
  for (const auto& [name, value] : dyn::Kwargs::from_dict(a[1])) run.add(name, value, "make");
  // The run starts after the loop, once every leaf has been declared.
  maker->make(std::move(run));
  return Value();
}

}  // namespace

// The feature name appears twice, as package and as module: "interface" on "linux" gives
// zavik.libs.ops.interface.linux.interface.
std::string FeatureDef::module() const {
  return "zavik.libs.ops." + feature.text + "." + token + "." + feature.text;
}

dyn::Class* make_feature_class(const FeatureDef& def) {
  auto* k = dyn::Class::make(def.class_name, {zavik::ops::base::feature_base_class()}, def.module());
  k->set_doc(def.doc);
  // The method captures the definition by reference, so destroying or moving it would leave
  // `learn` with a dangling reference.
  k->def("learn", {{"self"}, {"kwargs", std::nullopt, Kind::VarKeyword}},
         [&def](dyn::Args& a) { return learn(def, a); });
  auto exclude = dyn::List::make();
  for (const auto& key : def.exclude) exclude->append(Value(key));
  k->set_member("exclude", Value(exclude));
  zavik::ops::base::register_feature_codec(k);
  return k;
}

}  // namespace zavik::libs::ops
