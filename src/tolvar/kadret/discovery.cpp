/*
 * Turns a script, a testcase or a common section into the objects to run. The shared iterator asks
 * `discover` for a list of items and passes each to the virtual `expand`, which gives one object
 * or, for a looped item, one per iteration. Script items are classes, called with the script as
 * parent; section items are bound functions, each wrapped by the section kind it is marked with.
 * DiscoveredObjects is the pulling side and hides whether `__iter__` gave an iterator or a list.
 */
#include "tolvar/kadret/discovery.hpp"

#include <algorithm>

#include "dyn/containers.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "tolvar/kadret/commons.hpp"
#include "tolvar/kadret/loop.hpp"
#include "tolvar/kadret/script.hpp"
#include "tolvar/kadret/sections.hpp"
#include "tolvar/kadret/testcase.hpp"

namespace tolvar::kadret {

using dyn::Value;

namespace {

constexpr const char* kModule = "tolvar.kadret.discovery";

// Returns a copy, so later changes to the list that `discover` gave do not reach a run under way.
// A result of None is a TypeError, not an empty list.
std::vector<Value> list_items(const Value& v) {
  if (auto* l = v.as<dyn::List>()) return l->items;
  if (auto* t = v.as<dyn::Tuple>()) return t->items();
  throw dyn::TypeError("discover() must give a list, not '" + dyn::type_name(v) + "'");
}

// One object per iteration of a looped item, else one for the item: `make(uid, parameters)` with
// None for both when the item does not loop.
std::vector<Value> per_iteration(const Value& item, const std::function<Value(Value, Value)>& make) {
  std::vector<Value> out;
  if (!loop::loopable(item)) {
    out.push_back(make(Value(), Value()));
    return out;
  }
  // With no iterations the result is empty, and the item then contributes nothing to the run.
  for (const auto& it : loop::get_iterations(item))
    out.push_back(make(Value(it->uid), Value(it->parameters)));
  return out;
}

// None is left out instead of being passed on: an item that does not loop is called with `parent`
// alone, one iteration of a loop with `uid` and `parameters` as well.
dyn::Kwargs creation_keywords(const Value& parent, Value uid, Value parameters) {
  dyn::Kwargs kw{{"parent", parent}};
  if (!uid.is_none()) kw.add("uid", std::move(uid));
  if (!parameters.is_none()) kw.add("parameters", std::move(parameters));
  return kw;
}

template <class T>
dyn::Class* discovery_class(const char* name, dyn::Class* base) {
  return dyn::Class::builtin(name, kModule, {base}, [] { return std::make_shared<T>(); });
}

// Sort key for a testcase's sections: setup 0, cleanup 2, and 1 for the rest, which includes a
// mark that is not a class.
int kind_rank(const Value& item) {
  std::optional<Value> mark = find_mark(item, "__testcls__");
  auto* kind = mark ? mark->as<dyn::Class>() : nullptr;
  if (!kind) return 1;
  if (kind->is_subclass_of(SetupSection::class_object())) return 0;
  if (kind->is_subclass_of(CleanupSection::class_object())) return 2;
  return 1;
}

}  // namespace

dyn::Class* Discovery::class_object() {
  static dyn::Class* c = [] {
    dyn::Class* k = dyn::Class::builtin("Discovery", kModule, {dyn::Object::class_object()});
    k->set_member("target",
                  dyn::Property::make(
                      [](const Value& s) { return dyn::self_as<Discovery>(s)->target; },
                      [](const Value& s, Value v) { dyn::self_as<Discovery>(s)->target = std::move(v); }));
    k->def("__init__", {{"self"}, {"target"}}, [](dyn::Args& a) {
      dyn::self_as<Discovery>(a[0])->target = a[1];
      return Value();
    });
    // Both entries dispatch to C++ virtuals, so the built-in subclasses need no `discover` or
    // `__iter__` member of their own.
    k->def("discover", {{"self"}}, [](dyn::Args& a) { return dyn::self_as<Discovery>(a[0])->discover(); });
    k->def("__iter__", {{"self"}},
           [](dyn::Args& a) { return Value(dyn::self_as<Discovery>(a[0])->iterate()); });
    return k;
  }();
  return c;
}

dyn::Class* ScriptDiscovery::class_object() {
  static dyn::Class* c = discovery_class<ScriptDiscovery>("ScriptDiscovery", Discovery::class_object());
  return c;
}
dyn::Class* SectionDiscovery::class_object() {
  // Registered without a factory, because `discover` is still pure virtual at this level and the
  // C++ type cannot be made.
  static dyn::Class* c = dyn::Class::builtin("SectionDiscovery", kModule, {Discovery::class_object()});
  return c;
}
dyn::Class* TestcaseDiscovery::class_object() {
  static dyn::Class* c =
      discovery_class<TestcaseDiscovery>("TestcaseDiscovery", SectionDiscovery::class_object());
  return c;
}
dyn::Class* CommonDiscovery::class_object() {
  static dyn::Class* c =
      discovery_class<CommonDiscovery>("CommonDiscovery", SectionDiscovery::class_object());
  return c;
}

dyn::Ref<dyn::Iterator> Discovery::iterate() {
  // The list is asked for at the first request; each item is expanded when reached.
  struct State {
    dyn::Ref<Discovery> self;
    std::optional<std::vector<Value>> items;
    std::size_t next_item = 0;
    std::vector<Value> pending;
    std::size_t next_pending = 0;
  };
  auto state = std::make_shared<State>();
  // Keeps the discoverer alive for as long as the iterator, which may outlast the caller's own
  // reference.
  state->self = std::static_pointer_cast<Discovery>(shared_from_this());
  return dyn::Iterator::from([state]() -> std::optional<Value> {
    // A direct C++ call would miss an override defined in a run-time subclass. If the call throws,
    // `items` stays unset and the next pull asks again.
    if (!state->items) state->items = list_items(dyn::call_method(state->self->self(), "discover"));
    // A loop, not a single test, because `expand` may give nothing. Items that expand to 0, 2 and
    // 1 objects yield three pulls and then the end.
    while (state->next_pending == state->pending.size()) {
      if (state->next_item == state->items->size()) return std::nullopt;
      // The position moves on before `expand` runs, so after an error a further pull continues
      // with the item behind the faulty one.
      state->pending = state->self->expand((*state->items)[state->next_item++]);
      state->next_pending = 0;
    }
    return state->pending[state->next_pending++];
  });
}

// --- Script ------------------------------------------------------------------------------------

Value ScriptDiscovery::discover() {
  auto* script = target.as<TestScript>();
  auto out = dyn::List::make();
  if (!script || !script->module()) return Value(out);
  const std::string& module_name = script->module()->name();
  // Indexed by run order. A module that defines testcase A, common setup S and testcase B, in that
  // order, gives S, A, B.
  std::vector<dyn::Class*> groups[3];
  for (auto [name, value] : script->module()->own_attrs()->items()) {
    auto* c = value.as<dyn::Class>();
    // Skips classes merely imported into the script, such as a base testcase from another module,
    // which would otherwise run as its own.
    if (!c || c->module() != module_name) continue;
    int group = c->is_subclass_of(CommonSetup::class_object())     ? 0
                : c->is_subclass_of(Testcase::class_object())      ? 1
                : c->is_subclass_of(CommonCleanup::class_object()) ? 2
                                                                   : -1;
    if (group < 0) continue;
    auto& g = groups[group];
    // A class bound under two names in the module is listed once, at the place of the first.
    if (std::find(g.begin(), g.end(), c) == g.end()) g.push_back(c);
  }
  for (const auto& g : groups)
    for (dyn::Class* c : g) out->append(c->self());
  return Value(out);
}

std::vector<Value> ScriptDiscovery::expand(const Value& item) {
  if (item.as<TestContainer>()) return {item};
  auto* c = item.as<dyn::Class>();
  if (!c || !c->is_subclass_of(TestContainer::class_object()))
    throw dyn::TypeError("expected a testcase or common section, or its class, from discovery, got: " +
                         dyn::repr(item));
  return per_iteration(item, [&](Value uid, Value parameters) {
    return dyn::call(item, {}, creation_keywords(target, std::move(uid), std::move(parameters)));
  });
}

// --- Sections ----------------------------------------------------------------------------------

std::vector<Value> SectionDiscovery::marked_members() {
  dyn::Class* c = dyn::type_of(target);
  std::vector<std::string> names;
  const auto& mro = c->mro();
  // Walks from the most basic class to the target's own, collecting names only. A redefined name
  // keeps its base's place: with `setup`, `a` in the base and `b`, `a` in the subclass the order
  // is `setup`, `a`, `b`.
  for (auto it = mro.rbegin(); it != mro.rend(); ++it)
    for (auto [name, value] : (*it)->members().items())
      if (name.is_str() && std::find(names.begin(), names.end(), name.as_str()) == names.end())
        names.push_back(name.as_str());
  std::vector<Value> out;
  for (const std::string& name : names) {
    // The mark is read from the definition that lookup finds on the class, not from the one that
    // gave the name its place. Only marked members are then fetched from the target, so its other
    // attributes are not evaluated here.
    std::optional<Value> member = c->lookup(name);
    if (member && member->obj() && find_mark(*member, "__testcls__").value_or(Value()).obj())
      out.push_back(dyn::getattr(target, name));
  }
  return out;
}

std::vector<Value> SectionDiscovery::expand(const Value& item) {
  Value kind = find_mark(item, "__testcls__").value_or(Value());
  // Items from marked_members have a mark already; this catches those that an overriding
  // `discover` puts in the list.
  if (kind.is_none())
    throw dyn::TypeError("a section needs '__testcls__', set by marking its function with a section kind: " +
                         dyn::repr(item));
  return per_iteration(item, [&](Value uid, Value parameters) {
    return dyn::call(kind, {item}, creation_keywords(target, std::move(uid), std::move(parameters)));
  });
}

Value TestcaseDiscovery::discover() {
  std::vector<Value> members = marked_members();
  // Must be stable, or sections of equal rank could change places. Test `a`, cleanup `c`, setup
  // `s`, test `b` become `s`, `a`, `b`, `c`.
  std::stable_sort(members.begin(), members.end(),
                   [](const Value& a, const Value& b) { return kind_rank(a) < kind_rank(b); });
  return Value(dyn::List::make(std::move(members)));
}

Value CommonDiscovery::discover() {
  return Value(dyn::List::make(marked_members()));
}

// --- Pulling -----------------------------------------------------------------------------------

DiscoveredObjects::DiscoveredObjects(const Value& discoverer_class, const Value& target) {
  // Errors from making the discoverer or from its `__iter__` surface here, in the constructor; the
  // built-in iteration does not call `discover` until the first `next`.
  take(dyn::call_method(dyn::call(discoverer_class, {target}), "__iter__"));
}

DiscoveredObjects DiscoveredObjects::of(const Value& iterable) {
  DiscoveredObjects out;
  out.take(dyn::call_method(iterable, "__iter__"));
  return out;
}

void DiscoveredObjects::take(Value source) {
  // Kept even when it is a list, because `next` chooses its branch by the type of `source_`.
  source_ = std::move(source);
  if (!source_.as<dyn::Iterator>()) list_ = list_items(source_);
}

std::optional<Value> DiscoveredObjects::next() {
  if (auto* it = source_.as<dyn::Iterator>()) return it->next();
  if (list_pos_ == list_.size()) return std::nullopt;
  return list_[list_pos_++];
}

// Every iteration makes a discoverer of its own, so two loops over the same container do not share
// a position.
Value iteration_member(dyn::Class* (*discovery)()) {
  return Value(dyn::Function::make("__iter__", {{"self"}}, [discovery](dyn::Args& a) {
    return dyn::call_method(dyn::call(discovery()->self(), {a[0]}), "__iter__");
  }));
}

// Binds only the discoverers that can be made; the two abstract bases stay out of the module.
void init_discovery_module(dyn::Module& m) {
  for (dyn::Class* c :
       {ScriptDiscovery::class_object(), TestcaseDiscovery::class_object(), CommonDiscovery::class_object()})
    m.set(c->name(), c->self());
}

}  // namespace tolvar::kadret
