/*
 * Resolves an attribute walk over abstraction packages to the member that best fits a list of
 * tokens. Lookup::make turns the tokens into tuples of falling length and has each package learn
 * its modules. A short name then yields a LookupNode, and each further attribute either extends
 * the node's path or ends the walk with a member. Nodes are created afresh at each step but share
 * the registry and one read-only vector of tuples with their Lookup.
 */
#include "zavik/abstract/lookup.hpp"

#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "zavik/abstract/package.hpp"

namespace zavik::abstract {

dyn::Class* Lookup::class_object() {
  static dyn::Class* c = dyn::Class::builtin("Lookup", "zavik.abstract", {dyn::Object::class_object()});
  return c;
}
dyn::Class* LookupNode::class_object() {
  static dyn::Class* c = dyn::Class::builtin("LookupNode", "zavik.abstract", {dyn::Object::class_object()});
  return c;
}

void declare_package(dyn::Module& module) {
  module.set("__abstract_pkg", dyn::Value(AbstractPackage::make(dyn::Value(module.name()), true)));
}

void declare_token(dyn::Module& module) {
  module.set("__abstract_token", dyn::Value(AbstractToken::make(module.name())));
}

namespace {

// Names such as `__class__` keep their ordinary meaning on the walk's objects.
bool is_dunder(std::string_view name) {
  return name.size() > 4 && name.starts_with("__") && name.ends_with("__");
}

std::vector<dyn::Value> dotted_parts(const std::string& dotted) {
  std::vector<dyn::Value> parts;
  std::size_t start = 0;
  for (std::size_t dot; (dot = dotted.find('.', start)) != std::string::npos; start = dot + 1)
    parts.emplace_back(dotted.substr(start, dot - start));
  parts.emplace_back(dotted.substr(start));
  return parts;
}

}  // namespace

// Tokens "a", "b", None, "c" give the tuples ("a", "b"), ("a",) and (): a value after the first
// None is not looked at, since a tuple is always a prefix of the list.
dyn::Ref<Lookup> Lookup::make(std::vector<dyn::Value> tokens, const Packages& packages) {
  std::vector<dyn::Value> names;
  for (const dyn::Value& token : tokens) {
    if (token.is_none()) break;
    names.push_back(token.is_str() ? token : dyn::Value(dyn::str(token)));
  }
  auto combinations = std::make_shared<std::vector<dyn::Value>>();
  for (std::size_t n = names.size(); n > 0; --n)
    combinations->emplace_back(dyn::Tuple::make(std::vector<dyn::Value>(names.begin(), names.begin() + n)));
  // Equals the key under which register_ files a module without tokens, which makes such modules
  // the last resort. It also keeps the vector non-empty for the front() call in LookupNode's error
  // text.
  combinations->emplace_back(dyn::Tuple::make());

  auto lookup = std::make_shared<Lookup>();
  lookup->combinations_ = std::move(combinations);
  for (const auto& [short_name, module] : packages) {
    auto registry = dyn::getattr(module, "__abstract_pkg", dyn::None).ref<AbstractPackage>();
    if (!registry) throw dyn::TypeError(dyn::repr(module) + " is not an abstraction package");
    registry->learn();
    lookup->packages_.push_back({short_name, std::move(registry)});
  }
  return lookup;
}

// With order ["os", "platform"] and an abstraction mapping that holds only os = "x", the tokens
// are "x" and the device's own platform. An attribute the device lacks becomes None, which makes
// `make` drop it and the tokens after it.
dyn::Ref<Lookup> Lookup::from_device(const dyn::Value& device, const Packages& packages) {
  dyn::Value custom = dyn::getattr(device, "custom", dyn::None);
  dyn::Value abstraction = custom.is_none() ? dyn::None : dyn::item_or(custom, dyn::Value("abstraction"));
  dyn::Value order = abstraction.is_none() ? dyn::None : dyn::item_or(abstraction, dyn::Value("order"));
  if (order.is_none()) order = dyn::list({"os"});
  std::vector<dyn::Value> tokens;
  for (const dyn::Value& attr : dyn::iterate(order)) {
    dyn::Value given = abstraction.is_none() ? dyn::None : dyn::item_or(abstraction, attr);
    tokens.push_back(given.is_none() ? dyn::getattr(device, dyn::str(attr), dyn::None) : given);
  }
  return make(std::move(tokens), packages);
}

dyn::Value Lookup::getattribute(std::string_view name) {
  // The first node starts at the package's full dotted name because learn files modules under
  // paths that begin with it: lib.core starts at ("lib", "core"). A name that fits no package is
  // left to the base class.
  if (!is_dunder(name))
    for (const auto& entry : packages_)
      if (entry.short_name == name)
        return dyn::Value(std::make_shared<LookupNode>(
            entry.registry, dotted_parts(dyn::str(entry.registry->name())), combinations_));
  return Object::getattribute(name);
}

dyn::Value LookupNode::getattribute(std::string_view name) {
  if (is_dunder(name)) return Object::getattribute(name);
  std::vector<dyn::Value> sub = relpath_;
  sub.emplace_back(name);
  // Tested before members, so a known path hides a member of the same name. Tokens play no part
  // here; whether one of the tuples fits shows only when a member is asked for.
  if (registry_->contains(dyn::Value(dyn::Tuple::make(sub))))
    return dyn::Value(std::make_shared<LookupNode>(registry_, std::move(sub), combinations_));
  dyn::Value here(dyn::Tuple::make(relpath_));
  for (const dyn::Value& tokens : *combinations_) {
    try {
      return registry_->lookup(here, tokens, name);
    } catch (const dyn::LookupError&) {
    }
  }
  throw dyn::LookupError("Could not find '" + std::string(name) + "' in '" + dyn::join_str(relpath_, ".") +
                         "' of the abstraction package " + dyn::repr(registry_->name()) + " for the tokens " +
                         dyn::str(combinations_->front()));
}

void LookupNode::repr_into(std::string& out) {
  out += "<LookupNode " + dyn::join_str(relpath_, ".") + ">";
}

}  // namespace zavik::abstract
