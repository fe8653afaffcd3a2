// Stand-ins for the learning engine's tests: a feature object owning a Maker, a device that
// records the commands it runs, parser classes that answer with fixed outputs, and a parser
// library that knows them.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "dyn/containers.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "zavik/extractor/util/exceptions.hpp"
#include "zavik/modules.hpp"
#include "zavik/ops/base/maker.hpp"

// A feature object with empty `callables` and `context_manager`, its engine, and rules declared
// directly on that engine's shared state.
struct OpsFixture {
  OpsFixture(dyn::Value attributes = dyn::None, dyn::Value commands = dyn::None) {
    feature = dyn::call(feature_class()->self());
    dyn::setattr(feature, "callables", dyn::Value(dyn::Dict::make()));
    dyn::setattr(feature, "context_manager", dyn::Value(dyn::Dict::make()));
    maker = zavik::ops::base::Maker::create(feature, attributes, commands);
    dyn::setattr(feature, "maker", dyn::Value(maker));
  }
  ~OpsFixture() {
    // The feature owns its engine, which owns the rules; nothing points back strongly.
    dyn::delattr(feature, "maker");
  }

  static dyn::Class* feature_class() {
    static dyn::Class* c = dyn::Class::make("Interface", {dyn::Object::class_object()}, "tests.ops");
    return c;
  }

  dyn::Ref<zavik::ops::base::Leaf> leaf(std::initializer_list<std::pair<std::string, dyn::Value>> args,
                                        const char* src = "a", const char* dest = "b",
                                        dyn::Ref<dyn::Dict> callables = nullptr,
                                        dyn::Value cmd = dyn::Value("show x")) {
    dyn::Kwargs kw{{"parent", feature},
                   {"cmd", cmd},
                   {"device", dyn::None},
                   {"src", dyn::Value(src)},
                   {"dest", dyn::Value(dest)},
                   {"attributes", maker->attributes},
                   {"outputs", dyn::Value(maker->outputs)},
                   {"keys", dyn::Value(maker->keys())}};
    if (callables) kw.add("callables", dyn::Value(callables));
    for (const auto& [name, value] : args) kw.add(name, value);
    return zavik::ops::base::Leaf::create(std::move(kw));
  }

  dyn::Value feature;
  dyn::Ref<zavik::ops::base::Maker> maker;
};

// What the stand-in devices and parsers were asked, one text per call.
inline std::vector<std::string>& device_log() {
  static std::vector<std::string> log;
  return log;
}

// A device whose `execute` records the command; `device` answers the device itself, as the parser
// library's lookup expects of whatever a rule runs on.
inline dyn::Value standin_device(const char* name = "r1") {
  static dyn::Class* cls = [] {
    auto* c = dyn::Class::make("Router", {dyn::Object::class_object()}, "tests.ops");
    c->def("execute", {{"self"}, {"command"}}, [](dyn::Args& a) {
      device_log().push_back(dyn::str(dyn::getattr(a[0], "name")) + ": " + dyn::str(a[1]));
      return dyn::Value("");
    });
    c->set_member("device", dyn::Value(dyn::Property::make([](const dyn::Value& s) { return s; })));
    return c;
  }();
  dyn::Value dev = dyn::call(cls->self());
  dyn::setattr(dev, "name", dyn::Value(name));
  return dev;
}

// The output of a stand-in parser: what its command gives for the parse arguments, or an error.
using ParserOutput = std::function<dyn::Value(const dyn::Kwargs& kwargs)>;

// A parser class for `command`: built with `device` (and `context`), its `parse` runs the command
// on the device (with the arguments in the command text) and answers with `output`.
inline dyn::Value standin_parser(const std::string& name, const std::string& command, ParserOutput output) {
  auto* c = dyn::Class::make(name, {dyn::Object::class_object()}, "tests.parsers");
  c->set_member("__init__", dyn::Value(dyn::Function::raw("__init__", [](dyn::Args& a, dyn::Kwargs& kw) {
                  dyn::setattr(a[0], "device", kw.get("device"));
                  dyn::setattr(a[0], "context", kw.get("context", dyn::Value("cli")));
                  return dyn::Value();
                })));
  c->set_member("parse",
                dyn::Value(dyn::Function::raw("parse", [command, output](dyn::Args& a, dyn::Kwargs& kw) {
                  std::string line = command;
                  for (const auto& [key, value] : kw) line += " " + key + "=" + dyn::str(value);
                  std::string context = dyn::repr(dyn::getattr(a[0], "context"));
                  if (context != "'cli'") line += " context=" + context;
                  dyn::call_method(dyn::getattr(a[0], "device"), "execute", {dyn::Value(line)});
                  return output(kw);
                })));
  return c->self();
}

// The parser library's lookup over a table of command texts to parser classes.
inline void register_standin_library(std::map<std::string, dyn::Value> parsers) {
  zavik::register_modules();
  dyn::forget_modules("zavik.libs.parser.utils.common");
  dyn::register_module({"zavik.libs.parser.utils.common", false, [parsers](dyn::Module& m) {
                          m.set("get_parser",
                                dyn::Value(dyn::Function::make(
                                    "get_parser", {{"command"}, {"device"}}, [parsers](dyn::Args& a) {
                                      auto it = parsers.find(dyn::str(a[0]));
                                      if (it == parsers.end())
                                        throw dyn::Exception("Could not find parser for " + dyn::repr(a[0]));
                                      return dyn::tuple({it->second, dyn::Value(dyn::Dict::make())});
                                    })));
                        }});
}

// Puts the real parser library's lookup back.
inline void restore_library() {
  dyn::forget_modules("zavik.libs.parser.utils.common");
  zavik::register_modules();
}
