/*
 * Turns a verdict code into the objects and text the engine uses, and ends running sections by
 * throwing. Names and severities are tables indexed by the numeric value of the code, so their
 * order must follow the enum. A result operation, called from C++ or from the dynamic class, goes
 * through `end_with`, which throws a `ResultSignal`, and `run_catching` sorts whatever leaves a
 * piece of work into signal, error or pass-through. `rollup` then combines the verdicts so
 * obtained.
 */
#include "tolvar/kadret/result.hpp"

#include "dyn/text.hpp"

namespace tolvar::kadret {

namespace {

constexpr const char* kResultsModule = "tolvar.results";
constexpr const char* kModule = "tolvar.kadret";

// Must stay in the order of `Result::Code` and in lower-case ASCII letters: `repr_into` and
// `verdict_text` capitalise by plain subtraction.
constexpr std::array<std::string_view, Result::kCount> kNames = {"passed",  "failed",  "aborted", "errored",
                                                                 "skipped", "blocked", "passx"};

// The member `passed` (and its six siblings) of the dynamic world.
dyn::Value result_operation(Result::Code code) {
  std::string name(kNames[static_cast<std::size_t>(code)]);
  std::vector<dyn::Param> params = {
      {"self"}, {"reason", dyn::None}, {"from_exception", dyn::None}, {"goto", dyn::None}};
  // The code is captured by value, so each member keeps its own verdict after this call returns.
  // The body needs no return statement because `end_with` always throws.
  auto f = dyn::Function::make(name, std::move(params), [code](dyn::Args& a) -> dyn::Value {
    section_of(a[0]).end_with(code, a[1], a[2], a[3]);
  });
  f->set_qualname("Section." + name).set_module(kModule);
  return dyn::Value(f);
}

}  // namespace

Section& section_of(const dyn::Value& self) {
  auto* section = self.as<Section>();
  if (!section) throw dyn::TypeError("a 'Section' object is required, not '" + dyn::type_name(self) + "'");
  return *section;
}

dyn::Class* Result::class_object() {
  static dyn::Class* c = dyn::Class::builtin("Result", kResultsModule, {dyn::Object::class_object()});
  return c;
}

dyn::Class* ResultSignal::class_object() {
  // The function-local static runs the registration once, on the first call; later calls return
  // the same class.
  static dyn::Class* c = dyn::register_error_class(
      dyn::Class::builtin("ResultSignal", kModule, {dyn::BaseException::class_object()},
                          [] { return std::make_shared<ResultSignal>(); }));
  return c;
}

dyn::Class* Section::class_object() {
  static dyn::Class* c = [] {
    dyn::Class* k = dyn::Class::builtin("Section", kModule, {dyn::Object::class_object()},
                                        [] { return std::make_shared<Section>(); });
    // One loop creates all seven operations, so a new verdict needs an entry in `kAll` and
    // `kNames` and no change here.
    for (Result::Code code : Result::kAll)
      k->set_member(kNames[static_cast<std::size_t>(code)], result_operation(code));
    return k;
  }();
  return c;
}

std::string_view Result::name() const {
  return kNames[static_cast<std::size_t>(code_)];
}

void Result::repr_into(std::string& out) {
  std::string_view n = name();
  // Shifts one letter from lower to upper case: 'p' (112) - 'a' (97) + 'A' (65) gives 'P' (80), so
  // "passed" becomes "Passed".
  out += static_cast<char>(n.front() - 'a' + 'A');
  out += n.substr(1);
}

bool Result::equals(const dyn::Value& other) {
  // A value of another type compares unequal instead of raising. Equality depends on the code
  // alone, as `hash_value` does, so equal results hash alike.
  auto* r = other.as<Result>();
  return r && r->code_ == code_;
}

const dyn::Value& result_of(Result::Code code) {
  // Built on the first call and kept in static storage, so the returned references stay valid
  // after the call.
  static const std::array<dyn::Value, Result::kCount> all = [] {
    std::array<dyn::Value, Result::kCount> made;
    for (Result::Code c : Result::kAll)
      made[static_cast<std::size_t>(c)] = dyn::Value(std::make_shared<Result>(c));
    return made;
  }();
  return all[static_cast<std::size_t>(code)];
}

Result::Code code_of(const dyn::Value& result) {
  auto* r = result.as<Result>();
  if (!r) throw dyn::TypeError("a result object is required, not '" + dyn::type_name(result) + "'");
  return r->code();
}

namespace {

// Severity of each verdict, indexed by its code (the order of Result::kAll).
constexpr std::array<int, Result::kCount> kSeverity = {/*passed*/ 1,  /*failed*/ 4,  /*aborted*/ 5,
                                                       /*errored*/ 6, /*skipped*/ 0, /*blocked*/ 3,
                                                       /*passx*/ 2};

}  // namespace

Result::Code rollup(Result::Code a, Result::Code b) {
  // The severities are all different, so the order of the arguments does not matter. Passed (1)
  // with Passx (2) gives Passx, and Skipped (0) never changes the other verdict.
  return kSeverity[static_cast<std::size_t>(a)] >= kSeverity[static_cast<std::size_t>(b)] ? a : b;
}

bool is_success(Result::Code code) {
  // These are exactly the verdicts with severity below Blocked (3), so a rolled-up verdict is a
  // success only when every verdict in it was.
  return code == Result::Code::Passed || code == Result::Code::Passx || code == Result::Code::Skipped;
}

std::string verdict_text(Result::Code code) {
  std::string out(kNames[static_cast<std::size_t>(code)]);
  for (char& c : out) c = static_cast<char>(c - 'a' + 'A');
  return out;
}

namespace {

// "failed", or "failed: {reason}".
std::string signal_text(const dyn::Value& result, const dyn::Value& reason) {
  std::string text = dyn::str(result);
  if (!reason.is_none()) text += ": " + dyn::str(reason);
  return text;
}

}  // namespace

// The base class is initialised before the members, so `signal_text` reads `result_` and `reason_`
// while they are still intact; the moves come after.
ResultSignal::ResultSignal(dyn::Value result_, dyn::Value reason_, dyn::Value from_exception_,
                           dyn::Value goto__)
    : BaseException(signal_text(result_, reason_)),
      result(std::move(result_)),
      reason(std::move(reason_)),
      from_exception(std::move(from_exception_)),
      goto_(std::move(goto__)) {}

// The order of the handlers matters: the catch-all would otherwise swallow the interrupt and
// SystemExit, which must reach the caller. Exceptions thrown by `on_signal` or `on_error` are not
// caught here either, as they leave from inside a handler.
bool run_catching(const std::function<void()>& work,
                  const std::function<void(const ResultSignal&)>& on_signal,
                  const std::function<void(const dyn::Ref<dyn::BaseException>&)>& on_error) {
  try {
    work();
    return true;
  } catch (const ResultSignal& signal) {
    on_signal(signal);
  } catch (const dyn::KeyboardInterrupt&) {
    throw;
  } catch (const dyn::SystemExit&) {
    throw;
  } catch (...) {
    // `current_error` has to be called while the exception is still being handled, that is, inside
    // this block.
    on_error(dyn::current_error());
  }
  return false;
}

void Section::end_with(Result::Code code, dyn::Value reason, dyn::Value from_exception, dyn::Value goto_) {
  // The signal carries the shared result object, so `code_of` can later recover the code from it.
  ResultSignal signal(result_of(code), std::move(reason), std::move(from_exception), std::move(goto_));
  signal.origin = this;
  throw signal;
}

void Section::repr_into(std::string& out) {
  out += "<Section ";
  dyn::repr_text_into(out, name_);
  out += ">";
}

}  // namespace tolvar::kadret
