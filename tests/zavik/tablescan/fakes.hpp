// Devices and connections as far as the parser generator's front end uses them, for its tests:
// objects of classes made at run time, whose `execute` serves canned outputs and records the
// commands it was asked to run.
#pragma once

#include <string>

#include "dyn/containers.hpp"

namespace tablescan_test {

// A device named `name` that is connected or not, with `os` unless it is None, serving `outputs`
// (command text -> output). Its attribute `commands` lists the commands run, `asked_alias` the
// alias of the last connection test.
inline dyn::Value fake_device(const char* name, dyn::Value os, bool connected,
                              dyn::Value outputs = dyn::dict({})) {
  using dyn::Value;
  static dyn::Class* k = dyn::Class::make(
      "FakeDevice", {}, "tests",
      {{"is_connected", Value(dyn::Function::make("is_connected", {{"self"}, {"alias", Value()}},
                                                  [](dyn::Args& a) {
                                                    dyn::setattr(a[0], "asked_alias", a[1]);
                                                    return dyn::getattr(a[0], "connected");
                                                  }))},
       {"execute", Value(dyn::Function::make("execute", {{"self"}, {"command"}}, [](dyn::Args& a) {
          dyn::call_method(dyn::getattr(a[0], "commands"), "append", {a[1]});
          return dyn::getitem(dyn::getattr(a[0], "outputs"), a[1]);
        }))}});
  Value d(k->allocate());
  dyn::setattr(d, "name", Value(name));
  if (!os.is_none()) dyn::setattr(d, "os", os);
  dyn::setattr(d, "connected", Value(connected));
  dyn::setattr(d, "outputs", outputs);
  dyn::setattr(d, "commands", dyn::list({}));
  return d;
}

// A connection object: `execute` as a device's, and a `handle` unless it is None.
inline dyn::Value fake_connection(dyn::Value handle, dyn::Value outputs = dyn::dict({})) {
  using dyn::Value;
  static dyn::Class* k = dyn::Class::make(
      "FakeConnection", {}, "tests",
      {{"execute", Value(dyn::Function::make("execute", {{"self"}, {"command"}}, [](dyn::Args& a) {
          dyn::call_method(dyn::getattr(a[0], "commands"), "append", {a[1]});
          return dyn::getitem(dyn::getattr(a[0], "outputs"), a[1]);
        }))}});
  Value c(k->allocate());
  if (!handle.is_none()) dyn::setattr(c, "handle", handle);
  dyn::setattr(c, "outputs", outputs);
  dyn::setattr(c, "commands", dyn::list({}));
  return c;
}

// A device of the older form: `is_connected` holds the state, and there may be no `name`.
inline dyn::Value legacy_device(dyn::Value connected, const char* hostname, dyn::Value os) {
  using dyn::Value;
  static dyn::Class* k = dyn::Class::make("LegacyDevice", {}, "tests", {});
  Value d(k->allocate());
  dyn::setattr(d, "is_connected", connected);
  dyn::setattr(d, "hostname", Value(hostname));
  if (!os.is_none()) dyn::setattr(d, "os", os);
  return d;
}

}  // namespace tablescan_test
