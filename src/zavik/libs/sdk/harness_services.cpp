/*
 * Builds the per-token classes that harness steps use, each made inside a module initialiser
 * handed to register_sdk_module. A snapshot class carries nothing but a command text, while HA
 * keeps the device and file transfer it is constructed with and needs both when asked for a
 * plug-in. The token packages that hold these modules are declared in management_interface.cpp,
 * which does so before it calls register_harness_services().
 */
#include "zavik/libs/sdk/harness_services.hpp"

#include <filesystem>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "zavik/libs/sdk/modules.hpp"

namespace zavik::libs::sdk {

using dyn::Value;

namespace {

constexpr const char* kServices = "zavik.libs.sdk.libs.abstracted_libs";

void add_snapshot_command(const std::string& token, const char* command) {
  std::string module = std::string(kServices) + "." + token + ".configure_snapshot_command";
  register_sdk_module(module, false, [module, command](dyn::Module& m) {
    auto* k = dyn::Class::make("ConfigureSnapshotCommand", {dyn::Object::class_object()}, module);
    k->set_member("command", Value(command));
    m.set("ConfigureSnapshotCommand", k->self());
  });
}

// get_debug_plugin(self, path): the plug-in's file name only, so that a path given to the job
// never names a file elsewhere on the server or the device.
Value get_debug_plugin(dyn::Args& a) {
  std::string name = std::filesystem::path(dyn::str(a[1])).filename().string();
  // A path that ends in a slash, such as "plugins/", has an empty filename(), and "plugins/.."
  // gives "..", so these are refused before a URL or target is built from them.
  if (name.empty() || name == "." || name == "..")
    throw dyn::ValueError("not a debug plug-in file: " + dyn::repr_text(dyn::str(a[1])));
  Value device = dyn::getattr(a[0], "device");
  Value settings = dyn::getattr(device, "filetransfer_attributes");
  std::string source = dyn::str(dyn::getitem(settings, Value("protocol"))) + "://" +
                       dyn::str(dyn::getitem(settings, Value("server_address"))) + "/" + name;
  std::string target = "flash:" + name;
  dyn::call_method(dyn::getattr(a[0], "filetransfer"), "copyfile", {},
                   {{"device", device}, {"source", Value(source)}, {"destination", Value(target)}});
  return Value(target);
}

void add_ha(const std::string& token) {
  std::string module = std::string(kServices) + "." + token + ".ha";
  register_sdk_module(module, false, [module](dyn::Module& m) {
    auto* k = dyn::Class::make("HA", {dyn::Object::class_object()}, module);
    k->def("__init__", {{"self"}, {"device"}, {"filetransfer"}}, [](dyn::Args& a) {
      dyn::setattr(a[0], "device", a[1]);
      dyn::setattr(a[0], "filetransfer", a[2]);
      return Value();
    });
    k->def("get_debug_plugin", {{"self"}, {"path"}}, get_debug_plugin);
    m.set("HA", k->self());
  });
}

}  // namespace

void register_harness_services() {
  add_snapshot_command("frr", "show running-config");
  add_snapshot_command("classic", "show running-config");
  add_snapshot_command("linux", "");
  add_ha("classic");
}

}  // namespace zavik::libs::sdk
