// What the framework's topology classes share: settings given as named arguments, and a text form
// that names the object without showing its settings.
#pragma once

#include <string>

#include "dyn/object.hpp"

namespace tolvar::topology {

// Sets each named argument as an attribute of `obj`, in order, except `testbed`, which is returned
// (None when not given): joining a testbed is for the caller to do once the object is complete.
dyn::Value set_settings(const dyn::Value& obj, const dyn::Kwargs& further);

// "<{Class} '{name}' at 0x...>" (the class name alone when the name cannot be read): never the
// settings, which may hold secrets.
void named_repr_into(std::string& out, dyn::Object& obj);

}  // namespace tolvar::topology
