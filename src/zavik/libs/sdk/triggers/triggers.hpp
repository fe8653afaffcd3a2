// The triggers of the service library (package `zavik.libs.sdk.triggers`), written on the harness
// base classes (harness/base.hpp). A trigger datafile names them by `source`:
//
//   TriggerSleep:             {source: {class: zavik.libs.sdk.triggers.sleep.sleep.TriggerSleep}}
//   TriggerShutNoShutInterface:
//     source: {pkg: sdk, class: triggers.shutnoshut.interface.shutnoshut.TriggerShutNoShutInterface}
//   TriggerClearOspf:         {source: {pkg: sdk, class: triggers.clear.ospf.clear.TriggerClearOspf}}
//
// With `pkg: sdk` the class is the one for the device's os (frr, linux). Every trigger reads its
// device as the parameter `uut` and its settings from the datafile entry (its parameters):
// - TriggerSleep: `sleep_time` (seconds, default 5): one test section that waits.
// - TriggerShutNoShutInterface: `interface` (required): setup checks the interface is up, then
//   shut, verify_shut (down within `max_time`), unshut, verify_unshut (up again within
//   `max_time`); `max_time` (default 60) and `check_interval` (default 5) in seconds.
//   TriggerShutInterface (its first half) and TriggerNoShutInterface (its second half), in the same
//   module, leave the interface down between them, so the verification pass between the two runs
//   on the disrupted device.
// - TriggerClearOspf (frr): setup notes the OSPF neighbours in state Full (at least one), clear
//   restarts the OSPF process, verify_recover waits up to `max_time` for as many Full neighbours.
// - TriggerDeviceNotFound (`...triggers.template.devicenotfound`): stands for an entry whose device
//   is missing from the testbed; its one section fails saying so.
#pragma once

namespace zavik::libs::sdk::triggers {

// Registers the trigger modules below `zavik.libs.sdk.triggers`.
void register_trigger_modules();

}  // namespace zavik::libs::sdk::triggers
