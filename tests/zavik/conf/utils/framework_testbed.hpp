// Framework testbeds built directly from the host framework's classes, for the tests of the entry
// class and the converter: devices, interfaces and links wired the way the testbed loader wires
// them (a link's `interfaces` is a WeakList of its own; an interface's `link` is its property).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "dyn/containers.hpp"
#include "dyn/warnings.hpp"
#include "tolvar/datastructures/attrdict.hpp"
#include "tolvar/datastructures/weaklist.hpp"
#include "tolvar/topology/credentials.hpp"
#include "tolvar/topology/device.hpp"
#include "tolvar/topology/interface.hpp"
#include "tolvar/topology/link.hpp"
#include "tolvar/topology/testbed.hpp"
#include "zavik/modules.hpp"

namespace fw {

using dyn::Value;

inline Value make(dyn::Class* cls, dyn::Args args, dyn::Kwargs kwargs = {}) {
  return dyn::call(Value(cls->self()), std::move(args), std::move(kwargs));
}

inline Value testbed(const std::string& name = "lab", dyn::Kwargs kwargs = {}) {
  return make(tolvar::topology::Testbed::class_object(), {Value(name)}, std::move(kwargs));
}

// A device of `tb` (when given).
inline Value device(const Value& tb, const std::string& name, dyn::Kwargs kwargs = {}) {
  if (!tb.is_none()) kwargs.set("testbed", tb);
  return make(tolvar::topology::Device::class_object(), {Value(name)}, std::move(kwargs));
}

inline Value interface(const Value& dev, const std::string& name, dyn::Kwargs kwargs = {}) {
  if (!kwargs.contains("type")) kwargs.set("type", Value("ethernet"));
  Value i = make(tolvar::topology::Interface::class_object(), {Value(name)}, std::move(kwargs));
  dyn::call_method(dev, "add_interface", {i});
  return i;
}

// A link of `tb` connecting `interfaces` in that order.
inline Value link(const Value& tb, const std::string& name, std::initializer_list<Value> interfaces,
                  dyn::Kwargs kwargs = {}) {
  kwargs.set("testbed", tb);
  Value l = make(tolvar::topology::Link::class_object(), {Value(name)}, std::move(kwargs));
  auto held = tolvar::datastructures::WeakList::make();
  dyn::setattr(l, "interfaces", Value(held));
  for (const Value& i : interfaces) {
    held->append(i);
    dyn::setattr(i, "link", l);
  }
  return l;
}

inline Value attrdict(std::initializer_list<std::pair<Value, Value>> items) {
  auto d = tolvar::datastructures::AttrDict::make();
  for (const auto& [k, v] : items) d->set(k, v);
  return Value(d);
}

inline Value credentials(const std::string& user) {
  return Value(tolvar::topology::Credentials::from(
      dyn::dict({{Value("default"),
                  dyn::dict({{Value("username"), Value(user)}, {Value("password"), Value("pw")}})}})));
}

inline Value parent_of(const Value& creds) {
  return dyn::getattr(creds, "parent");
}

// Registers the modules and keeps the warnings of plain object-model creations out of the output.
class Fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    zavik::register_modules();
    dyn::warnings::simplefilter(dyn::warnings::Action::Always);
  }
  dyn::warnings::catch_warnings warnings_{true};
};

}  // namespace fw
