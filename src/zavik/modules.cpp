/*
 * Fills the process's module catalog: the helpers hand dyn::register_module a dotted name, a
 * package flag and an initialiser that puts classes, functions and loggers into the module. The
 * initialisers load what they build on through dyn::import_module, so loading follows those calls
 * and not the order of registration. That is why the device module can import zavik.libs.sdk,
 * registered after it, and why zavik.abstract may follow its own submodules. Classes come from
 * their class_object() functions, so one class can be bound in several modules and remain the same
 * object. register_modules runs the helpers and has to finish before the first import by name.
 */
#include "zavik/modules.hpp"

#include "dyn/logging.hpp"
#include "dyn/module.hpp"
#include "tolvar/modules.hpp"
#include "trasko/modules.hpp"
#include "zavik/abstract/lookup.hpp"
#include "zavik/abstract/package.hpp"
#include "zavik/cli/commands/registry.hpp"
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
#include "zavik/decorator.hpp"
#include "zavik/extractor/_extractor.hpp"
#include "zavik/extractor/util.hpp"
#include "zavik/extractor/util/exceptions.hpp"
#include "zavik/extractor/util/schemaengine.hpp"
#include "zavik/extractor/util/usagemap.hpp"
#include "zavik/harness/base.hpp"
#include "zavik/harness/commons.hpp"
#include "zavik/harness/datafile/modules.hpp"
#include "zavik/harness/discovery.hpp"
#include "zavik/harness/fileutils.hpp"
#include "zavik/harness/main.hpp"
#include "zavik/harness/script.hpp"
#include "zavik/harness/setupsteps.hpp"
#include "zavik/harness/standalone.hpp"
#include "zavik/harness/utils.hpp"
#include "zavik/indexreader.hpp"
#include "zavik/info.hpp"
#include "zavik/json/indexforge.hpp"
#include "zavik/libs/conf/library.hpp"
#include "zavik/libs/ops/modules.hpp"
#include "zavik/libs/parser/modules.hpp"
#include "zavik/libs/sdk/management_interface.hpp"
#include "zavik/libs/sdk/triggers/triggers.hpp"
#include "zavik/libs/sdk/verifications/verifications.hpp"
#include "zavik/libs/sdk/zavik_yamls.hpp"
#include "zavik/ops/base/base.hpp"
#include "zavik/ops/base/exceptions.hpp"
#include "zavik/ops/base/maker.hpp"
#include "zavik/ops/base/pairdelta.hpp"
#include "zavik/ops/utils.hpp"
#include "zavik/pivrana.hpp"
#include "zavik/profile/profile.hpp"
#include "zavik/tablescan/_tablescan.hpp"
#include "zavik/truthkit/_truthkit.hpp"
#include "zavik/utils/config.hpp"
#include "zavik/utils/diff.hpp"
#include "zavik/utils/nestfind.hpp"
#include "zavik/utils/pathfetch.hpp"
#include "zavik/utils/summary.hpp"
#include "zavik/utils/texttable.hpp"
#include "zavik/utils/timeout.hpp"

