// The creation step of devices, interfaces and testbeds: asking for exactly `Device`,
// `BaseInterface` or `Testbed` gives an object of the optional configuration library's class of
// that kind when the library can be loaded, and a plain object with a warning when it cannot.
#pragma once

#include <string_view>

#include "dyn/object.hpp"

namespace zavik::conf::base {

struct LibraryClass {
  dyn::Class* own;          // the object model's class (Device, BaseInterface, Testbed)
  std::string_view module;  // the library module that may replace it ("zavik.libs.conf.device")
  std::string_view attr;    // the replacing class's name in that module ("Device", "Interface")
  std::string_view kind;    // the word of the warning ("Device", "Interface", "Testbed")
};

// Runs the creation step for `requested` (a class value) with the creation arguments. Only when
// `requested` is `lib.own` itself is the library consulted; when it cannot be loaded or lacks the
// class, ZavikLibsConfNotAvailableWarning is issued (again at every such creation). A library class
// creates the object through its own creation step; otherwise a bare object of `requested` is made.
dyn::Value create_object(const LibraryClass& lib, const dyn::Value& requested, const dyn::Args& args,
                         const dyn::Kwargs& kwargs);

// Installs `create_object` as the `__new__` of `lib.own`.
void install_creation_step(const LibraryClass& lib);

// Runs the `ConfigurableBase` initialiser on `self` with `kwargs`.
void configurable_init(const dyn::Value& self, const dyn::Kwargs& kwargs);

}  // namespace zavik::conf::base
