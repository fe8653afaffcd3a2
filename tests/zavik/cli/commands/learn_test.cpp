// The learn command: its options, its runs against simulated devices, the files it writes per
// feature and device, and the failures it reports without stopping.
#include "zavik/cli/commands/learn.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "dyn/containers.hpp"
#include "dyn/json.hpp"
#include "dyn/module.hpp"
#include "dyn/object.hpp"
#include "dyn/text.hpp"
#include "tolvar/cmdline/argv.hpp"
#include "zavik/cli/commands/command_fixture.hpp"
#include "zavik/extractor/util/exceptions.hpp"
#include "zavik/libs/ops/modules.hpp"
#include "zavik/ops/base/base.hpp"

namespace {

namespace fs = std::filesystem;
using dyn::Value;
using zavik::cli::commands::LearnCommand;

class LearnCommandTest : public CommandTest {
 protected:
  void TearDown() override {
    restore_ops_utils();
    CommandTest::TearDown();
  }

  // Runs `zavik learn` with these words and the testbed.
  void run(std::vector<std::string> words, bool with_testbed = true) {
    command_ = std::make_shared<LearnCommand>();
    command_->set_prog("zavik learn");
    if (with_testbed) {
      words.push_back("--testbed-file");
      words.push_back(testbed());
    }
    auto args = command_->parse_args(words);
    command_->loglevel = tolvar::cli::Command::loglevel_from(*args);
    status_ = command_->run(args);
  }
  // An output directory, relative to the test's directory (the current one).
  static std::string out(const std::string& name = "out") { return name; }

  static std::set<std::string> files_in(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
  }

  // Replaces a lookup of the feature library's module for the test.
  void replace_ops_utils(const char* name, Value function) {
    Value module(dyn::import_module("zavik.ops.utils"));
    saved_.emplace_back(name, dyn::getattr(module, name));
    dyn::setattr(module, name, std::move(function));
  }
  void restore_ops_utils() {
    Value module(dyn::import_module("zavik.ops.utils"));
    for (auto& [name, function] : saved_) dyn::setattr(module, name, function);
    saved_.clear();
  }
  // Makes every feature lookup give `cls`.
  void features_are(dyn::Class* cls) {
    replace_ops_utils("get_ops", Value(dyn::Function::make("get_ops", {{"feature"}, {"device"}},
                                                           [cls](dyn::Args&) { return cls->self(); })));
  }

