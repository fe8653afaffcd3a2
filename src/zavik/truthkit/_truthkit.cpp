/*
 * Runs yes/no tests that remember their last outcome, and turns a failed one into an assertion
 * error whose text ends with the test's own dump. A check enters through truth(), which uses a
 * run-time override of the test if there is one and stores the outcome; the assert functions then
 * dump and throw. Flatten stands apart: it walks nested collections lazily with a stack of levels,
 * one item per call, and keeps texts found inside a collection whole. The class_object functions
 * offer the same behaviour to run-time code through members that call the C++ methods.
 */
#include "zavik/truthkit/_truthkit.hpp"

#include "dyn/containers.hpp"
#include "dyn/generator.hpp"
#include "dyn/logging.hpp"
#include "dyn/range.hpp"
#include "dyn/text.hpp"
#include "dyn/unicode.hpp"
#include "zavik/truthkit/detail.hpp"

namespace zavik::truthkit {

using dyn::Args;
using dyn::Value;

constexpr const char* kModule = "zavik.truthkit._truthkit";

dyn::logging::Logger& logger() {
  // Created on the first call and held for the rest of the program, so the returned reference
  // stays valid.
  static const dyn::Ref<dyn::logging::Logger> log = dyn::logging::getLogger(kModule);
  return *log;
}

// --- Signals --------------------------------------------------------------------------------------

namespace {

// The texts of values that must all be texts, as a join would demand them.
std::vector<std::string> texts_of(const Args& values) {
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The first value that is not a text stops the join, and the error gives its position, counted
    // from 0.
    if (!values[i].is_str())
      throw dyn::TypeError("sequence item " + std::to_string(i) + ": expected str instance, " +
                           dyn::type_name(values[i]) + " found");
    texts.push_back(values[i].as_str());
  }
  return texts;
}

}  // namespace

PredicateTestedFalseSignal::PredicateTestedFalseSignal(const std::vector<std::string>& texts)
    : dyn::AssertionError(dyn::unicode::join(texts, "\n")) {}

PredicateTestedFalseSignal PredicateTestedFalseSignal::from_values(const Args& values) {
  return PredicateTestedFalseSignal(texts_of(values));
}

// The class is built on the first call and shared by later ones.
dyn::Class* PredicateTestedFalseSignal::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::register_error_class(
        dyn::Class::builtin("PredicateTestedFalseSignal", kModule, {dyn::AssertionError::class_object()},
                            [] { return std::make_shared<PredicateTestedFalseSignal>(); }));
    k->def("__init__",
           {{"self"}, {"value", Value("")}, {"args", std::nullopt, dyn::Param::Kind::VarPositional}},
           [](Args& a) {
             // `value` and the surplus arguments form one list, so a signal raised with "a" and
             // "b" carries the single text "a", a line break, "b", just as from_values builds it.
             Args values{a[1]};
             for (const Value& v : a[2].as<dyn::Tuple>()->items()) values.push_back(v);
             detail::self<PredicateTestedFalseSignal>(a[0]).set_args(
                 {Value(dyn::unicode::join(texts_of(values), "\n"))});
             return Value();
           });
    return k;
  }();
  return c;
}

dyn::Class* PredicateTestedTrueSignal::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::register_error_class(
        dyn::Class::builtin("PredicateTestedTrueSignal", kModule, {dyn::AssertionError::class_object()},
                            [] { return std::make_shared<PredicateTestedTrueSignal>(); }));
    k->set_doc("Signal used to terminate a pre-requisite loop when it tests `True`.");
    return k;
  }();
  return c;
}

// --- Flattening -----------------------------------------------------------------------------------

bool isstr(const Value& s) {
  return s.is_str();
}

