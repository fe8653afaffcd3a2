/*
 * Ties the abstraction classes to importable module names. Each initialiser imports the module
 * below it before binding, so importing `zavik.abstract` also loads `package` and, through it,
 * `token`; the classes bound at several levels are the same class objects.
 */
#include "zavik/abstract/modules.hpp"

#include "zavik/abstract/lookup.hpp"
#include "zavik/abstract/package.hpp"
#include "zavik/registration.hpp"

namespace zavik::abstract {

void register_modules() {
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

}  // namespace zavik::abstract
