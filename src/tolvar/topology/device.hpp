// The framework's device: a name, connection settings, credentials, per-device settings
// (`custom`), its interfaces by name, and the testbed that holds it.
#pragma once

#include "dyn/object.hpp"
#include "tolvar/topology/weakslot.hpp"

namespace dyn::logging {
class Logger;
}

namespace tolvar::topology {

class Device : public dyn::Object {
  DYN_CLASS_DECL
 public:
  // The settings the initialiser knows by name; None where not given.
  struct Settings {
    dyn::Value alias, tacacs, connections, passwords, clean, interfaces, custom, credentials;
  };

  // Sets `name`, a new connection manager `connectionmgr`, the settings (`alias` defaults to the
  // name, `connections` and `custom` to new AttrDicts, `interfaces` to a new TopologyDict) and each
  // further named argument as an attribute of the same name. A `testbed` among them makes the testbed add the
  // device.
  void init(dyn::Value name, Settings settings, const dyn::Kwargs& further);

  dyn::Value testbed() const { return testbed_.get(); }
  void set_testbed(const dyn::Value& tb) { testbed_.set(tb); }

  // Holds the interface under its name and tells it through its `_on_added_from_device`.
  void add_interface(const dyn::Value& interface);
  // Drops the interface (given as object or name) and tells it through `_on_removed_from_device`.
  void remove_interface(const dyn::Value& interface);

  // "<Device 'R1' at 0x...>" with the object's class name: never the settings, which hold secrets.
  void repr_into(std::string& out) override;

  // The usual lookup; a name it does not find that is the alias of an open connection (in the
  // connection manager's `connections`) gives that connection (`device.cli`).
  dyn::Value getattribute(std::string_view name) override;

 private:
  WeakSlot testbed_;
};

// The logger "tolvar.topology.device", where the console output of every device meets: each
// device's `log` ("tolvar.topology.device.{name}") propagates to it, and it propagates no further,
// so that a console shown on standard output is not shown twice. A handler put on it (the job
// runner's task log) receives every device's dialogue.
dyn::Ref<dyn::logging::Logger> dialogue_logger();

}  // namespace tolvar::topology
