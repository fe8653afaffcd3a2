// Helpers shared by the sources of the standalone module; not part of its interface.
#pragma once

#include <string>

#include "dyn/containers.hpp"

namespace dyn::logging {
class Logger;
}

namespace zavik::harness::standalone {

inline constexpr const char* kModule = "zavik.harness.standalone";

// The module's logger, `zavik.harness.standalone`.
dyn::logging::Logger& log();

// `_update_parameters(data, dev)`: the entry with the per-device attributes of `dev` (a device, or
// its name) laid over it.
dyn::Value update_parameters(const dyn::Value& data, const dyn::Value& dev);
// `_add_parameters(data, parameters, name)` of the container `self`.
dyn::Value add_parameters(const dyn::Value& self, const dyn::Value& data, const dyn::Value& parameters,
                          const dyn::Value& name);
// `_add_parameters(data, parameters)` of the mix-in, for any object `self` that mixes it in.
dyn::Value mixin_add_parameters(const dyn::Value& self, const dyn::Value& data, const dyn::Value& parameters);
// The container's loaders and section expansion.
dyn::Value load_trigger(const dyn::Value& self, const dyn::Value& name, const dyn::Value& params);
dyn::Value load_verification(const dyn::Value& self, const dyn::Value& name, const dyn::Value& params);
dyn::Value name_expander(const dyn::Value& container);

// The container's run order, local sections and iteration.
dyn::Value sorter(const dyn::Value& self, const dyn::Value& triggers, const dyn::Value& verifications,
                  const dyn::Value& local, const dyn::Value& order);
dyn::Value local_sections(const dyn::Value& self);
dyn::Value iterate_container(const dyn::Value& self);

}  // namespace zavik::harness::standalone
