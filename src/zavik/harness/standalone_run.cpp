// Running standalone: the container's run order and lazy iteration, and triggers and
// verifications as steps of a running section (standalone.hpp).
#include <optional>

#include "dyn/errors.hpp"
#include "dyn/generator.hpp"
#include "dyn/logging.hpp"
#include "dyn/text.hpp"
#include "tolvar/kadret/base.hpp"
#include "tolvar/kadret/result.hpp"
#include "tolvar/kadret/steps.hpp"
#include "zavik/harness/discovery_internal.hpp"
#include "zavik/harness/standalone.hpp"
#include "zavik/harness/standalone_internal.hpp"
#include "zavik/utils/timeout.hpp"

namespace zavik::harness::standalone {

using dyn::Value;

namespace {

void append_all(dyn::List& into, const Value& items) {
  for (const Value& v : dyn::iterate(items)) into.append(v);
}

// Used by sorter, which passes a name alone; run_zavik_sdk calls `_load_trigger` itself, with
// parameters and without name_expander.
Value load_trigger_sections(const Value& self, const Value& name) {
  return name_expander(dyn::call_method(self, "_load_trigger", {name}));
}

Value load_verification_sections(const Value& self, const Value& name) {
  return name_expander(dyn::call_method(self, "_load_verification", {name}));
}

// A value of `timeout`: a Timeout, or a mapping with `max_time` and `interval`.
Value setting(const Value& timeout, const char* name) {
  // Both forms must be readable, because prepare replaces a mapping with a Timeout and may meet
  // that Timeout again later.
  if (timeout.as<dyn::Dict>()) return dyn::getitem(timeout, Value(name));
  return dyn::getattr(timeout, name);
}

// What the container does before it hands out `section`.
class SectionHandOut {
 public:
  explicit SectionHandOut(Value container) : container_(std::move(container)) {}

  // The order matters: the section's `uut` goes to the container first, and only then are the
  // container's parameters copied to the section's parent, so the parent gets this section's `uut`
  // and not the previous one's.
  void prepare(const Value& section) {
    Value own = dyn::getattr(container_, "parameters");
    Value params = dyn::getattr(section, "parameters");
    // The container keeps this `uut` for the sections that follow, until one of them brings its
    // own.
    if (dyn::contains(params, Value("uut")))
      dyn::setitem(own, Value("uut"), dyn::getitem(params, Value("uut")));
    Value parent = dyn::getattr(section, "parent");
    Value parent_params = dyn::getattr(parent, "parameters");
    // The container's values overwrite those of the same name in the parent.
    for (const Value& key : dyn::iterate(own)) dyn::setitem(parent_params, key, dyn::getitem(own, key));
    // A Timeout is made once for a run of sections with the same parent. With parents A, A, B, A,
    // each section having a timeout, it is made for the first, third and fourth. A section without
    // a timeout leaves last_timed_ as it was.
    if (parent.is(last_timed_) || !dyn::contains(params, Value("timeout"))) return;
    last_timed_ = parent;
    Value timeout = dyn::getitem(params, Value("timeout"));
    dyn::setitem(params, Value("timeout"),
                 Value(utils::Timeout::make(setting(timeout, "max_time"), setting(timeout, "interval"))));
  }

