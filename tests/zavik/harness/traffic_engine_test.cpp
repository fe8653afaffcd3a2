// The traffic steps bound to the engine's objects: the section's and the steps' verdicts, the
// script's settings read as the parent's attributes, and the testbed's traffic generators, against
// the simulator.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "dyn/containers.hpp"
#include "dyn/module.hpp"
#include "dyn/object.hpp"
#include "dyn/text.hpp"
#include "peers/process.hpp"
#include "tolvar/kadret/commons.hpp"
#include "tolvar/kadret/result.hpp"
#include "tolvar/kadret/script.hpp"
#include "tolvar/kadret/steps.hpp"
#include "tolvar/topology/loader.hpp"
#include "zavik/harness/setupsteps_traffic.hpp"
#include "zavik/harness/tgn_sim.hpp"
#include "zavik/harness/traffic_host.hpp"

namespace {

using namespace traffic_test;
namespace fs = std::filesystem;
namespace kadret = tolvar::kadret;

// One run of a step function on the engine's own section and steps: "title: result: reason
// [error]" per step, and the section's verdict (its own, or its steps' roll-up).
struct EngineRun {
  std::vector<std::string> steps;
  std::string section;
};

// The engine's step container, keeping the error each step ended with, which the step's node
// does not hold.
class RecordingSteps {
 public:
  Value object() {
    Value o(std::make_shared<dyn::Instance>());
    dyn::setattr(o, "start", Value(dyn::Function::raw("start", [this](dyn::Args& a, dyn::Kwargs& k) {
                   Value body = a.at(1);
                   auto run = [this, body](kadret::Step& step) {
                     try {
                       dyn::call(body, {step.self()});
                     } catch (const kadret::ResultSignal& s) {
                       errors_[step.index()] = s.from_exception;
                       throw;
                     }
                   };
                   return Value(steps_->start(dyn::str(a.at(0)), run, dyn::truthy(k.get("continue_"))));
                 })));
    return o;
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& step : steps_->steps()) {
      std::string line =
          step->step_name() + ": " + dyn::str(kadret::result_of(step->result())) + ": " + step->reason();
      auto error = errors_.find(step->index());
      if (error != errors_.end() && !error->second.is_none()) line += " [" + dyn::str(error->second) + "]";
      out.push_back(line);
    }
    return out;
  }
  bool ran() const { return !steps_->steps().empty(); }
  kadret::Result::Code rollup() const { return steps_->rollup(); }

 private:
  dyn::Ref<kadret::Steps> steps_ = kadret::Steps::make();
  std::map<std::string, Value> errors_;
};

class TrafficEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = peers::make_temp_dir("traffic-engine-");
    testbed_ =
        tolvar::topology::load(Value(std::string(ZAVIK_TEST_DATA) + "/../../examples/traffic/testbed.yaml"));
    // T1 on the simulator; T2 is not in the mapping and is skipped on its own.
    dyn::setitem(dyn::getattr(dyn::getattr(device("T1"), "connections"), "tgn"), Value("port"),
                 Value(sim_.port()));
    dyn::register_module({"traffic_engine_script", false, [](dyn::Module&) {}});
    script_ = Value(kadret::TestScript::make("traffic_engine_script"));
    dyn::setattr(script_, "url", Value("https://docs"));
    dyn::setattr(
        script_, "mapping_data",
        dyn::dict(
            {{"devices", dyn::dict({{"T1", dyn::dict({{"context", "tgn_ctx"},
                                                      {"mapping", dyn::dict({{"tgn_ctx", "tgn"}})}})}})}}));
    dyn::setattr(
        script_, "config_data",
        dyn::dict(
            {{"devices",
              dyn::dict({{"T1", dyn::dict({{Value(1),
                                            dyn::dict({{"config", tgn_test::config("two_ports")}})}})}})}}));
  }
  void TearDown() override {
    dyn::forget_modules("traffic_engine_script");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  Value device(const char* name) { return dyn::getitem(dyn::getattr(testbed_, "devices"), Value(name)); }
  // Runs `r(self, steps)` with `self` the common setup of the script.
  template <class Run>
  void run(Run r) {
    Value self = dyn::call(kadret::CommonSetup::class_object()->self(), {}, {{"parent", script_}});
    RecordingSteps steps;
    engine_ = EngineRun();
    try {
      r(self, steps.object());
      engine_.section =
          dyn::str(kadret::result_of(steps.ran() ? steps.rollup() : kadret::Result::Code::Passed));
    } catch (const kadret::ResultSignal& s) {
      engine_.section = dyn::str(s.result);
      if (!s.reason.is_none()) engine_.section += ": " + dyn::str(s.reason);
    }
    engine_.steps = steps.lines();
  }
  std::string traffic() { return dyn::str(dyn::getitem(sim_.state(), Value("traffic"))); }

  tgn_test::Simulator sim_;
  fs::path dir_;
  Value testbed_, script_;
  EngineRun engine_;
  zavik::harness::Sleeper advance_ = [this](double s) { sim_.advance(s); };
};

