/*
 * Runs the harness test script as a job of the runner. The parsed options become script_ in
 * prepare, and run hands that script to the engine together with the discoverers, so prepare must
 * have succeeded before run dereferences it. Notes about an empty selection go to the log and to
 * the runtime.
 */
#include "zavik/cli/commands/job.hpp"

#include "dyn/logging.hpp"
#include "dyn/module.hpp"
#include "tolvar/lonsa/runtime.hpp"
#include "zavik/harness/discovery.hpp"
#include "zavik/harness/main.hpp"
#include "zavik/harness/script.hpp"

namespace zavik::cli::commands {

using dyn::Value;

namespace {
constexpr const char* kModule = "zavik.cli.commands.job";
}

dyn::Class* ZavikJob::class_object() {
  static dyn::Class* c = dyn::Class::builtin("ZavikJob", kModule, {tolvar::lonsa::Job::class_object()},
                                             [] { return std::make_shared<ZavikJob>(); });
  return c;
}

void ZavikJob::configure_parser(tolvar::cli::ArgumentParser& parser) {
  harness::declare_options(parser);
}

void ZavikJob::prepare(tolvar::lonsa::Runtime& runtime) {
  script_ = harness::make_testscript(*runtime.args, runtime.testbed);
}

void ZavikJob::run(tolvar::lonsa::Runtime& runtime) {
  tolvar::kadret::RunOptions options;
  options.discoverers = harness_discoverers();
  // A job that selects nothing runs its common sections alone and passes: it says so, before the
  // run and again at its end.
  std::vector<std::string> notes;
  // The notes need the script discoverer, which harness_discoverers fills in only under this same
  // condition; without the test the call would be made on an unset value.
  if (dyn::is_registered("zavik.harness.discovery"))
    notes = harness::discovery::selection_notes(dyn::call(options.discoverers.script, {script_->self()}));
  // The note is passed as an argument, not as the format, so a percent sign in it is not read as a
  // placeholder.
  for (const std::string& note : notes) dyn::logging::getLogger(kModule)->warning("%s", {dyn::Value(note)});
  runtime.run_task(*script_, options);
  // This is reached only when run_task returns; if it throws, the notes have been logged but are
  // not added to the runtime.
  runtime.notes.insert(runtime.notes.end(), notes.begin(), notes.end());
}

tolvar::kadret::Discoverers harness_discoverers() {
  tolvar::kadret::Discoverers d;
  const char* module = "zavik.harness.discovery";
  // The fields stay as default-constructed here, which leaves the choice of discoverers to the
  // engine.
  if (!dyn::is_registered(module)) return d;
  dyn::Ref<dyn::Module> m = dyn::import_module(module);
  d.script = m->get("ZavikScriptDiscover");
  d.testcase = m->get("ZavikTestcasesDiscover");
  d.common_setup = m->get("ZavikCommonSetupDiscover");
  d.common_cleanup = m->get("ZavikCommonCleanupDiscover");
  return d;
}

void init_job_command_module(dyn::Module& m) {
  m.set("ZavikJob", ZavikJob::class_object()->self());
}

}  // namespace zavik::cli::commands
