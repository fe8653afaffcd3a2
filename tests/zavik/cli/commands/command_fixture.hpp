// What the tests of the device commands share: a testbed of simulated devices, the root logger's
// records captured at INFO, the summary lines among them, and a scratch directory.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dyn/containers.hpp"
#include "dyn/files.hpp"
#include "dyn/logging.hpp"
#include "dyn/text.hpp"
#include "dyn/warnings.hpp"
#include "tolvar/cli/argv.hpp"
#include "zavik/conf/main.hpp"
#include "zavik/modules.hpp"

class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zavik::register_modules();
    dyn::warnings::simplefilter(dyn::warnings::Action::Ignore);
    dir_ = std::filesystem::temp_directory_path() /
           ("zavik-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
            std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    saved_root_ = dyn::List::make(dyn::logging::root().handlers()->items);
    saved_level_ = dyn::logging::root().level();
    capture_ = dyn::logging::CaptureHandler::make();
    dyn::logging::root().setHandlers(dyn::List::of({dyn::Value(capture_)}));
    dyn::logging::root().setLevel(dyn::logging::INFO);
    tolvar::cli::argv() = {"zavik"};
  }
  void TearDown() override {
    // The commands leave their devices connected.
    dyn::Value tb = testbed_object();
    if (!tb.is_none())
      for (const dyn::Value& name : dyn::iterate(dyn::getattr(tb, "devices")))
        dyn::call_method(dyn::getitem(dyn::getattr(tb, "devices"), name), "disconnect");
    dyn::logging::root().setHandlers(saved_root_);
    dyn::logging::root().setLevel(saved_level_);
    std::filesystem::remove_all(dir_);
  }

  static dyn::Value testbed_object() {
    return dyn::getattr(dyn::Value(zavik::conf::Zavik::class_object()->self()), "testbed", dyn::Value());
  }
  static std::string slurp(const std::filesystem::path& path) { return dyn::read_file(path.string()); }

  // A testbed of simulated devices: R1 an frr router (alias uut, connections cli and other), H1 a
  // linux host, G1 a router whose os is not given.
  std::string testbed() {
    std::string path = (dir_ / "testbed.yaml").string();
    std::string frr = std::string("[") + DEVSIM_PROGRAM + ", " + DEVSIM_PROFILES + "/frr.yaml]";
    std::ofstream(path) << "devices:\n"
                        << "  R1:\n    os: frr\n    alias: uut\n    connections:\n      cli: {command: "
                        << frr << "}\n      other: {command: " << frr << "}\n"
                        << "  H1:\n    os: linux\n    connections:\n      cli: {command: [" << DEVSIM_PROGRAM
                        << ", " << DEVSIM_PROFILES << "/linux.yaml]}\n"
                        << "  G1:\n    connections:\n      cli: {command: " << frr << "}\n";
    return path;
  }

  std::vector<std::string> logged() const {
    std::vector<std::string> out;
    for (const auto& r : capture_->records()) out.push_back(r.message);
    return out;
  }
  bool was_logged(const std::string& message) const {
    for (const std::string& m : logged())
      if (m == message) return true;
    return false;
  }
  // The summary's messages, each line's text between its borders, joined: wrapped messages read
  // as one text again. Blanks are dropped on both sides of the comparison, since wrapping eats them.
  static std::string without_blanks(std::string text) {
    std::erase_if(text, [](char c) { return c == ' ' || c == '\n'; });
    return text;
  }
  std::vector<std::string> summary_lines() const {
    std::vector<std::string> out;
    for (std::string line : logged()) {
      std::size_t start = line.find_first_not_of(' ');
      if (start == std::string::npos || (line[start] != '|' && line[start] != '+')) continue;
      out.push_back(line.substr(start));
    }
    return out;
  }
  bool summary_has(const std::string& text) const {
    std::string all;
    for (const std::string& line : summary_lines()) all += line.substr(1, line.size() - 2);
    return without_blanks(all).find(without_blanks(text)) != std::string::npos;
  }

  std::filesystem::path dir_;
  dyn::Ref<dyn::List> saved_root_;
  int saved_level_ = 0;
  dyn::Ref<dyn::logging::CaptureHandler> capture_;
};
