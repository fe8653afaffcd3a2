// The ready-made steps of a harness job's common setup and common cleanup (module
// `zavik.harness.setupsteps`): connect and disconnect the mapped devices, give them their
// file-transfer settings, copy the configuration datafile's files onto them, delete the debug
// plug-ins copied to them, take configuration snapshots in the common setup that the common
// cleanup compares with fresh ones, and start, profile and stop the traffic of the traffic
// generators (setupsteps_traffic.hpp).
//
// Contract
// - Every step is a module function whose first argument `self` is the running common section
//   (its `parent` is the harness test script, which carries `mapping_data`, `config_data`, `url`,
//   `filetransfer_protocol`, `debug_plugin`); the engine fills the other arguments by name. Each
//   step but `ProfileSystem.ProfileSystem` carries the subsection mark, so discovery can bind it by its
//   dotted name; `zavik.harness.commons` exposes the steps and a marked copy of the profile step.
// - A step that reports per device queues its lines in a `Summary` of width 150, prints it once
//   all devices are handled, and then makes at most one section result call (which ends the
//   section); a step that makes none passes.
// - Values cross from step to step through the test script's parameters (`configs`,
//   `post_configs`) and attributes of the devices (`filetransfer`, `filetransfer_attributes`,
//   `debug_plugin`, and the connections opened by `connect`).
// - Device work runs in forked workers (`pcall`, the module's attribute, taken from `tolvar.async`,
//   else `tolvar.async_`) for the copies and the snapshots. The connect step, in parallel, starts
//   every device's sessions and logs them all in at once from its own thread (non-blocking reads of
//   every session), then readies the devices in turn: no thread runs while a later step forks.
#pragma once

#include <functional>

namespace dyn {
class Module;
}

namespace zavik::harness {

// How the steps wait for a number of seconds (settle times); tests replace it.
std::function<void(double)>& setupsteps_sleeper();

// Fills the module `zavik.harness.setupsteps`.
void init_setupsteps_module(dyn::Module& m);

}  // namespace zavik::harness
