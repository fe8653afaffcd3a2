// The harness's common steps as discovery reaches them (module `zavik.harness.commons`).
//
// The module exposes the ready-made steps of `zavik.harness.setupsteps` under their own names
// (`zavik.harness.commons.connect` is `zavik.harness.setupsteps.connect`): connect, configure,
// check_config, check_post_config, delete_plugin, disconnect and the traffic steps. Its
// `ProfileSystem.ProfileSystem` is a copy of the step module's feature-profile step that carries
// the subsection mark, which discovery needs to bind it to a common section; the step module's own
// function stays unmarked. There is one implementation of each step, in the step module.
#pragma once

namespace dyn {
class Module;
}

namespace zavik::harness::commons {

// The names of the steps exposed besides `ProfileSystem`, in the step module's order.
inline constexpr const char* kExposedSteps[] = {
    "connect",         "configure",          "check_config",    "check_post_config", "delete_plugin",
    "disconnect",      "initialize_traffic", "profile_traffic", "stop_traffic",      "initialize_traffic_tcl",
    "stop_traffic_tcl"};

// Fills the module `zavik.harness.commons`.
void init_commons_module(dyn::Module& m);

}  // namespace zavik::harness::commons