  dyn::Ref<LearnCommand> command_;
  Value status_;  // what the last run returned: None, or 1 when something was not learned
  std::vector<std::pair<std::string, Value>> saved_;
};

// A feature class of the test whose learning runs `learn` and whose dictionary form is `form`.
dyn::Class* feature_class(const std::string& name, std::function<void()> learn, std::function<Value()> form) {
  auto* k = dyn::Class::make(name, {zavik::ops::base::feature_base_class()}, "tests.features");
  k->def("learn", {{"self"}}, [learn](dyn::Args&) {
    learn();
    return Value();
  });
  k->def("to_dict", {{"self"}}, [form](dyn::Args&) { return form(); });
  return k;
}

Value plain_form() {
  return Value(dyn::Dict::of({{Value("info"), Value(1)}}));
}

TEST_F(LearnCommandTest, OptionsAsDeclared) {
  LearnCommand command;
  tolvar::cli::argv() = {"zavik", "learn"};
  Value ns(command.parse_args({"ospf,bgp", "config", "--devices", "--via", "r1:ssh", "--unknown", "extra"}));
  // The options keep their words (the run splits them at commas); a word after an unknown option
  // is left over, not a feature.
  EXPECT_EQ(dyn::repr(dyn::getattr(ns, "ops")), "['ospf,bgp', 'config']");
  EXPECT_EQ(dyn::repr(dyn::getattr(ns, "devices")), "[]");
  EXPECT_EQ(dyn::repr(dyn::getattr(ns, "via")), "['r1:ssh']");
  EXPECT_EQ(dyn::getattr(ns, "output"), Value("."));
  EXPECT_EQ(dyn::getattr(ns, "single_process"), Value(false));
  EXPECT_EQ(dyn::repr(dyn::getattr(ns, "testbed_file")), "None");
  EXPECT_EQ(dyn::repr(dyn::getattr(ns, "archive_dir")), "None");
  EXPECT_EQ(tolvar::cli::argv(), (std::vector<std::string>{"zavik", "--unknown", "extra"}));

  command.set_prog("zavik learn");
  std::string help = command.parser->format_help();
  for (const char* text :
       {"List of Feature to learn, comma separated, ospf,bgp ;", "specify testbed_file yaml",
        "Learn one device at the time instead of in parallel",
        "zavik learn ospf config interface bgp platform --testbed-file", "parse it into native nested data"})
    EXPECT_NE(help.find(text), std::string::npos) << text << "\n" << help;
  EXPECT_EQ(help.find("--archive-dir ARCHIVE_DIR"), std::string::npos) << help;
}

TEST_F(LearnCommandTest, CommandLineErrorsComeFirst) {
  struct Case {
    std::vector<std::string> words;
    bool with_testbed;
    std::string message;
  };
  std::vector<Case> cases = {
      {{"ospf"}, false, "No --testbed-file provided, zavik learn --help for usage"},
      {{}, false, "No --testbed-file provided, zavik learn --help for usage"},
      {{"--testbed-file", "/nonexistent/tb.yaml"},
       false,
       "No feature provided, zavik learn --help for usage"},
      {{"ospf", "--testbed-file", "/nonexistent/tb.yaml"}, false, "File /nonexistent/tb.yaml doesn't exist"},
  };
  for (const auto& c : cases) {
    try {
      run(c.words, c.with_testbed);
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const dyn::Exception& e) {
      EXPECT_EQ(e.text(), c.message);
    }
  }
  // A malformed --via ends the run before the output directory is made.
  EXPECT_THROW(run({"ospf", "--via", "R1", "--output", out()}), dyn::ValueError);
  EXPECT_THROW(run({"ospf", "--via", "R1:cli:ssh", "--output", out()}), dyn::ValueError);
  EXPECT_FALSE(fs::exists(out()));
}

TEST_F(LearnCommandTest, LearnsEachFeatureOnEachDevice) {
  run({"interface", "config", "ospf", "--devices", "R1", "H1", "--output", out("a/b/c")});
  std::string dir = out("a/b/c");
  EXPECT_TRUE(was_logged("\nLearning '['interface', 'config', 'ospf']' on devices '['R1', 'H1']'"));

  // A learned feature: its dictionary form with the device's name and the volatile keys.
  Value interface = dyn::json::loads(slurp(dir + "/interface_frr_R1_ops.txt"));
  EXPECT_EQ(dyn::getitem(interface, Value("device")), Value("R1"));
  EXPECT_TRUE(dyn::contains(interface, Value("_exclude")));
  EXPECT_TRUE(dyn::contains(interface, Value("info")));
  EXPECT_NE(slurp(dir + "/interface_frr_R1_console.txt").find("show interface"), std::string::npos);
  std::string text = slurp(dir + "/ospf_frr_R1_ops.txt");
  EXPECT_EQ(text.substr(0, 4), "{\n  ");
  EXPECT_NE(text.back(), '\n');

  // The running configuration: the tree as it is, without volatile keys.
  Value config = dyn::json::loads(slurp(dir + "/config_frr_R1_ops.txt"));
  EXPECT_TRUE(dyn::contains(config, Value("hostname r1")) || dyn::contains(config, Value("hostname R1")))
      << slurp(dir + "/config_frr_R1_ops.txt");
  EXPECT_FALSE(dyn::contains(config, Value("_exclude")));

  // A feature the host's family lacks: only the exception file.
  EXPECT_FALSE(fs::exists(dir + "/ospf_linux_H1_ops.txt"));
  EXPECT_FALSE(fs::exists(dir + "/ospf_linux_H1_console.txt"));
  EXPECT_EQ(
      slurp(dir + "/ospf_linux_H1_exception.txt").rfind("ospf is not yet developed for device H1\n\n", 0),
      0u);
  EXPECT_TRUE(fs::exists(dir + "/connection_R1.txt"));
  EXPECT_TRUE(fs::exists(dir + "/connection_H1.txt"));

  // One summary per device, feature blocks separated, the subtitle line right after the last.
  EXPECT_TRUE(summary_has("Zavik Learn Summary for device R1"));
  EXPECT_TRUE(summary_has_lines({" Connected to H1", " -   Log: " + dir + "/connection_H1.txt"}));
  // A host has no running configuration: the shell refuses the command.
  EXPECT_TRUE(summary_has_lines(
      {" Could not learn feature 'config'", " -  Exception:      " + dir + "/config_linux_H1_exception.txt",
       " -  Ops structure:  None", " -  Device Console: " + dir + "/config_linux_H1_console.txt"}));
  EXPECT_FALSE(fs::exists(dir + "/config_linux_H1_ops.txt"));
  EXPECT_TRUE(
      summary_has_lines({" Learnt feature 'config'", " -  Ops structure:  " + dir + "/config_frr_R1_ops.txt",
                         " -  Device Console: " + dir + "/config_frr_R1_console.txt"}));
  EXPECT_TRUE(summary_has_lines({" Could not learn feature 'ospf'",
                                 " -  Exception:      " + dir + "/ospf_linux_H1_exception.txt",
                                 " -  Feature not yet developed for this os"}));
  std::vector<std::string> lines = summary_lines();
  std::string subtitle = "|" + std::string(78, '=') + "|", sep = "|" + std::string(78, '-') + "|";
  int subtitles = 0;
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i] == subtitle) {
      ++subtitles;
      EXPECT_NE(lines[i - 1], sep);
    }
  EXPECT_EQ(subtitles, 2);
}

