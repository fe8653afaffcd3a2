// Plug-ins named in ZAVIK_PLUGINS: a parser plug-in built against the headers alone extends the
// parse command of the program that loads it; what cannot be loaded stops the program with a
// clear message.
#include "zavik/plugins.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "dyn/files.hpp"
#include "zavik/program_run.hpp"

namespace {

namespace fs = std::filesystem;

TEST(PluginPaths, SplitAtColonsWithoutEmptyEntries) {
  EXPECT_EQ(zavik::plugin_paths(""), std::vector<std::string>{});
  EXPECT_EQ(zavik::plugin_paths("/a/x.so"), std::vector<std::string>{"/a/x.so"});
  EXPECT_EQ(zavik::plugin_paths(":/a/x.so::b/y z.so:"), (std::vector<std::string>{"/a/x.so", "b/y z.so"}));
}

class Plugins : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("plugins-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "widget.yaml")
        << "hostname: w1\nprompts: {enable: \"{hostname}# \"}\ncommands:\n"
        << "  any: {\"terminal length [0-9]+\": \"\"}\n"
        << "  enable:\n    \"show widget table\": {output: \"first\\n\\n   second\\n\"}\n";
    std::ofstream(dir_ / "testbed.yaml")
        << "devices:\n  w1:\n    os: frr\n    connections:\n      cli: {command: [" << DEVSIM_PROGRAM << ", "
        << (dir_ / "widget.yaml").string() << "]}\n";
  }
  void TearDown() override {
    ::unsetenv(zavik::kPluginsVariable);
    fs::remove_all(dir_);
  }
  Ran parse_with(const std::string& plugins) {
    ::setenv(zavik::kPluginsVariable, plugins.c_str(), 1);
    return run_program(dir_, {ZAVIK_PROGRAM, "parse", "show widget table", "--testbed-file", "testbed.yaml",
                              "--output", "out"});
  }

  fs::path dir_;
};

TEST_F(Plugins, AParserPluginExtendsTheParseCommand) {
  Ran ran = parse_with(TEST_PARSER_PLUGIN);
  ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
  std::string parsed = dyn::read_file((dir_ / "out" / "w1_show-widget-table_parsed.txt").string());
  EXPECT_NE(parsed.find("\"lines\": [\n    \"first\",\n    \"second\"\n  ]"), std::string::npos) << parsed;

  // Without the plug-in the command has no parser.
  EXPECT_EQ(parse_with("").status, 1);
}

TEST_F(Plugins, WhatCannotBeLoadedStopsTheProgram) {
  const std::string missing = (dir_ / "missing.so").string();
  for (auto [plugins, message] : std::vector<std::pair<std::string, std::string>>{
           {missing, "zavik: cannot load plug-in " + missing + ": no such file\n"},
           {"widget.yaml",
            "zavik: cannot load plug-in widget.yaml: " + (dir_ / "widget.yaml").string() + ": "},
           {std::string(TEST_PARSER_PLUGIN) + ":" + missing, "zavik: cannot load plug-in " + missing},
           // Called, data would crash the program.
           {TEST_DATA_PLUGIN, "zavik: cannot load plug-in " + std::string(TEST_DATA_PLUGIN) + ": " +
                                  TEST_DATA_PLUGIN + ": zavik_register_plugin is not a function\n"},
       }) {
    SCOPED_TRACE(plugins);
    Ran ran = parse_with(plugins);
    EXPECT_EQ(ran.status, 2);
    EXPECT_NE(ran.err.find(message), std::string::npos) << ran.err;
    EXPECT_EQ(ran.err.find("cannot load", ran.err.find("cannot load") + 1), std::string::npos) << ran.err;
    EXPECT_FALSE(fs::exists(dir_ / "out"));
  }
}

// A trigger of a plug-in runs in a harness job like the library's own: its module, registered
// without its parent packages, is found by its dotted name, and its sections' verdicts are the
// job's.
TEST_F(Plugins, APluginTriggerRunsInAHarnessJob) {
  std::ofstream(dir_ / "mapping.yaml") << "devices: {w1: {}}\n";
  std::ofstream(dir_ / "subsection.yaml")
      << "setup: {sections: {connect: {method: zavik.harness.commons.connect}}}\n"
         "cleanup: {sections: {disconnect: {method: zavik.harness.commons.disconnect}}}\n";
  for (auto [outcome, status, verdict] : std::vector<std::tuple<std::string, int, std::string>>{
           {"pass", 0, "PASSED"},
           {"fail", 1, "FAILED"},
       }) {
    SCOPED_TRACE(outcome);
    std::ofstream(dir_ / "trigger.yaml") << "Flap:\n  source: {class: mine.jobs.flap.Flap}\n  devices: [w1]\n"
                                         << "  outcome: " << outcome << "\n";
    ::setenv(zavik::kPluginsVariable, TEST_TRIGGER_PLUGIN, 1);
    Ran ran =
        run_program(dir_, {TOLVAR_PROGRAM, "run", "zavik", "--testbed-file", "testbed.yaml",
                           "--mapping-datafile", "mapping.yaml", "--subsection-datafile", "subsection.yaml",
                           "--trigger-datafile", "trigger.yaml", "--trigger-uids", "Flap"});
    EXPECT_EQ(ran.status, status) << ran.out << ran.err;
    // The results tree: the trigger's line and its sections' lines, each with its verdict.
    for (const char* item : {"-- Flap.w1 ", "-- shut ", "-- unshut "}) {
      std::size_t at = ran.out.find(item);
      ASSERT_NE(at, std::string::npos) << item << "\n" << ran.out;
      std::string line = ran.out.substr(at, ran.out.find('\n', at) - at);
      EXPECT_NE(line.find(item == std::string("-- shut ") ? "PASSED" : verdict), std::string::npos) << line;
    }
  }
}

}  // namespace
