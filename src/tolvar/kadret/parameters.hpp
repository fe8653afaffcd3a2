// Parameters of testables: a dict of a testable's own entries whose lookups fall through to the
// parameters of its parent, so a section sees its own parameters, then its testcase's, then the
// script's.
//
// Contract
// - The dict's own table holds the testable's own entries only (what `__parameters__` shows);
//   writes always go there. Reads (`d[k]`, `k in d`, `len`, the keys, `get`) see the whole chain,
//   the nearest entry winning; a key found nowhere raises KeyError(key).
// - `internal` is a second, separate dict of values the engine injects while it runs
//   (`testscript`, `section`, `steps`); it chains to the parent's `internal` the same way. A caller
//   that runs a section by hand may put its own `steps` there first; the engine then keeps it.
// - The chain is a plain parent pointer fixed when the testable is made; nothing is copied, so a
//   later write to a script parameter shows through every section.
// - Key order of a chained read: the own entries first, then each parent's keys not seen yet.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "dyn/containers.hpp"

namespace tolvar::kadret {

class ParameterDict : public dyn::Dict {
  DYN_CLASS_DECL
 public:
  ParameterDict() = default;
  static dyn::Ref<ParameterDict> make(dyn::Ref<ParameterDict> parent = nullptr);

  const dyn::Ref<ParameterDict>& parent() const { return parent_; }
  void set_parent(dyn::Ref<ParameterDict> parent) { parent_ = std::move(parent); }
  dyn::Dict& internal();

  // The nearest entry of the chain; null when no dict of the chain holds the key.
  const dyn::Value* lookup(const dyn::Value& key) const;
  // The same through the chain of `internal` dicts.
  const dyn::Value* lookup_internal(const dyn::Value& key) const;
  // Every key of the chain, own entries first.
  std::vector<dyn::Value> chained_keys() const;
  // A plain dict of the own entries (a snapshot).
  dyn::Ref<dyn::Dict> own() const;

  dyn::Value getitem(const dyn::Value& key) override;
  bool contains(const dyn::Value& key) override;
  std::size_t len() override { return chained_keys().size(); }
  std::vector<dyn::Value> keys() override { return chained_keys(); }
  // `internal` and `parent` read as attributes.
  dyn::Value getattribute(std::string_view name) override;
  // "ParameterDict({'a': 1})" with the chained entries.
  void repr_into(std::string& out) override;
  // A copy keeps the parent and copies the own and internal entries.
  dyn::Value copy_shallow() override;

 private:
  dyn::Ref<ParameterDict> parent_;
  dyn::Ref<dyn::Dict> internal_;
};

// Holds `key` in `params.internal` while it lives. The engine's values refer back to the testable
// that owns the parameters (`section`, `testscript`), so they are kept only while it runs: the two
// would otherwise keep each other alive.
class ScopedInternal {
 public:
  ScopedInternal(ParameterDict& params, dyn::Value key, dyn::Value value);
  ~ScopedInternal();
  ScopedInternal(const ScopedInternal&) = delete;
  ScopedInternal& operator=(const ScopedInternal&) = delete;

 private:
  dyn::Dict& internal_;
  dyn::Value key_;
};

}  // namespace tolvar::kadret
