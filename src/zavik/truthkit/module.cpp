// The module zavik.truthkit._truthkit in the module catalog, and the package zavik.truthkit through
// which other modules reach the predicates.
#include "dyn/module.hpp"
#include "dyn/generator.hpp"
#include "dyn/logging.hpp"
#include "zavik/truthkit/_truthkit.hpp"
#include "zavik/truthkit/call.hpp"
#include "zavik/truthkit/collections.hpp"
#include "zavik/truthkit/logic.hpp"
#include "zavik/truthkit/sequence.hpp"
#include "zavik/truthkit/timed.hpp"

namespace zavik::truthkit {

using dyn::Args;
using dyn::Value;

namespace {

// Serves as registration name, import name, logger name and the module recorded on the functions,
// so these stay in step.
constexpr const char* kModule = "zavik.truthkit._truthkit";

// Both modules are filled from this one list, so a class added here appears in each of them under
// its own name.
std::vector<dyn::Class*> classes() {
  return {PredicateTestedFalseSignal::class_object(),
          PredicateTestedTrueSignal::class_object(),
          Predicate::class_object(),
          TimedPredicate::class_object(),
          Prerequisite::class_object(),
          PrerequisiteWhile::class_object(),
          AndPredicate::class_object(),
          OrPredicate::class_object(),
          NotPredicate::class_object(),
          InPredicate::class_object(),
          FunctionCallEqualsPredicate::class_object(),
          InRangePredicate::class_object(),
          IterableEqualPredicate::class_object(),
          ListEqualPredicate::class_object(),
          DictEqualPredicate::class_object(),
          IsSubsetPredicate::class_object(),
          IsSupersetPredicate::class_object(),
          IsSequenceEqualDiffPredicate::class_object()};
}

// Publishes the function under its own name, after recording the inner module as its home. The
// package later takes over the same function, which therefore still names the inner module.
void set_function(dyn::Module& m, dyn::Ref<dyn::Function> f) {
  f->set_module(kModule);
  m.set(f->name(), Value(f));
}

void init_module(dyn::Module& m) {
  m.set("DEFAULT_INTERVAL", Value(DEFAULT_INTERVAL));
  m.set("logger", Value(dyn::logging::getLogger(kModule)));
  for (dyn::Class* c : classes()) m.set(c->name(), c->self());
  set_function(m, dyn::Function::make("isstr", {{"s"}}, [](Args& a) { return Value(isstr(a[0])); }));
  set_function(m, dyn::Function::make("flatten", {{"seq"}}, [](Args& a) {
                 // The walk lives in a shared pointer captured by the iterator's callback, so its
                 // position outlasts this call. Items are produced one at a time, as next() is
                 // asked for them.
                 auto walk = std::make_shared<Flatten>(a[0]);
                 return Value(dyn::Iterator::from([walk] { return walk->next(); }));
               }));
  set_function(m, dyn::Function::make("print_func",
                                      {{"func"},
                                       {"args", std::nullopt, dyn::Param::Kind::VarPositional},
                                       {"kwargs", std::nullopt, dyn::Param::Kind::VarKeyword}},
                                      [](Args& a) {
                                        // Slot 1 holds the extra positional arguments as a tuple
                                        // and slot 2 the keyword arguments as a dict, which is
                                        // converted to Kwargs for the C++ function.
                                        return Value(print_func(a[0], a[1].as<dyn::Tuple>()->items(),
                                                                dyn::Kwargs::from_dict(a[2])));
                                      }));
}

}  // namespace

// Registers the inner module, which creates the functions and the logger, and the package, which
// re-exports from it.
void register_modules() {
  dyn::register_module({kModule, false, init_module});
  dyn::register_module({"zavik.truthkit", true, [](dyn::Module& m) {
                          // The import must come before the loop below, which reads its names from
                          // the inner module.
                          Value module(dyn::import_module(kModule));
                          for (dyn::Class* c : classes()) m.set(c->name(), c->self());
                          // Taken from the inner module instead of being made again, so there is
                          // one definition of each. The logger is not passed on.
                          for (const char* name : {"isstr", "flatten", "print_func", "DEFAULT_INTERVAL"})
                            m.set(name, dyn::getattr(module, name));
                        }});
}

}  // namespace zavik::truthkit
