// The `trigger` member of the `create` group (module zavik.cli.commands.scaffoldcase): renders a
// new trigger project from the trigger project template. Also the character check and the
// question loop that both template commands use.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dyn/logging.hpp"
#include "tolvar/cli/base.hpp"

namespace dyn {
class Module;
}

namespace zavik::cli::commands {

namespace scaffoldcase {

// The location of the trigger project template, shipped with the installation.
extern const std::string DEFAULT_COOKIE;

// The characters allowed in an answer: ASCII letters and digits, "_", "." and "-".
const std::set<char>& ALLOWED_CHARSET();

// True when every character of `s` is in `charset` (the empty text too).
bool string_in(std::string_view s, const std::set<char>& charset);

}  // namespace scaffoldcase

// One value a template command settles: the destination in the parsed options, the question, the
// error logged for a rejected answer, and whether the answer is lower-cased.
struct TemplateQuestion {
  std::string dest, prompt, rejection;
  bool lower_case = false;
};

// The description of a template command: what it creates, and the template's location on a line
// of its own.
std::string template_description(const std::string& what, const std::string& location);

// Runs the template command steps: the renderer check, each value taken from the options or
// asked until an answer passes the character check, then one render of `location` with the
// settled values under their destinations' names, or under `context_keys` when given.
void run_template_command(tolvar::cli::Namespace& args, const std::vector<TemplateQuestion>& questions,
                          const std::string& location, dyn::logging::Logger& log,
                          const std::vector<std::string>& context_keys = {});

class ScaffoldCase : public tolvar::cli::Subcommand {
  DYN_CLASS_DECL
 public:
  ScaffoldCase();
  dyn::Value run(const dyn::Ref<tolvar::cli::Namespace>& args) override;
};

// Fills the module `zavik.cli.commands.scaffoldcase`.
void init_scaffoldcase_module(dyn::Module& m);

}  // namespace zavik::cli::commands