// Only looks for `__iter__` on the class and does not call it, so asking consumes nothing from an
// iterator.
bool offers_iteration(const Value& v) {
  if (v.is_str()) return true;
  dyn::Object* o = v.obj();
  if (!o) return false;
  if (dynamic_cast<dyn::List*>(o) || dynamic_cast<dyn::Tuple*>(o) || dynamic_cast<dyn::Dict*>(o) ||
      dynamic_cast<dyn::Set*>(o) || dynamic_cast<dyn::Iterator*>(o))
    return true;
  return o->cls()->lookup("__iter__").has_value();
}

// One collection being walked: lists and tuples by position (a list is read live, as its
// iteration reads it), texts by character, ranges by number, mappings and sets from a snapshot of
// their keys, iterators and other iterable objects by pulling. The kind is found once, when the
// walk reaches the collection.
struct Flatten::Level {
  enum class Kind { Text, List, Tuple, Range, Iterator, Protocol, Snapshot };
  Level(Kind k, Value collection, std::vector<Value> keys = {})
      : kind(k), container(std::move(collection)), snapshot(std::move(keys)) {}
  Kind kind;
  Value container;  // the collection, or the iterator that a Protocol level pulls from
  std::vector<Value> snapshot;
  std::size_t pos = 0;

  static Level open(const Value& v) {
    dyn::Object* o = v.obj();
    // Texts are tested before the object casts. For a value without an object `o` is null, the
    // casts give null as well, and the value ends at the TypeError below.
    if (v.is_str()) return {Kind::Text, v};
    if (dynamic_cast<dyn::List*>(o)) return {Kind::List, v};
    if (dynamic_cast<dyn::Tuple*>(o)) return {Kind::Tuple, v};
    if (dynamic_cast<dyn::Range*>(o)) return {Kind::Range, v};
    if (dynamic_cast<dyn::Iterator*>(o)) return {Kind::Iterator, v};
    // The keys are stored in the level, so changes to the mapping during the walk do not disturb
    // it.
    if (auto* d = dynamic_cast<dyn::Dict*>(o)) return {Kind::Snapshot, Value(), d->keys()};
    if (auto* set = dynamic_cast<dyn::Set*>(o)) return {Kind::Snapshot, Value(), set->values()};
    // `__iter__` is called once, here; the level then holds the iterator it returned.
    if (o && o->cls()->lookup("__iter__")) return {Kind::Protocol, dyn::call_method(v, "__iter__")};
    throw dyn::TypeError("'" + dyn::type_name(v) + "' object is not iterable");
  }

  // Gives the next item of this one collection, or nothing at its end. The static casts below rely
  // on `kind` having been set by the matching dynamic cast in open.
  std::optional<Value> next() {
    switch (kind) {
      case Kind::Text: {
        const std::string& text = container.as_str();
        if (pos >= text.size()) return std::nullopt;
        std::size_t start = pos;
        // Moves `pos` past one whole character, so the piece cut out below may be several bytes
        // long.
        dyn::unicode::decode_next(text, pos);
        return Value(text.substr(start, pos - start));
      }
      case Kind::List: {
        // The size is read anew on each call: items appended during the walk are still reached,
        // and a list that shrank below `pos` simply ends.
        const auto& items = static_cast<dyn::List*>(container.obj())->items;
        return pos < items.size() ? std::optional(items[pos++]) : std::nullopt;
      }
      case Kind::Tuple: {
        const auto& items = static_cast<dyn::Tuple*>(container.obj())->items();
        return pos < items.size() ? std::optional(items[pos++]) : std::nullopt;
      }
      case Kind::Range: {
        auto* r = static_cast<dyn::Range*>(container.obj());
        auto at = static_cast<dyn::Int>(pos);
        if (at >= r->size()) return std::nullopt;
        ++pos;
        return Value(r->at(at));
      }
      case Kind::Iterator:
        return static_cast<dyn::Iterator*>(container.obj())->next();
      case Kind::Protocol:
        // This kind reports its end by throwing StopIteration, which becomes an empty result;
        // other errors pass on to the caller.
        try {
          return dyn::call_method(container, "__next__");
        } catch (const dyn::StopIteration&) {
          return std::nullopt;
        }
      case Kind::Snapshot:
        return pos < snapshot.size() ? std::optional(snapshot[pos++]) : std::nullopt;
    }
    return std::nullopt;
  }
};