TEST_F(TrafficEngineTest, OptionsFamilyThroughTheEnginesObjects) {
  run([&](const Value& self, const Value& steps) {
    traffic::run_traffic_step(traffic::initialize_traffic, self, testbed_, steps, files_in(dir_), advance_);
  });
  EXPECT_EQ(engine_.section, "passed");
  ASSERT_EQ(engine_.steps.size(), 10u);
  EXPECT_EQ(engine_.steps.front(),
            "Connect to traffic generator device 'T1': passed: Successfully connected to traffic generator "
            "device 'T1'");
  EXPECT_EQ(traffic(), "started");

  // A failing step: its reason and error by keyword; the stop goes on to stop the traffic.
  sim_.control("failure", dyn::dict({{"operation", "stop_all_protocols"}, {"message", "busy"}}));
  run([&](const Value& self, const Value& steps) {
    traffic::run_traffic_step(traffic::stop_traffic, self, testbed_, steps, files_in(dir_), advance_);
  });
  ASSERT_EQ(engine_.steps.size(), 3u);
  EXPECT_EQ(
      engine_.steps.at(1),
      "Stop protocols on traffic generator device 'T1': failed: Error while stoping all protocols on traffic "
      "generator device 'T1' [stop_all_protocols on traffic generator device 'T1' failed: busy]");
  EXPECT_EQ(engine_.section, "failed");
  EXPECT_EQ(traffic(), "stopped");

  // Without a configuration datafile the section is skipped by the section's own operation.
  dyn::delattr(script_, "config_data");
  run([&](const Value& self, const Value& steps) {
    traffic::run_traffic_step(traffic::initialize_traffic, self, testbed_, steps, files_in(dir_), advance_);
  });
  EXPECT_EQ(
      engine_.section,
      "skipped: Argument 'config_datafile' is not provided in the jobfile or the command line arguments.");
}

// The step functions as the engine calls them: module members taking (self, testbed, steps) by
// name.
TEST_F(TrafficEngineTest, StepFunctionsOfTheModule) {
  dyn::register_module({"traffic_test_steps", false,
                        [this](dyn::Module& m) { traffic::add_traffic_steps(m, advance_, files_in(dir_)); }});
  Value module(dyn::import_module("traffic_test_steps"));
  run([&](const Value& self, const Value& steps) {
    dyn::call(dyn::getattr(module, "initialize_traffic"), {},
              {{"self", self}, {"testbed", testbed_}, {"steps", steps}});
  });
  EXPECT_EQ(engine_.steps.size(), 10u);
  EXPECT_EQ(traffic(), "started");
  run([&](const Value& self, const Value& steps) {
    dyn::call(dyn::getattr(module, "stop_traffic"), {self, testbed_, steps});
  });
  EXPECT_EQ(traffic(), "stopped");
  for (const char* name : {"profile_traffic", "initialize_traffic_tcl", "stop_traffic_tcl"})
    EXPECT_TRUE(dyn::callable(dyn::getattr(module, name))) << name;
  dyn::forget_modules("traffic_test_steps");
}

// The stop step finds the connection that the start step opened, through the framework device.
TEST_F(TrafficEngineTest, TclFamilyFindsTheStartsConnectionAtTheStop) {
  dyn::setattr(script_, "tgn_keys",
               dyn::dict({{"tgn_enable", true},
                          {"tgn_routing_threshold", 0},
                          {"tgn_first_sample_threshold", 1},
                          {"tgn_traffic_loss_tolerance_percentage", 5}}));
  run([&](const Value& self, const Value& steps) {
    traffic::run_tcl_traffic_step(traffic::initialize_traffic_tcl, self, testbed_, steps, advance_);
  });
  EXPECT_EQ(engine_.section, "passed");
  ASSERT_EQ(engine_.steps.size(), 8u);
  EXPECT_EQ(
      engine_.steps.back(),
      "Validate traffic loss (if any) is within expected tolerance: 5% on TGN 'T1': passed: Successfully "
      "validated traffic loss is within expected tolerance on TGN 'T1'");
  EXPECT_EQ(traffic(), "started");

  run([&](const Value& self, const Value& steps) {
    traffic::run_tcl_traffic_step(traffic::stop_traffic_tcl, self, testbed_, steps, advance_);
  });
  EXPECT_EQ(engine_.section, "passed");
  EXPECT_EQ(traffic(), "stopped");
}

}  // namespace
