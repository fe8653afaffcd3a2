// Shared set-up of the configuration library's tests: the modules registered, warnings recorded,
// and a testbed of devices made through the object model's factories.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dyn/containers.hpp"
#include "dyn/text.hpp"
#include "dyn/warnings.hpp"
#include "zavik/conf/base/device.hpp"
#include "zavik/conf/base/interface.hpp"
#include "zavik/conf/base/testbed.hpp"
#include "zavik/conf/base/warnings.hpp"
#include "zavik/modules.hpp"

namespace conflib {

using dyn::Value;
namespace zb = zavik::conf::base;

// One build of an object and the text it must give.
struct BuildCase {
  const char* name;
  Value obj;
  const char* op;
  Value attributes;
  const char* text;
};

class ConfLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    zavik::register_modules();
    dyn::warnings::simplefilter(dyn::warnings::Action::Always);
    testbed_ = zb::Testbed::create({Value("lab")});
  }

  // A device of the testbed; `os` None leaves it out.
  Value device(const std::string& name, const Value& os, dyn::Kwargs kwargs = {}) {
    if (!os.is_none()) kwargs.set("os", os);
    Value d = zb::Device::create({Value(name)}, std::move(kwargs));
    dyn::call_method(testbed_, "add_device", {d});
    return d;
  }

  static Value interface(const Value& device, const std::string& name, dyn::Kwargs kwargs = {}) {
    kwargs.set("device", device);
    return zb::BaseInterface::create(zb::BaseInterface::class_object(), {Value(name)}, std::move(kwargs));
  }

  // "zavik.libs.conf.frr.device.Device"
  static std::string class_path(const Value& obj) {
    dyn::Class* cls = dyn::type_of(obj);
    return cls->module() + "." + cls->qualname();
  }

  // The text that `op` builds for `obj` without applying it.
  static std::string built(const Value& obj, const char* op = "build_config",
                           const Value& attributes = dyn::None) {
    return dyn::str(dyn::call_method(obj, op, {}, {{"apply", Value(false)}, {"attributes", attributes}}));
  }

  static void expect_builds(const std::vector<BuildCase>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(built(c.obj, c.op, c.attributes), c.text);
    }
  }

  // The text a feature (or testbed) builds for one device.
  static std::string built_for(const Value& obj, const char* device, const char* op = "build_config",
                               const Value& attributes = dyn::None) {
    Value configs = dyn::call_method(obj, op, {}, {{"apply", Value(false)}, {"attributes", attributes}});
    return dyn::str(dyn::getitem(configs, Value(device)));
  }

  // Stands in for the device's connection under its default alias "cli": the connection's services
  // are the given callables.
  static void stand_in_connection(const Value& device, std::vector<std::pair<std::string, Value>> services) {
    static dyn::Class* cls = dyn::Class::make("StandInConnection", {dyn::Object::class_object()}, "tests");
    Value connection = dyn::call(Value(cls->self()));
    for (auto& [name, service] : services) dyn::setattr(connection, name, service);
    dyn::setitem(dyn::getattr(dyn::getattr(device, "connectionmgr"), "connections"), Value("cli"),
                 connection);
  }

  std::vector<std::string> library_warnings() const {
    std::vector<std::string> out;
    for (const auto& w : warnings_.log())
      if (w.category == zb::ZavikLibsConfNotAvailableWarning::class_object()) out.push_back(w.text());
    return out;
  }

  dyn::warnings::catch_warnings warnings_{true};
  Value testbed_;
};

}  // namespace conflib