Flatten::Flatten(Value seq) : seq_(std::move(seq)) {}
// The destructor and the moves are defined here, where Level is a complete type, because handling
// the stack of levels needs its full definition.
Flatten::~Flatten() = default;
Flatten::Flatten(Flatten&&) noexcept = default;
Flatten& Flatten::operator=(Flatten&&) noexcept = default;

// Works on the innermost open collection and returns the first item that is not itself to be
// walked. The stack keeps each outer collection at its position, so the walk can stop after every
// item and resume on the next call.
std::optional<Value> Flatten::next() {
  try {
    if (!started_) {
      // Set before the open, so that a value that cannot be iterated throws once and later calls
      // report the end.
      started_ = true;
      levels_.push_back(Level::open(std::exchange(seq_, Value())));
    }
    while (!levels_.empty()) {
      std::optional<Value> item = levels_.back().next();
      if (!item) {
        // The enclosing collection goes on with the item after the one that opened this level.
        levels_.pop_back();
        continue;
      }
      // Texts offer iteration too, and their characters are texts again, so they must be returned
      // before that test or the descent would not end. [1, ["ab", [2]]] gives 1, "ab", 2, while a
      // text passed as the outermost value is walked by character.
      if (isstr(*item) || !offers_iteration(*item)) return item;
      // Also stops a collection that contains itself, which would otherwise add levels without
      // end.
      if (levels_.size() >= kMaxDepth)
        throw dyn::RecursionError("maximum recursion depth exceeded while flattening a nested collection");
      levels_.push_back(Level::open(*item));
    }
  } catch (...) {
    // A walk that failed is over, as a generator is after an error.
    levels_.clear();
    // The error still reaches the caller; with the levels gone, the next call finds nothing to
    // walk and reports the end.
    throw;
  }
  return std::nullopt;
}

std::vector<Value> flatten_all(const Value& seq) {
  std::vector<Value> items;
  // Mostly a flat list already: one allocation for its items.
  if (auto* l = seq.as<dyn::List>()) items.reserve(l->items.size());
  Flatten walk(seq);
  while (auto item = walk.next()) items.push_back(std::move(*item));
  return items;
}

std::string explain(const Value& object) {
  // A predicate goes through run_dump, which respects a run-time override and checks that the
  // result is a text. Other objects with a dump have its result converted by str.
  if (auto* p = object.as<Predicate>()) return p->run_dump();
  if (!detail::has_dump(object)) return dyn::str(object);
  return dyn::str(dyn::call_method(object, "dump"));
}

// --- Predicate ------------------------------------------------------------------------------------

Value Predicate::test() {
  // The base predicate fails; derived ones supply the real test.
  return Value(false);
}

std::string Predicate::dump() {
  // Three states are told apart: no outcome yet, true and false. The pointer-like test has to come
  // before the value is read.
  return "Predicate (last_result = " +
         std::string(!last_result_   ? "None"
                     : *last_result_ ? "True"
                                     : "False") +
         ")";
}

bool Predicate::truth() {
  bool outcome = dyn::truthy(run_test());
  // Stored only after the test has returned, so a test that throws leaves the earlier outcome in
  // place.
  last_result_ = outcome;
  return *last_result_;
}

void Predicate::assert_test(const std::vector<std::string>& texts) {
  if (truth()) return;
  std::vector<std::string> all = texts;
  // Dumped after the test has run, so the text can show the outcome that made it fail. It comes
  // last, after the caller's texts.
  all.push_back(run_dump());
  throw PredicateTestedFalseSignal(all);
}

// Same steps as assert_test for values of unknown type. They are checked to be texts only when the
// test fails, in from_values, which throws a TypeError for one that is not.
void Predicate::assert_test_values(const Args& texts) {
  if (truth()) return;
  Args all = texts;
  all.emplace_back(run_dump());
  throw PredicateTestedFalseSignal::from_values(all);
}

