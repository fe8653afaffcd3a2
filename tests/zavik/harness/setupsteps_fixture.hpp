// What the tests of the harness's common steps share: simulated devices (a router with a running
// configuration, copy and delete, and an FRR router), a test TFTP server, the harness test script
// with its harness values, the common sections, and each step's outcome.
#pragma once

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dyn/containers.hpp"
#include "dyn/module.hpp"
#include "dyn/yaml.hpp"
#include "peers/tftpd.hpp"
#include "tolvar/kadret/commons.hpp"
#include "tolvar/kadret/result.hpp"
#include "tolvar/kadret/script.hpp"
#include "zavik/cli/commands/command_fixture.hpp"
#include "zavik/harness/setupsteps.hpp"

// How a step ended: "passed" when it returned, else the result operation's verdict and reason.
struct StepOutcome {
  std::string verdict = "passed";
  std::string reason;
  dyn::Value goto_, from_exception;
};

class SetupStepsTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    zavik::harness::setupsteps_sleeper() = [this](double s) { slept_.push_back(s); };
  }
  void TearDown() override {
    zavik::harness::setupsteps_sleeper() = [](double) {};
    CommandTest::TearDown();
  }

  // A simulated router of the classic command line, with a running configuration.
  std::string router_profile(const std::string& name, const std::string& extra_store = "") {
    std::string path = (dir_ / (name + ".yaml")).string();
    std::ofstream(path) << "hostname: " << name << R"(
prompts: {enable: "{hostname}#", config: "{hostname}(config)#"}
transitions:
  enable: {"configure terminal": config}
  config: {end: enable}
commands:
  any: {"terminal length 0": ""}
  enable:
    "show ip interface brief": |
      Interface              IP-Address      OK? Method Status                Protocol
      GigabitEthernet0/0     192.0.2.1       YES NVRAM  up                    up
      Loopback0              203.0.113.1     YES NVRAM  up                    up
unknown: "% Invalid input detected at '^' marker.\n"
store:
  header: "Building configuration...\n\nCurrent configuration : {bytes} bytes\nLoad for five secs: 1%\nTime source is NTP, 12:00:00.000 UTC\n"
  config: "hostname )" << name
                        << R"(\n"
)" << extra_store;
    return path;
  }

  // The testbed file: `devices` is the YAML of the devices block.
  dyn::Value load_testbed(const std::string& devices, const std::string& servers = "") {
    std::string path = (dir_ / "testbed.yaml").string();
    std::ofstream(path) << "testbed:\n  name: lab\n" << servers << "devices:\n" << devices;
    return zavik::conf::Zavik::init(dyn::Value(path));
  }
  static std::string sim_device(const std::string& name, const std::string& profile,
                                const std::string& more = "") {
    return "  " + name + ":\n    os: classic\n    type: router\n    connections:\n      cli: {command: [" +
           DEVSIM_PROGRAM + ", " + profile + "]" + more + "}\n";
  }
  static std::string frr_device(const std::string& name) {
    return "  " + name + ":\n    os: frr\n    type: router\n    connections:\n      cli: {command: [" +
           DEVSIM_PROGRAM + ", " + DEVSIM_PROFILES + "/frr.yaml]}\n";
  }
  static std::string tgn_device(const std::string& name) {
    return "  " + name +
           ":\n    os: linux\n    type: tgn\n    connections:\n      cli: {command: [/bin/false]}\n";
  }

  // The harness test script, with its harness values, and its two common sections.
  void make_script(const std::string& mapping_yaml, const std::string& config_yaml = "{}") {
    script_ = dyn::Value(tolvar::kadret::TestScript::make("zavik.harness.script"));
    dyn::setattr(script_, "mapping_data", dyn::yaml::safe_load(mapping_yaml));
    dyn::setattr(script_, "config_data", dyn::yaml::safe_load(config_yaml));
    dyn::setattr(script_, "url", dyn::Value("https://docs.example"));
    dyn::setattr(script_, "filetransfer_protocol", dyn::Value());
    dyn::setattr(script_, "debug_plugin", dyn::Value());
    setup_ = dyn::call(tolvar::kadret::CommonSetup::class_object()->self(), {}, {{"parent", script_}});
    cleanup_ = dyn::call(tolvar::kadret::CommonCleanup::class_object()->self(), {}, {{"parent", script_}});
  }

  // Runs the step `name` of the module with `self` = `section` and the other arguments by name.
  StepOutcome run(const std::string& name, const dyn::Value& section, dyn::Kwargs kwargs = {}) {
    dyn::Value step = dyn::getattr(dyn::Value(dyn::import_module("zavik.harness.setupsteps")), name);
    kwargs.set("testbed", testbed_object());
    StepOutcome out;
    try {
      dyn::call(step, {section}, std::move(kwargs));
    } catch (const tolvar::kadret::ResultSignal& s) {
      out.verdict = dyn::str(s.result);
      out.reason = dyn::str(s.reason);
      out.goto_ = s.goto_;
      out.from_exception = s.from_exception;
    }
    return out;
  }
  dyn::Value parameter(const std::string& name) {
    return dyn::getitem(dyn::getattr(script_, "parameters"), dyn::Value(name));
  }
  dyn::Value device(const std::string& name) {
    return dyn::getitem(dyn::getattr(testbed_object(), "devices"), dyn::Value(name));
  }

  // Whether the summary boxes say `text` anywhere: the lines' texts between their borders joined,
  // blanks dropped on both sides, since the wide boxes wrap long messages where blanks fall.
  bool summary_mentions(std::string text) const {
    std::string all;
    for (const std::string& line : summary_lines()) all += line.substr(1, line.size() - 2);
    auto without_blanks = [](std::string t) {
      std::erase_if(t, [](char c) { return c == ' ' || c == '\n'; });
      return t;
    };
    return without_blanks(all).find(without_blanks(std::move(text))) != std::string::npos;
  }

  // The boxes printed so far, one text per box line without the alignment blanks; from the box
  // whose title line is `title` to its end.
  std::string box(const std::string& title) const {
    std::vector<std::string> lines = summary_lines();
    std::string out;
    for (std::size_t i = 1; i < lines.size(); ++i) {
      if (lines[i].rfind("| " + title + " ", 0) != 0) continue;
      out = lines[i - 1] + "\n" + lines[i] + "\n";
      for (std::size_t j = i + 1; j < lines.size() && !(j > i + 1 && lines[j][0] == '+'); ++j)
        out += lines[j] + "\n";
    }
    return out;
  }
  static std::string golden(const std::string& name) {
    return dyn::read_file(std::string(ZAVIK_TEST_DATA) + "/harness/" + name);
  }

  dyn::Value script_, setup_, cleanup_;
  std::vector<double> slept_;
};
