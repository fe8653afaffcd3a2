// Helpers shared by the sources of the discovery module and the standalone runner; not part of
// their interfaces.
//
// Datafile values reach these modules checked against their layout only where the layout names
// them: a device's attributes, a value given by a caller or an entry key laid over another by
// `devices_attributes` can be of any kind. Every such value is checked before it is used as a
// mapping or a list, and a wrong kind is the language's TypeError or AttributeError.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "dyn/containers.hpp"

namespace zavik::harness::discovery {

inline constexpr const char* kModule = "zavik.harness.discovery";

// The layers read as one mapping: a key's value is that of the first layer holding it; keys in
// first-layer-first order. The values are the layers' own objects. Layers that are None count as
// empty; the callers check the others are dicts.
dyn::Ref<dyn::Dict> layered_view(const std::vector<dyn::Value>& layers);

// The attributes that `devices_attributes` gives the device `name`: a dict, or None when it gives
// none (no item, None, or the text "None"). `devices_attributes` is read as the language reads a
// mapping's `get` (AttributeError for a list or a text); an item of the device that is no mapping
// is a TypeError naming the device.
dyn::Value device_attributes(const dyn::Value& devices_attributes, const dyn::Value& name);

// `value` as a mapping; `what` names it in the message when it is of another kind (TypeError).
dyn::Dict& mapping_of(const dyn::Value& value, const std::string& what);
// The same, but None is no mapping at all (null).
dyn::Dict* mapping_or_none(const dyn::Value& value, const std::string& what);

// The items of `value`, which `what` names in the message when it is no list (TypeError).
std::vector<dyn::Value> list_items(const dyn::Value& value, const std::string& what);

// The pair an operation returns, unpacked as the language unpacks `a, b = value`.
std::pair<dyn::Value, dyn::Value> unpack_pair(const dyn::Value& value);

}  // namespace zavik::harness::discovery
