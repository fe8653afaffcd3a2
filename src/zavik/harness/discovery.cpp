// The script discoverer: the run order of a harness job (discovery.hpp).
#include "zavik/harness/discovery.hpp"

#include <algorithm>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/logging.hpp"
#include "dyn/module.hpp"
#include "dyn/re.hpp"
#include "dyn/text.hpp"
#include "dyn/unicode.hpp"
#include "tolvar/kadret/base.hpp"
#include "tolvar/kadret/builder.hpp"
#include "tolvar/kadret/commons.hpp"
#include "tolvar/kadret/processors.hpp"
#include "tolvar/kadret/testcase.hpp"
#include "zavik/harness/discovery_internal.hpp"

namespace zavik::harness::discovery {

using dyn::Value;

namespace {

dyn::logging::Logger& log() {
  static dyn::Ref<dyn::logging::Logger> logger = dyn::logging::getLogger(kModule);
  return *logger;
}

// A new common section of `cls` for the script, with the processors and telemetry plug-ins of the
// subsection datafile's part `kind`. A datafile without that part gives none.
Value common_section(dyn::Class* cls, const Value& target, const char* doc, const char* kind) {
  // The section is complete with its description alone; what follows adds to it when the datafile
  // has a mapping for this part.
  Value section = dyn::call(cls->self(), {}, {{"parent", target}});
  dyn::setattr(section, "description", Value(doc));
  Value data = dyn::getattr(target, "subsection_data", Value());
  Value part = dyn::dict_get(data, Value(kind));
  if (!part.as<dyn::Dict>()) return section;
  ProcessorLists lists = load_processors(part, target);
  // The key is copied over only when present, so a datafile that says nothing leaves the section's
  // own parameters as they are.
  if (auto* d = part.as<dyn::Dict>(); d->contains(Value("telemetry_plugins")))
    dyn::setitem(dyn::getattr(section, "parameters"), Value("telemetry_plugins"),
                 d->getitem(Value("telemetry_plugins")));
  tolvar::kadret::processors::add(section, lists.pre, lists.post, lists.exception);
  return section;
}

// Whether the skip rule drops verification `v` for trigger `t`.
bool skipped_for(const Value& v, const Value& t) {
  // There is no trigger when the closing pass of a job without triggers asks; then no verification
  // is dropped.
  if (t.is_none()) return false;
  Value params = dyn::getattr(t, "parameters");
  if (!dyn::contains(params, Value("skip_global_verifications"))) return false;
  // Cuts the uid at its first dot, so "Verify_X.2" is looked up as "Verify_X" and one name in the
  // skip list covers all numbered runs. Without a dot, `find` gives `npos` and the whole uid is
  // kept.
  std::string uid = dyn::str(dyn::getattr(v, "uid"));
  Value head(uid.substr(0, uid.find('.')));
  return dyn::contains(dyn::getitem(params, Value("skip_global_verifications")), head);
}

// The trigger sections reordered by one draw of `random.random()` each, in list order.
Value shuffled(const Value& sections, const Value& random) {
  std::vector<std::pair<Value, Value>> keyed;
  // One draw per section, in list order, before any sorting: a generator in the same state gives
  // the same order again. Draws of 0.7, 0.2 and 0.5 for A, B and C give B, C, A.
  for (const Value& s : dyn::iterate(sections)) keyed.emplace_back(dyn::call_method(random, "random"), s);
  // The comparison looks at the draws alone, as sections have no order of their own; equal draws
  // keep the list order.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return dyn::less(a.first, b.first); });
  auto out = dyn::List::make();
  for (auto& [key, s] : keyed) out->append(s);
  return Value(out);
}

// The run order. Each step is asked of the discoverer object, so that a run-time subclass may
// replace any one of them.
dyn::Generator<Value> run_order(dyn::Ref<ZavikScriptDiscover> discoverer) {
  // The discoverer is a by-value parameter, so the generator's frame owns a reference and keeps it
  // alive between objects.
  Value self = discoverer->self();
  Value target = discoverer->target;
  // The body pauses here until the next object is asked for. Selection and parsing thus happen
  // after the consumer has dealt with the common setup, and they see what it changed on the target
  // by then.
  co_yield common_section(tolvar::kadret::CommonSetup::class_object(), target, "Zavik Common Setup", "setup");
  auto [triggers_to_load, verifications_to_load] =
      unpack_pair(dyn::call_method(self, "_get_triggers_and_verifications_to_load"));
  auto [trigger_order, verification_order] =
      unpack_pair(dyn::call_method(self, "_get_trigger_verification_order"));
  Value triggers =
      dyn::call_method(self, "_parse_datafiles",
                       {dyn::getattr(target, "triggers"), Value(false), trigger_order, triggers_to_load});
  Value random = dyn::getattr(target, "random", Value());
  // Shuffling comes after parsing, so the counters of repeated triggers follow the datafile order
  // and only the positions change.
  if (dyn::truthy(random)) triggers = shuffled(triggers, random);
  // Parses afresh on each call, which gives new testcases and moves the counters on. With triggers
  // T1 and T2 and one verification V, the order is setup, V (counter 1), T1, V (2), T2, V (3),
  // cleanup.
  auto verification_pass = [&] {
    return dyn::call_method(
        self, "_parse_datafiles",
        {dyn::getattr(target, "verifications"), Value(true), verification_order, verifications_to_load});
  };
  Value last_trigger;
  for (const Value& trigger : dyn::iterate(triggers)) {
    // The pass before a trigger obeys that trigger's skip list. A dropped verification has already
    // been counted by then, so the numbers of those that run may have gaps.
    for (const Value& v : dyn::iterate(verification_pass()))
      if (!skipped_for(v, trigger)) co_yield v;
    last_trigger = trigger;
    co_yield trigger;
  }
  // The closing pass follows the skip list of the last trigger. It also runs when there are no
  // triggers, so verifications alone still run once.
  for (const Value& v : dyn::iterate(verification_pass()))
    if (!skipped_for(v, last_trigger)) co_yield v;
  co_yield common_section(tolvar::kadret::CommonCleanup::class_object(), target, "Zavik Common Cleanup",
                          "cleanup");
}

// A testcase in place of an entry that could not be loaded: running it raises the load's failure,
// so that one entry's fault errors that entry alone and the rest of the job runs.
dyn::Class* load_failure_class() {
  // One class serves all failed entries: the failure is stored on the testcase by `load_failure`,
  // and the test reads it from there when it runs.
  static dyn::Class* c = [] {
    dyn::Class* k = dyn::Class::make("ZavikLoadFailure", {tolvar::kadret::Testcase::class_object()}, kModule);
    k->set_doc("Stands for a trigger or verification whose datafile entry could not be loaded");
    tolvar::kadret::ContainerBuilder(k).test("load_entry", {}, [](tolvar::kadret::Call& call) {
      Value failure = dyn::getattr(call.self_value(), "load_failure");
      dyn::self_as<dyn::BaseException>(failure)->raise();
    });
    return k;
  }();
  return c;
}

Value load_failure(const Value& target, const Value& uid, const dyn::BaseException& cause) {
  auto failure = std::make_shared<dyn::Exception>("Issue while loading " + dyn::str(uid));
  // The caught error is cloned because the testcase outlives the handler that caught it. Setting
  // the cause together with `suppress_context` gives what `raise ... from` gives, so a traceback
  // shows the cause and not a context.
  failure->cause = cause.clone();
  failure->suppress_context = true;
  Value testcase =
      dyn::call(load_failure_class()->self(), {}, {{"parent", target}, {"uid", Value(dyn::str(uid))}});
  dyn::setattr(testcase, "load_failure", Value(failure));
  return testcase;
}

// The uids of `data` that a predicate may select: its testcase entries.
bool is_testcase_entry(const Value& value) {
  // The key `source` is the mark of an entry. A list such as `order`, or a mapping without that
  // key such as `global_processors`, is passed over.
  auto* d = value.as<dyn::Dict>();
  return d && d->contains(Value("source"));
}

bool has_testcase_entries(const Value& data) {
  if (auto* entries = data.as<dyn::Dict>())
    for (auto [key, entry] : entries->items())
      if (is_testcase_entry(entry)) return true;
  return false;
}

// What `discover` gave, one object at a time: a lazy iterator as it is, anything else iterated.
dyn::Ref<dyn::Iterator> pulled(const Value& found) {
  // A generator must not be iterated into a vector here: that would run it to its end, parsing
  // everything before the first section is handed out.
  if (auto it = found.ref<dyn::Iterator>()) return it;
  // The items sit behind a shared pointer, so the closure owns them after this function returns;
  // `next` is its position, which is why the lambda is mutable.
  auto items = std::make_shared<std::vector<Value>>(dyn::iterate(found));
  return dyn::Iterator::from([items, next = std::size_t{0}]() mutable -> std::optional<Value> {
    if (next == items->size()) return std::nullopt;
    return (*items)[next++];
  });
}

}  // namespace

dyn::Class* ZavikScriptDiscover::class_object() {
  static dyn::Class* c = [] {
    dyn::Class* k =
        dyn::Class::builtin("ZavikScriptDiscover", kModule, {tolvar::kadret::ScriptDiscovery::class_object()},
                            [] { return std::make_shared<ZavikScriptDiscover>(); });
    k->set_doc("Zavik script discoverer");
    // Turns the runtime's `self` into the C++ object. The underscore methods below lead to the C++
    // members, and the run order calls them by these names so that an override takes effect.
    auto self = [](const Value& v) { return dyn::self_as<ZavikScriptDiscover>(v); };
    k->def("_get_trigger_verification_order", {{"self"}}, [self](dyn::Args& a) {
      auto [triggers, verifications] = self(a[0])->get_trigger_verification_order();
      return dyn::tuple({triggers, verifications});
    });
    k->def("_get_triggers_and_verifications_to_load", {{"self"}}, [self](dyn::Args& a) {
      auto [triggers, verifications] = self(a[0])->get_triggers_and_verifications_to_load();
      return dyn::tuple({triggers, verifications});
    });
    k->def("_get_triggers_verifications_via_callable", {{"self"}, {"_type", Value()}, {"_callable", Value()}},
           [self](dyn::Args& a) {
             return self(a[0])->get_triggers_verifications_via_callable(dyn::str(a[1]), a[2]);
           });
    // `order` may be left out only while `data_values` is empty; with data, `parse_datafiles`
    // raises a TypeError unless it gets a list.
    k->def(
        "_parse_datafiles",
        {{"self"}, {"data_values"}, {"verification", Value(false)}, {"order", Value()}, {"to_load", Value()}},
        [self](dyn::Args& a) { return self(a[0])->parse_datafiles(a[1], dyn::truthy(a[2]), a[3], a[4]); });
    k->def("_clean_data", {{"self"}, {"data"}}, [](dyn::Args& a) { return clean_data(a[1]); });
    k->def("_load_item", {{"self"}, {"item"}, {"data_values"}, {"verification"}, {"counter", Value(0)}},
           [self](dyn::Args& a) { return self(a[0])->load_item(a[1], a[2], dyn::truthy(a[3]), a[4]); });
    return k;
  }();
  return c;
}

Value ZavikScriptDiscover::getattribute(std::string_view name) {
  // The attribute is put together on each read, so setting a key in the returned outer dict does
  // not reach the discoverer.
  if (name == "uid_counter")
    return Value(dyn::Dict::of({{Value("trigger"), Value(trigger_counter_)},
                                {Value("verification"), Value(verification_counter_)}}));
  return ScriptDiscovery::getattribute(name);
}

Value ZavikScriptDiscover::discover() {
  return Value(
      dyn::Iterator::from(run_order(std::static_pointer_cast<ZavikScriptDiscover>(shared_from_this()))));
}

dyn::Ref<dyn::Iterator> ZavikScriptDiscover::iterate() {
  // Calls `discover` through the runtime object, so a subclass may return a plain list as well as
  // a generator.
  dyn::Ref<dyn::Iterator> objects = pulled(dyn::call_method(self(), "discover"));
  return dyn::Iterator::from([objects]() -> std::optional<Value> {
    // The type is checked as each object is pulled: a wrong one raises at its turn, after the
    // earlier ones have been given out. The end passes through unchecked.
    std::optional<Value> next = objects->next();
    if (next && !next->as<tolvar::kadret::TestContainer>())
      throw dyn::TypeError("Expected sections inheriting from kadret.TestContainer class but got: " +
                           dyn::str(*next));
    return next;
  });
}

std::pair<Value, Value> ZavikScriptDiscover::get_trigger_verification_order() {
  // Removes each dotted part of a uid, so "TriggerSleep.uut" and "TriggerSleep.1.uut" both become
  // "TriggerSleep", the form of the datafile's keys.
  static const auto suffix = dyn::re::compile(R"(\.[\w]+)");
  auto order_of = [&](const std::string& kind) {
    Value uids = dyn::getattr(target, kind + "_uids");
    Value given;
    // A list of uids is itself the order. Otherwise, with a predicate or nothing given, the
    // datafile's `order` is used, and a datafile without one gives an empty order.
    if (uids.is<dyn::List>()) {
      given = uids;
    } else {
      Value data = dyn::getattr(target, kind + "s");
      try {
        given = dyn::getitem(data, Value("order"));
      } catch (const dyn::Exception&) {
        given = Value(dyn::List::make());
      }
    }
    // The result is a new list, which matters because `parse_datafiles` appends to it: the user's
    // uids and the datafile stay unchanged. Duplicates are kept, as a uid listed twice is to run
    // twice.
    auto out = dyn::List::make();
    for (const Value& uid : dyn::iterate(given)) out->append(Value(suffix->sub("", dyn::str(uid))));
    return Value(out);
  };
  Value triggers = order_of("trigger");
  return {triggers, order_of("verification")};
}

Value ZavikScriptDiscover::get_triggers_verifications_via_callable(const std::string& type,
                                                                   const Value& callable) {
  auto items = dyn::List::make();
  // `type` is a text such as "trigger_groups": its first half picks the datafile and its second
  // half what the predicate is given.
  Value data = dyn::getattr(target, type.find("trigger") != std::string::npos ? "triggers" : "verifications");
  if (!dyn::truthy(data)) return Value(items);
  for (auto [key, entry] : dyn::mapping_items(data)) {
    if (!is_testcase_entry(entry)) continue;
    Value value;
    if (type.find("uids") != std::string::npos)
      value = key;
    else if (type.find("groups") != std::string::npos)
      value = dyn::dict_get(entry, Value("groups"));
    else
      throw dyn::ValueError("'" + type + "' selects neither uids nor groups");
    // An entry without groups is never shown to the predicate, which need not handle an empty
    // value. The uid is what is collected, even when the groups were tested.
    if (dyn::truthy(value) && dyn::truthy(dyn::call(callable, {value}))) items->append(key);
  }
  return Value(items);
}

std::pair<Value, Value> ZavikScriptDiscover::get_triggers_and_verifications_to_load() {
  Value ret[2];
  const char* kinds[2] = {"trigger", "verification"};
  for (int k = 0; k < 2; ++k) {
    std::string kind = kinds[k];
    ret[k] = Value(dyn::List::make());
    Value uids = dyn::getattr(target, kind + "_uids");
    Value groups = dyn::getattr(target, kind + "_groups");
    // With neither uids nor groups given, the kind keeps its empty list, which means that nothing
    // of it runs.
    if (!dyn::truthy(uids) && !dyn::truthy(groups)) continue;
    // A list is taken as the selection itself; anything else that is set is treated as a predicate
    // over the datafile's entries.
    auto side = [&](const Value& given, const char* what) {
      if (!dyn::truthy(given)) return Value(dyn::List::make());
      if (given.is<dyn::List>()) return given;
      return dyn::call_method(self(), "_get_triggers_verifications_via_callable",
                              {Value(kind + "_" + what), given});
    };
    Value uids_items = side(uids, "uids");
    Value groups_items = side(groups, "groups");
    log().debug("%s_uids: %s", {Value(kind), Value(dyn::str(uids_items))});
    log().debug("%s_groups: %s", {Value(kind), Value(dyn::str(groups_items))});
    // When both sides name something, an item must be in both. Uids A, B, A, C with groups giving
    // C, A, D elect A, C: the order of the uids, without repeats.
    if (dyn::truthy(uids_items) && dyn::truthy(groups_items)) {
      auto both = dyn::List::make();
      for (const Value& uid : dyn::iterate(uids_items))
        if (dyn::contains(groups_items, uid) && !dyn::contains(Value(both), uid)) both->append(uid);
      // An empty side does not narrow the other, which then stands alone.
      ret[k] = Value(both);
    } else if (dyn::truthy(uids_items)) {
      ret[k] = uids_items;
    } else if (dyn::truthy(groups_items)) {
      ret[k] = groups_items;
    }
    log().debug("elected %ss: %s", {Value(kind), Value(dyn::str(ret[k]))});
  }
  return {ret[0], ret[1]};
}

Value ZavikScriptDiscover::parse_datafiles(const Value& data_values, bool verification, const Value& order,
                                           const Value& to_load) {
  auto result = dyn::List::make();
  // Comes before the check of `order`, so a job without this datafile gets an empty result
  // whatever order was passed.
  if (!dyn::truthy(data_values)) return Value(result);
  std::string type = verification ? "verification" : "trigger";
  auto* list = order.as<dyn::List>();
  if (!list)
    throw dyn::TypeError("the " + type + " order must be a list, not '" + dyn::type_name(order) + "'");
  if (dyn::truthy(to_load)) {
    // Missing uids are gathered first, so that one error names them all.
    std::vector<std::string> missing;
    for (const Value& uid : dyn::iterate(to_load))
      if (!dyn::contains(data_values, uid)) missing.push_back(dyn::repr(uid));
    if (!missing.empty())
      throw dyn::ValueError("The following items specified through either the '" + type + "_uids' or the '" +
                            type + "_groups' do not exist in the datafile: '[" +
                            dyn::unicode::join(missing, ", ") + "]'.");
    // Selected uids absent from the order are appended in text order: order C with C, B, A
    // selected becomes C, A, B. The caller's list is changed in place, so a later verification
    // pass finds them there and adds nothing.
    std::vector<Value> sorted = dyn::iterate(to_load);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Value& a, const Value& b) { return dyn::str(a) < dyn::str(b); });
    for (const Value& uid : sorted)
      if (!dyn::contains(order, uid)) list->append(uid);
  }
  dyn::Dict& counter = counters(verification);
  // Indexing reads the size anew each time and the uid is copied out, so the loop holds no
  // iterator into a list that called runtime code could change.
  for (std::size_t i = 0; i < list->size(); ++i) {
    Value uid = list->items[i];
    // The order alone selects nothing: a uid in it that was not selected is passed over, and an
    // empty selection loads none.
    if (!dyn::contains(to_load, uid)) continue;
    if (const Value* known = counter.find(uid)) {
      // A uid first loaded without a counter counts on from 1: its second load is the 2nd.
      counter.set(uid, Value(known->is_none() ? 2 : known->as_int() + 1));
    } else {
      // A trigger listed once gets no counter, a repeated one starts at 1, and a verification
      // starts at 1 in any case since it recurs around the triggers. Trigger order A, B, A gives
      // 1, none, 2.
      auto occurrences =
          std::count_if(list->items.begin(), list->items.end(), [&](const Value& v) { return v == uid; });
      counter.set(uid, occurrences > 1 || verification ? Value(1) : Value());
    }
    try {
      for (const Value& tc : dyn::iterate(dyn::call_method(
               self(), "_load_item", {uid, data_values, Value(verification), counter.get(uid)})))
        result->append(tc);
    } catch (const dyn::Exception& e) {
      result->append(load_failure(target, uid, e));
    }
  }
  return Value(result);
}

