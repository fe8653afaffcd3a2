// Small stand-ins for the topology objects that the attribute model reaches: a testbed with
// `devices`, devices with `name`, `os`, `interfaces` and `testbed`, interfaces with `name`,
// `device` and `testbed`. They are configuration base objects, as the real ones are, and hold
// their back references weakly. The attribute model reaches them only by attribute name.
#pragma once

#include <memory>
#include <string>

#include "dyn/containers.hpp"
#include "zavik/conf/base/base.hpp"

namespace standins {

using dyn::Value;

// A read-only attribute naming an object that is held without being owned.
class BackReferencing : public zavik::conf::base::Base {
 public:
  Value target() const {
    auto o = target_.lock();
    return o ? Value(std::move(o)) : Value();
  }
  void set_target(const Value& v) { target_ = v.object(); }

 protected:
  static Value back_reference() {
    return Value(dyn::Property::make([](const Value& self) { return self.as<BackReferencing>()->target(); }));
  }

 private:
  std::weak_ptr<dyn::Object> target_;
};

class Testbed : public zavik::conf::base::Base {
  DYN_CLASS_DECL
};

inline dyn::Class* Testbed::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("Testbed", "standins", {Base::class_object()});
    k->set_member("testbed", Value(dyn::Property::make([](const Value& self) { return self; })));
    return k;
  }();
  return c;
}

// Devices compare equal by name, so that tests can tell identity from equality.
class Device : public BackReferencing {
  DYN_CLASS_DECL
 public:
  bool equals(const Value& other) override {
    auto* d = other.as<Device>();
    return d && (d == this || dyn::getattr(other, "name") == dyn::getattr(self(), "name"));
  }
  std::size_t hash_value() override { return dyn::hash(dyn::getattr(self(), "name")); }
};

inline dyn::Class* Device::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("Device", "standins", {Base::class_object()});
    k->set_member("testbed", back_reference());
    // Keeps the configuration texts it is given, in `configured`.
    k->set_member("configure", Value(dyn::Function::make("configure", {{"self"}, {"text"}}, [](dyn::Args& a) {
                    Value configured = dyn::getattr(a[0], "configured", Value());
                    if (configured.is_none()) {
                      configured = Value(dyn::List::make());
                      dyn::setattr(a[0], "configured", configured);
                    }
                    configured.as<dyn::List>()->append(a[1]);
                    return Value();
                  })));
    return k;
  }();
  return c;
}

class Interface : public BackReferencing {
  DYN_CLASS_DECL
};

inline dyn::Class* Interface::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("Interface", "standins", {Base::class_object()});
    k->set_member("device", back_reference());
    k->set_member("testbed", Value(dyn::Property::make([](const Value& self) {
                    return dyn::getattr(dyn::getattr(self, "device"), "testbed");
                  })));
    return k;
  }();
  return c;
}

inline Value make_testbed(const std::string& name) {
  auto tb = std::make_shared<Testbed>();
  tb->init(Value(name));
  tb->setattr("devices", Value(dyn::Dict::make()));
  return Value(tb);
}

// A device of the testbed that the testbed does not list (yet).
inline Value make_device(const Value& testbed, const std::string& name, const std::string& os) {
  auto device = std::make_shared<Device>();
  device->init(Value(name));
  device->setattr("os", Value(os));
  device->setattr("interfaces", Value(dyn::Dict::make()));
  device->set_target(testbed);
  return Value(device);
}

inline void list_device(const Value& testbed, const Value& device) {
  dyn::setitem(dyn::getattr(testbed, "devices"), dyn::getattr(device, "name"), device);
}

inline Value add_device(const Value& testbed, const std::string& name, const std::string& os = "frr") {
  Value device = make_device(testbed, name, os);
  list_device(testbed, device);
  return device;
}

inline Value add_interface(const Value& device, const std::string& name) {
  auto interface = std::make_shared<Interface>();
  interface->init(Value(name));
  interface->set_target(device);
  Value v(interface);
  dyn::setitem(dyn::getattr(device, "interfaces"), Value(name), v);
  return v;
}

}  // namespace standins
