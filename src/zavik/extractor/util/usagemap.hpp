// A dictionary that records which of its keys callers read (module zavik.extractor.util.usagemap).
// Converting a parser's output makes every dict level a UsageMap named after the parser; leaf
// reads then add the key's path (a tuple of keys from the top level) to the process-wide record
// under that name.
#pragma once

#include <mutex>
#include <string>

#include "dyn/containers.hpp"

namespace dyn {
class Module;
}

namespace zavik::extractor::util {

class UsageMap : public dyn::Dict {
  DYN_CLASS_DECL
 public:
  static dyn::Ref<UsageMap> make() { return std::make_shared<UsageMap>(); }

  // The process-wide record: parser name -> set of key paths (a dict of text to set of tuples).
  // The same object for the whole process. Code of this library reads and writes it only while
  // holding `lock_tracer()`.
  static dyn::Value tracer();
  static std::unique_lock<std::mutex> lock_tracer();
  // Adds an empty set under `name` when the record has no entry for it.
  static void add_entry(const std::string& name);

  // A new UsageMap holding `d` (a dict) with every dict level converted, each key's path being
  // `parent_key` (a list, None for the empty path) followed by the key; every level is named `name`.
  // Records nothing. Something that is not a dict raises AttributeError.
  static dyn::Ref<UsageMap> convert(const dyn::Value& d, const std::string& name,
                                    const dyn::Value& parent_key = dyn::Value());

  // Leaf reads record; reads of a nested level do not.
  dyn::Value getitem(const dyn::Value& key) override;
  // The language's m.keys(), m.values() and m.items(): every key of the level records, nested
  // levels included. (The virtual `keys` stays the base one: iteration records nothing.)
  std::vector<dyn::Value> traced_keys();
  dyn::Value traced_values();
  dyn::Value traced_items();
  // The language's m.get(key): as getitem, None for an absent key (which records nothing).
  dyn::Value traced_get(const dyn::Value& key);
  // Records the key, then removes it (KeyError when absent).
  dyn::Value traced_pop(const dyn::Value& key);
  // A new UsageMap of the same name over a shallow copy, converted again from this level.
  dyn::Ref<UsageMap> traced_copy();

  const dyn::Value& dictname() const { return dictname_; }
  const dyn::Ref<dyn::Dict>& key_map() const { return key_map_; }

  // The language's copy.copy and copy.deepcopy keep the name and the key paths (shared by a
  // shallow copy, copied by a deep one), so reads on a copy record as reads on the original do.
  dyn::Value copy_shallow() override;
  dyn::Value copy_deep(dyn::CopyMemo& memo) override;

 private:
  // `convert` with any name value (a map made by construction has the name None), the path of
  // `d` given as its keys.
  static dyn::Ref<UsageMap> convert_named(const dyn::Value& d, const dyn::Value& name,
                                          const std::vector<dyn::Value>& prefix);
  // Adds the key's path to the record's entry for this map's name. A key without a path (assigned
  // after conversion) records nothing, or raises KeyError(key) when `strict`.
  void record(const dyn::Value& key, bool strict = false);
  dyn::Ref<dyn::Dict> key_map_ = dyn::Dict::make();
  dyn::Value dictname_;
};

// Fills the module zavik.extractor.util.usagemap.
void init_usagemap_module(dyn::Module& m);

}  // namespace zavik::extractor::util
