// The framework's testbed: its devices by name, its links, and the settings a testbed file gives
// (servers, credentials, custom settings).
#pragma once

#include "dyn/containers.hpp"
#include "tolvar/datastructures/topologydict.hpp"

namespace tolvar::topology {

class Testbed : public dyn::Object {
  DYN_CLASS_DECL
 public:
  // Sets `name`, new `servers` and `custom` (AttrDicts), then each further named argument as an
  // attribute. `credentials` reads None until one is set.
  void init(dyn::Value name, const dyn::Kwargs& further);

  // The devices by name and the links: the testbed's structure, held apart from its own attributes
  // (the settings that a conversion carries over to another testbed).
  datastructures::TopologyDict& devices() { return *devices_; }
  dyn::Set& links() { return *links_; }

  // Holds the device under its name and tells it through `_on_added_from_testbed(testbed)`.
  void add_device(const dyn::Value& device);
  // Drops the device (object or name) and tells it through `_on_removed_from_testbed()`.
  void remove_device(const dyn::Value& device);
  void add_link(const dyn::Value& link);
  void remove_link(const dyn::Value& link);

  void repr_into(std::string& out) override;

 private:
  dyn::Ref<datastructures::TopologyDict> devices_ = datastructures::TopologyDict::make();
  dyn::Ref<dyn::Set> links_ = dyn::Set::make();
};

}  // namespace tolvar::topology
