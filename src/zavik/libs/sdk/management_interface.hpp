// The management-interface service of the service library: which interface of a device carries a
// given address, read from the device's own address listing. One implementation per operating
// system, found through the abstraction lookup by the device's tokens.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "dyn/object.hpp"

namespace zavik::libs::sdk {

// The interface of an "ip -o addr" listing (Linux) that carries `address` (with or without a
// prefix length), if any.
std::optional<std::string> linux_interface_of(std::string_view listing, std::string_view address);
// The interface of a "show ip interface brief" listing (classic command lines) that carries
// `address`, if any.
std::optional<std::string> classic_interface_of(std::string_view listing, std::string_view address);
// The interface of a "show interface brief" listing (FRR) that carries `address`, if any.
std::optional<std::string> frr_interface_of(std::string_view listing, std::string_view address);

// Registers the service library's modules: the abstraction package `zavik.libs.sdk`, its empty
// device API package `apis`, its `libs.abstracted_libs.management_interface` service for the
// tokens `linux`, `frr` and `classic`, the harness's services (harness_services.hpp) and the default
// datafiles (`zavik.libs.sdk.zavik_yamls`).
void register_modules();

}  // namespace zavik::libs::sdk