TEST_F(LearnCommandTest, SummariesAsPrinted) {
  run({"platform", "ospf", "--devices", "R1", "H1", "R9", "--output", "out"});
  // The summaries exactly, every blank of their lines included.
  EXPECT_EQ(summary_text(), golden("learn_summary.txt"));
}

TEST_F(LearnCommandTest, ExitStatusIsOneForEveryReportedFailure) {
  struct Case {
    std::vector<std::string> words;
    Value status;  // None: exit status 0
  };
  const Case cases[] = {
      {{"platform", "interface", "--devices", "R1", "H1"}, Value()},
      {{"platform", "--devices", "R1", "--single-process"}, Value()},
      {{"ospf", "--devices", "H1"}, Value(1)},  // not developed for the host
      {{"ospf", "--devices", "H1", "--single-process"}, Value(1)},
      {{"config", "--devices", "H1"}, Value(1)},  // the host refuses the command
      {{"nosuch", "--devices", "R1"}, Value(1)},
      {{"platform", "--devices", "R1", "R9"}, Value(1)},  // a device the testbed lacks
      {{"platform", "--devices", "R8", "R9"}, Value(1)},  // "No devices provided exists"
  };
  for (const Case& c : cases) {
    run(c.words);
    EXPECT_EQ(status_, c.status) << c.words.front() << " " << c.words.back();
  }
}

TEST_F(LearnCommandTest, DevicesByAliasAndCommaSeparatedLists) {
  run({"platform,interface", "--devices", "uut,H1", "--output", "out"});
  EXPECT_EQ(status_, Value());
  EXPECT_TRUE(was_logged("\nLearning '['platform', 'interface']' on devices '['uut', 'H1']'"));
  // The device by its alias: files under its name, its connection log under the name asked for.
  EXPECT_EQ(
      files_in("out"),
      (std::set<std::string>{
          "connection_uut.txt", "connection_H1.txt", "platform_frr_R1_console.txt", "platform_frr_R1_ops.txt",
          "interface_frr_R1_console.txt", "interface_frr_R1_ops.txt", "platform_linux_H1_console.txt",
          "platform_linux_H1_ops.txt", "interface_linux_H1_console.txt", "interface_linux_H1_ops.txt"}));
  EXPECT_TRUE(summary_has("Zavik Learn Summary for device R1"));
  EXPECT_TRUE(summary_has_lines({" Connected to R1", " -   Log: out/connection_uut.txt"}));
}

