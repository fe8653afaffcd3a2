// Testcases from datafile entries, and the sections of a trigger testcase (discovery.hpp).
#include <algorithm>

#include "dyn/containers.hpp"
#include "dyn/copy.hpp"
#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "tolvar/kadret/base.hpp"
#include "tolvar/kadret/parameters.hpp"
#include "tolvar/kadret/processors.hpp"
#include "tolvar/kadret/sections.hpp"
#include "zavik/harness/base.hpp"
#include "zavik/harness/discovery.hpp"
#include "zavik/harness/discovery_internal.hpp"
#include "zavik/harness/standalone.hpp"
#include "zavik/harness/utils.hpp"
#include "zavik/ops/base/base.hpp"

namespace zavik::harness::discovery {

using dyn::Value;

namespace {

// Imported by name only when a device is missing.
constexpr const char* kDeviceNotFound = "zavik.libs.sdk.triggers.template.devicenotfound";

// The label used in testcase names: the first alias, or the device's name when there are no
// aliases.
std::string device_label(const Value& device) {
  Value aliases = dyn::getattr(device, "aliases", Value());
  if (dyn::truthy(aliases)) return dyn::str(dyn::iterate(aliases).front());
  return dyn::str(dyn::getattr(device, "name"));
}

bool is_plain_function(const Value& v) {
  return v.as<dyn::Function>() != nullptr;
}

// The testcase class that wraps a loaded verification object.
Value verification_class_for(const Value& loaded, const std::string& name) {
  // Functions and feature classes need different wrappers. Anything else is refused here, before a
  // class is made.
  dyn::Class* base = nullptr;
  if (is_plain_function(loaded)) {
    base = base::verification_callable_class();
  } else if (auto* c = loaded.as<dyn::Class>()) {
    if (!c->is_subclass_of(ops::base::feature_base_class()))
      throw dyn::TypeError("'" + dyn::str(loaded) + "' is of wrong type for Verifications");
    base = base::verification_ops_class();
  } else {
    throw dyn::TypeError("issubclass() arg 1 must be a class");
  }
  dyn::Class* k = dyn::Class::make(name, {base}, kModule);
  // The wrapper finds the object to run through `child`, so the loaded function or class itself is
  // not changed.
  k->set_member("child", loaded);
  k->set_member("source", Value(tolvar::kadret::Source::make(loaded, dyn::type_of(loaded)->self())));
  // Its own `verify`, whose parameters start empty: nothing set for one class reaches another.
  Value verify = copy_func(*base->lookup("verify"));
  dyn::setattr(verify, "parameters", Value(tolvar::kadret::ParameterDict::make()));
  k->set_member("verify", verify);
  return k->self();
}

// Keys of the view that `load_item` does not copy into the parameters, because they steer the
// loading or are handled by a step of their own.
const std::vector<std::string>& skipped_keys() {
  static const std::vector<std::string> keys = {"source", "devices",    "devices_attributes",
                                                "count",  "parameters", "processors"};
  return keys;
}

// An entry that holds any of these keys is a group of other items, which `load_item` runs through
// the standalones class in place of a loaded one.
bool has_sub_entries(dyn::Dict& view) {
  for (const char* key : {"sub_order", "sub_triggers", "sub_verifications"})
    if (view.contains(Value(key))) return true;
  return false;
}

// A key that is missing or None gives a new empty list, so the standalones class receives a list
// in either case.
Value list_item(dyn::Dict& view, const char* key) {
  Value v = view.get(Value(key));
  return v.is_none() ? Value(dyn::List::make()) : v;
}

}  // namespace

// Tests for presence and not for value, so a key held with None still hides later layers. {a: 1}
// over {a: 2, b: 3} gives {a: 1, b: 3}.
dyn::Ref<dyn::Dict> layered_view(const std::vector<Value>& layers) {
  auto view = dyn::Dict::make();
  for (const Value& layer : layers)
    if (auto* d = layer.as<dyn::Dict>())
      for (auto [k, v] : d->items())
        if (!view->contains(k)) view->set(k, v);
  return view;
}

Value device_attributes(const Value& devices_attributes, const Value& name) {
  Value attributes = dyn::mapping_get(devices_attributes, name);
  // This must come before the mapping check, which would reject the text.
  if (attributes.is_str() && attributes.as_str() == "None") return Value();
  // Called for its TypeError only; None passes.
  mapping_or_none(attributes, "devices_attributes of " + dyn::repr(name));
  return attributes;
}

// The reference points into the dict that `value` holds, so `value` must outlive its use.
dyn::Dict& mapping_of(const Value& value, const std::string& what) {
  if (auto* d = value.as<dyn::Dict>()) return *d;
  throw dyn::TypeError(what + " must be a mapping, not '" + dyn::type_name(value) + "'");
}

dyn::Dict* mapping_or_none(const Value& value, const std::string& what) {
  return value.is_none() ? nullptr : &mapping_of(value, what);
}

// Returns a copy of the list's handles, so the caller can loop while the list itself changes.
// Tuples are refused too.
std::vector<Value> list_items(const Value& value, const std::string& what) {
  if (auto* l = value.as<dyn::List>()) return l->items;
  throw dyn::TypeError(what + " must be a list, not '" + dyn::type_name(value) + "'");
}

std::pair<Value, Value> unpack_pair(const Value& value) {
  std::vector<Value> items = dyn::unpack(value, 2);
  return {items[0], items[1]};
}

// Keeps what applies to the whole datafile: each mapping with a `source` is an item of its own and
// is dropped. From {count: 2, T1: {source: ...}} only count remains, which then serves as a
// default for the items.
Value clean_data(const Value& data) {
  auto out = dyn::Dict::make();
  for (auto [key, value] : dyn::mapping_items(data)) {
    auto* entry = value.as<dyn::Dict>();
    if (!entry || !entry->contains(Value("source"))) out->set(key, value);
  }
  return Value(out);
}

// Makes the testcase instances for one datafile item: one for each device and repetition, in the
// order of the device list. `verification` decides whether the loaded object is wrapped in a new
// class or instantiated itself.
Value ZavikScriptDiscover::load_item(const Value& item, const Value& data_values, bool verification,
                                     const Value& counter) {
  Value entry = dyn::getitem(data_values, item);
  auto* e = entry.as<dyn::Dict>();
  if (!e) throw dyn::NotImplementedError();
  Value cleaned = dyn::call_method(self(), "_clean_data", {data_values});
  Value testbed = dyn::getitem(dyn::getattr(target, "parameters"), Value("testbed"));
  // An item without `devices` runs on the device found as `uut`.
  Value devices = e->contains(Value("devices")) ? e->getitem(Value("devices")) : Value(dyn::list({"uut"}));
  Value per_device = e->get(Value("devices_attributes"), Value(dyn::Dict::make()));
  std::string uid = dyn::str(item);
  auto result = dyn::List::make();
  for (const Value& name : list_items(devices, "devices of " + uid)) {
    // Priority falls from the device's own attributes over the entry to the datafile's shared
    // values.
    auto view = layered_view({device_attributes(per_device, name), entry, cleaned});
    Value device = utils::find_device(testbed, name);
    // A device missing from the testbed does not stop the loading: a placeholder testcase takes
    // its place, with the entry's groups, and the next device follows.
    if (device.is_none()) {
      Value missing = dyn::call(dyn::import_module(kDeviceNotFound)->get("TriggerDeviceNotFound"), {},
                                {{"parent", target}, {"uid", Value(uid + "." + dyn::str(name))}});
      if (e->contains(Value("groups"))) dyn::setattr(missing, "groups", e->getitem(Value("groups")));
      result->append(missing);
      continue;
    }
    bool standalone = has_sub_entries(*view);
    // The class is loaded from the merged view, so a device's attributes can replace the entry's
    // `source`.
    Value loaded =
        standalone ? standalone::standalones_class()->self() : utils::load_class(Value(view), device);
    std::string tc_name = uid + "." + device_label(device);
    // Item T1 on a device labelled R1 with counter 2 becomes T1.R1.2; a count of 3 then adds .1 to
    // .3.
    if (!counter.is_none()) tc_name += "." + dyn::str(counter);
    Value cls;
    if (verification) {
      if (standalone) throw dyn::TypeError("'" + dyn::str(loaded) + "' is of wrong type for Verifications");
      cls = verification_class_for(loaded, tc_name);
    } else {
      if (!tolvar::kadret::is_testable_class(loaded))
        throw dyn::TypeError("'" + dyn::str(loaded) + "' is of wrong type for Trigger");
      cls = loaded;
    }
    Value count_value = view->get(Value("count"));
    std::int64_t count = count_value.is_none() ? 1 : static_cast<std::int64_t>(count_value.as_int());
    // Read from the entry and not from the view. The lists are loaded once for each device and
    // shared by its repetitions.
    ProcessorLists lists = load_processors(entry, device, data_values, target);
    // A count of 0 makes no instance for the device.
    for (std::int64_t rep = 1; rep <= count; ++rep) {
      // Built anew in each round, since the call below moves it away.
      dyn::Kwargs kw{{"parent", target},
                     {"uid", Value(count <= 1 ? tc_name : tc_name + "." + std::to_string(rep))}};
      if (standalone) {
        kw.add("order", list_item(*view, "sub_order"));
        kw.add("verifications", list_item(*view, "sub_verifications"));
        kw.add("triggers", list_item(*view, "sub_triggers"));
        kw.add("cls", Value());
      }
      Value instance = dyn::call(cls, {}, std::move(kw));
      Value params = dyn::getattr(instance, "parameters");
      // `uut` and `abstract` are set before the view is copied, so a key of the same name in the
      // view replaces them.
      dyn::setitem(params, Value("uut"), device);
      dyn::setitem(params, Value("abstract"), utils::device_lookup(device));
      tolvar::kadret::processors::add(instance, lists.pre, lists.post, lists.exception);
      if (verification) {
        // For a verification the entry's `parameters` become the parser keywords; the loop below
        // skips that key.
        Value parser_kwargs = e->get(Value("parameters"));
        dyn::setitem(params, Value("parser_kwargs"),
                     parser_kwargs.is_none() ? Value(dyn::Dict::make()) : parser_kwargs);
      }
      for (auto [key, value] : view->items()) {
        std::string k = dyn::str(key);
        if (std::find(skipped_keys().begin(), skipped_keys().end(), k) != skipped_keys().end()) continue;
        // `groups` goes on the instance itself and not among its parameters.
        if (k == "groups")
          dyn::setattr(instance, "groups", value);
        else
          dyn::setitem(params, key, value);
      }
      result->append(instance);
    }
  }
  return Value(result);
}

}  // namespace zavik::harness::discovery
