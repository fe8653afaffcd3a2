// A pool of sessions to a simulated router, shared by the workers of a parallel call and by the
// learning engine's pooled rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "ops_fixture.hpp"
#include "tolvar/pcall.hpp"
#include "zavik/libs/ops/simulated_devices.hpp"

namespace {

using dyn::Value;

dyn::Int now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class PoolLive : public SimulatedDevices {
 protected:
  void SetUp() override {
    SimulatedDevices::SetUp();
    r1_ = device("frr");
    Value pool_class = dyn::getattr(Value(dyn::import_module("tolvar.connections.pool")), "ConnectionPool");
    pool_ = dyn::call(pool_class, {r1_, Value(2)}, {{"log_stdout", Value(false)}});
  }

  Value r1_, pool_;
};

// Four workers share two sessions: each runs a command on the session it holds, and the windows in
// which two workers hold one session never overlap.
TEST_F(PoolLive, WorkersTakeTurnsOnTheSessions) {
  std::vector<Value> connections = dyn::iterate(dyn::getattr(pool_, "connections"));
  std::vector<Value> runs = tolvar::run_workers(4, [&](std::size_t) {
    Value allocation = dyn::call_method(pool_, "allocate");
    Value connection = dyn::call_method(allocation, "__enter__");
    dyn::Int start = now_ns();
    std::string output = dyn::str(dyn::call_method(connection, "execute", {Value("show version")}));
    // Held a little longer, so that a second holder of the same session would show.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    dyn::Int end = now_ns();
    dyn::call_method(allocation, "__exit__", {Value(), Value(), Value()});
    auto index = std::find_if(connections.begin(), connections.end(),
                              [&](const Value& c) { return c.is(connection); }) -
                 connections.begin();
    return Value(dyn::tuple({Value(static_cast<dyn::Int>(index)), Value(start), Value(end), Value(output)}));
  });
  std::map<dyn::Int, std::vector<std::pair<dyn::Int, dyn::Int>>> windows;
  for (const Value& run : runs) {
    auto& items = run.as<dyn::Tuple>()->items();
    EXPECT_NE(dyn::str(items[3]).find("FRRouting"), std::string::npos) << dyn::str(items[3]);
    ASSERT_LT(items[0].as_int(), 2);
    windows[items[0].as_int()].emplace_back(items[1].as_int(), items[2].as_int());
  }
  for (auto& [index, held] : windows) {
    std::sort(held.begin(), held.end());
    for (std::size_t i = 1; i < held.size(); ++i)
      EXPECT_GE(held[i].first, held[i - 1].second)
          << "two workers held session " << static_cast<long long>(index) << " at once";
  }
  // The sessions are still in step with their prompts: the parent can use them too.
  for (const Value& c : connections)
    EXPECT_NE(dyn::str(dyn::call_method(c, "execute", {Value("show version")})).find("FRRouting"),
              std::string::npos);
}

// Rules declared on the pool run in the engine's parallel batch, each on a session of the pool.
TEST_F(PoolLive, TheEngineLearnsThroughThePool) {
  OpsFixture f;
  f.maker->add_leaf({{"cmd", Value("show version")},
                     {"device", pool_},
                     {"src", Value("product")},
                     {"dest", Value("info[product]")}});
  f.maker->make({});
  EXPECT_EQ(dyn::str(dyn::getitem(dyn::getattr(f.feature, "info"), Value("product"))), "FRRouting");
  EXPECT_EQ(dyn::len(f.maker->summary_table->getitem("Executed Fine")), 1u);
}

}  // namespace