TEST_F(LearnCommandTest, OverLongFileNamesAreShortenedAndTheRunGoesOn) {
  features_are(feature_class(
      "Plain", [] {}, plain_form));
  // Two features whose names differ only past the file system's limit get files of their own.
  const std::string first(300, 'f'), second = std::string(299, 'f') + "g";
  run({first, second, "platform", "--devices", "R1", "--output", "out"});
  EXPECT_EQ(status_, Value());
  std::set<std::string> stems;
  for (const std::string& file : files_in("out")) {
    EXPECT_LE(file.size(), 255u) << file;
    if (file.starts_with("fff")) stems.insert(file.substr(0, file.rfind('_')));
  }
  EXPECT_EQ(stems.size(), 2u);
  for (const std::string& stem : stems) {
    EXPECT_EQ(slurp("out/" + stem + "_ops.txt"), "{\n  \"_exclude\": [],\n  \"info\": 1\n}");
    EXPECT_TRUE(fs::exists("out/" + stem + "_console.txt"));
  }
  EXPECT_TRUE(fs::exists("out/platform_frr_R1_ops.txt"));
}

TEST_F(LearnCommandTest, SingleProcessWritesTheSameFiles) {
  run({"interface", "routing", "config", "--devices", "R1", "H1", "--output", out("parallel")});
  // A quieter root logger stays quiet: learning in this process gives it its level back.
  capture_->clear();
  dyn::logging::root().setLevel(dyn::logging::WARNING);
  run({"interface", "routing", "config", "--devices", "R1", "H1", "--output", out("single"),
       "--single-process"});
  EXPECT_EQ(dyn::logging::root().level(), dyn::logging::WARNING);
  EXPECT_TRUE(summary_lines().empty());
  std::set<std::string> parallel = files_in(out("parallel"));
  EXPECT_EQ(parallel, files_in(out("single")));
  EXPECT_EQ(parallel.size(), 2u + 2 * 3 * 2);
  for (const std::string& name : parallel) {
    if (!name.ends_with("_ops.txt")) continue;
    EXPECT_EQ(slurp(out("parallel") + "/" + name), slurp(out("single") + "/" + name)) << name;
  }
  // Every learning put the root logger's handlers back.
  auto handlers = dyn::logging::root().handlers();
  ASSERT_EQ(handlers->items.size(), 1u);
  EXPECT_EQ(handlers->items[0], Value(capture_));
}

TEST_F(LearnCommandTest, AllIsEveryFeatureDirectoryThenConfig) {
  std::vector<std::string> expected = zavik::libs::ops::feature_names();
  expected.push_back("config");
  EXPECT_EQ(zavik::cli::commands::all_learnable_features(), expected);
  Value module(dyn::import_module("zavik.cli.commands.learn"));
  EXPECT_EQ(dyn::repr(dyn::getattr(module, "EXCLUDE_OPS")),
            "['__init__', '__cache__', 'tests', 'vxlan_consistency']");

  run({"all", "--devices", "H1", "--output", out(), "--single-process"});
  for (const std::string& feature : expected) {
    std::string prefix = out() + "/" + feature + "_linux_H1_";
    EXPECT_TRUE(fs::exists(prefix + "ops.txt") || fs::exists(prefix + "exception.txt")) << feature;
  }
  // "all" among other words, or in capitals, is a feature name like any other.
  run({"ALL", "--devices", "H1", "--output", out("caps")});
  EXPECT_EQ(files_in(out("caps")),
            (std::set<std::string>{"ALL_linux_H1_exception.txt", "connection_H1.txt"}));
}

TEST_F(LearnCommandTest, UnknownAndRepeatedDevices) {
  run({"platform", "--devices", "R1", "R9", "uut", "R1", "--output", out()});
  // R1 is connected and learned once, under its own name; R9 only has its summary line.
  EXPECT_EQ(files_in(out()), (std::set<std::string>{"connection_R1.txt", "platform_frr_R1_console.txt",
                                                    "platform_frr_R1_ops.txt"}));
  EXPECT_TRUE(summary_has(" Device 'R9' does not exists in the  Testbed file"));
  int titles = 0;
  for (const std::string& line : summary_lines())
    titles += line.find("Zavik Learn Summary for device R1") != std::string::npos;
  EXPECT_EQ(titles, 1);

  capture_->clear();
  run({"platform", "--devices", "R8", "R9", "--output", out("none")});
  EXPECT_TRUE(was_logged("No devices provided exists"));
  EXPECT_TRUE(summary_lines().empty());
  EXPECT_TRUE(files_in(out("none")).empty());
}

