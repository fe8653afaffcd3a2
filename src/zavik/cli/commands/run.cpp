/*
 * Hands the harness over to the job runner instead of running it here. Loading the module settles
 * the command word through _get_cmd and stores it on the class, where the constructor reads it
 * back, so the load has to come before the first instance. When the command is run, main installs
 * a help hook on the shared runtime, names the job class in a configuration and passes the
 * arguments on.
 */
#include "zavik/cli/commands/run.hpp"

#include "dyn/containers.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "dyn/warnings.hpp"
#include "tolvar/cmdline/argv.hpp"
#include "tolvar/lonsa/runtime.hpp"

namespace zavik::cli::commands {

using dyn::Value;

namespace {

constexpr const char* kModule = "zavik.cli.commands.run";

// The size test comes first because the subtraction would wrap for a shorter text: "zavik" has 5
// characters, "/zavik" has 6, so the answer is false at once.
bool ends_with(const std::string& text, std::string_view tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The word fixed when the module was loaded.
std::string run_cmd_name() {
  return dyn::str(dyn::getattr(RunCommand::class_object()->self(), "run_cmd_name"));
}

}  // namespace

dyn::Class* RunCommand::class_object() {
  static dyn::Class* c = dyn::Class::builtin("RunCommand", kModule, {tolvar::cli::Command::class_object()},
                                             [] { return std::make_shared<RunCommand>(); });
  return c;
}

// For example "/opt/bin/zavik" gives "run", while a bare "zavik" has no slash and gives "zavik",
// as does an empty argument vector.
std::string _get_cmd() {
  const std::vector<std::string>& argv = tolvar::cli::argv();
  std::string program = argv.empty() ? std::string() : argv.front();
  if (!ends_with(program, "/zavik")) return "zavik";
  // The condition covers the warning alone: "/opt/bin/zavik learn" also gives "run", but without a
  // warning.
  if (argv.size() >= 2 && argv[1] == "run")
    dyn::warnings::warn(kRunDeprecation, dyn::DeprecationWarning::class_object());
  return "run";
}

// The left side of the comma is evaluated first, so the module is loaded and has set
// `run_cmd_name` before run_cmd_name() reads it from the class.
RunCommand::RunCommand()
    : Command({.name = (dyn::import_module(kModule), run_cmd_name()),
               .help = kRunHelp,
               .description = kRunDescription,
               .usage = kRunUsage,
               .standard_logging = false}) {}

Value RunCommand::main(const std::vector<std::string>& argv) {
  tolvar::lonsa::Runtime& runtime = tolvar::lonsa::runtime();
  // The hook outlives this call, so it refers to the runtime object itself. It reads
  // `runtime.parser` when help is printed, not when the hook is set.
  runtime.print_help = [&runtime] {
    dyn::call(dyn::import_attribute("zavik.harness.main.Zavik"), {}, {{"parser", Value(runtime.parser)}});
    runtime.print_help_default();
  };
  dyn::Ref<dyn::Module> job = dyn::import_module("zavik.cli.commands.job");
  auto* job_class = job->get("ZavikJob").as<dyn::Class>();
  // Stops here with a clear error, before the null pointer would be used to build the class path
  // for the runner.
  if (!job_class) throw dyn::TypeError("zavik.cli.commands.job.ZavikJob is not a class");
  Value configuration = dyn::dict(
      {{"components",
        dyn::dict({{"job", dyn::dict({{"class", Value(job->name() + "." + job_class->qualname())}})}})}});
  return Value(runtime.main(argv, configuration));
}

Value RunCommand::run(const dyn::Ref<tolvar::cli::Namespace>&) {
  throw dyn::NotImplementedError("the run command runs through main");
}

void init_run_command_module(dyn::Module& m) {
  dyn::import_module("tolvar.lonsa");
  dyn::import_module("zavik.cli.commands.job");
  dyn::import_module("zavik.harness.main");
  dyn::Class* k = RunCommand::class_object();
  // Kept in a variable because a second call to _get_cmd would go through the warning again.
  std::string word = _get_cmd();
  k->set_member("run_cmd_name", Value(word));
  k->set_member("name", Value(word));
  k->set_member("help", Value(kRunHelp));
  k->set_member("usage", Value(kRunUsage));
  k->set_member("description", Value(kRunDescription));
  k->set_member("standard_logging", Value(false));
  m.set("RunCommand", k->self());
  m.set("_get_cmd", Value(dyn::Function::make("_get_cmd", {}, [](dyn::Args&) { return Value(_get_cmd()); })));
}

}  // namespace zavik::cli::commands
