// The language's weak reference: refers to an object without keeping it alive. Calling it with no
// argument gives the object, or None once the object has been freed.
#pragma once

#include <memory>
#include <optional>

#include "dyn/object.hpp"

namespace dyn {

class WeakRef : public Object {
  DYN_CLASS_DECL
 public:
  explicit WeakRef(const ObjRef& target) : target_(target) {}
  // A weak reference to `target`; TypeError "cannot create weak reference to 'int' object" for
  // anything that is not a heap object.
  static Ref<WeakRef> make(const Value& target);

  // The referent, or None when it has been freed.
  Value get() const;
  bool alive() const { return !target_.expired(); }

  Value call(Args args, Kwargs kwargs) override;
  bool is_callable() override { return true; }
  bool has_own_attrs() const override { return false; }
  // "<weakref at 0x..; to 'Device' at 0x..>", or "<weakref at 0x..; dead>".
  void repr_into(std::string& out) override;
  // Two live references are equal when their referents are; a dead one only to itself.
  bool equals(const Value& other) override;
  // The referent's hash, kept once computed; TypeError "weak object has gone away" for a reference
  // that died before it was ever hashed.
  std::size_t hash_value() override;
  // Copies are the reference itself, as in the language.
  Value copy_shallow() override { return self(); }
  Value copy_deep(CopyMemo&) override { return self(); }

 private:
  std::weak_ptr<Object> target_;
  std::optional<std::size_t> hash_;
};

}  // namespace dyn
