// The service library's services for the harness steps, per token under
// `zavik.libs.sdk.libs.abstracted_libs.<token>`:
// - `configure_snapshot_command.ConfigureSnapshotCommand`: `command`, the command that prints the
//   device's configuration ("show running-config" on frr and classic command lines; empty on linux,
//   which has none);
// - `ha.HA(device=, filetransfer=)` (classic command lines): `get_debug_plugin(path)` copies the
//   debug plug-in, which the device's file server serves under the plug-in's file name, onto the
//   device's flash and returns its name there ("flash:<file name>").
#pragma once

namespace zavik::libs::sdk {

// Registers the modules above; called by register_modules().
void register_harness_services();

}  // namespace zavik::libs::sdk
