// Common steps of harness jobs (module `zavik.harness.commons`).
//
// `ProfileSystem.ProfileSystem(self, feature, container, testscript, testbed, steps)` is the
// feature-profile subsection step, run in the common setup and again in the common cleanup. It
// takes a snapshot of one feature, or of one show command's output, on the devices that the
// job's profiling data lists for it (names or aliases; "uut" when it lists none), and keeps it as
// the script's parameter "pts" (feature -> device -> snapshot). In the common cleanup the new
// snapshot is compared with the setup's: the step fails naming the devices whose snapshot changed
// (a "{feature} PTS Summary" line per device goes to the log). `container` and `steps` are not
// used. A feature is learnt through the feature library for the device's os (the class named
// after the feature, capitalised, in the feature's module); its `exclude` keys are left out.
//
// `connect(self, testbed, devices=None)` and `disconnect(...)` are common subsection steps that
// connect every device of the testbed (or those `devices` names) and disconnect them again; a
// device that cannot be connected fails the step, naming it, after the others were tried.
#pragma once

namespace dyn {
class Module;
}

namespace zavik::harness::commons {

// Fills the module `zavik.harness.commons`.
void init_commons_module(dyn::Module& m);

}  // namespace zavik::harness::commons
