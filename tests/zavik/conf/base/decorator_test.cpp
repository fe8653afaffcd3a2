/*
 * Pins down what tracing a call does: one framed debug line on entry, one on exit, and arguments,
 * results and errors handed through untouched. Most tests build a small operation with traced,
 * call it through the dyn call machinery while CaptureLogs listens on the logger, and compare the
 * captured messages with framed text. The failing cases fix the order of steps: the entry line is
 * built before the operation runs, and the exit line after it.
 */
#include "zavik/conf/base/decorator.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/logging.hpp"
#include "dyn/text.hpp"
#include "tolvar/banner.hpp"

using namespace dyn;
using zavik::conf::base::log_call;
using zavik::conf::base::log_it;

namespace {

constexpr const char* kLogger = "zavik.conf.base.decorator";

// An argument or result whose text forms can be made to fail, counting the attempts.
class Fragile : public Object {
 public:
  // The two flags are separate because the entry line uses the repr of the arguments while the
  // exit line uses the str of the result, so a test can break one side and leave the other
  // working.
  Fragile(bool repr_fails, bool str_fails) : repr_fails_(repr_fails), str_fails_(str_fails) {}
  void repr_into(std::string& out) override {
    if (repr_fails_) throw RuntimeError("repr refused");
    out += "<fragile>";
  }
  void str_into(std::string& out) override {
    if (str_fails_) throw ValueError("str refused");
    out += "fragile";
  }