namespace zavik {

namespace {

// The true in the record marks a package. Without an initialiser, as for zavik.conf, an empty
// function is registered and nothing is put into the package here.
void add_package(const char* name, std::function<void(dyn::Module&)> init = nullptr) {
  dyn::register_module({name, true, std::move(init)});
}

// Takes the initialiser by value and moves it into the catalog's record, so a lambda written at
// the call outlives this function. Unlike add_package it has no default, so a plain module must
// say what it holds.
void add_module(const char* name, std::function<void(dyn::Module&)> init) {
  dyn::register_module({name, false, std::move(init)});
}

// The attribute takes its name from the class itself, so the two cannot drift apart. A class
// wanted under another name has to be set with m.set.
void bind(dyn::Module& m, dyn::Class* c) {
  m.set(c->name(), c->self());
}

// The three modules form a chain: zavik.abstract loads zavik.abstract.package, which loads
// zavik.abstract.token. Importing the package therefore leaves all three loaded.
void register_abstract() {
  using namespace zavik::abstract;
  add_module("zavik.abstract.token", [](dyn::Module& m) {
    bind(m, AbstractToken::class_object());
    bind(m, TokenChain::class_object());
  });
  add_module("zavik.abstract.package", [](dyn::Module& m) {
    // The classes bound below do not come out of this import, since class_object() reaches them
    // directly. The call makes sure that the token module is loaded too, as an import statement
    // would.
    dyn::import_module("zavik.abstract.token");
    bind(m, AbstractToken::class_object());
    bind(m, TokenChain::class_object());
    bind(m, AbstractPackage::class_object());
  });
  add_package("zavik.abstract", [](dyn::Module& m) {
    dyn::import_module("zavik.abstract.package");
    // TokenChain is reachable through the two submodules but is not bound at the package's top
    // level.
    bind(m, AbstractToken::class_object());
    bind(m, AbstractPackage::class_object());
    bind(m, Lookup::class_object());
  });
}

// The initialisers written out in this function import no other module, so they form the bottom
// layer that the object model builds on.
void register_base() {
  using namespace zavik::conf::base;
  add_module("zavik.decorator", [](dyn::Module& m) { bind(m, managedattribute::class_object()); });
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
  add_module("zavik.conf.base.attributes", init_attributes_module);
  add_module("zavik.conf.base.decorator", [](dyn::Module& m) {
    // log_it becomes a function object with one parameter, func; the lambda takes the first entry
    // of the argument list and passes it to the C++ function of the same name.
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
  using namespace zavik::conf::base;
  // The one module of this group that imports nothing; the device module loads it.
  add_module("zavik.conf.base.api", [](dyn::Module& m) { bind(m, API::class_object()); });
  add_module("zavik.conf.base.link", [](dyn::Module& m) {
    dyn::import_module("tolvar.topology.link");
    dyn::import_module("zavik.conf.base.base");
    dyn::import_module("zavik.conf.base.exceptions");
    for (dyn::Class* c : {Link::class_object(), LoopbackLink::class_object(), VirtualLink::class_object(),
                          EmulatedLink::class_object()})
      bind(m, c);
  });
  // Loading interface brings in link, and link brings in base and exceptions, so only the direct
  // needs are listed here.
  add_module("zavik.conf.base.interface", [](dyn::Module& m) {
    dyn::import_module("tolvar.topology.interface");
    dyn::import_module("zavik.conf.base.link");
    for (dyn::Class* c :
         {BaseInterface::class_object(), PhysicalInterface::class_object(), VirtualInterface::class_object(),
          PseudoInterface::class_object(), LoopbackInterface::class_object()})
      bind(m, c);
  });
  add_module("zavik.conf.base.device", [](dyn::Module& m) {
    dyn::import_module("tolvar.topology.device");
    dyn::import_module("zavik.conf.base.api");
    dyn::import_module("zavik.conf.base.interface");
    // This name is registered after the object model in register_modules. The import still finds
    // it, because the lookup happens when this initialiser runs, and by then the catalog is
    // filled.
    dyn::import_module("zavik.libs.sdk");
    m.set("logger", dyn::Value(dyn::logging::getLogger("zavik.conf.base.device")));
    m.set("CONFIG_CMDS", config_cmds_value());
    m.set("TRASKO_ERROR_PATTERNS", error_patterns_value());
    bind(m, Device::class_object());
  });
  // The top of the chain: testbed loads device, device loads api and interface, and interface
  // loads link. Importing this one module brings in the whole object model.
  add_module("zavik.conf.base.testbed", [](dyn::Module& m) {
    dyn::import_module("tolvar.topology.testbed");
    dyn::import_module("zavik.conf.base.device");
    m.set("logger", dyn::Value(dyn::logging::getLogger("zavik.conf.base.testbed")));
    bind(m, Testbed::class_object());
  });
}

// The entry class, the converter it uses and the dictionary merge the converter uses.
void register_entry() {
  // zavik.extractor.util gets its content from init_util_module, and the converter below imports
  // it; the other two packages are registered bare, as parents of the modules beneath them.
  add_package("zavik.extractor");
  add_package("zavik.extractor.util", extractor::init_util_module);
  add_package("zavik.conf.utils");
  add_module("zavik.conf.utils.converter", [](dyn::Module& m) {
    dyn::import_module("tolvar.topology.credentials");
    dyn::import_module("zavik.extractor.util");
    dyn::import_module("zavik.conf.base.testbed");
    dyn::import_module("zavik.conf.base.link");
    bind(m, conf::utils::Converter::class_object());
  });
  // Importing the entry module is enough to load the converter and, through it, the testbed with
  // everything that the testbed imports.
  add_module("zavik.conf.main", [](dyn::Module& m) {
    dyn::import_module("zavik.conf.utils.converter");
    bind(m, conf::Zavik::class_object());
  });
}

// The parser base and the services it uses.
void register_extractor() {
  add_module("zavik.extractor.util.exceptions", extractor::util::init_exceptions_module);
  add_module("zavik.extractor.util.schemaengine", [](dyn::Module& m) {
    dyn::import_module("zavik.extractor.util.exceptions");
    extractor::util::init_schemaengine_module(m);
  });
  add_module("zavik.extractor.util.usagemap", extractor::util::init_usagemap_module);
  // The schema engine loads the exceptions module in turn, so four modules are in place before
  // init_extractor_module runs.
  add_module("zavik.extractor._extractor", [](dyn::Module& m) {
    dyn::import_module("trasko");
    dyn::import_module("zavik.extractor.util.schemaengine");
    dyn::import_module("zavik.extractor.util.usagemap");
    extractor::init_extractor_module(m);
  });
}

// The feature-learning engine.
void register_ops() {
  add_package("zavik.ops");
  add_package("zavik.ops.base");
  add_module("zavik.ops.base.exceptions", ops::base::init_exceptions_module);
  // The summary module comes from utils::register_summary_module, not from this helper, so that
  // call has to stay in register_modules for this import to succeed.
  add_module("zavik.ops.base.maker", [](dyn::Module& m) {
    dyn::import_module("tolvar");
    dyn::import_module("zavik.extractor.util.schemaengine");
    dyn::import_module("zavik.utils.summary");
    ops::base::init_maker_module(m);
  });
  // The feature base derives from the object model's Base and owns an engine, so both of those
  // modules are loaded before its own content is set.
  add_module("zavik.ops.base.base", [](dyn::Module& m) {
    dyn::import_module("zavik.conf.base.base");
    dyn::import_module("zavik.ops.base.maker");
    ops::base::init_base_module(m);
  });
  add_module("zavik.ops.utils", [](dyn::Module& m) {
    dyn::import_module("zavik.abstract");
    ops::init_utils_module(m);
  });
}

// The ready-made steps of the harness's common sections, and the services they use.
void register_setupsteps() {
  add_module("zavik.harness.fileutils", [](dyn::Module& m) {
    dyn::import_module("trasko.dialog");
    harness::init_fileutils_module(m);
  });
  add_module("zavik.harness.setupsteps", [](dyn::Module& m) {
    // The names are imported in the order listed. zavik.harness.fileutils is registered just above
    // and the rest elsewhere, so a name missing from the catalog shows up when setupsteps is
    // loaded, not at registration.
    for (const char* used : {"tolvar", "zavik.utils.summary", "zavik.utils.diff", "zavik.utils.config",
                             "zavik.conf.base.device", "zavik.harness.fileutils", "zavik.abstract"})
      dyn::import_module(used);
    harness::init_setupsteps_module(m);
  });
}

// The harness's own modules and the version record.
void register_harness() {
  add_module("zavik.info", info::init_info_module);
  add_package("zavik.harness");
  add_module("zavik.harness.main", harness::init_main_module);
  add_module("zavik.harness.script", harness::init_script_module);
  register_setupsteps();
}

// The harness's discovery, the modules it calls, and the triggers and verifications of the
// service library.
void register_discovery() {
  add_module("zavik.harness.base", harness::base::init_base_module);
  add_module("zavik.harness.commons", harness::commons::init_commons_module);
  add_module("zavik.harness.standalone", harness::standalone::init_standalone_module);
  add_module("zavik.harness.discovery", harness::discovery::init_discovery_module);
  libs::sdk::triggers::register_trigger_modules();
  libs::sdk::verifications::register_verification_modules();
}

// The two-state comparison for test scripts; it stands alone and imports nothing of the system.
void register_pairdelta() {
  add_module("zavik.ops.base.pairdelta", ops::base::init_pairdelta_module);
}

// Feature profiling and what it takes from the harness and the service library.
void register_profiling() {
  libs::sdk::register_zavik_yamls_module();
  harness::register_modules();
  utils::register_texttable_module();
  utils::profile::register_profile_module();
}

}  // namespace

// Goes layer by layer: the tolvar and trasko libraries, the bare zavik package, the object model,
// the device libraries, then the tools above them. A new module needs a registration reached from
// here, under exactly the dotted name that the import_module calls use.
void register_modules() {
  tolvar::register_modules();
  trasko::register_modules();
  add_package("zavik");
  register_abstract();
  register_base();
  register_object_model();
  libs::sdk::register_modules();
  libs::parser::register_modules();
  libs::ops::register_modules();
  libs::conf::register_modules();
  register_entry();
  register_extractor();
  utils::register_summary_module();
  utils::register_timeout_module();
  utils::register_pathfetch_module();
  // Registered through its initialiser, as zavik.pivrana is below, while the neighbouring
  // utilities bring registration functions of their own.
  add_module("zavik.utils.config", utils::init_config_module);
  utils::register_diff_module();
  utils::register_nestfind_module();
  add_module("zavik.pivrana", pivrana::init_module);
  register_ops();
  register_harness();
  register_discovery();
  register_pairdelta();
  truthkit::register_modules();
  tablescan::register_modules();
  cli::commands::register_commands();
  harness::datafile::register_modules();
  json::register_modules();
  indexreader::register_module();
  register_profiling();
}

}  // namespace zavik
