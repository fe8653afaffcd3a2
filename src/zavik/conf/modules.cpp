/*
 * Makes the object model's classes available as importable modules by pairing each dotted module
 * name with a function that fills the module. Those functions bind class objects and, where a
 * module builds on others, import them by name first. The imports run from the entry module
 * through the converter to the testbed, then device, interface and link, down to the base classes.
 * `register_modules` is the way in and registers the groups from the base upwards.
 */
#include "zavik/conf/modules.hpp"

#include "dyn/logging.hpp"
#include "zavik/conf/base/api.hpp"
#include "zavik/conf/base/attributes.hpp"
#include "zavik/conf/base/base.hpp"
#include "zavik/conf/base/decorator.hpp"
#include "zavik/conf/base/device.hpp"
#include "zavik/conf/base/exceptions.hpp"
#include "zavik/conf/base/interface.hpp"
#include "zavik/conf/base/link.hpp"
#include "zavik/conf/base/sprinkler.hpp"
#include "zavik/conf/base/testbed.hpp"
#include "zavik/conf/base/utils.hpp"
#include "zavik/conf/main.hpp"
#include "zavik/conf/utils/converter.hpp"
#include "zavik/registration.hpp"

namespace zavik::conf {

namespace {

// Registers what the topology modules rest on. The functions registered here import no other
// module themselves.
void register_base() {
  using namespace base;
  // The packages are added before the modules whose dotted names lie inside them.
  add_package("zavik.conf");
  add_package("zavik.conf.base");
  add_module("zavik.conf.base.base", [](dyn::Module& m) {
    for (dyn::Class* c :
         {Base::class_object(), ConfigurableBase::class_object(), FeatureBase::class_object(),
          DeviceFeature::class_object(), InterfaceFeature::class_object(), LinkFeature::class_object()})
      bind(m, c);
  });
  add_module("zavik.conf.base.utils", [](dyn::Module& m) {
    for (dyn::Class* c : {R::class_object(), QDict::class_object(), IPv4InterfaceCache::class_object(),
                          IPv6InterfaceCache::class_object(), MACCache::class_object()})
      bind(m, c);
  });
  add_module("zavik.conf.base.exceptions", [](dyn::Module& m) {
    bind(m, SingleLoopbackConnectionError::class_object());
    bind(m, LoopbackConnectionTypeError::class_object());
  });
  // This module has a ready-made filling function, so it is passed as it is, without a lambda
  // around it.
  add_module("zavik.conf.base.attributes", init_attributes_module);
  add_module("zavik.conf.base.decorator", [](dyn::Module& m) {
    // `log_it` is wrapped as a runtime function with one parameter, `func`, so that scripts can
    // apply it as a decorator; the wrapper only forwards its argument to the C++ function.
    m.set("log_it",
          dyn::Value(dyn::Function::make("log_it", {{"func"}}, [](dyn::Args& a) { return log_it(a[0]); })));
    m.set("logger", dyn::Value(dyn::logging::getLogger("zavik.conf.base.decorator")));
  });
  register_sprinkler_module();
  // The same class under a second, shorter name.
  add_module("zavik.base", [](dyn::Module& m) { bind(m, Base::class_object()); });
}

// The topology object model. Each module loads the framework's module of its kind and the
// modules it builds on, as the language's imports would.
void register_object_model() {
  using namespace base;
  add_module("zavik.conf.base.api", [](dyn::Module& m) { bind(m, API::class_object()); });
  // The link module does not import the interface module, although links hold interfaces. The
  // dependency goes the other way, and an import added here would close a circle.
  add_module("zavik.conf.base.link", [](dyn::Module& m) {
    dyn::import_module("tolvar.topology.link");
    dyn::import_module("zavik.conf.base.base");
    dyn::import_module("zavik.conf.base.exceptions");
    for (dyn::Class* c : {Link::class_object(), LoopbackLink::class_object(), VirtualLink::class_object(),
                          EmulatedLink::class_object()})
      bind(m, c);
  });
  add_module("zavik.conf.base.interface", [](dyn::Module& m) {
    dyn::import_module("tolvar.topology.interface");
    // Importing the link module also brings in the base and exceptions modules, which is why they
    // are not named again here.
    dyn::import_module("zavik.conf.base.link");
    for (dyn::Class* c :
         {BaseInterface::class_object(), PhysicalInterface::class_object(), VirtualInterface::class_object(),
          PseudoInterface::class_object(), LoopbackInterface::class_object()})
      bind(m, c);
  });
  // Besides its class, this module exposes a logger and two values, `CONFIG_CMDS` and
  // `TRASKO_ERROR_PATTERNS`, which are obtained from functions when the module is filled.
  add_module("zavik.conf.base.device", [](dyn::Module& m) {
    dyn::import_module("tolvar.topology.device");
    dyn::import_module("zavik.conf.base.api");
    dyn::import_module("zavik.conf.base.interface");
    dyn::import_module("zavik.libs.sdk");
    m.set("logger", dyn::Value(dyn::logging::getLogger("zavik.conf.base.device")));
    m.set("CONFIG_CMDS", config_cmds_value());
    m.set("TRASKO_ERROR_PATTERNS", error_patterns_value());
    bind(m, Device::class_object());
  });
  add_module("zavik.conf.base.testbed", [](dyn::Module& m) {
    dyn::import_module("tolvar.topology.testbed");
    // The device module leads on to interface, link and base, so this one import covers the whole
    // chain beneath the testbed.
    dyn::import_module("zavik.conf.base.device");
    m.set("logger", dyn::Value(dyn::logging::getLogger("zavik.conf.base.testbed")));
    bind(m, Testbed::class_object());
  });
}

// The entry class and the converter it uses.
void register_entry() {
  // `zavik.conf.utils` lies inside `zavik.conf`, which `register_base` has added by the time this
  // runs.
  add_package("zavik.conf.utils");
  add_module("zavik.conf.utils.converter", [](dyn::Module& m) {
    dyn::import_module("tolvar.topology.credentials");
    dyn::import_module("zavik.extractor.util");
    dyn::import_module("zavik.conf.base.testbed");
    dyn::import_module("zavik.conf.base.link");
    bind(m, utils::Converter::class_object());
  });
  add_module("zavik.conf.main", [](dyn::Module& m) {
    // The converter is the only module named here, since it imports the testbed module in turn.
    // Binding the class also builds it if nothing has asked for it yet, with `testbed` set to
    // None.
    dyn::import_module("zavik.conf.utils.converter");
    bind(m, Zavik::class_object());
  });
}

}  // namespace

// The order follows the dependencies, base first and entry last. A new module belongs in the group
// whose packages and imports are already registered at that point.
void register_modules() {
  register_base();
  register_object_model();
  register_entry();
}

}  // namespace zavik::conf
