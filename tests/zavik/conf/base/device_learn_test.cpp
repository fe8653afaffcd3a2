// Device.learn on simulated devices: one feature, every feature, and the running configuration.
#include <gtest/gtest.h>

#include <functional>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/logging.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "zavik/libs/ops/simulated_devices.hpp"
#include "zavik/ops/base/base.hpp"

namespace {

using dyn::Value;

class DeviceLearn : public SimulatedDevices {
 protected:
  // Passes the keywords on as they are, so each test decides which ones are construction options.
  static Value learn(const Value& dev, const char* feature, dyn::Kwargs kw = {}) {
    return dyn::call_method(dev, "learn", {Value(feature)}, std::move(kw));
  }
};

TEST_F(DeviceLearn, OneFeatureIsLearnedLoggedAndReturned) {
  Value r1 = simulated("frr");
  std::vector<std::string> debug, summary;
  Value platform;
  {
    // Both captures live only in this block, and the messages are copied out of them before any
    // check runs. The filter on the name root keeps the summary apart from records of other
    // loggers that arrive at the root capture.
    dyn::logging::CaptureLogs root("", dyn::logging::INFO);
    dyn::logging::CaptureLogs device("zavik.conf.base.device", dyn::logging::DEBUG);
    platform = learn(r1, "platform");
    debug = device.messages();
    for (const auto& r : root.records())
      if (r.name == "root") summary.push_back(r.message);
  }
  EXPECT_EQ(dyn::type_name(platform), "Platform");
  EXPECT_EQ(dyn::getattr(platform, "version"), Value("8.4.4"));
  // The dictionary form, keys sorted, at debug level.
  EXPECT_EQ(debug,
            std::vector<std::string>{
                "{\n  \"device\": \"R1\",\n  \"hostname\": \"r1\",\n  \"os\": \"FRRouting\",\n  \"version\": "
                "\"8.4.4\"\n}"});
  // The command summary, 150 characters wide.
  const std::string border = "+" + std::string(148, '=') + "+";
  // Seven lines are required first, so that a short summary stops the test before the indexing
  // below.
  ASSERT_GE(summary.size(), 7u);
  EXPECT_EQ(summary[0], border);
  // The fill is counted to the full width: 42 characters of text, 107 blanks and the closing bar
  // make 150.
  EXPECT_EQ(summary[1], "| Commands for learning feature 'Platform'" + std::string(107, ' ') + "|");
  EXPECT_EQ(summary[2], border);
  EXPECT_EQ(summary[3], "| - Parsed commands" + std::string(130, ' ') + "|");
  EXPECT_NE(summary[5].find("  cmd: <class 'zavik.libs.parser.frr.show_version.ShowVersion'>"),
            std::string::npos)
      << summary[5];
  for (const auto& line : summary) EXPECT_EQ(line.size(), 150u) << line;
}

TEST_F(DeviceLearn, AllLearnsEveryFeatureAndKeepsEachFailure) {
  Value host = simulated("linux");
  // The result is a dictionary by feature name, and iterating it gives the names in the order
  // checked next.
  Value all = learn(host, "all");
  EXPECT_EQ(dyn::repr(Value(dyn::List::make(dyn::iterate(all)))),
            "['bgp', 'interface', 'ospf', 'platform', 'routing']");
  for (const char* missing : {"bgp", "ospf"}) {
    // A feature that fails still has an entry: a dictionary with the single key errored, which
    // holds the exception object and not its text. For bgp and ospf on this device that is a
    // LookupError.
    Value entry = dyn::getitem(all, Value(missing));
    ASSERT_EQ(dyn::repr(Value(dyn::List::make(dyn::iterate(entry)))), "['errored']") << missing;
    Value error = dyn::getitem(entry, Value("errored"));
    EXPECT_EQ(dyn::type_name(error), "LookupError") << missing;
  }
  EXPECT_EQ(dyn::getattr(dyn::getitem(all, Value("platform")), "hostname"), Value("h1"));
  EXPECT_EQ(dyn::type_name(dyn::getitem(all, Value("routing"))), "Routing");

  // Every feature gets the construction options; one whose learning refuses them fails alone.
  Value parser =
      dyn::getitem(dyn::call(dyn::getattr(Value(dyn::import_module("zavik.libs.parser.utils")), "get_parser"),
                             {Value("uname -a"), host}),
                   Value(0));
  // Here parser is the first item of the lookup's result. The platform feature accepts the
  // restriction to this command, while interface answers with a ValueError that is kept under its
  // own name and does not disturb the others.
  Value filtered = learn(host, "all", {{"commands", dyn::list({parser})}});
  EXPECT_EQ(dyn::getattr(dyn::getitem(filtered, Value("platform")), "os"), Value("GNU/Linux"));
  Value refused = dyn::getitem(dyn::getitem(filtered, Value("interface")), Value("errored"));
  EXPECT_EQ(dyn::type_name(refused), "ValueError");
}

TEST_F(DeviceLearn, ConstructionOptionsNeverReachTheLearning) {
  Value r1 = simulated("frr");
  // The attributes option limits what the feature gathers: hostname is there and os is not,
  // although learning without the option would find both. A connections option of None is
  // accepted.
  Value platform = learn(r1, "platform", {{"attributes", dyn::list({"hostname"})}, {"connections", Value()}});
  EXPECT_EQ(dyn::getattr(platform, "hostname"), Value("r1"));
  EXPECT_FALSE(dyn::hasattr(platform, "os"));
}

TEST_F(DeviceLearn, ALearnedFeatureIsNeverLostToItsDebugRendering) {
  // Features whose dictionary form JSON cannot carry (a set, an object), or that have none at all.
  struct Case {
    const char* name;
    std::function<Value()> form;
    const char* shown;  // in the debug record
  };
  // Each case gives the start of the text expected in the log. When the dictionary form exists but
  // JSON rejects it, its repr is shown. When making the form throws, the repr of the feature
  // object is shown.
  const Case cases[] = {
      {"WithSet",
       [] {
         return Value(dyn::Dict::of({{Value("s"), Value(dyn::Set::of({Value(1)}))}}));
       },
       "{'s': {1}}"},
      {"WithObject",
       [] {
         return Value(dyn::Dict::of({{Value("o"), dyn::call(dyn::Object::class_object()->self(), {})}}));
       },
       "{'o': <object object at"},
      {"WithoutForm", []() -> Value { throw dyn::TypeError("no form"); },
       "<tests.features.WithoutForm object at"},
  };
  Value utils(dyn::import_module("zavik.ops.utils"));
  // The original is kept because the test replaces get_ops in the module itself.
  Value get_ops = dyn::getattr(utils, "get_ops");
  Value r1 = simulated("frr");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* cls = dyn::Class::make(c.name, {zavik::ops::base::feature_base_class()}, "tests.features");
    // Learning does nothing, so the only thing that can go wrong is the rendering.
    cls->def("learn", {{"self"}}, [](dyn::Args&) { return Value(); });
    auto form = c.form;
    cls->def("to_dict", {{"self"}}, [form](dyn::Args&) { return form(); });
    // The replacement returns the class at hand for any feature name, which is why the made-up
    // name f can be learned below.
    dyn::setattr(utils, "get_ops",
                 Value(dyn::Function::make("get_ops", {{"feature"}, {"device"}},
                                           [cls](dyn::Args&) { return cls->self(); })));
    // Both levels are tried because the result must come back whether or not the debug text is
    // wanted.
    for (int level : {dyn::logging::INFO, dyn::logging::DEBUG}) {
      dyn::logging::CaptureLogs device("zavik.conf.base.device", level);
      Value learned;
      EXPECT_NO_THROW(learned = learn(r1, "f")) << level;
      EXPECT_EQ(dyn::type_name(learned), c.name);
      if (level == dyn::logging::DEBUG) {
        ASSERT_EQ(device.messages().size(), 1u);
        // Tests for a beginning, not for the whole text, because the repr of an object goes on
        // after "object at".
        EXPECT_EQ(device.messages()[0].rfind(c.shown, 0), 0u) << device.messages()[0];
      }
    }
  }
  // The module is shared within the process, so later tests would otherwise get the fake.
  dyn::setattr(utils, "get_ops", get_ops);
}

TEST_F(DeviceLearn, ConfigIsTheRunningConfiguration) {
  Value r1 = simulated("frr");
  // The attributes option is accepted here but has no effect: the result is a plain dictionary
  // with the configuration lines as keys.
  Value config = learn(r1, "config", {{"attributes", dyn::list({"x"})}});
  EXPECT_EQ(dyn::type_name(config), "dict");
  EXPECT_TRUE(dyn::contains(config, Value("hostname r1")));
  // The reserved names match exactly; other spellings are looked up and found wanting.
  for (const char* name : {"All", "CONFIG", "nosuch"})
    EXPECT_THROW(learn(r1, name), dyn::LookupError) << name;
}

}  // namespace
