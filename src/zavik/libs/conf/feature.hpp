// The building blocks of the library's configuration features (not a public interface): settings
// with checked values, keyed sub-attribute classes, and the per-device sub-attributes class of a
// feature with its operating-system variants.
//
// A feature (Feature, in feature.cpp) is a device feature: adding it to a device lists the device
// in the feature's `devices` (held weakly, since the device holds its features), and `device_attr`
// follows that list. Its settings are managed attributes, so the per-device objects inherit them
// and may override them for their device alone. `build_config(devices=None, apply=True,
// attributes=None)` gives the configuration of each listed device (or of `devices`) by device name.
#pragma once

#include <functional>
#include <string>

#include "dyn/object.hpp"
#include "zavik/libs/conf/build.hpp"

namespace zavik::libs::conf {

// Turns a value given for a setting into the value kept, or raises (ValueError, TypeError).
using Check = std::function<dyn::Value(const dyn::Value&)>;

// A managed attribute `name` whose value is None (unset, the default) or what `check` makes of the
// value written.
dyn::Value setting(const char* name, const char* doc, Check check);

// Checks shared by the features.
dyn::Value check_ipv4_address(const dyn::Value& value);  // router ids
dyn::Value check_prefixes(const dyn::Value& value);      // a list of IP prefixes, kept as a new list
dyn::Value check_one_line(const dyn::Value& value);      // descriptions
dyn::Value check_flag(const dyn::Value& value);          // True or False
// An integer in [low, high] (not a flag); `what` names it in the error.
Check check_integer(const char* what, long long low, long long high);

// A keyed sub-attributes class `qualname` ("Bgp.DeviceAttributes.NeighborAttributes") of
// `module`, whose key is the read-only attribute `key_name`, refused by `check_key` (a KeyError)
// when unsuitable.
dyn::Class* keyed_class(const std::string& qualname, const std::string& module, const char* key_name,
                        const char* key_doc, std::function<void(const dyn::Value& key)> check_key);

// A sub-attribute dictionary of `cls` items under `self`, kept as the attribute `name` of `self`.
void add_subattributes(const dyn::Value& self, const char* name, dyn::Class* cls);

// The generic per-device sub-attributes class of the feature `feature` ("Ospf"), whose module is
// zavik.libs.conf.{leaf}. `init` adds the object's own dictionaries before its parent is attached.
// Creating it gives the `DeviceAttributes` class of the module {leaf} for the tokens of the device
// its key names. An object left with the generic class (its device was not known yet) builds as its
// device's class does; NotImplementedError when the testbed holds no such device or its os has no
// such class.
dyn::Class* device_attributes_class(const std::string& feature, const std::string& leaf,
                                    std::function<void(const dyn::Value& self)> init);

// An operating system's `DeviceAttributes` class: derived from `generic`, in `module`, its builds
// made by `lines`.
dyn::Class* os_device_attributes(dyn::Class* generic, const std::string& module, LineBuild lines);

}  // namespace zavik::libs::conf