// Returns false without calling anything when the object has no run-time class override, which
// tells the caller to use the C++ method. `result` may be null when the returned value is not
// wanted.
bool Predicate::call_run_time_member(const char* name, const Args& args, Value* result) {
  if (!cls_override()) return false;
  Value out = dyn::call_method(self(), name, args);
  if (result) *result = std::move(out);
  return true;
}

Value Predicate::run_test() {
  Value outcome;
  if (call_run_time_member("test", {}, &outcome)) return outcome;
  return test();
}

std::string Predicate::run_dump() {
  Value text;
  if (!call_run_time_member("dump", {}, &text)) return dump();
  // An override can return a value of any type, but the callers here need a string.
  if (!text.is_str()) throw dyn::TypeError("dump() must return str, not " + dyn::type_name(text));
  return text.as_str();
}

Value Predicate::call(Args args, dyn::Kwargs kwargs) {
  // The usual call without arguments skips the lookup by name.
  if (args.empty() && kwargs.empty()) return Value(truth());
  // The member reports the surplus arguments the way any call of it would.
  args.insert(args.begin(), self());
  return dyn::call(*class_object()->lookup("__nonzero__"), std::move(args), std::move(kwargs));
}

dyn::Class* Predicate::class_object() {
  static dyn::Class* c = [] {
    auto* k = detail::predicate_class<Predicate>("Predicate", dyn::Object::class_object());
    k->set_member("last_result", Value(dyn::Property::make([](const Value& s) {
                    // Reads the stored outcome without running the test; it is None until truth()
                    // has finished once.
                    const auto& r = detail::self<Predicate>(s).last_result();
                    return r ? Value(*r) : Value();
                  })));
    // Calls the C++ test, not run_test. For an override class that does not define its own test,
    // run_test arrives here by name, and calling it again would recurse without end. The dump
    // member below follows the same rule.
    k->def("test", {{"self"}}, [](Args& a) { return detail::self<Predicate>(a[0]).test(); });
    auto truth_test = [](Args& a) { return Value(detail::self<Predicate>(a[0]).truth()); };
    k->def("__nonzero__", {{"self"}}, truth_test);
    // One member serves under three names, so a truth check and a call both run the test and
    // record its outcome.
    k->set_member("__bool__", *k->lookup("__nonzero__"));
    k->set_member("__call__", *k->lookup("__nonzero__"));
    k->def("assert_test", {{"self"}, {"args", std::nullopt, dyn::Param::Kind::VarPositional}}, [](Args& a) {
      detail::self<Predicate>(a[0]).assert_test_values(a[1].as<dyn::Tuple>()->items());
      return Value();
    });
    k->def("dump", {{"self"}}, [](Args& a) { return Value(detail::self<Predicate>(a[0]).dump()); });
    return k;
  }();
  return c;
}

// --- Helpers of the other sources -----------------------------------------------------------------

namespace detail {

bool has_dump(const Value& object) {
  // A predicate counts without a lookup; other values must be objects with a `dump` attribute.
  return object.as<Predicate>() || (object.is_object() && dyn::hasattr(object, "dump"));
}

std::string list_text(const std::vector<Value>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    // Items appear in their repr form, and an empty vector gives "[]".
    dyn::repr_into(out, items[i]);
  }
  return out + "]";
}

std::string join_pieces(const std::vector<Value>& pieces) {
  // Joined with nothing between them; a piece that is not a text throws the TypeError of texts_of.
  return dyn::unicode::join(texts_of(pieces), "");
}

dyn::Class* predicate_class(const char* name, dyn::Class* base, dyn::Class::Allocator alloc,
                            const char* doc) {
  // The new class carries this module's name and has `base` as its single parent. `doc` may be
  // null, and then no doc text is set.
  auto* k = dyn::Class::builtin(name, kModule, {base}, std::move(alloc));
  if (doc) k->set_doc(doc);
  return k;
}

}  // namespace detail

}  // namespace zavik::truthkit
