// The merun parsers of the controller's intent API: the lookup hands them the "rest" context, they
// read the controller's records into their schemas (from a body given, or by a GET of their path
// through the parser's connection), and refuse records they cannot read.
#include <gtest/gtest.h>

#include <string>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/json.hpp"
#include "dyn/text.hpp"
#include "zavik/extractor/_extractor.hpp"
#include "zavik/extractor/util/exceptions.hpp"
#include "zavik/libs/parser/utils.hpp"
#include "zavik/modules.hpp"

namespace {

using dyn::Value;
namespace lp = zavik::libs::parser;

constexpr const char* kInterface = "/trevo/intent/api/v1/interface";
constexpr const char* kOspf = "/trevo/intent/api/v1/interface/ospf";
constexpr const char* kIsis = "/trevo/intent/api/v1/interface/isis";

// A device of the given os whose connection answers every GET with `body` and notes the path.
Value device(const std::string& os, const std::string& body = "{}") {
  static dyn::Class* cls = [] {
    auto* c = dyn::Class::make("IntentDevice", {dyn::Object::class_object()});
    c->def("get", {{"self"}, {"path"}}, [](dyn::Args& a) {
      dyn::call_method(dyn::getattr(a[0], "asked"), "append", {a[1]});
      Value reply = dyn::json::loads(dyn::getattr(a[0], "body").as_str());
      auto response = dyn::Class::make("FakeResponse", {dyn::Object::class_object()});
      response->def("json", {{"self"}}, [reply](dyn::Args&) { return reply; });
      return dyn::call(response->self());
    });
    return c;
  }();
  zavik::register_modules();
  Value d = dyn::call(cls->self());
  dyn::setattr(d, "name", Value("R1"));
  dyn::setattr(d, "os", Value(os));
  dyn::setattr(d, "body", Value(body));
  dyn::setattr(d, "asked", dyn::list({}));
  return d;
}

// The parser object for the path, built with the context the lookup names, as a connected parse
// builds it.
Value parser_for(const std::string& path, const Value& dev) {
  std::vector<Value> found = dyn::iterate(lp::get_parser(Value(path), dev));
  Value context = dyn::getitem(found[1], Value("context"));
  return zavik::extractor::Extractor::create(found[0].as<dyn::Class>(), dev, {{"context", context}});
}

std::string compact(const Value& v) {
  dyn::json::DumpOptions o;
  o.sort_keys = true;
  return dyn::json::dumps(v, o);
}

TEST(IntentParsers, TheLookupHandsTheRestContextOnMerunDevicesOnly) {
  for (const char* path : {kInterface, kOspf, kIsis})
    EXPECT_EQ(dyn::repr(dyn::getitem(lp::get_parser(Value(path), device("merun")), Value(1))),
              "{'context': 'rest'}")
        << path;
  EXPECT_THROW(lp::get_parser(Value(kInterface), device("frr")), dyn::Exception);
}

TEST(IntentParsers, RecordsBecomeOneEntryPerInterface) {
  struct Case {
    const char* path;
    const char* body;
    const char* parsed;
  };
  const Case cases[] = {
      {kInterface,
       R"({"response": [{"portName": "eth0", "adminStatus": "UP", "status": "Up", "mtu": "9000", "speed": 1000,
          "macAddress": "52:54:00:12:34:01", "ipv4Address": "192.0.2.1", "ipv4Mask": "255.255.255.252",
          "description": "uplink"}, {"portName": "eth1", "adminStatus": "DOWN", "status": "DOWN", "mtu": null}]})",
       R"({"interface": {"eth0": {"bandwidth": 1000, "description": "uplink", "enabled": true, )"
       R"("ipv4": {"192.0.2.1/30": {"ip": "192.0.2.1", "prefix_length": 30}}, "mac_address": "52:54:00:12:34:01", )"
       R"("mtu": 9000, "oper_status": "up"}, "eth1": {"enabled": false, "oper_status": "down"}}})"},
      {kOspf,
       R"({"response": [{"ifName": "eth0", "area": "0.0.0.0", "cost": 10, "networkType": "POINT_TO_POINT",
          "helloInterval": 10, "deadInterval": "40", "state": "PointToPoint",
          "neighbors": [{"neighborId": "198.51.100.2", "address": "192.0.2.2", "state": "Full"}]}]})",
       R"({"interfaces": {"eth0": {"area": "0.0.0.0", "cost": 10, "dead_interval": 40, "hello_interval": 10, )"
       R"("neighbors": {"198.51.100.2": {"address": "192.0.2.2", "state": "full"}}, "network_type": )"
       R"("point_to_point", "state": "pointtopoint"}}})"},
      {kIsis,
       R"({"response": [{"ifName": "eth0", "circuitType": "LEVEL-1-2", "metric": 20,
          "adjacencies": [{"systemId": "0000.0000.0002", "level": "L1", "state": "INIT"}]}]})",
       R"({"interfaces": {"eth0": {"adjacencies": {"0000.0000.0002": {"level": "L1", "state": "init"}}, )"
       R"("circuit_type": "level-1-2", "metric": 20}}})"},
  };
  for (const Case& c : cases) {
    // Given the body's text, as the offline parse gives it...
    Value dev = device("merun");
    EXPECT_EQ(compact(dyn::call_method(parser_for(c.path, dev), "parse", {}, {{"output", Value(c.body)}})),
              c.parsed)
        << c.path;
    EXPECT_EQ(dyn::len(dyn::getattr(dev, "asked")), 0u);
    // ... or fetched from the parser's connection.
    Value online = device("merun", c.body);
    EXPECT_EQ(compact(dyn::call_method(parser_for(c.path, online), "parse")), c.parsed) << c.path;
    EXPECT_EQ(dyn::repr(dyn::getattr(online, "asked")), "['" + std::string(c.path) + "']");
  }
}

