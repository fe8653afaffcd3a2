// The `create` command group of the command tool (module zavik.cli.commands.create): its members
// (a trigger project, a parser project, a testbed file) come from the plug-in group
// "zavik.cli.commands.create". The module also settles, once when it is loaded, whether the
// project-template renderer is installed, and holds the check that the template commands run first.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "tolvar/cli/base.hpp"
#include "tolvar/utils/projecttemplate.hpp"

namespace dyn {
class Module;
}

namespace zavik::cli::commands {

// The plug-in group of the group's members.
inline constexpr const char* kCreateGroup = "zavik.cli.commands.create";

class CreateCommand : public tolvar::cli::CommandWithSubcommands {
  DYN_CLASS_DECL
 public:
  CreateCommand();
};

namespace create {

// The directory of the shipped project templates (a sub-directory per kind of project): templates/
// in the libraries' data directory.
std::string template_dir();

// The renderer's render operation: a template location, whether its own questions are off, and
// the extra template values. The project is written into the current directory.
using Render = std::function<void(const std::string& location, bool no_input,
                                  const tolvar::utils::projecttemplate::Context& extra_context)>;

// The renderer reference, settled when the module is loaded: empty when the renderer is not
// installed (its shipped templates are missing).
const std::optional<Render>& renderer();

// Logs that it checks for the renderer; raises a general error naming the renderer and how to
// install it when the reference is empty.
void checkCookiecutterStatus();

// Replaces the renderer reference (tests: a renderer that records its calls, or none).
void set_renderer_for_testing(std::optional<Render> render);

}  // namespace create

// Fills the module `zavik.cli.commands.create`.
void init_create_command_module(dyn::Module& m);

}  // namespace zavik::cli::commands
