// Example test script that runs the library's triggers and verifications itself, and its job:
// - `examples.scripts.standalone`: a standalone testcase (`interface_flap`) that shuts eth0 of r1
//   and brings it back, with the OSPF and route checks around and between, then a local section;
//   a testcase (`checks_as_steps`) whose section runs the two checks as steps of its own;
// - `examples.jobs.standalone`: a job module running the script.
// The datafiles come from the script's own options, after "--" on the runner's command line:
//   tolvar run job examples.jobs.standalone --testbed-file examples/harness/sim_testbed.yaml
//       -- -trigger_datafile examples/standalone/trigger_datafile.yaml
//       -verification_datafile examples/standalone/verification_datafile.yaml
// (or --trigger-datafile/--verification-datafile with TOLVAR_CLI_STYLE=current).
#pragma once

namespace examples {

void register_standalone_modules();

}  // namespace examples