TEST(IntentParsers, NoRecordIsAnEmptyParseAndABadRecordAnError) {
  Value dev = device("merun");
  for (const char* path : {kInterface, kOspf, kIsis})
    EXPECT_THROW(
        dyn::call_method(parser_for(path, dev), "parse", {}, {{"output", Value(R"({"response": []})")}}),
        zavik::extractor::util::SchemaEmptyParserError)
        << path;
  struct Case {
    const char* body;
    std::string kind, text;
  };
  const Case cases[] = {
      {R"({"response": [{"adminStatus": "UP", "status": "up"}]})", "KeyError", "'portName'"},
      {R"({"result": []})", "KeyError", "'response'"},
      {R"({"response": {"portName": "eth0"}})", "TypeError",
       "the controller's 'response' is a dict, not a list"},
      {R"({"response": [{"portName": "e", "adminStatus": "UP", "status": "up", "ipv4Address": "192.0.2.1",
          "ipv4Mask": "255.0.255.0"}]})",
       "ValueError", "'255.0.255.0' is no IPv4 netmask"},
      {R"({"response": [{"portName": "e", "adminStatus": "UP", "status": "up", "ipv4Address": "192.0.2.1",
          "ipv4Mask": "255.255.255"}]})",
       "ValueError", "'255.255.255' is no IPv4 netmask"},
      {R"({"response": [{"portName": "e", "adminStatus": "UP", "status": "up", "mtu": "big"}]})",
       "ValueError", "invalid literal for int() with base 10: 'big'"},
  };
  for (const Case& c : cases) {
    try {
      dyn::call_method(parser_for(kInterface, dev), "parse", {}, {{"output", Value(c.body)}});
      ADD_FAILURE() << "parsed " << c.body;
    } catch (const dyn::Exception& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.body;
      EXPECT_EQ(e.text(), c.text) << c.body;
    }
  }
}

}  // namespace
