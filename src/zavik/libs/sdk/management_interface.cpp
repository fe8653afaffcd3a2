#include "zavik/libs/sdk/management_interface.hpp"
#include "zavik/libs/sdk/harness_services.hpp"
#include "zavik/libs/sdk/modules.hpp"
#include "zavik/libs/sdk/zavik_yamls.hpp"

#include <functional>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "dyn/re.hpp"
#include "dyn/text.hpp"
#include "zavik/abstract/lookup.hpp"

namespace zavik::libs::sdk {

using dyn::Value;

namespace {

// The address without its prefix length.
std::string_view bare(std::string_view address) {
  return address.substr(0, address.find('/'));
}

// Walks the lines that `pattern` picks out of `listing`: group 1 names an interface (empty on a
// line that continues the interface above), group 2 is an address.
std::optional<std::string> find_interface(std::string_view listing, std::string_view address,
                                          const char* pattern) {
  static const auto flags = dyn::re::MULTILINE;
  auto re = dyn::re::compile(pattern, flags);
  std::string current;
  for (const dyn::re::MatchView& m : re->finditer(listing)) {
    if (m.has(1)) current = std::string(m.group(1));
    if (bare(m.group(2)) == bare(address)) return current;
  }
  return std::nullopt;
}

using Finder = std::optional<std::string> (*)(std::string_view, std::string_view);

// The ManagementInterface of one operating system: `get_interface_name(device=, ipaddress=)` runs
// `command` on the device and looks the address up in what it prints.
Value service_class(const std::string& module, const char* command, Finder find) {
  auto* k = dyn::Class::make("ManagementInterface", {dyn::Object::class_object()}, module);
  k->def("get_interface_name", {{"self"}, {"device"}, {"ipaddress"}},
         [cmd = std::string(command), find](dyn::Args& a) {
           Value output = dyn::call_method(a[1], "execute", {Value(cmd)});
           auto name = find(dyn::str(output), dyn::str(a[2]));
           return name ? Value(*name) : Value();
         });
  return k->self();
}

void add(std::string name, bool package, std::function<void(dyn::Module&)> init = nullptr) {
  register_sdk_module(std::move(name), package, std::move(init));
}

constexpr const char* kServices = "zavik.libs.sdk.libs.abstracted_libs";

void add_service(const char* token, const char* command, Finder find) {
  std::string package = std::string(kServices) + "." + token;
  add(package, true, [](dyn::Module& m) { abstract::declare_token(m); });
  std::string module = package + ".management_interface";
  add(module, false, [module, command, find](dyn::Module& m) {
    m.set("ManagementInterface", service_class(module, command, find));
  });
}

}  // namespace

std::optional<std::string> linux_interface_of(std::string_view listing, std::string_view address) {
  return find_interface(listing, address, R"(^\d+:\s+([^\s@]+)\S*\s+inet6?\s+(\S+))");
}

std::optional<std::string> classic_interface_of(std::string_view listing, std::string_view address) {
  return find_interface(listing, address, R"(^(\S+)\s+(\d+\.\d+\.\d+\.\d+)\s)");
}

std::optional<std::string> frr_interface_of(std::string_view listing, std::string_view address) {
  // An interface with several addresses lists the further ones alone on the lines below it.
  return find_interface(listing, address, R"(^(?:(\S+)\s+\S+\s+\S+\s+|\s+)([0-9A-Fa-f:.]+/\d+))");
}

void register_modules() {
  dyn::register_module({"zavik.libs", true, nullptr});
  add("zavik.libs.sdk", true, [](dyn::Module& m) { abstract::declare_package(m); });
  // The device API library's package. The shipped libraries have no device API functions: it holds
  // no module, and no device API index is installed in it.
  add("zavik.libs.sdk.apis", true);
  add("zavik.libs.sdk.libs", true);
  add(kServices, true);
  add_service("linux", "ip -o addr", linux_interface_of);
  add_service("frr", "show interface brief", frr_interface_of);
  add_service("classic", "show ip interface brief", classic_interface_of);
  register_harness_services();
  register_zavik_yamls_module();
}

}  // namespace zavik::libs::sdk
