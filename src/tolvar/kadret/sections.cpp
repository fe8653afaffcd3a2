/*
 * Makes section objects from marked functions, runs them and works out their verdicts.
 * `run_section` prepares the step container and the engine's parameters, then `run_guarded` runs
 * the pre processors, the section's function and the post processors, each through `attempt`,
 * which writes signals and errors into one shared `Outcome`. `call_by_name` fills the arguments of
 * each of these calls from the chained parameters. Afterwards the steps are rolled up and a
 * pending stop request overrides the verdict, in that order.
 */
#include "tolvar/kadret/sections.hpp"
#include "tolvar/kadret/report.hpp"

#include <csignal>

#include "dyn/children.hpp"
#include "dyn/containers.hpp"
#include "dyn/logging.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "tolvar/kadret/processors.hpp"
#include "tolvar/kadret/steps.hpp"

namespace tolvar::kadret {

using dyn::Value;

namespace {

constexpr const char* kModule = "tolvar.kadret.sections";

// `__init__(self, function, uid=None, parameters=None, parent=None, **kwargs)` of section kinds.
Value item_init(dyn::Args& a) {
  auto* self = dyn::self_as<TestItem>(a[0]);
  const Value& function = a[1];
  self->function = function;
  std::string uid;
  // The uid is the given one, else a `uid` mark that is a string, else the function's `__name__`.
  // A mark of another type is passed over.
  if (!a[2].is_none()) {
    uid = dyn::str(a[2]);
  } else if (auto marked = find_mark(function, "uid"); marked && marked->is_str()) {
    uid = marked->as_str();
  } else {
    uid = dyn::str(dyn::getattr(function, "__name__"));
  }
  dyn::Ref<Testable> parent;
  if (!a[4].is_none() && !(parent = a[4].ref<Testable>()))
    throw dyn::TypeError("parent must be a testable or None, not '" + dyn::type_name(a[4]) + "'");
  std::optional<Value> own = find_mark(function, "parameters");
  // `init` comes before the given parameters are set, so these override the function's: a mark {n:
  // 1} with given {n: 2} leaves n = 2. A `parameters` mark that is not a dict counts as absent.
  self->init(std::move(parent), std::move(uid), own && own->as<dyn::Dict>() ? *own : Value());
  if (auto* given = a[3].as<dyn::Dict>())
    for (const Value& key : given->keys()) self->parameters().set(key, given->getitem(key));
  std::optional<Value> source = find_mark(function, "source");
  self->source = !source || source->is_none() ? Value(Source::make(function)) : *source;
  self->description = dyn::getattr(function, "__doc__", Value());
  // Set last, so an extra keyword such as `description` replaces the value just derived from the
  // function.
  if (auto* extra = a[5].as<dyn::Dict>())
    for (auto [k, v] : extra->items()) self->setattr(k.as_str(), v);
  return Value();
}

// The kinds share this constructor and call behaviour and differ only in their C++ type and name,
// which is what `kind_of` later tests.
template <class T>
dyn::Class* kind_class(const char* name) {
  dyn::Class* k =
      dyn::Class::builtin(name, kModule, {TestItem::class_object()}, [] { return std::make_shared<T>(); });
  k->def("__init__",
         {{"self"},
          {"function"},
          {"uid", Value()},
          {"parameters", Value()},
          {"parent", Value()},
          {"kwargs", std::nullopt, dyn::Param::Kind::VarKeyword}},
         item_init);
  k->def("__call__", {{"self"}}, [](dyn::Args& a) {
    auto* self = dyn::self_as<TestItem>(a[0]);
    run_section(*self);
    // The caller gets only the shared result object; the node and goto of the `Outcome` are
    // dropped.
    return result_of(self->result);
  });
  return k;
}

// The value of a parameter named `name` for a call in `where`: the engine's own values first; the
// testbed is None when the run has none.
const Value* argument(Testable& where, const Value& name) {
  // Static because its address is returned and must outlive the call. A null return means not
  // found, which is different from a found None.
  static const Value none;
  if (const Value* v = where.parameters().lookup_internal(name)) return v;
  if (const Value* v = where.parameters().lookup(name)) return v;
  return name.as_str() == "testbed" ? &none : nullptr;
}

// Ends `o` as errored by `error`, logging its traceback.
void record_error(Testable& t, const dyn::Ref<dyn::BaseException>& error, Outcome& o) {
  o.node.result = Result::Code::Errored;
  o.node.reason = error->kind_and_text();
  o.node.traceback = dyn::format_exception(*error);
  engine_log().log(dyn::logging::ERROR, "Caught an exception while executing %s:", {Value(t.uid())}, error);
}

// Overwrites what an earlier piece of work recorded, so a post processor that calls `passed()`
// replaces a failure of the body. `StepsStopped` leaves result and reason alone, as the steps' own
// verdicts are rolled up in `run_section`.
void record_signal(const ResultSignal& signal, Outcome& o) {
  if (!dynamic_cast<const StepsStopped*>(&signal)) {
    o.node.result = code_of(signal.result);
    o.node.reason = signal.reason.is_none() ? std::string() : dyn::str(signal.reason);
    if (auto* cause = signal.from_exception.as<dyn::BaseException>()) {
      o.node.traceback = dyn::format_exception(*cause);
      engine_log().log(dyn::logging::INFO,
                       "%s ended %s because of:", {Value(signal.reason), Value(verdict_text(o.node.result))},
                       cause->clone());
    }
  }
  // Applies to `StepsStopped` too. A signal without a goto keeps one recorded earlier.
  if (!signal.goto_.is_none()) o.goto_ = signal.goto_;
}

// Whether an exception processor of `handlers` handled `error` (returned a true value). A result
// operation or an error inside one ends the testable with it.
bool handled_by(Testable& t, const processors::Record* handlers, const dyn::Ref<dyn::BaseException>& error,
                Outcome& o, bool& ended) {
  // Pre and post processors are run with null handlers, so their errors are recorded directly and
  // never reach the exception processors.
  if (!handlers) return false;
  Value self = t.self();
  for (const Value& p : handlers->exception) {
    bool handled = false;
    // Processors are tried in order until one returns a true value or ends the testable itself.
    // `ended` tells the caller which: in both cases the result is true, but only a handled error
    // lets the work count as going on.
    ended = !run_catching(
        [&] {
          handled = dyn::truthy(call_by_name(p, t, {self, Value(error)}));
        },
        [&](const ResultSignal& signal) { record_signal(signal, o); },
        [&](const dyn::Ref<dyn::BaseException>& e) { record_error(t, e, o); });
    if (ended || handled) return true;
  }
  return false;
}

// Runs one piece of a testable's work. False when it ended the testable (a result operation of a
// pre processor, an error not handled by an exception processor).
bool attempt(Testable& t, const std::function<void()>& work, Outcome& o, const processors::Record* handlers) {
  // A handled error leaves the outcome untouched, so the verdict stays what it was before this
  // piece of work. Interrupts and SystemExit pass through `run_catching` and skip the rest of
  // `run_guarded`'s sequence.
  bool ok = true;
  run_catching(
      work,
      [&](const ResultSignal& signal) {
        record_signal(signal, o);
        ok = false;
      },
      [&](const dyn::Ref<dyn::BaseException>& error) {
        bool ended = false;
        if (handled_by(t, handlers, error, o, ended)) {
          ok = !ended;
          return;
        }
        record_error(t, error, o);
        ok = false;
      });
  return ok;
}

// The step container of a running section: the one a caller put in `internal`, else a new one.
// Null when the caller put something else there (then the steps are its own business).
const Steps* steps_of(TestItem& section) {
  // A new container is stored in `internal`, where `call_by_name` finds it, so the function's
  // `steps` argument is the object whose verdicts are rolled up later.
  dyn::Dict& internal = section.parameters().internal();
  Value given = internal.get(Value("steps"));
  if (given.is_none()) {
    given = Value(Steps::make());
    internal.set(Value("steps"), given);
  }
  if (auto* steps = given.as<Steps>()) return steps;
  // When the caller put a single step there, the section's steps are recorded as that step's
  // substeps.
  if (auto* step = given.as<Step>()) return &step->substeps();
  return nullptr;
}

}  // namespace

dyn::Class* SetupSection::class_object() {
  static dyn::Class* c = kind_class<SetupSection>("SetupSection");
  return c;
}
dyn::Class* TestSection::class_object() {
  static dyn::Class* c = kind_class<TestSection>("TestSection");
  return c;
}
dyn::Class* CleanupSection::class_object() {
  static dyn::Class* c = kind_class<CleanupSection>("CleanupSection");
  return c;
}
dyn::Class* Subsection::class_object() {
  static dyn::Class* c = kind_class<Subsection>("Subsection");
  return c;
}

// Tests by inheritance, so run-time subclasses count as their base kind. Whatever matches none of
// the three checks is treated as a test section.
SectionKind kind_of(const TestItem& section) {
  dyn::Class* c = section.cls();
  if (c->is_subclass_of(SetupSection::class_object())) return SectionKind::Setup;
  if (c->is_subclass_of(CleanupSection::class_object())) return SectionKind::Cleanup;
  if (c->is_subclass_of(Subsection::class_object())) return SectionKind::Subsection;
  return SectionKind::Test;
}

Value mark_section(const Value& function, dyn::Class* kind) {
  // The mark is an attribute of the function itself, so marking it again with another kind
  // replaces the first.
  dyn::setattr(function, "__testcls__", kind->self());
  return function;
}

Value call_by_name(const Value& callable, Testable& where, dyn::Args leading) {
  const dyn::Function* f = callable.as<dyn::Function>();
  // Parameters already filled by position must not be passed by name as well. For a processor
  // `f(section, error, steps)` with two leading values the search starts at index 2, `steps`.
  std::size_t skip = leading.size();
  if (auto* bound = callable.as<dyn::BoundMethod>()) {
    f = bound->function().as<dyn::Function>();
    // A bound method supplies its first parameter itself: for `test(self, steps)` with no leading
    // values the search starts at index 1.
    ++skip;
  }
  // Without a dynamic function there are no parameter names to read, so the callable gets only the
  // leading values.
  if (!f) return dyn::call(callable, std::move(leading));
  dyn::Kwargs kwargs;
  const auto& params = f->params();
  for (std::size_t i = skip; i < params.size(); ++i) {
    const dyn::Param& p = params[i];
    using K = dyn::Param::Kind;
    // Neither kind can be given by keyword.
    if (p.kind == K::PositionalOnly || p.kind == K::VarPositional) continue;
    if (p.kind == K::VarKeyword) {
      // Engine values are added before the chained ones, and the `contains` checks keep the first,
      // so a script parameter called `steps` cannot hide the engine's.
      for (const char* name : {"testscript", "section", "steps"})
        if (const Value* v = where.parameters().lookup_internal(Value(name)); v && !kwargs.contains(name))
          kwargs.add(name, *v);
      for (const Value& key : where.parameters().chained_keys())
        if (key.is_str() && !kwargs.contains(key.as_str()))
          kwargs.add(key.as_str(), *where.parameters().lookup(key));
      continue;
    }
    // A name found nowhere is left out, so that its default applies or the call itself reports the
    // missing argument.
    if (const Value* v = argument(where, Value(p.name))) kwargs.add(p.name, *v);
  }
  return dyn::call(callable, std::move(leading), std::move(kwargs));
}

std::string stop_reason() {
  switch (dyn::children::stop_requested()) {
    case 0:
      return {};
    case SIGINT:
      return "interrupted by SIGINT";
    case SIGTERM:
      return "interrupted by SIGTERM";
    default:
      return "interrupted by signal " + std::to_string(dyn::children::stop_requested());
  }
}

void run_guarded(Testable& t, const Value& fallback, const std::function<void()>& body, Outcome& o) {
  Value self = t.self();
  auto record = processors::of(self);
  // The testable's own record wins outright; the two are not merged.
  if (!record && !fallback.is_none()) record = processors::of(fallback);
  try {
    bool go_on = true;
    if (record)
      for (const Value& p : record->pre)
        if (!(go_on = attempt(
                  t, [&] { call_by_name(p, t, {self}); }, o, nullptr)))
          break;
    // The body is skipped once a pre processor has ended the testable. The post processors below
    // run in either case, and one that ends badly does not stop the next.
    if (go_on) attempt(t, body, o, record.get());
    if (record)
      for (const Value& p : record->post)
        attempt(
            t, [&] { call_by_name(p, t, {self}); }, o, nullptr);
  } catch (const dyn::KeyboardInterrupt&) {
    // A request to stop ends this testable; the caller sees it through stop_reason().
    if (stop_reason().empty()) throw;
  }
}

// Replaces the verdict instead of rolling it up, since `rollup` would keep Errored (severity 6)
// over Aborted (5).
void end_if_stopped(Outcome& o) {
  std::string why = stop_reason();
  if (why.empty()) return;
  o.node.result = Result::Code::Aborted;
  o.node.reason = std::move(why);
}

Outcome run_section(TestItem& section) {
  Outcome o;
  o.node.uid = o.node.label = section.uid();
  o.node.type = section.cls()->name();
  o.node.start = now();
  // Needed before the function runs, because this puts `steps` in place for its arguments.
  const Steps* steps = steps_of(section);
  ScopedInternal running(section.parameters(), Value("section"), section.self());
  engine_log().info("Starting section %s", {Value(section.uid())});
  // The section's code may take long, fork, or read the task log: the log is complete before it.
  dyn::logging::flush();
  run_guarded(
      section, section.function, [&] { call_by_name(section.function, section); }, o);
  if (steps && !steps->steps().empty()) {
    // A section that itself passed but has a failed step ends failed; a section that failed is not
    // improved by passing steps.
    o.node.result = rollup(o.node.result, steps->rollup());
    o.node.children = steps->nodes();
  }
  // Comes after the roll-up, so that the steps cannot change the stop verdict, and before the
  // verdict is copied to the section and logged.
  end_if_stopped(o);
  // The section object keeps its own copy, which `__call__` reads. An empty reason is stored as
  // None.
  section.result = o.node.result;
  section.reason = o.node.reason.empty() ? Value() : Value(o.node.reason);
  o.node.end = now();
  log_verdict("The result of section %s is => %s", {Value(section.uid()), Value(verdict_text(o.node.result))},
              reason_of(o.node));
  return o;
}

void init_sections_module(dyn::Module& m) {
  struct Mark {
    const char* name;
    dyn::Class* kind;
  };
  for (Mark mark :
       {Mark{"setup", SetupSection::class_object()}, Mark{"test", TestSection::class_object()},
        Mark{"cleanup", CleanupSection::class_object()}, Mark{"subsection", Subsection::class_object()}}) {
    m.set(mark.kind->name(), mark.kind->self());
    // A copy per iteration for the lambda to capture, as `mark` is gone when the function is
    // called.
    dyn::Class* kind = mark.kind;
    auto f = dyn::Function::make(mark.name, {{"function"}},
                                 [kind](dyn::Args& a) { return mark_section(a[0], kind); });
    f->set_module(kModule);
    m.set(mark.name, Value(f));
  }
}

}  // namespace tolvar::kadret
