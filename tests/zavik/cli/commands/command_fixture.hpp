// What the tests of the device commands share: a testbed of simulated devices, the root logger's
// records captured at INFO, the summary lines among them, and a scratch directory.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "dyn/containers.hpp"
#include "dyn/files.hpp"
#include "dyn/logging.hpp"
#include "dyn/text.hpp"
#include "dyn/warnings.hpp"
#include "tolvar/cmdline/argv.hpp"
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
    // The commands run in the test's directory: the paths they print are short, never wrapped.
    in_dir_.emplace(dir_);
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
    in_dir_.reset();
    std::filesystem::remove_all(dir_);
  }

  static dyn::Value testbed_object() {
    return dyn::getattr(dyn::Value(zavik::conf::Zavik::class_object()->self()), "testbed", dyn::Value());
  }
  static std::string slurp(const std::filesystem::path& path) { return dyn::read_file(path.string()); }

  // A testbed of simulated devices: R1 an frr router (alias uut, connections cli and other), H1 a
  // linux host, G1 a router whose os is not given, E1 an frr router with no OSPF neighbours and a
  // slow `show version` (five seconds).
  std::string testbed() {
    std::string path = (dir_ / "testbed.yaml").string();
    std::string frr = std::string("[") + DEVSIM_PROGRAM + ", " + DEVSIM_PROFILES + "/frr.yaml]";
    std::ofstream(path) << "devices:\n"
                        << "  R1:\n    os: frr\n    alias: uut\n    connections:\n      cli: {command: "
                        << frr << "}\n      other: {command: " << frr << "}\n"
                        << "  H1:\n    os: linux\n    connections:\n      cli: {command: [" << DEVSIM_PROGRAM
                        << ", " << DEVSIM_PROFILES << "/linux.yaml]}\n"
                        << "  G1:\n    connections:\n      cli: {command: " << frr << "}\n"
                        << "  E1:\n    os: frr\n    connections:\n      cli: {command: [" << DEVSIM_PROGRAM
                        << ", " << odd_profile() << "]}\n";
    return path;
  }

  // The profile of E1, beside a copy of the capture it serves.
  std::string odd_profile() {
    std::filesystem::create_directories(dir_ / "outputs");
    std::filesystem::copy_file(std::string(DEVSIM_PROFILES) + "/outputs/frr_show_ip_ospf_neighbor_empty.txt",
                               dir_ / "outputs" / "ospf_empty.txt",
                               std::filesystem::copy_options::overwrite_existing);
    std::string path = (dir_ / "odd.yaml").string();
    std::ofstream(path) << "hostname: e1\nprompts: {enable: \"{hostname}# \"}\n"
                        << "commands:\n  any: {\"terminal length [0-9]+\": \"\"}\n  enable:\n"
                        << "    \"show ip ospf neighbor\": {file: outputs/ospf_empty.txt}\n"
                        << "    \"show version\": {output: \"FRRouting 8.4.4 (e1).\\n\", delay: 5}\n";
    return path;
  }

  // The summary lines as printed, each between its borders, one text.
  std::string summary_text() const {
    std::string out;
    for (const std::string& line : summary_lines()) out += line + "\n";
    return out;
  }
  std::string golden(const std::string& name) const {
    return dyn::read_file(std::string(ZAVIK_TEST_DATA) + "/commands/" + name);
  }

  // While it lives, the test's directory is the current one, so that the commands' paths are short.
  struct InTestDirectory {
    explicit InTestDirectory(const std::filesystem::path& dir) : saved(std::filesystem::current_path()) {
      std::filesystem::current_path(dir);
    }
    ~InTestDirectory() { std::filesystem::current_path(saved); }
    InTestDirectory(const InTestDirectory&) = delete;
    InTestDirectory& operator=(const InTestDirectory&) = delete;
    std::filesystem::path saved;
  };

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
  std::vector<std::string> summary_lines() const {
    std::vector<std::string> out;
    for (std::string line : logged()) {
      std::size_t start = line.find_first_not_of(' ');
      if (start == std::string::npos || (line[start] != '|' && line[start] != '+')) continue;
      out.push_back(line.substr(start));
    }
    return out;
  }
  // The summary line of a message that needs no wrapping: between its borders, 80 wide, every
  // blank of the message kept; a message of the whole text width (77) keeps a blank before the bar.
  static std::string summary_line(const std::string& message) {
    return "| " + message + " " + std::string(76 - std::min<std::size_t>(message.size(), 76), ' ') + "|";
  }
  // Whether the summary shows these messages on consecutive lines, exactly.
  bool summary_has_lines(const std::vector<std::string>& messages) const {
    std::vector<std::string> lines = summary_lines();
    for (std::size_t start = 0; start + messages.size() <= lines.size(); ++start) {
      std::size_t i = 0;
      while (i < messages.size() && lines[start + i] == summary_line(messages[i])) ++i;
      if (i == messages.size()) return true;
    }
    return false;
  }
  bool summary_has(const std::string& message) const { return summary_has_lines({message}); }

  // The warnings filters as they were before the test, put back after it.
  dyn::warnings::catch_warnings warnings_;
  std::filesystem::path dir_;
  std::optional<InTestDirectory> in_dir_;
  dyn::Ref<dyn::List> saved_root_;
  int saved_level_ = 0;
  dyn::Ref<dyn::logging::CaptureHandler> capture_;
};
