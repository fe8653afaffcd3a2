/*
 * Makes the class object through which the dyn runtime handles interfaces, and fills in the
 * attributes of a new one. The device and the link pass through properties into C++ members, while
 * init sets what it is given through setattr. The testbed loader allocates an interface, calls
 * init on it, hands it to its device and sets the link last.
 */
#include "tolvar/topology/interface.hpp"

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"

namespace tolvar::topology {

using dyn::Value;
using Kind = dyn::Param::Kind;

dyn::Class* Interface::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("Interface", "tolvar.topology.interface", {dyn::Object::class_object()},
                                  [] { return std::make_shared<Interface>(); });
    auto self = [](dyn::Args& a) { return dyn::self_as<Interface>(a[0]); };
    // None at class level, because init writes an alias on the object itself only when it is given
    // one.
    k->set_member("alias", Value());
    k->set_member("link", Value(dyn::Property::make(
                              [](const Value& s) { return dyn::self_as<Interface>(s)->link(); },
                              [](const Value& s, Value v) { dyn::self_as<Interface>(s)->set_link(v); })));
    k->def("__init__",
           {{"self"},
            {"name"},
            {"type", Value()},
            {"alias", Value()},
            {"kwargs", std::nullopt, Kind::VarKeyword}},
           [self](dyn::Args& a) {
             self(a)->init(a[1], a[2], a[3], dyn::Kwargs::from_dict(a[4]));
             return Value();
           });
    k->set_member("device", Value(dyn::Property::make(
                                [](const Value& s) { return dyn::self_as<Interface>(s)->device(); },
                                [](const Value& s, Value v) { dyn::self_as<Interface>(s)->set_device(v); })));
    k->def("_on_added_from_device", {{"self"}, {"device"}}, [self](dyn::Args& a) {
      self(a)->set_device(a[1]);
      return Value();
    });
    // Removal stores None in the same slot that the hook above fills, so device() gives None
    // afterwards.
    k->def("_on_removed_from_device", {{"self"}}, [self](dyn::Args& a) {
      self(a)->set_device(Value());
      return Value();
    });
    return k;
  }();
  return c;
}

void Interface::init(Value name, Value type, Value alias, const dyn::Kwargs& further) {
  Value me = self();
  dyn::setattr(me, "name", std::move(name));
  dyn::setattr(me, "type", std::move(type));
  if (dyn::truthy(alias)) dyn::setattr(me, "alias", std::move(alias));
  // Goes last and through setattr, so a key that names a property, such as `link`, reaches its
  // setter.
  for (const auto& [key, value] : further) dyn::setattr(me, key, value);
}

}  // namespace tolvar::topology
