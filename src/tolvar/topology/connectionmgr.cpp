/*
 * Keeps a device's open connections by alias beside a weak link back to the device. init writes
 * both into the object's attribute table, and device() and the representation read the link from
 * there on each call, so a replaced entry takes effect at once.
 */
#include "tolvar/topology/connectionmgr.hpp"

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/text.hpp"
#include "dyn/weakref.hpp"

namespace tolvar::topology {

using dyn::Value;

dyn::Class* ConnectionManager::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("ConnectionManager", "tolvar.topology.connectionmgr",
                                  {dyn::Object::class_object()},
                                  [] { return std::make_shared<ConnectionManager>(); });
    k->def("__init__", {{"self"}, {"device"}}, [](dyn::Args& a) {
      dyn::self_as<ConnectionManager>(a[0])->init(a[1]);
      return Value();
    });
    k->set_member("device", Value(dyn::Property::make([](const Value& s) {
                    return dyn::self_as<ConnectionManager>(s)->device();
                  })));
    return k;
  }();
  return c;
}

dyn::Ref<ConnectionManager> ConnectionManager::make(const Value& device) {
  auto m = std::make_shared<ConnectionManager>();
  m->init(device);
  return m;
}

// Shared by make and the `__init__` of the language; running it again starts over with an empty
// `connections`.
void ConnectionManager::init(const Value& device) {
  Value me = self();
  // The device holds its manager in `connectionmgr`, so a strong reference back would form a cycle
  // that keeps both alive.
  dyn::setattr(me, "__device__", Value(dyn::WeakRef::make(device)));
  dyn::setattr(me, "connections", Value(dyn::Dict::make()));
}

Value ConnectionManager::device() {
  // An entry that is absent or of another type gives None instead of an error.
  const Value* ref = own_attrs()->find(Value("__device__"));
  auto* weak = ref ? ref->as<dyn::WeakRef>() : nullptr;
  return weak ? weak->get() : Value();
}

void ConnectionManager::repr_into(std::string& out) {
  out += "<ConnectionManager";
  Value dev = device();
  if (!dev.is_none()) {
    try {
      Value name = dyn::getattr(dev, "name");
      out += " of ";
      dyn::repr_into(out, name);
    } catch (const dyn::Exception&) {
      // A representation never fails: a device whose name cannot be read is left out of it.
    }
  }
  out += " at " + dyn::address_text(this) + ">";
}

}  // namespace tolvar::topology
