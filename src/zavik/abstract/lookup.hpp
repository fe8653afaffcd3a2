// The abstraction front end: the declarations that make a package an abstraction package and a
// sub-package a token package, and `Lookup`, which answers attribute walks over abstraction
// packages with the implementation that fits a device's tokens.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "dyn/object.hpp"

namespace dyn {
class Module;
}

namespace zavik::abstract {

class AbstractPackage;

// Called by the initialiser of an abstraction package's module: keeps the package's registry, not
// yet learnt, under `__abstract_pkg`. The first Lookup over the package learns it.
void declare_package(dyn::Module& module);
// Called by the initialiser of a token package's module: keeps its token under `__abstract_token`.
// No other module ever carries that attribute.
void declare_token(dyn::Module& module);

// Package modules of a Lookup by the short name that starts an attribute walk ("sdk").
using Packages = std::vector<std::pair<std::string, dyn::Value>>;

// An object whose attribute `name` (a short name of `packages`) is the package as seen for a set
// of tokens; each further attribute is a sub-module or, at the end of the walk, the member that the
// most specific module offers: the module filed under the longest prefix of the token values
// first, down to the module filed without tokens. A walk that finds nothing raises LookupError
// whose text names the abstraction package.
class Lookup : public dyn::Object {
  DYN_CLASS_DECL
 public:
  // `tokens` are the token values, outermost first; the first null ends them, and values that are
  // no text count by their text form. Every package is learnt here, and a package module without
  // a registry raises TypeError.
  static dyn::Ref<Lookup> make(std::vector<dyn::Value> tokens, const Packages& packages);
  // The token values are the device's attributes named by its `custom` `abstraction` `order`
  // (["os"] when it gives none); the `abstraction` mapping may also give a token's value itself.
  static dyn::Ref<Lookup> from_device(const dyn::Value& device, const Packages& packages);

  // The token tuples tried for each member, most specific first; the last one is ().
  const std::vector<dyn::Value>& combinations() const { return *combinations_; }

  dyn::Value getattribute(std::string_view name) override;
  bool has_own_attrs() const override { return false; }

 private:
  struct Entry {
    std::string short_name;
    dyn::Ref<AbstractPackage> registry;
  };
  std::vector<Entry> packages_;
  std::shared_ptr<const std::vector<dyn::Value>> combinations_;
};

// One step of a Lookup's attribute walk: a relative path inside one abstraction package.
class LookupNode : public dyn::Object {
  DYN_CLASS_DECL
 public:
  LookupNode(dyn::Ref<AbstractPackage> registry, std::vector<dyn::Value> relpath,
             std::shared_ptr<const std::vector<dyn::Value>> combinations)
      : registry_(std::move(registry)),
        relpath_(std::move(relpath)),
        combinations_(std::move(combinations)) {}

  const std::vector<dyn::Value>& relpath() const { return relpath_; }

  // A sub-module known to the registry, else the member of the most specific module.
  dyn::Value getattribute(std::string_view name) override;
  bool has_own_attrs() const override { return false; }
  // "<LookupNode demo_lib.services>"
  void repr_into(std::string& out) override;

 private:
  dyn::Ref<AbstractPackage> registry_;
  std::vector<dyn::Value> relpath_;
  std::shared_ptr<const std::vector<dyn::Value>> combinations_;
};

}  // namespace zavik::abstract
