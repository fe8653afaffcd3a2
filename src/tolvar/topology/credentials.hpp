// Login credentials of a testbed, a device or a connection: a dict of named credentials
// ("default", "enable", ...), each a dict of its items ("username", "password", ...).
//
// Secrets never show: an item whose key names a secret (a text key containing "password" or
// "secret", in any case) is held as a dyn::Secret, whose text form is the real text (for a login)
// and whose representation is "******". This holds for items given at construction and for items
// written later, at either level.
//
// A name missing here is looked up on the parent's credentials, so a device falls back on its
// testbed's. The parent owns its credentials, so they hold it weakly.
#pragma once

#include <memory>

#include "dyn/containers.hpp"

namespace dyn {
class Module;
}

namespace tolvar::topology {

// Whether the values under this key are secrets: a text key holding "password" or "secret", in
// any letter case. Such values are kept as dyn::Secret, so that no text form shows them.
bool names_secret(const dyn::Value& key);

// One named credential. Items written with the item write have their secrets wrapped.
class Credential : public dyn::Dict {
  DYN_CLASS_DECL
 public:
  // A credential holding the items of `mapping` (a dict, or None for none).
  static dyn::Ref<Credential> from(const dyn::Value& mapping);
  // Adds the items of `mapping` (the initialiser of the language's `Credential(mapping)`).
  void init(const dyn::Value& mapping);

  void setitem(const dyn::Value& key, dyn::Value value) override;
};

class Credentials : public dyn::Dict {
  DYN_CLASS_DECL
 public:
  // Credentials built from `mapping` (a dict of dicts, or None for none), with a parent (an object
  // with a `credentials` attribute, or None).
  static dyn::Ref<Credentials> from(const dyn::Value& mapping, const dyn::Value& parent = dyn::None);
  // Adds the entries of `mapping` and sets the parent (the initialiser of the language's
  // `Credentials(mapping, parent)`).
  void init(const dyn::Value& mapping, const dyn::Value& parent);

  // The parent, or None when it was never set or no longer exists.
  dyn::Value parent() const;
  // TypeError unless `parent` is an object or None.
  void set_parent(const dyn::Value& parent);

  // A dict value becomes a Credential (a Credential is kept as it is); a secret item is wrapped.
  void setitem(const dyn::Value& key, dyn::Value value) override;
  // The parent's `credentials[key]`; KeyError(key) when there is no parent, it has no
  // credentials, or they lack the name too.
  dyn::Value missing(const dyn::Value& key) override;

  // Copies keep the parent, still held weakly.
  dyn::Value copy_shallow() override;
  dyn::Value copy_deep(dyn::CopyMemo& memo) override;

 private:
  std::weak_ptr<dyn::Object> parent_;
};

// Fills the module `tolvar.topology.credentials`.
void init_credentials_module(dyn::Module& m);

}  // namespace tolvar::topology
