// The entries of a Nestfind as a tree of path nodes and a list of leaves (see nestfind.hpp), and the
// walks over them that the operations share. Private to the nestfind sources.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "dyn/containers.hpp"
#include "dyn/pool.hpp"
#include "tolvar/datastructures/listdict.hpp"

namespace zavik::utils::nestfind_detail {

using dyn::Value;
using tolvar::datastructures::IndexMarker;
using tolvar::datastructures::ListDict;
using tolvar::datastructures::ListDictEntry;

inline constexpr std::uint32_t kNoNode = UINT32_MAX;

// One path prefix: its last key, the node of the prefix one key shorter, and the key's position
// in the path.
struct Node {
  Value key;
  std::uint32_t parent;  // kNoNode for the first key of a path
  std::uint32_t depth;
};

// One entry: the node of its path's last key, and its value.
struct Leaf {
  Value value;
  std::uint32_t node;
};

// An array that grows by blocks of the runtime's pooled memory, for the million nodes of a large
// table: it never moves what it holds, and is built in pages that the pool already has rather than
// in fresh ones that a doubling vector asks for and copies into (a store of 100,000 routes was
// built in about half the time).
template <class T>
class BlockArray {
 public:
  static constexpr std::size_t kPerBlock = dyn::pool::kLargest / sizeof(T);
  static_assert(kPerBlock > 0 && (kPerBlock & (kPerBlock - 1)) == 0,
                "whole elements per block, a power of two");

  BlockArray() = default;
  BlockArray(const BlockArray&) = delete;
  BlockArray& operator=(const BlockArray&) = delete;
  ~BlockArray() {
    for (std::size_t i = 0; i < size_; ++i) (*this)[i].~T();
    for (T* block : blocks_) dyn::pool::deallocate(block, kPerBlock * sizeof(T));
  }

  std::size_t size() const { return size_; }
  T& operator[](std::size_t i) { return blocks_[i / kPerBlock][i % kPerBlock]; }
  const T& operator[](std::size_t i) const { return blocks_[i / kPerBlock][i % kPerBlock]; }
  void push_back(T value) {
    if (size_ == blocks_.size() * kPerBlock)
      blocks_.push_back(static_cast<T*>(dyn::pool::allocate(kPerBlock * sizeof(T))));
    new (&blocks_[size_ / kPerBlock][size_ % kPerBlock]) T(std::move(value));
    ++size_;
  }

 private:
  std::vector<T*> blocks_;
  std::size_t size_ = 0;
};

struct Store {
  BlockArray<Node> nodes;   // a parent before its children
  BlockArray<Leaf> leaves;  // in entry order
  // Made from one dictionary: two nodes then stand for equal path prefixes only when they are the
  // same node. A store read back from an entry list that a caller may have changed shares nodes
  // only between consecutive entries with identical keys, and is not canonical.
  bool canonical = true;

  // A store of the leaves of `nested` (a dict, or None for none).
  static std::shared_ptr<Store> flatten(const Value& nested);
  // A store of the entries of `list`, which keeps those very entry objects.
  static std::shared_ptr<Store> read(const ListDict& list);

  std::uint32_t path_length(const Leaf& leaf) const { return nodes[leaf.node].depth + 1; }
  // The node at position `depth` of the path that ends at `node`.
  std::uint32_t ancestor(std::uint32_t node, std::uint32_t depth) const;
  // The keys of a leaf's path, root first.
  std::vector<Value> path(const Leaf& leaf) const;
  // The path followed by the value.
  std::vector<Value> full_path(const Leaf& leaf) const;
  // The entry object of a leaf, made (with all others) on first request.
  const dyn::Ref<ListDictEntry>& entry(std::uint32_t leaf) const;
  // A new entry list of the selected leaves' entry objects.
  dyn::Ref<ListDict> entry_list(std::span<const std::uint32_t> selected) const;

 private:
  mutable std::once_flag entries_made_;
  mutable std::vector<dyn::Ref<ListDictEntry>> entries_;
};

// A value worked out for every node from its parent's value and its own key, each node at most
// once, on request. `step(parent_value, node_id)` gets `initial` for a path's first key.
template <class T>
class PathMemo {
 public:
  using Step = std::function<T(const T& parent, std::uint32_t node)>;
  PathMemo(const Store& store, T initial, Step step)
      : store_(store),
        initial_(std::move(initial)),
        step_(std::move(step)),
        values_(store.nodes.size()),
        known_(store.nodes.size(), 0) {}

  const T& at(std::uint32_t node) {
    if (known_[node]) return values_[node];
    climb_.clear();
    std::uint32_t n = node;
    while (n != kNoNode && !known_[n]) {
      climb_.push_back(n);
      n = store_.nodes[n].parent;
    }
    const T* parent = n == kNoNode ? &initial_ : &values_[n];
    for (auto it = climb_.rbegin(); it != climb_.rend(); ++it) {
      values_[*it] = step_(*parent, *it);
      known_[*it] = 1;
      parent = &values_[*it];
    }
    return values_[node];
  }

 private:
  const Store& store_;
  T initial_;
  Step step_;
  std::vector<T> values_;
  std::vector<std::uint8_t> known_;
  std::vector<std::uint32_t> climb_;
};

// The nested dict rebuilt from selected leaves of a canonical store, as ListDict.reconstruct
// builds it from their entries. It remembers what it placed under each node, so that a walk down a
// path needs no lookups.
class Rebuild {
 public:
  Rebuild(const Store& store, std::span<const std::uint32_t> selected);
  const Value& result() const { return root_; }
  // What the result holds under the last key of `node`'s prefix (a node of a selected leaf's path).
  const Value& under(std::uint32_t node) const { return made_[slot_[node] - 1]; }

 private:
  void place(const Leaf& leaf);
  void put(const Value& container, std::uint32_t node, Value value);

  const Store& store_;
  Value root_;
  std::vector<std::uint32_t> slot_;  // per node: 1 + its position in made_, 0 before it is placed
  std::vector<Value> made_;
  std::vector<std::uint32_t> chain_;
};

// A leaf value as a rebuild places it: an empty dict or list as a new one, anything else as it is.
Value placed(const Value& value);

}  // namespace zavik::utils::nestfind_detail
