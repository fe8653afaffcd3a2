// The object-model device (module zavik.conf.base.device): a framework device that is also a
// configurable object, with features, an object state, an API object and queries over its
// interfaces and features. Devices are one device per name and testbed; they sort and hash by name.
#pragma once

#include <array>
#include <string_view>

#include "tolvar/topology/device.hpp"

namespace zavik::conf::base {

// Configuration commands answered from the running configuration instead of a parser.
inline constexpr std::array<std::string_view, 2> CONFIG_CMDS = {"show running-config", "show configuration"};

// Output of a configuration or execution command that matches one of these is a device error.
inline constexpr std::array<std::string_view, 16> TRASKO_ERROR_PATTERNS = {
    R"(% Invalid command at '\^' marker.)",
    R"(% Invalid input detected at '\^' marker.)",
    R"(% String is invalid, 'all' is not an allowed string at '\^' marker.)",
    "Incomplete command",
    "overlaps with",
    "% Class-map .* is being used",
    "% ?Insertion failed .*",
    "%Failed to add ace to access-list",
    "% Unrecognized host or address.",
    "Error: Could not open file .*",
    "Unable to deactivate Capture.",
    "Insufficient bandwidth .*",
    "BGP is already running; AS is .*",
    "% Failed to commit one or more configuration items.*",
    "% Configuring IP routing on a LAN subinterface is only allowed if that subinterface is already "
    "configured as part of an IEEE 802.10, IEEE 802.1Q, or VTQ vLAN.",
    "% OSPF: Please enable segment-routing globally",
};

class Device : public tolvar::topology::Device {
  DYN_CLASS_DECL
 public:
  // Creates a device the way the language's `Device(name, ...)` does: through the creation step,
  // which may hand back an object of the configuration library's class, then the initialiser.
  static dyn::Value create(dyn::Args args, dyn::Kwargs kwargs = {});

  // Equal to another device with the same name and the same testbed; never equal to anything else.
  bool equals(const dyn::Value& other) override;
  std::size_t hash_value() override;
  // Ordered by name against devices; TypeError against anything else.
  bool less_than(const dyn::Value& other) override;

  // The stored platform, else the device type, else None.
  dyn::Value platform();
};

// The module's constants as the language sees them: a set of texts and a list of texts.
dyn::Value config_cmds_value();
dyn::Value error_patterns_value();

}  // namespace zavik::conf::base
