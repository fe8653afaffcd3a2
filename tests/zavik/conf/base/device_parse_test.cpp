// The routes of Device.parse over a stand-in parser library: configuration commands, "all", one
// parser on a live connection or on given output, and fuzzy candidates with their failures.
#include <gtest/gtest.h>

#include "dyn/json.hpp"
#include "dyn/logging.hpp"
#include "topology_fixture.hpp"
#include "zavik/extractor/util/exceptions.hpp"

namespace {

using namespace topo;
using dyn::Value;
using zavik::extractor::util::SchemaEmptyParserError;

// What the stand-in library and parsers were asked, one text per call.
std::vector<std::string>& calls() {
  // The library, the parsers and the device all write to this one log, so a test can check the
  // order of calls across them. SetUp empties it.
  static std::vector<std::string> log;
  return log;
}

Value as_dict(const dyn::Kwargs& kw) {
  auto d = dyn::Dict::make();
  for (const auto& [k, v] : kw) d->set(Value(k), v);
  return Value(d);
}

// A parser: built with a device and a context, `parse` and the context operations answer with what
// they were given; the keyword `mode` makes `parse` fail.
Value op_result(const char* via, const Value& self, dyn::Kwargs& kw) {
  // The device is reported by its type name, which tells the routes apart: ParseDevice means the
  // parser was given the device itself, LiveConnection means it was given the connection.
  return Value(dyn::Dict::of({{Value("via"), Value(via)},
                              {Value("context"), dyn::getattr(self, "context")},
                              {Value("device"), Value(dyn::type_name(dyn::getattr(self, "device")))},
                              {Value("kwargs"), as_dict(kw)}}));
}

dyn::Class* demo_parser() {
  static dyn::Class* k = [] {
    auto* c = dyn::Class::make("Demo", {dyn::Object::class_object()}, "tests.parsers");
    // Takes raw arguments, so a[0] is the parser and a[1] the device or connection. The stored
    // context falls back to cli, but the log shows "-" when none was passed, so a test can see
    // whether the caller named one.
    c->set_member("__init__", Value(dyn::Function::raw("__init__", [](dyn::Args& a, dyn::Kwargs& kw) {
                    dyn::setattr(a[0], "device", a[1]);
                    dyn::setattr(a[0], "context", kw.get("context", Value("cli")));
                    calls().push_back("init " + dyn::str(kw.get("context", Value("-"))));
                    return Value();
                  })));
    c->set_member("parse", Value(dyn::Function::raw("parse", [](dyn::Args& a, dyn::Kwargs& kw) {
                    // The modes give two kinds of failure: empty throws the error for output with
                    // nothing in it, fail throws an ordinary KeyError. Without a mode the parser
                    // returns what it was given.
                    std::string mode = dyn::str(kw.get("mode", Value("")));
                    if (mode == "empty") throw SchemaEmptyParserError("Parser Output is empty", Value());
                    if (mode == "fail") throw dyn::KeyError(Value("boom"));
                    return op_result("parse", a[0], kw);
                  })));
    // One operation for each context, named after it. The result's via entry then shows whether
    // parse or one of these was called.
    for (const char* ctx : {"cli", "yang"})
      c->set_member(ctx, Value(dyn::Function::raw(ctx, [ctx](dyn::Args& a, dyn::Kwargs& kw) {
                      return op_result(ctx, a[0], kw);
                    })));
    return c;
  }();
  return k;
}

Value pair(const Value& a, const Value& b) {
  return dyn::tuple({a, b});
}

// An exact lookup gives one pair of parser class and arguments, a fuzzy one a list of (command,
// parser, arguments). An unknown command throws in either mode.
Value lookup(const std::string& command, bool fuzzy) {
  Value demo = demo_parser()->self();
  auto args = [](std::initializer_list<std::pair<Value, Value>> items) {
    return Value(dyn::Dict::of(items));
  };
  // Show demo and show fail are listed twice on purpose, to show what happens when two candidates
  // share a command. The second show demo differs by its argument.
  if (fuzzy && command == "sh")
    return dyn::list({dyn::tuple({Value("show demo"), demo, args({})}),
                      dyn::tuple({Value("show empty"), demo, args({{Value("mode"), Value("empty")}})}),
                      dyn::tuple({Value("show fail"), demo, args({{Value("mode"), Value("fail")}})}),
                      dyn::tuple({Value("show fail"), demo, args({{Value("mode"), Value("fail")}})}),
                      dyn::tuple({Value("show demo"), demo, args({{Value("arg"), Value("second")}})})});
  // This candidate lacks the third item, the arguments, so taking it apart must fail.
  if (fuzzy && command == "odd") return dyn::list({dyn::tuple({Value("show demo"), demo})});
  if (command == "show demo") return pair(demo, args({{Value("arg"), Value("lookup")}}));
  if (command == "show demo yang") return pair(demo, args({{Value("context"), Value("yang")}}));
  if (command == "show empty") return pair(demo, args({{Value("mode"), Value("empty")}}));
  throw dyn::Exception("Could not find parser for '" + command + "'");
}

// The stand-in for the parser library's lookups.
void register_standin_library() {
  dyn::forget_modules("zavik.libs.parser");
  dyn::register_module({"zavik.libs.parser", true, nullptr});
  dyn::register_module(
      {"zavik.libs.parser.utils", false, [](dyn::Module& m) {
         m.set("get_parser",
               Value(dyn::Function::make("get_parser", {{"command"}, {"device"}, {"fuzzy", Value(false)}},
                                         [](dyn::Args& a) {
                                           // Logged before the lookup, so a command that is not
                                           // found still leaves its trace.
                                           calls().push_back("get_parser " + dyn::str(a[0]));
                                           return lookup(dyn::str(a[0]), dyn::truthy(a[2]));
                                         })));
         // The last of these commands is unknown to lookup, which gives the "all" route one that
         // cannot be resolved.
         m.set("get_parser_commands",
               Value(dyn::Function::make("get_parser_commands", {{"device"}}, [](dyn::Args&) {
                 return dyn::list({Value("show demo"), Value("show empty"), Value("show nothing")});
               })));
       }});
}

// A device whose `execute` prints a running configuration, and a connection that is up.
Value parse_device() {
  // Here execute is a class member, so it receives the device as its first argument and the
  // command as its second. It prints the same configuration for any command.
  static dyn::Class* cls = dyn::Class::make(
      "ParseDevice", {Device::class_object()}, "tests",
      {{"execute", Value(dyn::Function::make("execute", {{"self"}, {"command"}}, [](dyn::Args& a) {
          calls().push_back("execute " + dyn::str(a[1]));
          return Value("hostname r1\ninterface eth0\n ip address 192.0.2.1/24\n");
        }))}});
  return dyn::call(cls->self(), {Value("r1")}, {{"os", Value("frr")}});
}

Value live_connection() {
  // The only thing this connection can do is say that it is up.
  static dyn::Class* cls = dyn::Class::make(
      "LiveConnection", {dyn::Object::class_object()}, "tests",
      {{"is_connected",
        Value(dyn::Function::make("is_connected", {{"self"}}, [](dyn::Args&) { return Value(true); }))}});
  return dyn::call(cls->self());
}

void connect(const Value& dev, const char* alias) {
  // Puts the connection straight into the manager's table, so no real connect takes place. The
  // alias must be the one the parse call will use, which is cli when the call names none.
  dyn::setitem(dyn::getattr(dyn::getattr(dev, "connectionmgr"), "connections"), Value(alias),
               live_connection());
}

std::string json(const Value& v) {
  return dyn::json::dumps(v);
}

class DeviceParse : public Topology {
 protected:
  // The library is replaced before the device is made, and the log is emptied, so each test starts
  // with no recorded calls.
  void SetUp() override {
    Topology::SetUp();
    register_standin_library();
    calls().clear();
    dev = parse_device();
  }
  void TearDown() override {
    dyn::forget_modules("zavik.libs.parser");
    dyn::delattr(dev, "connectionmgr");
    Topology::TearDown();
  }
  Value parse(const char* command, dyn::Kwargs kw = {}) {
    return dyn::call_method(dev, "parse", {Value(command)}, std::move(kw));
  }
  Value dev;
};

TEST_F(DeviceParse, ConfigurationCommandsAnswerFromTheRunningConfiguration) {
  // The alias and output are ignored on this route. The device is asked once through execute, and
  // no parser is looked up or built, as the log shows.
  Value out = parse("show running-config", {{"alias", Value("vty")}, {"output", Value("ignored")}});
  EXPECT_EQ(json(out), R"({"hostname r1": {}, "interface eth0": {"ip address 192.0.2.1/24": {}}})");
  EXPECT_EQ(calls(), std::vector<std::string>{"execute show running-config"});
  // Only the exact texts take that route.
  EXPECT_THROW(parse("Show running-config"), dyn::Exception);
  EXPECT_EQ(calls().back(), "get_parser Show running-config");
}

TEST_F(DeviceParse, OfflineRouteCallsTheContextOperationOnGivenOutput) {
  // No connection exists, so the given output is parsed by the operation named after the context,
  // not by parse. Both sides supply arg, and the lookup's value replaces the caller's.
  Value out = parse("show demo", {{"output", Value("text")}, {"arg", Value("caller")}});
  EXPECT_EQ(dyn::type_name(out), "QDict");
  EXPECT_EQ(
      json(out),
      R"({"via": "cli", "context": "cli", "device": "ParseDevice", "kwargs": {"output": "text", "arg": "lookup"}})");
  // The context named by the caller is used, and the lookup's wins over it.
  out = parse("show demo", {{"output", Value("text")}, {"context", Value("yang")}});
  EXPECT_EQ(dyn::str(dyn::getitem(out, Value("via"))), "yang");
  // The caller asks for cli, but the lookup says yang and decides.
  out = parse("show demo yang", {{"output", Value("t")}, {"context", Value("cli")}});
  EXPECT_EQ(dyn::str(dyn::getitem(out, Value("via"))), "yang");
}

TEST_F(DeviceParse, OfflineWithoutOutputFailsBeforeAnyParserExists) {
  try {
    // The parser is looked up first and the missing output is noticed next. The log therefore has
    // the lookup but no init entry.
    parse("show demo");
    FAIL();
  } catch (const dyn::TypeError& e) {
    EXPECT_EQ(e.text(), "device is not connected, output must be provided.");
  }
  EXPECT_EQ(calls(), std::vector<std::string>{"get_parser show demo"});
}

TEST_F(DeviceParse, ConnectedRouteRunsTheFullParseOnTheConnection) {
  connect(dev, "vty");
  // The alias and context are used up on the way: neither appears among the keywords that parse
  // receives. The context goes to the parser's constructor, and x is passed on together with the
  // lookup's arg.
  Value out = parse("show demo", {{"alias", Value("vty")}, {"context", Value("yang")}, {"x", Value(1)}});
  EXPECT_EQ(
      json(out),
      R"({"via": "parse", "context": "yang", "device": "LiveConnection", "kwargs": {"x": 1, "arg": "lookup"}})");
  EXPECT_EQ(calls(), (std::vector<std::string>{"get_parser show demo", "init yang"}));
  // An empty parse is an error on this route.
  EXPECT_THROW(parse("show empty", {{"alias", Value("vty")}}), SchemaEmptyParserError);
}

TEST_F(DeviceParse, FuzzyCandidatesKeepTheirResultsAndGatherFailures) {
  connect(dev, "cli");
  // Five candidates leave three entries. The second show demo overwrites the first, so arg is
  // second; show empty becomes an empty dictionary and not a failure; the two show fail errors
  // share one key under exceptions.
  Value out = parse("sh", {{"fuzzy", Value(true)}, {"continue_on_failure", Value(true)}});
  EXPECT_EQ(
      json(out),
      R"({"show demo": {"via": "parse", "context": "cli", "device": "LiveConnection", "kwargs": {"arg": "second"}}, )"
      R"("show empty": {}, "exceptions": {"show fail": "'boom'"}})");
  try {
    parse("sh", {{"fuzzy", Value(true)}});
    FAIL();
  } catch (const dyn::KeyError&) {
    FAIL() << "the candidate's own error kind must not reach the caller";
  } catch (const dyn::Exception& e) {
    // Without continue_on_failure the first failing candidate ends the call. Its KeyError arrives
    // as a plain Exception that keeps only the text.
    EXPECT_EQ(e.kind(), "Exception");
    EXPECT_EQ(e.text(), "'boom'");
  }
  EXPECT_THROW(parse("odd", {{"fuzzy", Value(true)}}), dyn::ValueError);
  EXPECT_THROW(parse("nothing", {{"fuzzy", Value(true)}}), dyn::Exception);
}

TEST_F(DeviceParse, AllCommandsKeepEachResultOrItsError) {
  connect(dev, "vty");
  // The alias and x apply to every command, so each one runs on the same connection with x added
  // to its own arguments.
  Value out = parse("all", {{"alias", Value("vty")}, {"x", Value(2)}});
  ASSERT_EQ(dyn::len(out), 3u);
  Value demo = dyn::getitem(out, Value("show demo"));
  EXPECT_EQ(dyn::type_name(demo), "dict");
  EXPECT_EQ(
      json(demo),
      R"({"via": "parse", "context": "cli", "device": "LiveConnection", "kwargs": {"x": 2, "arg": "lookup"}})");
  // An empty parse counts as an error here, unlike in the fuzzy route. Failures of the parser and
  // of the lookup are stored the same way, as exception objects under errored.
  Value empty = dyn::getitem(dyn::getitem(out, Value("show empty")), Value("errored"));
  EXPECT_TRUE(dyn::isinstance(empty, SchemaEmptyParserError::class_object()));
  Value missing = dyn::getitem(dyn::getitem(out, Value("show nothing")), Value("errored"));
  EXPECT_EQ(dyn::str(missing), "Could not find parser for 'show nothing'");
}

TEST_F(DeviceParse, AllCommandsWithoutTheConnectionErrEachCommandButSucceed) {
  // There is neither a connection nor an output, so each command fails by itself, and the call
  // still returns an entry for all three.
  Value out = parse("all");
  ASSERT_EQ(dyn::len(out), 3u);
  for (const Value& cmd : dyn::iterate(out)) {
    Value errored = dyn::getitem(dyn::getitem(out, cmd), Value("errored"));
    EXPECT_TRUE(dyn::isinstance(errored, dyn::Exception::class_object())) << dyn::str(cmd);
  }
}

TEST_F(DeviceParse, DebugRenderingNeverFailsTheParse) {
  auto log = dyn::logging::getLogger("zavik.conf.base.device");
  // The logger is shared by the whole process, so the handler and level set here are taken back
  // before the checks; a failed check then leaves nothing behind.
  auto capture = dyn::logging::CaptureHandler::make();
  log->addHandler(capture);
  log->setLevel(dyn::logging::DEBUG);
  // A set has no JSON form; the log shows its representation instead.
  Value out = parse("show demo", {{"output", Value(dyn::Set::of({Value(1)}))}});
  log->setLevel(dyn::logging::NOTSET);
  log->removeHandler(capture);
  EXPECT_EQ(dyn::type_name(out), "QDict");
  // One parse gives one debug record, even when its first rendering fails.
  ASSERT_EQ(capture->messages().size(), 1u);
  EXPECT_NE(capture->messages()[0].find("{1}"), std::string::npos);
}

}  // namespace
