// The harness job (module `zavik.cli.commands.job`, class `ZavikJob`): the job the run command
// hands to the runner.
//
// Contract
// - Its options are the harness's (harness/main.hpp), declared on the runner's parser.
// - `prepare` builds the harness test script from the options and the runner's testbed
//   (harness/script.hpp): a datafile or selection that cannot be read fails here, before the run
//   directory is made.
// - `run` runs that script as the job's one task, with the harness's discoverers when the module
//   `zavik.harness.discovery` is in the catalog (its ZavikScriptDiscover, ZavikTestcasesDiscover,
//   ZavikCommonSetupDiscover and ZavikCommonCleanupDiscover), else with the engine's own, which
//   find the script's common setup and cleanup.
// - Its run directories are named "zavik.{time}".
#pragma once

#include "tolvar/kadret/discovery.hpp"
#include "tolvar/lonsa/job.hpp"

namespace dyn {
class Module;
}

namespace zavik::harness {
class TestScript;
}

namespace zavik::cli::commands {

class ZavikJob : public tolvar::lonsa::Job {
  DYN_CLASS_DECL
 public:
  std::string name() const override { return "zavik"; }
  void configure_parser(tolvar::cli::ArgumentParser& parser) override;
  void prepare(tolvar::lonsa::Runtime& runtime) override;
  void run(tolvar::lonsa::Runtime& runtime) override;

 private:
  dyn::Ref<harness::TestScript> script_;
};

// The discoverers a harness job installs into the engine.
tolvar::kadret::Discoverers harness_discoverers();

// Fills the module `zavik.cli.commands.job`.
void init_job_command_module(dyn::Module& m);

}  // namespace zavik::cli::commands
