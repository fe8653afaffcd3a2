// Shared set-up of the object-model tests: the modules registered, warnings recorded (every one,
// also repeated ones), helpers that build devices, interfaces, links and testbeds, and feature
// classes whose notifications leave a trace.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "dyn/warnings.hpp"
#include "zavik/conf/base/base.hpp"
#include "zavik/conf/base/device.hpp"
#include "zavik/conf/base/interface.hpp"
#include "zavik/conf/base/link.hpp"
#include "zavik/conf/base/testbed.hpp"
#include "zavik/conf/base/warnings.hpp"
#include "zavik/modules.hpp"

namespace topo {

using dyn::Value;
using namespace zavik::conf::base;

inline Value device(const std::string& name, dyn::Kwargs kwargs = {}) {
  return Device::create({Value(name)}, std::move(kwargs));
}

inline Value interface(dyn::Class* cls, const std::string& name, const Value& dev, dyn::Kwargs kwargs = {}) {
  kwargs.set("device", dev);
  return BaseInterface::create(cls, {Value(name)}, std::move(kwargs));
}

inline Value physical(const std::string& name, const Value& dev, dyn::Kwargs kwargs = {}) {
  return interface(PhysicalInterface::class_object(), name, dev, std::move(kwargs));
}

inline Value make_link(const std::string& name, std::initializer_list<Value> interfaces,
                       dyn::Kwargs kwargs = {}) {
  kwargs.set("interfaces", dyn::list(interfaces));
  return Link::create(Link::class_object(), {Value(name)}, std::move(kwargs));
}

inline Value testbed(const std::string& name = "lab", dyn::Kwargs kwargs = {}) {
  return Testbed::create({Value(name)}, std::move(kwargs));
}

inline std::string text(const Value& v) {
  return dyn::str(v);
}

// What the recording features were told, as "{feature}:{hook}:{owner}" lines. Texts only, so that
// the log keeps no object alive.
inline std::vector<std::string>& notifications() {
  static std::vector<std::string> log;
  return log;
}

// A feature class derived from `base` whose two notifications `added`/`removed` append to
// notifications(); `members` are further class members (a `register_name`, for instance).
inline dyn::Class* recording_feature(const std::string& name, dyn::Class* base, const std::string& added,
                                     const std::string& removed,
                                     std::vector<std::pair<std::string, Value>> members = {}) {
  for (const std::string& hook : {added, removed}) {
    members.emplace_back(hook, Value(dyn::Function::make(hook, {{"self"}, {"owner"}}, [hook](dyn::Args& a) {
                           notifications().push_back(text(dyn::getattr(a[0], "name")) + ":" + hook + ":" +
                                                     text(dyn::getattr(a[1], "name")));
                           return Value();
                         })));
  }
  return dyn::Class::make(name, {base}, "__main__", std::move(members));
}

inline dyn::Class* recording_device_feature() {
  static dyn::Class* c = recording_feature("RecordingDeviceFeature", DeviceFeature::class_object(),
                                           "_on_added_from_device", "_on_removed_from_device");
  return c;
}

inline dyn::Class* recording_interface_feature() {
  static dyn::Class* c = recording_feature("RecordingInterfaceFeature", InterfaceFeature::class_object(),
                                           "_on_added_from_interface", "_on_removed_from_interface");
  return c;
}

inline dyn::Class* recording_link_feature() {
  static dyn::Class* c = recording_feature("RecordingLinkFeature", LinkFeature::class_object(),
                                           "_on_added_from_link", "_on_removed_from_link");
  return c;
}

inline Value feature(dyn::Class* cls, const std::string& name) {
  return dyn::call(Value(cls->self()), {}, {{"name", Value(name)}});
}

// The text of the error that reading `attr` of the module `module` raises.
inline std::string missing_attribute_text(const std::string& module, const std::string& attr) {
  try {
    dyn::getattr(Value(dyn::import_module(module)), attr);
  } catch (const dyn::AttributeError& e) {
    return e.text();
  }
  ADD_FAILURE() << module << " has " << attr;
  return {};
}

// Switches assertion checks off while it lives.
struct AssertionChecksOff {
  AssertionChecksOff() { dyn::set_assertion_checks(false); }
  ~AssertionChecksOff() { dyn::set_assertion_checks(true); }
  AssertionChecksOff(const AssertionChecksOff&) = delete;
  AssertionChecksOff& operator=(const AssertionChecksOff&) = delete;
};

// Registers the modules (but the configuration library) and records every warning while a test runs.
class Topology : public ::testing::Test {
 protected:
  void SetUp() override {
    zavik::register_modules();
    // The object model is tested on its own, as it works without the configuration library; the
    // library's own tests are under tests/zavik/libs/conf.
    dyn::forget_modules("zavik.libs.conf");
    dyn::warnings::simplefilter(dyn::warnings::Action::Always);
    notifications().clear();
  }
  void TearDown() override { notifications().clear(); }

  // The texts of the recorded warnings of `category`.
  std::vector<std::string> warned(
      dyn::Class* category = ZavikLibsConfNotAvailableWarning::class_object()) const {
    std::vector<std::string> out;
    for (const auto& w : warnings_.log())
      if (w.category == category) out.push_back(w.text());
    return out;
  }

  dyn::warnings::catch_warnings warnings_{true};
};

// The test device library: the package "zavik.libs.conf" with the module `module` whose
// attribute `attr` is `value` (no attribute when `value` is unset). Removed again at the end.
class FakeLibrary {
 public:
  FakeLibrary(const std::string& module, const std::string& attr, std::optional<Value> value) {
    dyn::register_module({"zavik.libs", true, nullptr});
    dyn::register_module({"zavik.libs.conf", true, nullptr});
    dyn::register_module({"zavik.libs.conf." + module, false, [attr, value](dyn::Module& m) {
                            if (value) m.set(attr, *value);
                          }});
  }
  ~FakeLibrary() { dyn::forget_modules("zavik.libs"); }
  FakeLibrary(const FakeLibrary&) = delete;
  FakeLibrary& operator=(const FakeLibrary&) = delete;
};

// Counts the initialisations of the objects of a run-time subclass of `base`: its `__init__`
// counts, then runs the inherited one with the same arguments.
inline dyn::Class* counting_subclass(const std::string& name, dyn::Class* base, int* count) {
  auto init = dyn::Function::raw("__init__", [base, count](dyn::Args& args, dyn::Kwargs& kwargs) {
    ++*count;
    return dyn::call(*base->lookup("__init__"), args, kwargs);
  });
  return dyn::Class::make(name, {base}, "zavik.libs.conf", {{"__init__", Value(init)}});
}

}  // namespace topo
