// How the configuration library serves each object with the class of its operating system.
//
// The library is the abstraction package zavik.libs.conf: its generic classes sit in modules
// directly below it (zavik.libs.conf.interface), and the classes of one operating system in the
// same modules of that system's token package (zavik.libs.conf.frr.interface). Creating a generic
// class asks the abstraction lookup, with the tokens of the device concerned, for the class of the
// same name in the most specific module, and makes an object of that class instead. A device whose
// tokens name no module of the library (an unknown os, or none) gets the generic class: that is a
// supported state, not a fault, and nothing is warned.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "dyn/object.hpp"

namespace zavik::libs::conf {

// The device whose tokens choose the class, from the creation arguments (the class itself left
// out); None when the arguments name none.
using DeviceOf = std::function<dyn::Value(const dyn::Args&, const dyn::Kwargs&)>;

// The token values of a device that is still being created: its `custom` settings' abstraction
// order (["os"] when they give none), each token's value from the `abstraction` mapping or else the
// named creation argument of that name.
std::vector<dyn::Value> creation_tokens(const dyn::Args& args, const dyn::Kwargs& kwargs);

// The class that the walk `path` ({"interface", "Interface"}) reaches in the library for these
// token values, or for the tokens of `device`.
dyn::Class* class_for_tokens(std::vector<dyn::Value> tokens, const std::vector<std::string>& path);
dyn::Class* class_for_device(const dyn::Value& device, const std::vector<std::string>& path);

// Installs the creation step of `generic`: creating `generic` itself makes an object of the class
// that `choose` gives for the creation arguments, when that class derives from `generic`, and of
// `generic` otherwise; a class derived from `generic` is created as itself. The object is then
// initialised by its own class.
using Choose = std::function<dyn::Class*(const dyn::Args&, const dyn::Kwargs&)>;
void install_os_dispatch(dyn::Class* generic, Choose choose);

// A `Choose` that asks for `path` with the tokens of the device `device_of` names.
Choose by_device(DeviceOf device_of, std::vector<std::string> path);

// The named argument `name`, else the positional one at `position`, else None.
dyn::Value argument(const dyn::Args& args, const dyn::Kwargs& kwargs, const char* name, std::size_t position);

}  // namespace zavik::libs::conf
