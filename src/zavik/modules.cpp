#include "zavik/modules.hpp"

#include "dyn/module.hpp"
#include "zavik/abstract/lookup.hpp"
#include "zavik/abstract/package.hpp"
#include "zavik/conf/base/attributes.hpp"
#include "zavik/conf/base/base.hpp"
#include "zavik/decorator.hpp"
#include "zavik/utils/pathfetch.hpp"
#include "zavik/utils/summary.hpp"
#include "zavik/utils/timeout.hpp"

namespace zavik {

namespace {

void add_package(const char* name, std::function<void(dyn::Module&)> init = nullptr) {
  dyn::register_module({name, true, std::move(init)});
}

void add_module(const char* name, std::function<void(dyn::Module&)> init) {
  dyn::register_module({name, false, std::move(init)});
}

void bind(dyn::Module& m, dyn::Class* c) {
  m.set(c->name(), c->self());
}

void register_abstract() {
  using namespace zavik::abstract;
  add_module("zavik.abstract.token", [](dyn::Module& m) {
    bind(m, AbstractToken::class_object());
    bind(m, TokenChain::class_object());
  });
  add_module("zavik.abstract.package", [](dyn::Module& m) {
    dyn::import_module("zavik.abstract.token");
    bind(m, AbstractToken::class_object());
    bind(m, TokenChain::class_object());
    bind(m, AbstractPackage::class_object());
  });
  add_package("zavik.abstract", [](dyn::Module& m) {
    dyn::import_module("zavik.abstract.package");
    bind(m, AbstractToken::class_object());
    bind(m, AbstractPackage::class_object());
    bind(m, Lookup::class_object());
  });
}

void register_base() {
  using namespace zavik::conf::base;
  add_module("zavik.decorator", [](dyn::Module& m) { bind(m, managedattribute::class_object()); });
  add_package("zavik.conf");
  add_package("zavik.conf.base");
  add_module("zavik.conf.base.base", [](dyn::Module& m) {
    bind(m, Base::class_object());
    bind(m, ConfigurableBase::class_object());
  });
  add_module("zavik.conf.base.attributes", init_attributes_module);
  // The same class under a second, shorter name.
  add_module("zavik.base", [](dyn::Module& m) { bind(m, Base::class_object()); });
}

}  // namespace

void register_modules() {
  add_package("zavik");
  register_abstract();
  register_base();
  utils::register_summary_module();
  utils::register_timeout_module();
  utils::register_pathfetch_module();
}

}  // namespace zavik