std::vector<std::string> selection_notes(const Value& discoverer) {
  std::vector<std::string> notes;
  Value selected;
  try {
    // Makes the selection anew, so predicates are called here as well as during discovery.
    selected = dyn::call_method(discoverer, "_get_triggers_and_verifications_to_load");
  } catch (const dyn::Exception&) {
    return notes;  // the discovery reports a selection it cannot make
  }
  auto [triggers, verifications] = unpack_pair(selected);
  Value target = dyn::getattr(discoverer, "target");
  for (auto [kind, to_load] : {std::pair{"trigger", triggers}, std::pair{"verification", verifications}}) {
    std::string k = kind;
    // A note is due only when nothing is selected although the datafile has testcase entries; a
    // missing or empty datafile gives none.
    if (dyn::truthy(to_load) || !has_testcase_entries(dyn::getattr(target, k + "s", Value()))) continue;
    notes.push_back("No " + k + " was selected: the " + k + " datafile's " + k + "s run only when --" + k +
                    "-uids or --" + k + "-groups selects them");
  }
  return notes;
}

// --- The module ----------------------------------------------------------------------------------

namespace {

// `T` decides which C++ object a new instance holds, so it must be the type whose `class_object`
// is being built.
template <class T>
dyn::Class* discoverer_class(const char* name, dyn::Class* base) {
  return dyn::Class::builtin(name, kModule, {base}, [] { return std::make_shared<T>(); });
}

}  // namespace

