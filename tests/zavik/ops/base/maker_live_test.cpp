// A feature learned from a simulated router through the router family's real parsers.
#include <gtest/gtest.h>

#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "ops_fixture.hpp"
#include "zavik/libs/ops/simulated_devices.hpp"

namespace {

using dyn::Value;

class MakerLive : public SimulatedDevices {
 protected:
  void SetUp() override {
    SimulatedDevices::SetUp();
    r1_ = simulated("frr");
  }

  // The parser class of a command on the router, as the parser library finds it.
  Value parser(const char* command) {
    Value lookup = dyn::getattr(Value(dyn::import_module("zavik.libs.parser.utils")), "get_parser");
    return dyn::getitem(dyn::call(lookup, {Value(command), r1_}), Value(0));
  }

  Value r1_;
};

TEST_F(MakerLive, LearnsRoutesAndVersionFromTheRouter) {
  OpsFixture f;
  Value routes = parser("show ip route"), version = parser("show version");
  auto add = [&](Value cmd, const char* src, const char* dest,
                 std::initializer_list<std::pair<std::string, Value>> args) {
    dyn::Kwargs kw{{"cmd", cmd}, {"device", r1_}, {"src", Value(src)}, {"dest", Value(dest)}};
    for (const auto& [name, value] : args) kw.add(name, value);
    f.maker->add_leaf(std::move(kw));
  };
  add(version, "product", "info[product]", {});
  add(routes, "vrf[(?P<vrf>.*)][address_family][(?P<af>.*)][routes][(?P<route>.*)]",
      "routes[(?P<vrf>.*)][(?P<af>.*)][(?P<route>.*)]", {{"vrf", Value("red,nosuch")}});
  add(routes,
      "vrf[(?P<vrf>.*)][address_family][(?P<af>.*)][routes][(?P<route>.*)][entries][(?P<n>.*)][protocol]",
      "protocols[(?P<route>.*)][(?P<n>.*)]", {{"vrf", Value("red")}});
  f.maker->make({{"final_call", Value(true)}});

  EXPECT_EQ(dyn::str(dyn::getitem(dyn::getattr(f.feature, "info"), Value("product"))), "FRRouting");
  Value red = dyn::getitem(dyn::getattr(f.feature, "routes"), Value("red"));
  EXPECT_GE(dyn::len(red), 1u);
  EXPECT_GE(dyn::len(dyn::getattr(f.feature, "protocols")), 1u);
  // One run per argument set: the second rule on vrf red was fed from the cache.
  Value cached = dyn::getitem(Value(f.maker->outputs), routes);
  EXPECT_EQ(dyn::repr(Value(dyn::List::make(dyn::iterate(cached)))),
            "[\"{'vrf':'red'}\", \"{'vrf':'nosuch'}\"]");
  EXPECT_EQ(dyn::getitem(cached, Value("{'vrf':'nosuch'}")), Value("invalid"));
}

}  // namespace
