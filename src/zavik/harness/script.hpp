// The harness test script (module `zavik.harness.script`): the test script of a harness job, whose
// content comes from the job's datafiles through the harness's discoverers.
//
// Contract
// - `TestScript` is an engine test script (kadret/script.hpp) of this module. `make_testscript`
//   fills it from the harness options (harness/main.hpp): the attributes `triggers`,
//   `verifications`, `subsection_data`, `mapping_data`, `config_data`, `pts_data` (each datafile
//   loaded, or an empty dict without its option), `pts_features` (a list of texts),
//   `pts_golden_config` (a path or None), `trigger_uids`, `trigger_groups`, `verification_uids`,
//   `verification_groups` (None, a list of uids, or a predicate called with a uid or a groups list),
//   `random` (None, or a source whose `random()` gives floats in [0, 1), seeded by
//   --random-seed when given), and the parameter `testbed` (the object-model testbed of the
//   runner's testbed, when there is one).
// - The datafiles are read by the harness's datafile loader (datafile/loader.hpp), which names the
//   file, the key path and the reason of a fault.
// - A selection of names for a groups option becomes a predicate that holds for a groups list
//   holding any of the names; a single predicate text goes to the selection parser
//   (tolvar/datastructures/logicparser.hpp), whose error names the position. A selection of uids
//   stays a list.
// - The module also defines the job's common setup and common cleanup ("Zavik Common Setup",
//   "Zavik Common Cleanup"), which the engine's own script discoverer finds; the harness's
//   discoverers make their own.
#pragma once

#include "tolvar/kadret/script.hpp"

namespace tolvar::cli {
class Namespace;
}

namespace dyn {
class Module;
}

namespace zavik::harness {

class TestScript : public tolvar::kadret::TestScript {
  DYN_CLASS_DECL
};

// The harness test script of a run: the parsed harness options and the runner's testbed (None or a
// framework testbed). Datafile and selection errors pass out unchanged.
dyn::Ref<TestScript> make_testscript(tolvar::cli::Namespace& args, const dyn::Value& testbed);

// Fills the module `zavik.harness.script`.
void init_script_module(dyn::Module& m);

}  // namespace zavik::harness