dyn::Class* ZavikTestcasesDiscover::class_object() {
  static dyn::Class* c = [] {
    dyn::Class* k = discoverer_class<ZavikTestcasesDiscover>(
        "ZavikTestcasesDiscover", tolvar::kadret::TestcaseDiscovery::class_object());
    // The function takes no discoverer, so `self` is accepted for the method call and then
    // ignored.
    k->def("_order",
           {{"self"}, {"sections"}, {"pre_local"}, {"post_local"}, {"setup", Value()}, {"cleanup", Value()}},
           [](dyn::Args& a) { return order(a[1], a[2], a[3], a[4], a[5]); });
    k->def("_clean_data", {{"self"}, {"data"}}, [](dyn::Args& a) { return clean_data(a[1]); });
    return k;
  }();
  return c;
}

dyn::Class* ZavikCommonDiscovery::class_object() {
  static dyn::Class* c = [] {
    // No factory is passed here; the setup and cleanup discoverers below bring their own and
    // inherit `_discover_profile` from this class.
    dyn::Class* k = dyn::Class::builtin("ZavikCommonDiscovery", kModule,
                                        {tolvar::kadret::CommonDiscovery::class_object()});
    k->def("_discover_profile", {{"self"}, {"features"}, {"location"}}, [](dyn::Args& a) {
      return dyn::self_as<ZavikCommonDiscovery>(a[0])->discover_profile(a[1], dyn::str(a[2]));
    });
    return k;
  }();
  return c;
}

