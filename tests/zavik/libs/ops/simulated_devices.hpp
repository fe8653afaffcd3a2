// Devices served by the device simulator: a router (frr.yaml) and a Linux host (linux.yaml), each
// in its own testbed, disconnected (every session) with the fixture.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dyn/containers.hpp"
#include "dyn/text.hpp"
#include "dyn/warnings.hpp"
#include "zavik/conf/main.hpp"
#include "zavik/modules.hpp"

class SimulatedDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    zavik::register_modules();
    dyn::warnings::simplefilter(dyn::warnings::Action::Ignore);
    dir_ = std::filesystem::temp_directory_path() / ("zavik-ops-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    for (const dyn::Value& d : devices_) dyn::call_method(dyn::getattr(d, "connectionmgr"), "disconnect_all");
    std::filesystem::remove_all(dir_);
  }

  // A device R1 of the family `os` ("frr" or "linux"), served by the profile of that name; not
  // connected yet.
  dyn::Value device(const std::string& os) {
    std::string path = (dir_ / (os + ".yaml")).string();
    std::ofstream(path) << "devices:\n  R1:\n    os: " << os << "\n    connections:\n      cli: {command: ["
                        << DEVSIM_PROGRAM << ", " << DEVSIM_PROFILES << "/" << os << ".yaml]}\n";
    dyn::Value tb = zavik::conf::Zavik::init(dyn::Value(path));
    dyn::Value dev = dyn::getitem(dyn::getattr(tb, "devices"), dyn::Value("R1"));
    devices_.push_back(dev);
    return dev;
  }
  // The same device, connected.
  dyn::Value simulated(const std::string& os) {
    dyn::Value dev = device(os);
    dyn::call_method(dev, "connect", {}, {{"log_stdout", dyn::Value(false)}});
    return dev;
  }

  // The value at a path of keys (texts, or the numbers of numbered entries), starting at attribute `attr` of
  // `obj`.
  static dyn::Value at(const dyn::Value& obj, const char* attr, const std::vector<dyn::Value>& path) {
    dyn::Value v = dyn::getattr(obj, attr);
    for (const auto& key : path) v = dyn::getitem(v, key);
    return v;
  }

  // The warnings filters as they were before the test, put back after it.
  dyn::warnings::catch_warnings warnings_;
  std::filesystem::path dir_;
  std::vector<dyn::Value> devices_;
};
