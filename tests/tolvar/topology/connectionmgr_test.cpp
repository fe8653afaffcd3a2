/*
 * Checks the two-way tie between a device and its connection manager: the device holds the manager
 * as an attribute, while the manager keeps just a weak reference back. Devices are made by calling
 * the class object, and their attributes are read by name. The attribute names are compared in
 * order, so the order in which the initialisers set them is part of what these tests pin down.
 */
#include "tolvar/topology/connectionmgr.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dyn/containers.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "dyn/weakref.hpp"
#include "tolvar/modules.hpp"
#include "tolvar/topology/device.hpp"

namespace {

using dyn::Value;
using tolvar::topology::ConnectionManager;

Value make_device(const std::string& name) {
  return dyn::call(Value(tolvar::topology::Device::class_object()->self()), {Value(name)});
}

std::vector<std::string> own_names(const Value& obj) {
  std::vector<std::string> out;
  for (auto [key, value] : obj.obj()->own_attrs()->items()) out.push_back(dyn::str(key));
  return out;
}

TEST(ConnectionManager, EveryDeviceHasItsOwnFromTheStart) {
  Value r1 = make_device("R1"), r2 = make_device("R2");
  std::vector<std::string> names = own_names(r1);
  // An ASSERT, so that a shorter list ends the test before names[0] and names[1] are indexed.
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[0], "name");
  EXPECT_EQ(names[1], "connectionmgr");
  Value manager = dyn::getattr(r1, "connectionmgr");
  ASSERT_TRUE(manager.as<ConnectionManager>());
  EXPECT_FALSE(manager.is(dyn::getattr(r2, "connectionmgr")));
  EXPECT_EQ(own_names(manager), (std::vector<std::string>{"__device__", "connections"}));
  Value connections = dyn::getattr(manager, "connections");
  EXPECT_EQ(dyn::repr(connections), "{}");
  EXPECT_FALSE(connections.is(dyn::getattr(dyn::getattr(r2, "connectionmgr"), "connections")));
  Value back = dyn::getattr(manager, "__device__");
  ASSERT_TRUE(back.as<dyn::WeakRef>());
  EXPECT_TRUE(dyn::call(back).is(r1));
  EXPECT_TRUE(dyn::getattr(manager, "device").is(r1));
  std::string r = dyn::repr(manager);
  EXPECT_EQ(r.rfind("<ConnectionManager of 'R1' at 0x", 0), 0u) << r;
}

TEST(ConnectionManager, DoesNotKeepItsDeviceAlive) {
  Value r1 = make_device("R1");
  Value manager = dyn::getattr(r1, "connectionmgr");
  std::weak_ptr<dyn::Object> watch = r1.object();
  // r1 is the last strong reference, since watch adds none. If the manager held its device
  // strongly, the manager still in scope here would keep it alive.
  r1 = Value();
  EXPECT_TRUE(watch.expired());
  EXPECT_TRUE(dyn::getattr(manager, "device").is_none());
  std::string r = dyn::repr(manager);
  EXPECT_EQ(r.rfind("<ConnectionManager at 0x", 0), 0u) << r;
}

TEST(ConnectionManager, RegisteredWithTheDeviceModule) {
  tolvar::register_modules();
  dyn::import_module("tolvar.topology.device");
  Value module(dyn::loaded_module("tolvar.topology.connectionmgr"));
  EXPECT_TRUE(dyn::getattr(module, "ConnectionManager").is(Value(ConnectionManager::class_object()->self())));
  // The device is a temporary whose last owner goes at the end of this statement, so the manager
  // outlives it.
  Value made = dyn::call(dyn::getattr(module, "ConnectionManager"), {make_device("R3")});
  EXPECT_TRUE(dyn::getattr(made, "device").is_none()) << "the device made for it is gone again";
}

}  // namespace