dyn::Class* ZavikCommonSetupDiscover::class_object() {
  static dyn::Class* c = discoverer_class<ZavikCommonSetupDiscover>("ZavikCommonSetupDiscover",
                                                                    ZavikCommonDiscovery::class_object());
  return c;
}

dyn::Class* ZavikCommonCleanupDiscover::class_object() {
  static dyn::Class* c = discoverer_class<ZavikCommonCleanupDiscover>("ZavikCommonCleanupDiscover",
                                                                      ZavikCommonDiscovery::class_object());
  return c;
}

void init_discovery_module(dyn::Module& m) {
  m.set("log", Value(dyn::logging::getLogger(kModule)));
  for (dyn::Class* c : {ZavikScriptDiscover::class_object(), ZavikTestcasesDiscover::class_object(),
                        ZavikCommonDiscovery::class_object(), ZavikCommonSetupDiscover::class_object(),
                        ZavikCommonCleanupDiscover::class_object()})
    m.set(c->name(), c->self());
  // Captures the module by reference, which holds because `fn` is used only within this call. Each
  // function gets this module's name before it is set as an attribute.
  auto fn = [&m](const char* name, std::vector<dyn::Param> params, dyn::Function::Body body) {
    auto f = dyn::Function::make(name, std::move(params), std::move(body));
    f->set_module(kModule);
    m.set(name, Value(f));
  };
  fn("deep_dict_update", {{"global_dic"}, {"local_dic"}},
     [](dyn::Args& a) { return deep_dict_update(a[0], a[1]); });
  fn("copy_func", {{"f"}}, [](dyn::Args& a) { return copy_func(a[0]); });
  fn("order_common_subsection", {{"items"}, {"orderer"}, {"type_"}},
     [](dyn::Args& a) { return order_common_subsection(a[0], a[1], dyn::str(a[2])); });
  fn("get_common_subsection", {{"target"}, {"type_"}}, [](dyn::Args& a) {
    auto [order, subsections] = get_common_subsection(a[0], dyn::str(a[1]));
    return dyn::tuple({order, subsections});
  });
  fn("_load_processor", {{"processors_data"}, {"device", Value()}, {"target", Value()}},
     [](dyn::Args& a) { return load_processor(a[0], a[1], a[2]); });
  fn("_load_processors", {{"testcase"}, {"device", Value()}, {"data_values", Value()}, {"target", Value()}},
     [](dyn::Args& a) {
       // The tuple's order of pre, post, exception is what runtime callers unpack by position.
       ProcessorLists l = load_processors(a[0], a[1], a[2], a[3]);
       return dyn::tuple({l.pre, l.post, l.exception});
     });
}

}  // namespace zavik::harness::discovery
