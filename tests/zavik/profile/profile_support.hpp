// What the profiling tests share: a scratch directory that is also the working directory (the run
// directory when no job runs), testbeds written on the fly, captured log lines, and a feature class
// of the tests' own (module `zavik_profile_test`, class `Probe`) whose learning the test steers.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "dyn/containers.hpp"
#include "dyn/logging.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "dyn/warnings.hpp"
#include "zavik/conf/main.hpp"
#include "zavik/modules.hpp"
#include "zavik/ops/base/base.hpp"

namespace profile_test {

namespace fs = std::filesystem;

// `Probe(device)` learns by copying the device's attribute `probe_info` into `info`; it raises
// RuntimeError "probe failed" when the device has `probe_error`, and keeps an object the codec
// cannot store when the device has `probe_unstorable`. Its `learn` returns a value, which callers
// ignore.
inline void register_probe_module() {
  if (dyn::is_registered("zavik_profile_test")) return;
  static dyn::Class* probe = [] {
    auto* k = dyn::Class::make("Probe", {zavik::ops::base::feature_base_class()}, "zavik_profile_test");
    k->def("learn", {{"self"}}, [](dyn::Args& a) {
      dyn::Value device = dyn::getattr(a[0], "device");
      if (dyn::hasattr(device, "probe_error")) throw dyn::RuntimeError("probe failed");
      dyn::setattr(a[0], "info", dyn::getattr(device, "probe_info", dyn::Value(dyn::Dict::make())));
      if (dyn::hasattr(device, "probe_unstorable"))
        dyn::setattr(a[0], "hook", dyn::getattr(device, "probe_unstorable"));
      return dyn::Value("ignored");
    });
    zavik::ops::base::register_feature_codec(k);
    return k;
  }();
  dyn::register_module({"zavik_profile_test", false, [](dyn::Module& m) { m.set("Probe", probe->self()); }});
}

class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    zavik::register_modules();
    register_probe_module();
    dyn::warnings::simplefilter(dyn::warnings::Action::Ignore);
    dir_ = fs::temp_directory_path() / ("zavik-profile-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "run");
    previous_ = fs::current_path();
    fs::current_path(dir_ / "run");
  }
  void TearDown() override {
    fs::current_path(previous_);
    fs::remove_all(dir_);
  }

  // Loads a testbed file of this text.
  dyn::Value testbed(const std::string& yaml) {
    std::string path = (dir_ / "testbed.yaml").string();
    std::ofstream(path) << yaml;
    return zavik::conf::Zavik::init(dyn::Value(path));
  }
  static dyn::Value device_of(const dyn::Value& tb, const char* name) {
    return dyn::getitem(dyn::getattr(tb, "devices"), dyn::Value(name));
  }

  // The names of the files in `dir` (the run directory by default).
  std::set<std::string> files(const fs::path& dir = {}) const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.empty() ? dir_ / "run" : dir))
      names.insert(e.path().filename().string());
    return names;
  }

  // The captured records as "LEVEL: message" lines.
  std::vector<std::string> logged() const {
    std::vector<std::string> lines;
    for (const auto& r : logs_.records()) lines.push_back(r.levelname + ": " + r.message);
    return lines;
  }

  fs::path dir_, previous_;
  dyn::warnings::catch_warnings warnings_;
  dyn::logging::CaptureLogs logs_{"", dyn::logging::INFO};
};

inline std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string golden(const std::string& name) {
  return read(fs::path(ZAVIK_TEST_DATA) / "profile" / name);
}

}  // namespace profile_test
