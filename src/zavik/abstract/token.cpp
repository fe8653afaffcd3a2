/*
 * Turns module names into tokens and keeps the tokens in force as a stack. enter and leave both
 * work on the end of one list, so calls must nest like brackets, and the flag that enter returns
 * belongs to the matching leave. to_tuple reads the stack out as names, and copy gives a chain
 * that later pushes and pops on the first one do not touch.
 */
#include "zavik/abstract/token.hpp"

#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"

namespace zavik::abstract {

dyn::Class* AbstractToken::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("AbstractToken", "zavik.abstract.token", {dyn::Object::class_object()});
    auto of = [](const dyn::Value& self) { return self.as<AbstractToken>(); };
    k->set_member("modulename",
                  dyn::Property::make([of](const dyn::Value& s) { return of(s)->modulename(); }));
    k->set_member("name", dyn::Property::make([of](const dyn::Value& s) { return of(s)->name(); }));
    k->set_member("module", dyn::Property::make([of](const dyn::Value& s) { return of(s)->module(); }));
    return k;
  }();
  return c;
}

dyn::Class* TokenChain::class_object() {
  static dyn::Class* c =
      dyn::Class::builtin("TokenChain", "zavik.abstract.token", {dyn::Object::class_object()},
                          [] { return std::make_shared<TokenChain>(); });
  return c;
}

AbstractToken::AbstractToken(std::string modulename) : modulename_(std::move(modulename)) {
  // For "a.b.talo" the last dot is at index 3, so the name is "talo"; a name that ends in a dot
  // gives an empty token name.
  auto dot = modulename_.rfind('.');
  name_ = dot == std::string::npos ? modulename_ : modulename_.substr(dot + 1);
}

dyn::Value AbstractToken::module() const {
  return dyn::Value(dyn::loaded_module(modulename_));
}

// An empty list is not adopted: the chain gets a new one, and tokens entered later do not show in
// the caller's list.
TokenChain::TokenChain(dyn::Ref<dyn::List> chain)
    : chain_(chain && chain->size() > 0 ? std::move(chain) : dyn::List::make()) {}

bool TokenChain::enter(const dyn::Value& module) {
  dyn::Value token;
  try {
    token = dyn::getattr(module, "__abstract_token");
  } catch (const dyn::AttributeError&) {
    // Only a missing attribute means "no token"; another kind of error raised by the lookup passes
    // out to the walk.
    return false;
  }
  if (token.is_none()) return false;
  chain_->append(std::move(token));
  return true;
}

void TokenChain::leave(bool pushed) {
  // The size test matters because an adopted list can be emptied by its other holder, and pop_back
  // on an empty vector is undefined.
  if (pushed && chain_->size() > 0) chain_->items.pop_back();
}

dyn::Ref<dyn::Tuple> TokenChain::to_tuple() const {
  std::vector<dyn::Value> names;
  names.reserve(chain_->size());
  for (const dyn::Value& token : chain_->items) names.push_back(dyn::getattr(token, "name"));
  return dyn::Tuple::make(std::move(names));
}

dyn::Ref<TokenChain> TokenChain::copy() const {
  auto chain = std::dynamic_pointer_cast<TokenChain>(cls()->allocate());
  chain->chain_ = dyn::List::make(chain_->items);
  return chain;
}

bool TokenChain::contains(const dyn::Value& value) const {
  // Identity is tried over the whole chain first, so a token object is found even when some
  // element has no name; the second pass raises if it reaches such an element.
  for (const dyn::Value& token : chain_->items)
    if (token.is(value)) return true;
  for (const dyn::Value& token : chain_->items)
    if (dyn::getattr(token, "name") == value) return true;
  return false;
}

void TokenChain::repr_into(std::string& out) {
  dyn::repr_into(out, dyn::Value(to_tuple()));
}

}  // namespace zavik::abstract
