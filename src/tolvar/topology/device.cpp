/*
 * Builds a device, keeps its interfaces in step with their notifications, and lets open
 * connections be read as attributes. The settings are stored as ordinary attributes and read back
 * by attribute lookup, so a value replaced from outside is the one the methods use; the testbed
 * sits in a slot of its own. Adding or removing an interface changes the dict first and then tells
 * the interface. The testbed hooks only set or clear the slot and do not touch the testbed's own
 * records.
 */
#include "tolvar/topology/device.hpp"

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/logging.hpp"
#include "dyn/text.hpp"
#include "tolvar/datastructures/attrdict.hpp"
#include "tolvar/datastructures/topologydict.hpp"
#include "tolvar/topology/connectionmgr.hpp"
#include "tolvar/topology/exceptions.hpp"
#include "tolvar/topology/settings.hpp"

namespace tolvar::topology {

using dyn::Value;
using Kind = dyn::Param::Kind;

namespace {

constexpr const char* kModule = "tolvar.topology.device";

// Only None is replaced, each time by a new AttrDict, so devices do not share a default. An empty
// dict or a value of another type passes through unchecked.
Value or_new_attrdict(const Value& v) {
  return v.is_none() ? Value(datastructures::AttrDict::make()) : v;
}

Value name_of(const Value& obj) {
  return dyn::getattr(obj, "name");
}

}  // namespace

dyn::Class* Device::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("Device", kModule, {dyn::Object::class_object()},
                                  [] { return std::make_shared<Device>(); });
    auto self = [](dyn::Args& a) { return dyn::self_as<Device>(a[0]); };
    std::vector<dyn::Param> params{{"self"}, {"name"}};
    // The order here must match the members of Settings: the initialiser below fills them by
    // position, from a[2] for `alias` to a[9] for `credentials`, with a[10] holding the further
    // named arguments. A name inserted in one place only would shift every later setting.
    for (const char* p :
         {"alias", "tacacs", "connections", "passwords", "clean", "interfaces", "custom", "credentials"})
      params.push_back({p, Value()});
    params.push_back({"kwargs", std::nullopt, Kind::VarKeyword});
    k->def("__init__", params, [self](dyn::Args& a) {
      self(a)->init(a[1], {a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9]}, dyn::Kwargs::from_dict(a[10]));
      return Value();
    });
    k->set_member("testbed", Value(dyn::Property::make(
                                 [](const Value& s) { return dyn::self_as<Device>(s)->testbed(); },
                                 [](const Value& s, Value v) { dyn::self_as<Device>(s)->set_testbed(v); })));
    // The device's log: the console output of its connections arrives here at info level, and
    // goes on to the dialogue logger.
    k->set_member("log", Value(dyn::Property::make([](const Value& s) {
                    // The name is read on each access, so a renamed device logs under its new
                    // name. Taking the prefix from dialogue_logger() also makes sure that
                    // propagation beyond that logger is off before the device's log is used.
                    return Value(dyn::logging::getLogger(dialogue_logger()->name() + "." +
                                                         dyn::str(dyn::getattr(s, "name"))));
                  })));
    k->def("add_interface", {{"self"}, {"interface"}}, [self](dyn::Args& a) {
      self(a)->add_interface(a[1]);
      return Value();
    });
    k->def("remove_interface", {{"self"}, {"interface"}}, [self](dyn::Args& a) {
      self(a)->remove_interface(a[1]);
      return Value();
    });
    k->def("_on_added_from_testbed", {{"self"}, {"testbed"}}, [self](dyn::Args& a) {
      self(a)->set_testbed(a[1]);
      return Value();
    });
    k->def("_on_removed_from_testbed", {{"self"}}, [self](dyn::Args& a) {
      self(a)->set_testbed(Value());
      return Value();
    });
    return k;
  }();
  return c;
}

void Device::init(Value name, Settings s, const dyn::Kwargs& further) {
  Value me = self();
  dyn::setattr(me, "name", name);
  dyn::setattr(me, "connectionmgr", Value(ConnectionManager::make(me)));
  dyn::setattr(me, "alias", s.alias.is_none() ? name : s.alias);
  dyn::setattr(me, "tacacs", s.tacacs);
  dyn::setattr(me, "connections", or_new_attrdict(s.connections));
  dyn::setattr(me, "passwords", s.passwords);
  dyn::setattr(me, "clean", s.clean);
  dyn::setattr(me, "interfaces",
               s.interfaces.is_none() ? Value(datastructures::TopologyDict::make()) : s.interfaces);
  dyn::setattr(me, "custom", or_new_attrdict(s.custom));
  dyn::setattr(me, "credentials", s.credentials);
  Value testbed = set_settings(me, further);
  // Comes last so that the testbed receives a device whose name and settings are already in place.
  if (!testbed.is_none()) dyn::call_method(testbed, "add_device", {me});
}

void Device::add_interface(const Value& interface) {
  Value me = self();
  Value key = name_of(interface);
  // `interfaces` may have been replaced by something other than a dict, which gives a null pointer
  // here.
  auto* held = dyn::getattr(me, "interfaces").as<dyn::Dict>();
  if (!held) throw dyn::TypeError("the interfaces of a device are held in a dict");
  // Checked before the write, so a duplicate name leaves the interface already held in place and
  // the new one is not notified.
  if (held->contains(key)) throw DuplicateInterfaceError(key, name_of(me));
  held->setitem(key, interface);
  dyn::call_method(interface, "_on_added_from_device", {me});
}

void Device::remove_interface(const Value& interface) {
  Value me = self();
  // An object counts only by its name: passing another interface named "Eth1" removes the held
  // "Eth1", and the held one is notified.
  Value key = interface.is_str() ? interface : name_of(interface);
  auto* held = dyn::getattr(me, "interfaces").as<dyn::Dict>();
  if (!held || !held->contains(key)) throw MissingInterfaceError(key, name_of(me));
  // Keeps the interface alive past its deletion from the dict, so that it can still be told.
  Value removed = held->getitem(key);
  held->delitem(key);
  dyn::call_method(removed, "_on_removed_from_device");
}

// Connections are tried only after the usual lookup fails, so an alias such as "name" or
// "interfaces" never hides the real attribute.
Value Device::getattribute(std::string_view name) {
  try {
    return Object::getattribute(name);
  } catch (const dyn::AttributeError&) {
    // Read with own_get because a normal lookup would come back into this method and, on a device
    // without a manager yet, recurse without end.
    std::optional<Value> mgr = own_get("connectionmgr");
    dyn::Dict* attrs = mgr && mgr->obj() ? mgr->obj()->own_attrs() : nullptr;
    const Value* held = attrs ? attrs->find(Value("connections")) : nullptr;
    auto* connections = held ? held->as<dyn::Dict>() : nullptr;
    if (const Value* c = connections ? connections->find(Value(std::string(name))) : nullptr) return *c;
    // Rethrows the original AttributeError, so a failed lookup reports the name that was asked
    // for.
    throw;
  }
}

void Device::repr_into(std::string& out) {
  named_repr_into(out, *this);
}

dyn::Ref<dyn::logging::Logger> dialogue_logger() {
  // Propagation is switched off once, on the first call; a later change made elsewhere is not
  // overwritten by further calls.
  static const dyn::Ref<dyn::logging::Logger> logger = [] {
    auto l = dyn::logging::getLogger(kModule);
    l->setPropagate(false);
    return l;
  }();
  return logger;
}

}  // namespace tolvar::topology
