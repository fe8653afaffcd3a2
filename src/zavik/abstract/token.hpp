// Abstraction tokens (an operating system, a platform, a model) and the chain of tokens in force
// while an abstraction package's children are walked.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "dyn/containers.hpp"

namespace zavik::abstract {

// The marker of one token package, kept in that package's module under `__abstract_token`.
// Tokens have no equality of their own: two tokens are the same only when they are one object.
class AbstractToken : public dyn::Object {
  DYN_CLASS_DECL
 public:
  // The token's name is what follows the last '.' of `modulename` (all of it without a dot).
  explicit AbstractToken(std::string modulename);
  static dyn::Ref<AbstractToken> make(std::string modulename) {
    return std::make_shared<AbstractToken>(std::move(modulename));
  }

  const std::string& modulename() const { return modulename_; }
  const std::string& name() const { return name_; }
  // The loaded module that declared the token; never loads it. Not loaded: KeyError(modulename).
  dyn::Value module() const;

  bool has_own_attrs() const override { return false; }

 private:
  std::string modulename_, name_;
};

// The tokens entered so far, outermost first. The chain holds whatever the modules hold under
// `__abstract_token`; only the name-based operations need those values to carry a `name`.
class TokenChain : public dyn::Object {
  DYN_CLASS_DECL
 public:
  // A non-empty list is adopted, not copied: the caller's list and the chain change together.
  explicit TokenChain(dyn::Ref<dyn::List> chain = nullptr);
  static dyn::Ref<TokenChain> make(dyn::Ref<dyn::List> chain = nullptr) {
    return std::make_shared<TokenChain>(std::move(chain));
  }

  // Runs `body(chain)` with the module's token (if it declares one) at the end of the chain. The
  // token is removed when the body ends normally; when the body raises, the error passes on and
  // the token stays, so a chain that took part in a failed walk must not be reused.
  template <class Body>
  decltype(auto) track(const dyn::Value& module, Body&& body) {
    bool pushed = enter(module);
    if constexpr (std::is_void_v<decltype(body(*this))>) {
      body(*this);
      leave(pushed);
    } else {
      decltype(auto) result = body(*this);
      leave(pushed);
      return result;
    }
  }
  // The two halves of `track`, for a caller that must suspend inside the block (the lazy walk).
  // `enter` appends the module's token, if any, and says whether it did; `leave(true)` removes
  // the last element of the chain.
  bool enter(const dyn::Value& module);
  void leave(bool pushed);

  const std::vector<dyn::Value>& tokens() const { return chain_->items; }
  auto begin() const { return chain_->items.begin(); }
  auto end() const { return chain_->items.end(); }

  // The names of the tokens, outermost first.
  dyn::Ref<dyn::Tuple> to_tuple() const;
  // A new chain of the same class over a new list holding the same tokens.
  dyn::Ref<TokenChain> copy() const;
  // True for one of the chain's tokens (by identity) or for the name of one of them.
  bool contains(const dyn::Value& value) const;

  bool has_own_attrs() const override { return false; }
  // Both text forms are those of `to_tuple()`: ('talo', 'x').
  void repr_into(std::string& out) override;

 private:
  dyn::Ref<dyn::List> chain_;
};

}  // namespace zavik::abstract
