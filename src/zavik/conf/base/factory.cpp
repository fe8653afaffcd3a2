/*
 * Chooses the class a new object is made from: a request for a base class is redirected to the
 * configuration library's class when that can be loaded, and otherwise yields a bare object of the
 * requested class. `install_creation_step` puts this choice in the class as `__new__`, so it runs
 * before any initialiser.
 */
#include "zavik/conf/base/factory.hpp"

#include <string>

#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "dyn/warnings.hpp"
#include "zavik/conf/base/base.hpp"
#include "zavik/conf/base/warnings.hpp"

namespace zavik::conf::base {

using dyn::Value;

namespace {

// The library's class, or null after the warning.
dyn::Class* library_class(const LibraryClass& lib) {
  std::string reason;
  try {
    Value found = dyn::getattr(Value(dyn::import_module(lib.module)), lib.attr);
    if (auto* cls = found.as<dyn::Class>()) return cls;
    // Neither handler below takes this error, so a name that is present but not a class ends the
    // creation, while a missing one only warns.
    throw dyn::TypeError("'" + std::string(lib.module) + "." + std::string(lib.attr) + "' is not a class");
  } catch (const dyn::ImportError& e) {
    reason = e.text();
  } catch (const dyn::AttributeError& e) {
    reason = e.text();
  }
  dyn::warnings::warn("Community-based Zavik version not available; Extended " + std::string(lib.kind) +
                          " functionality will not be available: " + reason,
                      ZavikLibsConfNotAvailableWarning::class_object());
  return nullptr;
}

}  // namespace

Value create_object(const LibraryClass& lib, const Value& requested, const dyn::Args& args,
                    const dyn::Kwargs& kwargs) {
  auto* cls = requested.as<dyn::Class>();
  if (!cls) throw dyn::TypeError(std::string(lib.own->name()) + ".__new__(X): X is not a type object");
  // Only the exact base class is redirected. A subclass, or the library's class coming back
  // through an inherited `__new__`, goes straight to allocation, which prevents endless recursion.
  if (cls == lib.own) {
    if (dyn::Class* chosen = library_class(lib); chosen && chosen != cls) {
      dyn::Args with_class{chosen->self()};
      with_class.insert(with_class.end(), args.begin(), args.end());
      return dyn::call(dyn::getattr(chosen->self(), "__new__"), std::move(with_class), kwargs);
    }
  }
  // The arguments are not used here; they are left to the initialiser.
  dyn::ObjRef bare = cls->allocate();
  if (!bare) throw dyn::TypeError("cannot create '" + cls->module() + "." + cls->qualname() + "' instances");
  return Value(std::move(bare));
}

void install_creation_step(const LibraryClass& lib) {
  // The function outlives this call and the caller may pass a temporary, so it captures a copy.
  LibraryClass copy = lib;
  auto make = dyn::Function::raw("__new__", [copy](dyn::Args& args, dyn::Kwargs& kwargs) {
    if (args.empty())
      throw dyn::TypeError(std::string(copy.own->name()) + ".__new__(): not enough arguments");
    Value requested = args.front();
    dyn::Args rest(args.begin() + 1, args.end());
    return create_object(copy, requested, rest, kwargs);
  });
  make->set_qualname(lib.own->qualname() + ".__new__").set_module(lib.own->module());
  // As a static method it gets no bound object, which is why the class is passed explicitly as the
  // first argument.
  lib.own->set_member("__new__", Value(std::make_shared<dyn::StaticMethod>(Value(make))));
}

void configurable_init(const Value& self, const dyn::Kwargs& kwargs) {
  // Looking the initialiser up on ConfigurableBase avoids finding the derived class's own, which
  // would call back into this function.
  auto init = ConfigurableBase::class_object()->lookup("__init__");
  dyn::call(*init, {self}, kwargs);
}

}  // namespace zavik::conf::base
