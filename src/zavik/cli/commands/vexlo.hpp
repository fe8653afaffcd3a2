// The `vexlo` command of the command tool (module zavik.cli.commands.vexlo): learns features of
// the testbed's devices from the network controller that manages them, over each device's REST
// connection, and leaves per feature and device a feature file (the data as JSON) or an exception
// file, with a summary per device.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tolvar/cli/base.hpp"

namespace dyn {
class Module;
}

namespace zavik::cli::commands {

// The features the controller serves, by name, with their REST paths, in the order "all" learns
// them.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3> FEATURES = {{
    {"interface", "/trevo/intent/api/v1/interface"},
    {"ospf", "/trevo/intent/api/v1/interface/ospf"},
    {"isis", "/trevo/intent/api/v1/interface/isis"},
}};

class VexloCommand : public tolvar::cli::Command {
  DYN_CLASS_DECL
 public:
  VexloCommand();

  // The parse command's parse_args: unknown words go back into the process argument vector.
  dyn::Ref<tolvar::cli::Namespace> parse_args(const std::vector<std::string>& argv) override;
  // Returns None when every feature was learnt on every device asked for, else the exit status 1.
  dyn::Value run(const dyn::Ref<tolvar::cli::Namespace>& args) override;

  // Connects each device that the testbed holds once, through the connection that `vias` chooses
  // for it ("rest" by default), retrieves each feature on all of them (in one worker process per
  // device, or here when `single`), then prints a summary per device asked for. "all" as the only
  // feature stands for FEATURES. Returns whether every feature was learnt on every device asked
  // for (false when none of them is in the testbed).
  bool _learn_feature(std::vector<std::string> feature_list, const std::vector<std::string>& devices,
                      const std::string& directory, const dyn::Value& testbed, bool single);

  // Retrieves one feature on one connected device (a name of FEATURES through the device's parser
  // of its path, any other text as a raw GET of that path) and writes its feature file, or its
  // exception file when it cannot. Returns the tuple (feature file, None, exception file, device
  // name), the file not written being None.
  dyn::Value _retrieve_feature(const dyn::Value& device, const std::string& feature,
                               const std::string& directory);

  // The `--via` choices of the last run: device name or alias -> connection name.
  dyn::Value vias;
};

// Fills the module `zavik.cli.commands.vexlo`.
void init_vexlo_command_module(dyn::Module& m);

}  // namespace zavik::cli::commands
