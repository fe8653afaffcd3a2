/*
 * Defines the testbed's class object and the operations on its two containers. Calls by name pass
 * through wrappers to the C++ methods; adding or removing a device also calls a hook on that
 * device, while links are simply held in a set. Settings are plain attributes, kept apart from
 * both containers.
 */
#include "tolvar/topology/testbed.hpp"

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "tolvar/datastructures/attrdict.hpp"
#include "tolvar/datastructures/topologydict.hpp"
#include "tolvar/topology/exceptions.hpp"
#include "tolvar/topology/settings.hpp"

namespace tolvar::topology {

using dyn::Value;
using Kind = dyn::Param::Kind;

dyn::Class* Testbed::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("Testbed", "tolvar.topology.testbed", {dyn::Object::class_object()},
                                  [] { return std::make_shared<Testbed>(); });
    auto self = [](dyn::Args& a) { return dyn::self_as<Testbed>(a[0]); };
    k->set_member("credentials", Value());
    // Both properties hand out the held container itself; the name checks and device hooks run in
    // the methods registered below.
    k->set_member("devices", Value(dyn::Property::make(
                                 [](const Value& s) { return dyn::self_as<Testbed>(s)->devices().self(); })));
    k->set_member(
        "links",
        Value(dyn::Property::make([](const Value& s) { return dyn::self_as<Testbed>(s)->links().self(); })));
    k->def("__init__", {{"self"}, {"name", Value()}, {"kwargs", std::nullopt, Kind::VarKeyword}},
           [self](dyn::Args& a) {
             self(a)->init(a[1], dyn::Kwargs::from_dict(a[2]));
             return Value();
           });
    // These methods share one wrapper, which forwards its single item to the member function
    // paired with the name and returns None.
    for (auto [name, op] : std::initializer_list<std::pair<const char*, void (Testbed::*)(const Value&)>>{
             {"add_device", &Testbed::add_device},
             {"remove_device", &Testbed::remove_device},
             {"add_link", &Testbed::add_link},
             {"remove_link", &Testbed::remove_link}}) {
      k->def(name, {{"self"}, {"item"}}, [self, op](dyn::Args& a) {
        (self(a)->*op)(a[1]);
        return Value();
      });
    }
    return k;
  }();
  return c;
}

void Testbed::init(Value name, const dyn::Kwargs& further) {
  Value me = self();
  dyn::setattr(me, "name", std::move(name));
  dyn::setattr(me, "servers", Value(datastructures::AttrDict::make()));
  dyn::setattr(me, "custom", Value(datastructures::AttrDict::make()));
  // Runs after the defaults are in place, so a `servers` or `custom` argument replaces the empty
  // AttrDict.
  for (const auto& [key, value] : further) dyn::setattr(me, key, value);
}

void Testbed::add_device(const Value& device) {
  Value me = self();
  Value key = dyn::getattr(device, "name");
  dyn::Dict& held = devices();
  if (held.contains(key)) throw DuplicateDeviceError(key, dyn::getattr(me, "name"));
  // Stored before the hook runs, so the device can already be found under its name when it is
  // told.
  held.setitem(key, device);
  dyn::call_method(device, "_on_added_from_testbed", {me});
}

void Testbed::remove_device(const Value& device) {
  Value me = self();
  Value key = device.is_str() ? device : dyn::getattr(device, "name");
  dyn::Dict& held = devices();
  if (!held.contains(key)) throw MissingDeviceError(key, dyn::getattr(me, "name"));
  // Keeps the device alive past the deletion, and finds the object to notify when only a name was
  // given.
  Value removed = held.getitem(key);
  held.delitem(key);
  dyn::call_method(removed, "_on_removed_from_testbed");
}

void Testbed::add_link(const Value& link) {
  links().add(link);
}

void Testbed::remove_link(const Value& link) {
  // A link that is not held raises KeyError instead of being ignored.
  if (!links().discard(link)) throw dyn::KeyError(link);
}

void Testbed::repr_into(std::string& out) {
  named_repr_into(out, *this);
}

}  // namespace tolvar::topology
