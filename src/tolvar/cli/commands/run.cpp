/*
 * Defines the `run` group and its built-in `job` member. The group is pure configuration of
 * CommandWithSubcommands: one factory for `job`, plus the entries of the plug-in group. `job`
 * replaces main as a whole, so neither its parser nor the general options of Command see the
 * words.
 */
#include "tolvar/cli/commands/run.hpp"

#include "dyn/containers.hpp"
#include "dyn/module.hpp"
#include "tolvar/lonsa/runtime.hpp"

namespace tolvar::cli::commands {

using dyn::Value;

namespace {

constexpr const char* kModule = "tolvar.cli.commands.run";

}  // namespace

dyn::Class* RunCommand::class_object() {
  static dyn::Class* c = dyn::Class::builtin("RunCommand", kModule, {CommandWithSubcommands::class_object()},
                                             [] { return std::make_shared<RunCommand>(); });
  return c;
}
dyn::Class* JobCommand::class_object() {
  static dyn::Class* c = dyn::Class::builtin("JobCommand", kModule, {Subcommand::class_object()},
                                             [] { return std::make_shared<JobCommand>(); });
  return c;
}

RunCommand::RunCommand()
    : CommandWithSubcommands({.name = "run", .help = "Run a job, or a test harness, through the job runner"},
                             {[] { return std::make_shared<JobCommand>(); }}, kRunGroup) {}

JobCommand::JobCommand()
    : Subcommand({.name = "job",
                  .help = "Run a job module in a run directory of its own",
                  .usage = "{prog} JOB [options]",
                  .standard_logging = false}) {}

// The words go to the runner untouched, together with a configuration that names the job class by
// its dotted path. What the runner returns becomes the command's result.
Value JobCommand::main(const std::vector<std::string>& argv) {
  Value configuration =
      dyn::dict({{"components", dyn::dict({{"job", dyn::dict({{"class", "tolvar.lonsa.job.Job"}})}})}});
  return Value(lonsa::runtime().main(argv, configuration));
}

// The base class requires run, but main above does not call it, so a direct call raises.
Value JobCommand::run(const dyn::Ref<Namespace>&) {
  throw dyn::NotImplementedError("the job command runs through main");
}

void init_run_module(dyn::Module& m) {
  m.set("RunCommand", RunCommand::class_object()->self());
  m.set("JobCommand", JobCommand::class_object()->self());
}

}  // namespace tolvar::cli::commands
