// The sections of a trigger testcase with its local verifications (discovery.hpp).
#include <algorithm>

#include "dyn/containers.hpp"
#include "dyn/copy.hpp"
#include "dyn/errors.hpp"
#include "dyn/text.hpp"
#include "tolvar/kadret/base.hpp"
#include "tolvar/kadret/parameters.hpp"
#include "tolvar/kadret/processors.hpp"
#include "tolvar/kadret/sections.hpp"
#include "zavik/harness/base.hpp"
#include "zavik/harness/discovery.hpp"
#include "zavik/harness/discovery_internal.hpp"
#include "zavik/harness/utils.hpp"
#include "zavik/ops/base/base.hpp"

namespace zavik::harness::discovery {

using dyn::Value;

namespace {

// A section's name: its `uid`, else its function's name.
std::string section_name(const Value& section) {
  // A `uid` that is not a text is passed over, and the function's name is used.
  if (auto uid = tolvar::kadret::find_mark(section, "uid"); uid && uid->is_str()) return uid->as_str();
  return dyn::str(dyn::getattr(section, "__name__"));
}

// Reads the section's `__testcls__` mark. A missing mark, or one that is no class, gives false,
// and subclasses of `kind` count as that kind.
bool kind_is(const Value& section, dyn::Class* kind) {
  auto mark = tolvar::kadret::find_mark(section, "__testcls__");
  auto* c = mark ? mark->as<dyn::Class>() : nullptr;
  return c && c->is_subclass_of(kind);
}

// Matches the testcase's `sections` parameter to the discovered sections by name and adds the
// processors each entry declares. Sections without an entry are left as they are.
void attach_section_processors(const Value& target, const std::vector<Value>& sections) {
  Value params = dyn::getattr(target, "parameters");
  if (!dyn::contains(params, Value("sections"))) return;
  std::vector<std::pair<Value, Value>> named = dyn::mapping_items(dyn::getitem(params, Value("sections")));
  for (const Value& section : sections) {
    std::string name = section_name(section);
    for (const auto& [key, entry] : named) {
      // Datafile keys can be of other kinds than text, so they are compared in their text form.
      if (dyn::str(key) != name) continue;
      // The testcase itself is passed where the loader takes a device, since a section belongs to
      // no single device.
      ProcessorLists lists = load_processors(entry, target);
      tolvar::kadret::processors::add(section, lists.pre, lists.post, lists.exception);
    }
  }
}

// Chooses the base of the generated class: a function gets the callable wrapper, a class derived
// from the feature base gets the ops wrapper. Other input is a TypeError.
dyn::Class* verification_base(const Value& loaded) {
  if (loaded.as<dyn::Function>()) return base::verification_callable_class();
  auto* c = loaded.as<dyn::Class>();
  if (!c) throw dyn::TypeError("issubclass() arg 1 must be a class");
  if (!c->is_subclass_of(ops::base::feature_base_class()))
    throw dyn::TypeError("'" + dyn::str(loaded) + "' is of wrong type for Verifications");
  return base::verification_ops_class();
}

// What one local verification on one device is made from.
struct LocalRun {
  // `target` is the testcase that becomes the parent of the generated instance; `loaded` is the
  // function or class found for `device`.
  Value target, device, loaded;
  dyn::Class* base;
  dyn::Ref<dyn::Dict> view;
};

// A new verification class `class_name` with its own `verify` (uid `uid`); returns the instance's
// bound `verify` and the mapping of its parameters.
std::pair<Value, Value> make_local(const LocalRun& run, const std::string& class_name,
                                   const std::string& uid) {
  dyn::Class* k = dyn::Class::make(class_name, {run.base}, kModule);
  k->set_member("child", run.loaded);
  // The base's `verify` is copied because source, parameters and uid are set on it next. On the
  // shared function, each new run would overwrite those of the runs before it.
  Value verify = copy_func(*run.base->lookup("verify"));
  Value params(tolvar::kadret::ParameterDict::make());
  dyn::setattr(verify, "source",
               Value(tolvar::kadret::Source::make(run.loaded, dyn::type_of(run.loaded)->self())));
  dyn::setattr(verify, "parameters", params);
  dyn::setattr(verify, "uid", Value(uid));
  // The copy must be in the class before the instance is made and `verify` is read, so that the
  // bound method returned is this copy.
  k->set_member("verify", verify);
  Value instance = dyn::call(k->self(), {}, {{"parent", run.target}, {"uid", Value(uid)}});
  // `params` is still empty here; the caller fills it afterwards.
  return {dyn::getattr(instance, "verify"), params};
}

// Moves the merged view into a run's parameters. The keys that say what to load and on which
// devices are left out, and `parameters` is stored as `zavik_parameters`.
void copy_view(const dyn::Dict& view, const Value& params) {
  for (auto [key, value] : view.items()) {
    std::string k = dyn::str(key);
    if (k == "source" || k == "devices" || k == "devices_attributes") continue;
    dyn::setitem(params, k == "parameters" ? Value("zavik_parameters") : key, value);
  }
}

// The local entry's own attributes for the device: its `devices_attributes` must be a mapping.
Value local_layer(const Value& local, const Value& device_name) {
  Value attributes = dyn::mapping_get(local, Value("devices_attributes"), Value(dyn::Dict::make()));
  // A wrong kind raises here, whereas the same error in the verification entry is swallowed by
  // `verification_layer`.
  return device_attributes(attributes, device_name);
}

// The verification entry's attributes for the device, when they can be read as a mapping.
Value verification_layer(const Value& entry, const Value& device_name) {
  try {
    return device_attributes(dyn::getitem(entry, Value("devices_attributes")), device_name);
  } catch (const dyn::Exception&) {
    // None is dropped from the layers, so an entry without usable device attributes behaves as if
    // it gave none.
    return Value();
  }
}

// The pre and post runs of the local verification `name` on its devices.
void local_runs(const Value& target, const std::string& name, const Value& local, const Value& entry,
                const Value& shared, std::vector<Value>& pre, std::vector<Value>& post) {
  // A local verification that names no devices adds no runs.
  if (!dyn::contains(local, Value("devices"))) return;
  auto parser_kwargs = dyn::Dict::make();
  // The entry's mapping is copied before the local parameters are laid over it, because the entry
  // is read again for other testcases and must stay unchanged.
  if (dyn::Dict* given =
          mapping_or_none(dyn::dict_get(entry, Value("parser_kwargs")), "parser_kwargs of " + name))
    parser_kwargs = given->copy();
  if (dyn::Dict* given = mapping_or_none(dyn::dict_get(local, Value("parameters")),
                                         "parameters of local verification " + name))
    parser_kwargs->update(*given);
  Value layer5(dyn::Dict::of({{Value("parser_kwargs"), Value(parser_kwargs)}}));
  Value testbed = dyn::getitem(dyn::getattr(target, "parameters"), Value("testbed"));
  for (const Value& device_name :
       list_items(dyn::getitem(local, Value("devices")), "devices of local verification " + name)) {
    LocalRun run;
    run.target = target;
    run.device = utils::find_device(testbed, device_name);
    // An unknown device ends the discovery with a KeyError; no placeholder is made for it.
    if (run.device.is_none()) throw dyn::KeyError(device_name);
    // Loaded anew for each device, as the device takes part in the lookup.
    run.loaded = utils::load_class(entry, run.device);
    std::vector<Value> layers;
    for (const Value& layer : {local_layer(local, device_name), verification_layer(entry, device_name)})
      if (dyn::truthy(layer)) layers.push_back(layer);
    // The earlier layer wins in `layered_view`, so the order is the priority: local device
    // attributes, the verification's device attributes, the entry, the datafile's shared values,
    // and last the parser keywords.
    layers.insert(layers.end(), {entry, shared, layer5});
    run.view = layered_view(layers);
    Value count_value = run.view->get(Value("count"));
    // Any layer can give `count`; without one the verification runs once.
    std::int64_t count = count_value.is_none() ? 1 : static_cast<std::int64_t>(count_value.as_int());
    run.base = verification_base(run.loaded);
    Value aliases = dyn::getattr(run.device, "aliases", Value());
    // The first alias labels the device, and its name is used when it has no alias.
    std::string label = dyn::truthy(aliases) ? dyn::str(dyn::iterate(aliases).front())
                                             : dyn::str(dyn::getattr(run.device, "name"));
    std::string full = name + "." + label;
    auto [pre_verify, pre_params] = make_local(run, full, "pre_" + full);
    // The pre run gets the view's values whatever the count; `uut` first, so the view may set it.
    dyn::setitem(pre_params, Value("uut"), run.device);
    copy_view(*run.view, pre_params);
    pre.push_back(pre_verify);
    // There is one pre run but `count` post runs. For `v` on a device labelled `uut` with count 3
    // the uids are pre_v.uut, then post_v.uut.1 to post_v.uut.3; with count 1 the number is left
    // out. A count of 0 gives a pre run and no post run.
    for (std::int64_t rep = 1; rep <= count; ++rep) {
      std::string temp = count <= 1 ? full : full + "." + std::to_string(rep);
      auto [post_verify, post_params] = make_local(run, temp, "post_" + temp);
      copy_view(*run.view, post_params);
      // Set after the view, so a `uut` key in the view does not replace the device here.
      dyn::setitem(post_params, Value("uut"), run.device);
      post.push_back(post_verify);
    }
  }
}

}  // namespace

// Puts the runs around the sections: setup, pre, sections, post, cleanup. A None setup or cleanup
// is left out, so no empty place appears in the list.
Value ZavikTestcasesDiscover::order(const Value& sections, const Value& pre_local, const Value& post_local,
                                    const Value& setup, const Value& cleanup) {
  auto out = dyn::List::make();
  if (!setup.is_none()) out->append(setup);
  for (const Value& list : {pre_local, sections, post_local})
    for (const Value& v : dyn::iterate(list)) out->append(v);
  if (!cleanup.is_none()) out->append(cleanup);
  return Value(out);
}

// Extends the base discovery. Processors are attached for every testcase, but only a trigger with
// local verifications gets further runs; the others return the sections as found. With sections
// setup, test and cleanup and locals b and a, the result is setup, pre a, pre b, test, post a,
// post b, cleanup.
Value ZavikTestcasesDiscover::discover() {
  std::vector<Value> sections = dyn::iterate(TestcaseDiscovery::discover());
  attach_section_processors(target, sections);
  if (!dyn::isinstance(target, base::trigger_class())) return Value(dyn::List::make(sections));
  Value locals = dyn::dict_get(dyn::getattr(target, "__parameters__"), Value("verifications"));
  // The text "None" counts as no verifications, like an empty mapping.
  if (!dyn::truthy(locals) || (locals.is_str() && locals.as_str() == "None"))
    return Value(dyn::List::make(sections));
  Value data;
  try {
    // The verification data sits on the target's parent. A missing attribute is raised again with
    // a message that names the missing datafile, keeping the first error as its cause.
    data = dyn::getattr(dyn::getattr(target, "parent"), "verifications");
  } catch (const dyn::AttributeError& e) {
    dyn::raise_from(
        dyn::AttributeError("Local verification require a verificationdatafile, which was not provided."), e);
  }
  // Called by name on the object, as `_order` is below, so an override in a derived class takes
  // effect.
  Value shared = dyn::call_method(self(), "_clean_data", {data});
  Value setup, cleanup;
  // Setup and cleanup are taken out so that the pre and post runs land inside them. They are
  // recognised only in first and last place.
  if (!sections.empty() && kind_is(sections.front(), tolvar::kadret::SetupSection::class_object())) {
    setup = sections.front();
    sections.erase(sections.begin());
  }
  // Checks for emptiness again, because the setup may have been the only section.
  if (!sections.empty() && kind_is(sections.back(), tolvar::kadret::CleanupSection::class_object())) {
    cleanup = sections.back();
    sections.pop_back();
  }
  std::vector<std::pair<Value, Value>> named = dyn::mapping_items(locals);
  // Sorting by name makes the run order independent of the order in the datafile.
  std::stable_sort(named.begin(), named.end(),
                   [](const auto& a, const auto& b) { return dyn::less(a.first, b.first); });
  std::vector<Value> pre, post;
  for (const auto& [name, local] : named) {
    Value entry;
    try {
      entry = dyn::getitem(data, name);
    } catch (const dyn::KeyError& e) {
      dyn::raise_from(dyn::KeyError(Value("Local verification " + dyn::str(name) +
                                          " does not exists in the given verification datafile")),
                      e);
    }
    // Appends to the same two lists for each verification, so the sorted order holds in both.
    local_runs(target, dyn::str(name), local, entry, shared, pre, post);
  }
  return dyn::call_method(self(), "_order",
                          {Value(dyn::List::make(sections)), Value(dyn::List::make(pre)),
                           Value(dyn::List::make(post)), setup, cleanup});
}

}  // namespace zavik::harness::discovery
