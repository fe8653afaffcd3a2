// The `learn` command of the command tool (module zavik.cli.commands.learn): learns features on
// the devices of a testbed, feature after feature and on every device at once (or one device
// after another), and leaves per feature and device a feature, console and exception file with a
// summary per device, optionally packed into one zip archive.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "tolvar/cli/base.hpp"

namespace dyn {
class Module;
}

namespace zavik::cli::commands {

// Entries of the feature library's package directory that are no features: its initialisation
// file, the directory where a build would keep compiled data, the tests and a check that is no
// feature of its own.
inline constexpr std::array<std::string_view, 4> EXCLUDE_OPS = {"__init__", "__cache__", "tests",
                                                                "vxlan_consistency"};

// What learning one feature on one device left: its files, each None when it was not written, and
// the device's name. A worker process sends it back as the tuple (feature file, console file,
// exception file, device name).
struct LearnedFeature {
  dyn::Value ops, console, exception;
  dyn::Value device;

  dyn::Value to_value() const;
  // ValueError for anything but such a tuple.
  static LearnedFeature from_value(const dyn::Value& v);
};

class LearnCommand : public tolvar::cli::Command {
  DYN_CLASS_DECL
 public:
  LearnCommand();

  // The parse command's parse_args: unknown words go back into the process argument vector.
  dyn::Ref<tolvar::cli::Namespace> parse_args(const std::vector<std::string>& argv) override;
  // Feature and device words may each hold a comma-separated list. Returns 1 (the exit status)
  // when a feature could not be learned on a device, a device is not in the testbed or none is,
  // None when every feature was learned on every device. An interrupt ends the run, its workers
  // and sessions, with the status 130 or 143.
  dyn::Value run(const dyn::Ref<tolvar::cli::Namespace>& args) override;

  // Connects the devices that the testbed holds (each once), learns each feature on all of them
  // (in one worker process per device, or here when `single`), then prints a summary per device.
  // "all" as the only feature stands for every feature of the library and the running
  // configuration.
  void _learn_ops(std::vector<std::string> ops_list, const std::vector<std::string>& devices,
                  const std::string& directory, const dyn::Value& testbed, bool single);

  // Learns one feature ("config": the running configuration) on one connected device and writes
  // its files into `directory`. A feature that cannot be looked up, built, learned or written gives
  // an exception file instead of an error.
  LearnedFeature _retrieve_ops(const dyn::Value& device, const std::string& feature,
                               const std::string& directory);

  // The `--via` choices of the last run: device name or alias -> connection name.
  dyn::Value vias;

 private:
  // A feature of the last run was not learned, or a device was missing: the exit status is 1.
  bool failures_ = false;
};

// The feature names that "all" stands for: the sub-directories of the feature library's package
// directory, sorted, without EXCLUDE_OPS, followed by "config".
std::vector<std::string> all_learnable_features();

// Fills the module `zavik.cli.commands.learn`.
void init_learn_command_module(dyn::Module& m);

}  // namespace zavik::cli::commands
