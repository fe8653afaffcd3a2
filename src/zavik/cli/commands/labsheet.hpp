// The `testbed` member of the `create` group (module zavik.cli.commands.labsheet): writes a testbed
// file through the topology loader that the source names, a plug-in of the group
// "tolvar.topology.loader".
#pragma once

#include "tolvar/cli/base.hpp"

namespace dyn {
class Module;
}

namespace zavik::cli::commands {

namespace labsheet {
inline constexpr const char* TOPOLOGY_LOADER_GROUP = "tolvar.topology.loader";
}

class LabSheet : public tolvar::cli::Subcommand {
  DYN_CLASS_DECL
 public:
  LabSheet();
  // Words the command does not know stay in the process argument vector, where the loader reads
  // its own options.
  dyn::Ref<tolvar::cli::Namespace> parse_args(const std::vector<std::string>& argv) override;
  // The first loader of the group named exactly as the source, made with no arguments, writes the
  // file at `--output` and prints its result. A general error when none is named so.
  dyn::Value run(const dyn::Ref<tolvar::cli::Namespace>& args) override;
};

// Fills the module `zavik.cli.commands.labsheet`.
void init_labsheet_module(dyn::Module& m);

}  // namespace zavik::cli::commands