 private:
  Value container_;
  Value last_timed_;
};

// A section that ended failed, errored, aborted or blocked, as one entry of a step's failure list:
// a section records its verdict rather than raising, so its verdict is what tells.
Value section_failure(const Value& section, const Value& result) {
  // A missing reason defaults to none, whose text is "None", hence the comparison below. Uid bgp,
  // result failed and reason "no route" give "bgp failed: no route"; without a reason, "bgp
  // failed".
  std::string reason = dyn::str(dyn::getattr(section, "reason", Value()));
  std::string text = dyn::str(dyn::getattr(section, "uid")) + " " + dyn::str(result);
  if (reason != "None") text += ": " + reason;
  return Value(std::make_shared<dyn::Exception>(text));
}

// Runs the sections of one loaded testcase inside `step`; the failures, in the order they came.
std::vector<Value> run_instance(const Value& instance, tolvar::kadret::Step& step) {
  std::vector<Value> failures;
  for (const Value& section : dyn::iterate(instance)) {
    Value params = dyn::getattr(section, "parameters");
    // The step is set under both the parameters and their `internal` mapping, and before the call,
    // so that the section finds this step as its `steps`.
    dyn::setitem(params, Value("steps"), step.self());
    dyn::setitem(dyn::getattr(params, "internal"), Value("steps"), step.self());
    try {
      // A bad verdict and a raised dyn::Exception both end up in the list, so one failing section
      // does not keep the later ones from running.
      Value result = dyn::call(section);
      if (!tolvar::kadret::is_success(tolvar::kadret::code_of(result)))
        failures.push_back(section_failure(section, result));
    } catch (const dyn::Exception&) {
      // The error being handled is only at hand inside this handler, so it is stored here as a
      // value.
      failures.push_back(Value(dyn::current_error()));
    }
  }
  return failures;
}

}  // namespace

dyn::logging::Logger& log() {
  static dyn::Ref<dyn::logging::Logger> logger = dyn::logging::getLogger(kModule);
  return *logger;
}

Value sorter(const Value& self, const Value& triggers, const Value& verifications, const Value& local,
             const Value& order) {
  auto sections = dyn::List::make();
  // Without an order, all verifications run before each trigger and once more after the last:
  // triggers T1, T2 and verification V give V, T1, V, T2, V. With no triggers they run once. Local
  // sections take no part in this branch.
  if (!dyn::truthy(order)) {
    for (const Value& trigger : dyn::iterate(triggers)) {
      // The verifications are loaded again for each round rather than reusing the sections of the
      // round before.
      for (const Value& verification : dyn::iterate(verifications))
        append_all(*sections, load_verification_sections(self, verification));
      append_all(*sections, load_trigger_sections(self, trigger));
    }
    for (const Value& verification : dyn::iterate(verifications))
      append_all(*sections, load_verification_sections(self, verification));
    return Value(sections);
  }
  // With an order, only what it names runs. A name held by several tables is taken as a trigger
  // first, then as a verification, then as a local section; an unknown name raises and no list is
  // returned.
  for (const Value& item : dyn::iterate(order)) {
    if (dyn::contains(triggers, item))
      append_all(*sections, load_trigger_sections(self, item));
    else if (dyn::contains(verifications, item))
      append_all(*sections, load_verification_sections(self, item));
    else if (dyn::contains(local, item))
      append_all(*sections, dyn::getitem(local, item));
    else
      throw dyn::Exception("No idea what is '" + dyn::str(item));
  }
  return Value(sections);
}

Value local_sections(const Value& self) {
  // `_cls` is called with `_default` set and the same parent, and iterating the result gives the
  // sections to be grouped here.
  Value plain = dyn::call(dyn::getattr(self, "_cls"), {},
                          {{"_default", Value(true)}, {"parent", dyn::getattr(self, "parent")}});
  auto table = dyn::Dict::make();
  for (const Value& section : dyn::iterate(plain)) {
    Value name = dyn::getattr(dyn::getattr(section, "function"), "__name__");
    // Several sections may come from one function, so each name maps to a list in iteration order:
    // setup, check, check gives one entry under setup and two under check. Naming check in the
    // order then runs both.
    if (!table->contains(name)) table->set(name, Value(dyn::List::make()));
    table->getitem(name).as<dyn::List>()->append(section);
  }
  return Value(table);
}

// Nothing is loaded or checked when this is called; the work starts when the first section is
// asked for.
Value iterate_container(const Value& self) {
  struct State {
    Value self;
    std::optional<std::vector<Value>> sections;
    std::size_t next = 0;
    std::optional<SectionHandOut> hand_out;
  };
  // The state is held by shared pointer, so copies of the closure advance one common position.
  auto state = std::make_shared<State>();
  state->self = self;
  return Value(dyn::Iterator::from([state]() -> std::optional<Value> {
    // The list is built on the first request only; later requests go on from `next`.
    if (!state->sections) {
      const Value& container = state->self;
      // The value is dropped on purpose: the lookup makes a container without a `uut` fail before
      // anything is loaded.
      dyn::getitem(dyn::getattr(container, "parameters"), Value("uut"));
      // Without a `_cls` the local table is empty, and an order can then name triggers and
      // verifications only.
      Value local = dyn::getattr(container, "_cls").is_none()
                        ? Value(dyn::Dict::make())
                        : dyn::call_method(container, "_local_sections");
      // The sorter is looked up on the container by name, so one defined by a script's own class
      // decides the order.
      state->sections =
          dyn::iterate(dyn::call_method(container, "sorter", {},
                                        {{"triggers", dyn::getattr(container, "triggers")},
                                         {"verifications", dyn::getattr(container, "verifications")},
                                         {"local", local},
                                         {"order", dyn::getattr(container, "order")}}));
      // Positions count from 1 over the whole list and keep repeated sections apart: a
      // verification loaded at places 1 and 3 gets uids ending in .1 and .3.
      for (std::size_t i = 0; i < state->sections->size(); ++i) {
        const Value& s = (*state->sections)[i];
        dyn::setattr(s, "uid", Value(dyn::str(dyn::getattr(s, "uid")) + "." + std::to_string(i + 1)));
      }
      // One SectionHandOut serves the whole iteration, because it must remember the last parent it
      // made a Timeout for.
      state->hand_out.emplace(container);
    }
    if (state->next == state->sections->size()) return std::nullopt;
    const Value& section = (*state->sections)[state->next++];
    // Done at hand-out and not for the whole list up front, since sections can share a parent,
    // whose parameters would otherwise hold the last section's values.
    state->hand_out->prepare(section);
    return section;
  }));
}

void run_zavik_sdk(const Value& section, const Value& steps, const Value& tests, const Value& uut,
                   const Value& parameters) {
  Value given = dyn::truthy(parameters) ? parameters : Value(dyn::Dict::make());
  discovery::mapping_of(given, "parameters");
  Value script = dyn::getattr(section, "parent");
  Value container = dyn::call(standalones_class()->self(), {section}, {{"parent", script}});
  Value device = uut;
  // `uut` may be a device or its name: the container's attribute takes the name, while its
  // parameter takes the device, found below in the testbed when only a name was given.
  dyn::setattr(container, "uut", uut.is_str() ? uut : dyn::getattr(uut, "name"));
  new_check_datafile(container, script);
  if (uut.is_str())
    device = dyn::getitem(
        dyn::getattr(dyn::getitem(dyn::getattr(section, "parameters"), Value("testbed")), "devices"), uut);
  dyn::setitem(dyn::getattr(container, "parameters"), Value("uut"), device);
  auto* runner = steps.as<tolvar::kadret::Steps>();
  auto* outer_step = steps.as<tolvar::kadret::Step>();
  // Checked before the loop, so a wrong `steps` raises before any test is loaded or run.
  if (!runner && !outer_step)
    throw dyn::TypeError("steps must be a section's steps, not '" + dyn::type_name(steps) + "'");
  for (const Value& name : dyn::iterate(tests)) {
    // `parameters` is keyed by test name; a test without an entry is loaded with none.
    Value params = dyn::contains(given, name) ? dyn::getitem(given, name) : Value();
    Value instances;
    // The script's own tables decide what a name is, and a name in both is run as a trigger.
    if (dyn::contains(dyn::getattr(script, "triggers"), name))
      instances = dyn::call_method(container, "_load_trigger", {name, params});
    else if (dyn::contains(dyn::getattr(script, "verifications"), name))
      instances = dyn::call_method(container, "_load_verification", {name, params});
    else
      throw dyn::Exception("Cannot find '" + dyn::str(name) + "'");
    for (const Value& instance : dyn::iterate(instances)) {
      // `instance` is captured by reference, so the body has to run within this turn of the loop.
      auto body = [&instance](tolvar::kadret::Step& step) {
        std::vector<Value> failures = run_instance(instance, step);
        if (failures.empty()) return;
        // Logging has to come before the step is failed, because the list is moved from in the
        // next statement.
        for (const Value& failure : failures) log().error("%s", {Value(dyn::str(failure))});
        step.failed(Value(dyn::List::make(std::move(failures))));
      };
      std::string uid = dyn::str(dyn::getattr(instance, "uid"));
      // Steps and Step share no type used here, hence the two calls. Continuing lets the remaining
      // instances and tests run after a failed step.
      if (runner)
        runner->start(uid, body, /*continue_=*/true);
      else
        outer_step->start(uid, body, /*continue_=*/true);
    }
  }
}

}  // namespace zavik::harness::standalone
