// The `parser` member of the `create` group (module zavik.cli.commands.scaffoldscan): renders a new
// parser project from the parser project template.
#pragma once

#include <string>

#include "tolvar/cli/base.hpp"

namespace dyn {
class Module;
}

namespace zavik::cli::commands {

namespace scaffoldscan {

// The location of the parser project template, shipped with the installation.
extern const std::string DEFAULT_COOKIE;

}  // namespace scaffoldscan

class ScaffoldScan : public tolvar::cli::Subcommand {
  DYN_CLASS_DECL
 public:
  ScaffoldScan();
  dyn::Value run(const dyn::Ref<tolvar::cli::Namespace>& args) override;
};

// Fills the module `zavik.cli.commands.scaffoldscan`.
void init_scaffoldscan_module(dyn::Module& m);

}  // namespace zavik::cli::commands
