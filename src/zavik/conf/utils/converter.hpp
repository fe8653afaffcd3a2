// The converter of framework testbeds into the object model (module zavik.conf.utils.converter).
//
// `Converter` is used through the class only. Its five operations are class-level operations that
// reach one another through the class they were called on, so a class derived from it at run time
// can replace a single step and the other steps use the replacement. The C++ functions below run
// them on `Converter` itself.
//
// Values are handed over, never copied: the new objects share their attribute values with the
// framework objects, and credentials shared that way get their new owner as parent.
#pragma once

#include "dyn/object.hpp"

namespace zavik::conf::utils {

class Converter : public dyn::Object {
  DYN_CLASS_DECL
 public:
  // A new object-model testbed with the converted devices, links and carried-over attributes.
  static dyn::Value convert_tb(const dyn::Value& tolvar_testbed);
  // A new object-model link of `testbed`, its interfaces not connected yet.
  static dyn::Value convert_link(const dyn::Value& tolvar_link, const dyn::Value& testbed);
  // A new object-model device of `testbed`, with its converted interfaces.
  static dyn::Value convert_device(const dyn::Value& tolvar_device, const dyn::Value& testbed);
  // A new object-model interface of `device`.
  static dyn::Value convert_interface(const dyn::Value& tolvar_interface, const dyn::Value& device);
  // Gives `new_parent` as parent to the credentials held as `credentials` by the object and,
  // through nested mappings, by everything beneath it.
  static void reparent_credentials(const dyn::Value& obj_with_credentials, const dyn::Value& new_parent);
};

}  // namespace zavik::conf::utils