TEST_F(LearnCommandTest, DeviceWithoutOsNamesTheMissingField) {
  run({"ospf", "--devices", "G1", "--output", out()});
  EXPECT_TRUE(summary_has(" Could not learn feature 'ospf'"));
  EXPECT_TRUE(summary_has(" -  Mandatory field 'os' was not given in the yaml file"));
}

TEST_F(LearnCommandTest, ViaByNameWinsOverAlias) {
  // The alias's choice names no connection of R1, so it fails the run when it is used...
  EXPECT_THROW(run({"platform", "--devices", "R1", "--via", "uut:nosuch", "--output", out()}),
               dyn::Exception);
  // ...and is not used when the device's name has a choice of its own.
  run({"platform", "--devices", "R1", "--via", "uut:nosuch", "R1:other", "--output", out()});
  EXPECT_EQ(dyn::repr(command_->vias), "{'uut': 'nosuch', 'R1': 'other'}");
  Value r1 = dyn::getitem(dyn::getattr(testbed_object(), "devices"), Value("R1"));
  Value connections = dyn::getattr(dyn::getattr(r1, "connectionmgr"), "connections");
  ASSERT_EQ(dyn::len(connections), 1u);
  for (const Value& alias : dyn::iterate(connections))
    EXPECT_EQ(dyn::getattr(dyn::getitem(connections, alias), "via"), Value("other"));
}