 private:
  bool repr_fails_, str_fails_;
};

// A traced operation named "op" whose body is `body`; `calls` counts the calls that reached it.
Value traced(std::function<Value(Args&, Kwargs&)> body, int* calls = nullptr) {
  // The lambda keeps its own copy of body but only the pointer to the counter, so the counter must
  // outlive the returned value.
  return log_it(Value(Function::raw("op", [body, calls](Args& a, Kwargs& k) {
    // Counted before the body runs, so a body that throws is counted too.
    if (calls) ++*calls;
    return body(a, k);
  })));
}

// Each log message is one banner around one line, so the expected lines are framed one at a time
// and not as a single block.
std::vector<std::string> framed(std::initializer_list<std::string> lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(tolvar::banner(l));
  return out;
}

TEST(LogIt, EntryAndExitLines) {
  struct Case {
    Args args;
    Kwargs kwargs;
    std::function<Value()> outcome;
    std::string entry, exit;
  };
  // Arguments appear in repr form and results in str form: the argument 'x' keeps its quotes and
  // the tuple's trailing comma, while the result done has no quotes. A KeyError's text is the repr
  // of its key, hence 'k' with quotes. The last case throws a standard C++ exception, which must
  // get an exit line as well.
  std::vector<Case> cases = {
      {{},
       {},
       [] { return Value(); },
       "Entering op with argument: () {}",
       "Exiting op with return value None"},
      {{"x"},
       {},
       [] { return Value("done"); },
       "Entering op with argument: ('x',) {}",
       "Exiting op with return value done"},
      {{},
       {{"a", 1}, {"b", "two"}},
       [] { return Value(3); },
       "Entering op with argument: () {'a': 1, 'b': 'two'}",
       "Exiting op with return value 3"},
      {{1, 2.5, list({1, "a"}), None},
       {{"flag", true}, {"t", tuple({1})}},
       [] { return list({"it's"}); },
       "Entering op with argument: (1, 2.5, [1, 'a'], None) {'flag': True, 't': (1,)}",
       "Exiting op with return value [\"it's\"]"},
      {{"it's"},
       {},
       []() -> Value { throw KeyError(Value("k")); },
       "Entering op with argument: (\"it's\",) {}",
       "Exiting op with exception 'k'"},
      {{},
       {{"z", dict({{"k", Value()}})}},
       []() -> Value { throw ValueError("bad value"); },
       "Entering op with argument: () {'z': {'k': None}}",
       "Exiting op with exception bad value"},
      {{},
       {},
       []() -> Value { throw std::out_of_range("vector::at"); },
       "Entering op with argument: () {}",
       "Exiting op with exception vector::at"},
  };
  for (const auto& c : cases) {
    // A new capture for each case, so the two expected messages are the only ones it holds.
    logging::CaptureLogs capture(kLogger);
    Value op = traced([&](Args&, Kwargs&) { return c.outcome(); });
    // Three of the outcomes throw, and the error still leaves the wrapper after being logged. It
    // is dropped here because this test looks only at the log.
    try {
      call(op, c.args, c.kwargs);
    } catch (const std::exception&) {
    }
    EXPECT_EQ(capture.messages(), framed({c.entry, c.exit})) << c.entry;
    for (const auto& r : capture.records()) {
      EXPECT_EQ(r.levelno, logging::DEBUG);
      EXPECT_EQ(r.name, kLogger);
    }
  }
}

TEST(LogIt, ArgumentsResultsAndErrorsPassThroughUnchanged) {
  logging::CaptureLogs capture(kLogger);
  Value result = list({1});
  Value op = traced([&](Args& a, Kwargs& k) {
    EXPECT_EQ(a.size(), 2u);
    EXPECT_EQ(a[1].as_str(), "second");
    EXPECT_EQ(k.get("key").as_int(), 7);
    EXPECT_EQ(k.begin()->first, "key");
    return result;
  });
  // Compares identity, not equality: an equal copy of the list would fail.
  EXPECT_TRUE(call(op, {1, "second"}, {{"key", 7}, {"other", 8}}).is(result));

  // Pointers to exceptions are equal only when they refer to the same exception object, so a
  // wrapper that caught the error and threw a copy would fail the comparison below.
  std::exception_ptr thrown;
  Value failing = traced([&](Args&, Kwargs&) -> Value {
    try {
      throw ValueError("boom");
    } catch (...) {
      thrown = std::current_exception();
      throw;
    }
  });
  try {
    call(failing);
    // Reached only if the call returns normally, which would mean the error was swallowed.
    ADD_FAILURE();
  } catch (const ValueError&) {
    EXPECT_EQ(std::current_exception(), thrown);  // the very same error object
  }
}

TEST(LogIt, AnObjectsOwnOperationShowsTheObjectFirst) {
  logging::CaptureLogs capture(kLogger);
  Class* router = Class::make("Router", {});
  // The wrapper is stored as a class member, so it has to bind like a plain function: the call
  // passes one argument, and the wrapped function finds the object in a[0] and the line in a[1].
  router->set_member(
      "configure",
      log_it(Value(Function::make("configure", {{"self"}, {"line"}}, [](Args& a) { return a[1]; }))));
  Value r1 = call(Value(router->self()));
  EXPECT_EQ(call_method(r1, "configure", {"hostname r1"}).as_str(), "hostname r1");
  EXPECT_EQ(capture.messages(),
            framed({"Entering configure with argument: (" + repr(r1) + ", 'hostname r1') {}",
                    "Exiting configure with return value hostname r1"}));
}

TEST(LogIt, NothingIsLoggedWithDebugOffButTheLinesAreStillBuilt) {
  // The capture is set to INFO, so the DEBUG records of the wrapper do not reach it.
  logging::CaptureLogs capture(kLogger, logging::INFO);
  int calls = 0;
  Value op = traced([](Args& a, Kwargs&) { return a.empty() ? Value("plain") : a[0]; }, &calls);
  EXPECT_EQ(call(op).as_str(), "plain");
  Value failing = traced([](Args&, Kwargs&) -> Value { throw KeyError(Value("k")); });
  EXPECT_THROW(call(failing), KeyError);
  EXPECT_TRUE(capture.records().empty());

  // An argument without a representation fails the call before the operation runs, level or not.
  try {
    // The repr fails while the entry line is being built, so the error leaves the call before the
    // body is entered.
    call(op, {Value(std::make_shared<Fragile>(true, false))});
    ADD_FAILURE();
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.text(), "repr refused");
  }
  // The one counted call is the plain one at the start. The failing operation was given no
  // counter, and the fragile argument never reached the body.
  EXPECT_EQ(calls, 1);
}