TEST_F(LearnCommandTest, FailedFeaturesGiveExceptionFilesAndTheBatchGoesOn) {
  struct Case {
    const char* name;
    std::function<void()> learn;
    std::function<Value()> form;
    std::string heading;
    bool ops_file;
  };
  // A parser's failure carries the parser; the heading names its class.
  auto parser_failure = [] {
    static dyn::Class* parser = dyn::Class::make("ShowBroken", {}, "tests.parsers");
    zavik::extractor::util::SchemaMissingKeyError error(dyn::Args{Value("missing key")});
    error.setattr("parser", dyn::call(parser->self(), {}));
    throw error;
  };
  std::vector<Case> cases = {
      {"Parsing", parser_failure, plain_form, "Issue while parsing: <class 'tests.parsers.ShowBroken'>",
       true},
      {"Building", [] { throw dyn::RuntimeError("no route"); }, plain_form,
       "Issue while building the feature", true},
      // A form that JSON cannot hold: an exception file and no (empty) feature file.
      {"Unwritable", [] {},
       [] {
         return Value(dyn::Dict::of({{Value("s"), Value(dyn::Set::make())}}));
       },
       "Issue while building the feature", false},
      {"NoForm", [] {}, []() -> Value { throw dyn::TypeError("no form"); },
       "Issue while building the feature", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restore_ops_utils();
    features_are(feature_class(c.name, c.learn, c.form));
    std::string dir = out(c.name);
    for (const char* mode : {"parallel", "single"}) {
      std::vector<std::string> words = {"f", "--devices", "R1", "H1", "--output", dir};
      if (std::string(mode) == "single") words.push_back("--single-process");
      run(words);
      for (const char* device : {"frr_R1", "linux_H1"}) {
        std::string prefix = dir + "/f_" + device + "_";
        EXPECT_EQ(slurp(prefix + "exception.txt").rfind(c.heading + "\n\nTraceback", 0), 0u)
            << slurp(prefix + "exception.txt");
        EXPECT_EQ(fs::exists(prefix + "ops.txt"), c.ops_file) << mode;
        EXPECT_TRUE(fs::exists(prefix + "console.txt"));
      }
      EXPECT_TRUE(summary_has_lines(
          {" Could not learn feature 'f'", " -  Exception:      " + dir + "/f_linux_H1_exception.txt"}));
    }
  }
  // Root handlers are back after every learning, failed or not.
  EXPECT_EQ(dyn::logging::root().handlers()->items.size(), 1u);
}

TEST_F(LearnCommandTest, AFeatureFileThatCannotBeWrittenIsAFailure) {
  features_are(feature_class(
      "Plain", [] {}, plain_form));
  fs::create_directories(out() + "/f_frr_R1_ops.txt");
  run({"f", "--devices", "R1", "--output", out()});
  EXPECT_EQ(
      slurp(out() + "/f_frr_R1_exception.txt").rfind("Issue while building the feature\n\nTraceback", 0), 0u);
  EXPECT_TRUE(summary_has_lines({" Could not learn feature 'f'",
                                 " -  Exception:      " + out() + "/f_frr_R1_exception.txt",
                                 " -  Ops structure:  None"}));
}

TEST_F(LearnCommandTest, VolatileKeysThatCannotBeFoundAreEmpty) {
  features_are(feature_class(
      "Plain", [] {}, plain_form));
  replace_ops_utils("get_ops_exclude",
                    Value(dyn::Function::make("get_ops_exclude", {{"feature"}, {"device"}},
                                              [](dyn::Args&) -> Value { throw dyn::KeyError(Value("f")); })));
  run({"f", "--devices", "R1", "--output", out(), "--single-process"});
  EXPECT_EQ(slurp(out() + "/f_frr_R1_ops.txt"), "{\n  \"_exclude\": [],\n  \"info\": 1\n}");
  EXPECT_FALSE(fs::exists(out() + "/f_frr_R1_exception.txt"));
  EXPECT_TRUE(summary_has(" Learnt feature 'f'"));
}

TEST_F(LearnCommandTest, NamesFromTheTestbedStayInTheOutputDirectory) {
  features_are(feature_class(
      "Plain", [] {}, plain_form));
  run({"../escape", "--devices", "R1", "--output", out(), "--single-process"});
  EXPECT_FALSE(fs::exists("escape_frr_R1_ops.txt"));
  EXPECT_TRUE(fs::exists(out() + "/..-escape_frr_R1_ops.txt"));
}

TEST_F(LearnCommandTest, AnArchiveDirectoryThatCannotBeMadeStopsTheRunBeforeAnythingIsLearned) {
  std::ofstream("file") << "a regular file\n";
  try {
    run({"platform", "--devices", "R1", "--output", out("snaps"), "--archive-dir", "file/arch"});
    ADD_FAILURE() << "the run went on";
  } catch (const dyn::OSError& e) {
    EXPECT_EQ(e.kind_and_text(), "OSError: [Errno 20] Not a directory: 'file/arch'");
  }
  EXPECT_EQ(files_in(out("snaps")), std::set<std::string>{});
}

TEST_F(LearnCommandTest, ArchiveOfTheOutputDirectory) {
  std::string archive_dir = out("arch");
  run({"platform", "--devices", "R1", "--output", out("snaps"), "--archive-dir", archive_dir});
  EXPECT_TRUE(was_logged("Creating archive file: " + archive_dir + "/snapshot.zip"));
  int err = 0;
  zip_t* zip = zip_open((archive_dir + "/snapshot.zip").c_str(), ZIP_RDONLY, &err);
  ASSERT_NE(zip, nullptr);
  EXPECT_GE(zip_name_locate(zip, "platform_frr_R1_ops.txt", 0), 0);
  EXPECT_GE(zip_name_locate(zip, "connection_R1.txt", 0), 0);
  zip_close(zip);

  // The current directory given as "." is never archived.
  fs::path cwd = fs::current_path();
  fs::current_path(out("snaps"));
  capture_->clear();
  run({"platform", "--devices", "R1", "--archive-dir", (dir_ / "arch2").string()});
  fs::current_path(cwd);
  EXPECT_FALSE(fs::exists(dir_ / "arch2"));
  for (const std::string& m : logged()) EXPECT_EQ(m.find("Creating archive file"), std::string::npos);
}

}  // namespace