TEST(LogIt, AResultWithoutATextFormFailsTheCall) {
  logging::CaptureLogs capture(kLogger);
  // The operation itself succeeds; it is the str of its result, needed for the exit line, that
  // throws. That error is then logged as the outcome of the call, so there is one exit line and it
  // names the exception.
  Value op = traced([](Args&, Kwargs&) { return Value(std::make_shared<Fragile>(false, true)); });
  try {
    call(op);
    ADD_FAILURE();
  } catch (const ValueError& e) {
    EXPECT_EQ(e.text(), "str refused");
  }
  EXPECT_EQ(capture.messages(),
            framed({"Entering op with argument: () {}", "Exiting op with exception str refused"}));
}

TEST(LogIt, InterruptsPassWithoutAnExitRecord) {
  logging::CaptureLogs capture(kLogger);
  // KeyboardInterrupt and SystemExit are not treated as outcomes of the operation, so each of the
  // two calls leaves just its entry line.
  Value interrupted = traced([](Args&, Kwargs&) -> Value { throw KeyboardInterrupt(); });
  EXPECT_THROW(call(interrupted), KeyboardInterrupt);
  Value exiting = traced([](Args&, Kwargs&) -> Value { throw SystemExit(Args{2}); });
  EXPECT_THROW(call(exiting), SystemExit);
  EXPECT_EQ(capture.messages(),
            framed({"Entering op with argument: () {}", "Entering op with argument: () {}"}));
}

TEST(LogIt, TheWrapperPresentsItselfAsTheWrappedOperation) {
  auto f = Function::make("learn", {{"self"}}, [](Args&) { return Value(); });
  // Name, qualified name, module, doc and own attributes are set before wrapping, since the
  // wrapper is expected to show what the function carried at that time.
  f->set_qualname("Device.learn").set_module("zavik.topology.device").set_doc("Learns the device.");
  f->own_attrs()->set("marker", 42);
  Value func(f);
  Value w1 = log_it(func);
  Value w2 = log_it(func);
  EXPECT_FALSE(w1.is(w2));  // a new wrapper each time
  auto* w = w1.as<Function>();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->name(), "learn");
  EXPECT_EQ(w->qualname(), "Device.learn");
  EXPECT_EQ(w->module(), "zavik.topology.device");
  EXPECT_EQ(w->doc(), "Learns the device.");
  EXPECT_EQ(getattr(w1, "marker").as_int(), 42);
  EXPECT_TRUE(getattr(w1, "__wrapped__").is(func));

  // Any callable with a name can be wrapped: a class makes its instances.
  logging::CaptureLogs capture(kLogger);
  Class* k = Class::make("Interface", {});
  // Calling the wrapped class yields a new instance, so the expected exit line is built from the
  // repr of that very instance.
  Value made = call(log_it(Value(k->self())));
  EXPECT_EQ(type_of(made), k);
  EXPECT_EQ(capture.messages(), framed({"Entering Interface with argument: () {}",
                                        "Exiting Interface with return value " + repr(made)}));
}

TEST(LogCall, TracesOperationsWrittenInCxx) {
  logging::CaptureLogs capture(kLogger);
  // Here no function object exists: the name and arguments serve the log lines only, and the body
  // is a lambda without parameters that captures what it needs.
  Value got = log_call("connect", {"r1"}, {{"via", "cli"}}, [] { return Value(true); });
  EXPECT_TRUE(got.as_bool());
  EXPECT_EQ(capture.messages(), framed({"Entering connect with argument: ('r1',) {'via': 'cli'}",
                                        "Exiting connect with return value True"}));
}

}  // namespace
