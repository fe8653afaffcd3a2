#include "zavik/utils/nestfind_store.hpp"

#include <algorithm>

#include "dyn/copy.hpp"
#include "dyn/errors.hpp"

namespace zavik::utils::nestfind_detail {

namespace {

// Fills a store from the flattening walk: a node per key met, a leaf per leaf.
class StoreFiller : public tolvar::datastructures::FlattenVisitor {
 public:
  explicit StoreFiller(Store& store) : store_(store) {}
  void enter(const Value& key) override {
    auto id = static_cast<std::uint32_t>(store_.nodes.size());
    store_.nodes.push_back(
        {key, open_.empty() ? kNoNode : open_.back(), static_cast<std::uint32_t>(open_.size())});
    open_.push_back(id);
  }
  void leaf(const Value& value) override { store_.leaves.push_back({value, open_.back()}); }
  void leave() override { open_.pop_back(); }

 private:
  Store& store_;
  std::vector<std::uint32_t> open_;  // the nodes of the path being walked
};

// Past this many leaves or nodes a store could not number them.
void check_size(std::size_t n) {
  if (n >= kNoNode) throw dyn::OverflowError("Nestfind: too many entries");
}

}  // namespace

std::shared_ptr<Store> Store::flatten(const Value& nested) {
  auto store = std::make_shared<Store>();
  StoreFiller filler(*store);
  tolvar::datastructures::flatten(nested, filler);
  check_size(store->nodes.size());
  return store;
}

std::shared_ptr<Store> Store::read(const ListDict& list) {
  auto store = std::make_shared<Store>();
  store->canonical = false;
  std::vector<std::uint32_t> open;  // the nodes of the previous entry's path
  const std::vector<Value>* previous = nullptr;
  for (const auto& entry : list.entries()) {
    const auto& path = entry->path_tuple().items();
    std::size_t shared = 0;
    if (previous)
      while (shared < path.size() && shared < previous->size() && path[shared].is((*previous)[shared]))
        ++shared;
    open.resize(shared);
    for (std::size_t i = shared; i < path.size(); ++i) {
      open.push_back(static_cast<std::uint32_t>(store->nodes.size()));
      store->nodes.push_back({path[i], i ? open[i - 1] : kNoNode, static_cast<std::uint32_t>(i)});
    }
    store->leaves.push_back({entry->value(), open.back()});
    store->entries_.push_back(entry);
    previous = &path;
  }
  check_size(store->nodes.size());
  check_size(store->leaves.size());
  return store;
}

std::uint32_t Store::ancestor(std::uint32_t node, std::uint32_t depth) const {
  while (nodes[node].depth > depth) node = nodes[node].parent;
  return node;
}

std::vector<Value> Store::path(const Leaf& leaf) const {
  std::vector<Value> keys(path_length(leaf));
  for (std::uint32_t n = leaf.node; n != kNoNode; n = nodes[n].parent) keys[nodes[n].depth] = nodes[n].key;
  return keys;
}

std::vector<Value> Store::full_path(const Leaf& leaf) const {
  std::vector<Value> elements = path(leaf);
  elements.push_back(leaf.value);
  return elements;
}

const dyn::Ref<ListDictEntry>& Store::entry(std::uint32_t leaf) const {
  std::call_once(entries_made_, [this] {
    if (!entries_.empty()) return;  // read from an entry list: its own entries
    entries_.reserve(leaves.size());
    for (std::size_t i = 0; i < leaves.size(); ++i)
      entries_.push_back(
          std::make_shared<ListDictEntry>(Value(dyn::Tuple::make(path(leaves[i]))), leaves[i].value));
  });
  return entries_[leaf];
}

dyn::Ref<ListDict> Store::entry_list(std::span<const std::uint32_t> selected) const {
  auto list = ListDict::make();
  for (std::uint32_t leaf : selected) list->append(entry(leaf));
  return list;
}

Value placed(const Value& value) {
  auto* d = value.as<dyn::Dict>();
  auto* l = value.as<dyn::List>();
  if ((d && d->size() == 0) || (l && l->items.empty())) return dyn::copy(value);
  return value;
}

// --- Rebuild -------------------------------------------------------------------------------------

Rebuild::Rebuild(const Store& store, std::span<const std::uint32_t> selected)
    : store_(store), root_(dyn::Dict::make()), slot_(store.nodes.size(), 0) {
  for (std::uint32_t leaf : selected) place(store.leaves[leaf]);
}

void Rebuild::place(const Leaf& leaf) {
  // The ancestors not placed yet, deepest first; the walk down starts below the deepest placed one.
  chain_.clear();
  std::uint32_t n = store_.nodes[leaf.node].parent;
  while (n != kNoNode && !slot_[n]) {
    chain_.push_back(n);
    n = store_.nodes[n].parent;
  }
  Value container = n == kNoNode ? root_ : made_[slot_[n] - 1];
  for (auto it = chain_.rbegin(); it != chain_.rend(); ++it) {
    std::uint32_t below = it + 1 == chain_.rend() ? leaf.node : *(it + 1);
    bool list = store_.nodes[below].key.as<IndexMarker>() != nullptr;
    Value made = list ? Value(dyn::List::make()) : Value(dyn::Dict::make());
    put(container, *it, made);
    container = std::move(made);
  }
  put(container, leaf.node, placed(leaf.value));
}

// Places `value` under the key of `node` in `container`, which was made here: a list when the key
// is a list position, else a dict. In a canonical store a list's positions come in the order of
// their first appearance, one node each, so appending compacts them as ListDict.reconstruct does.
void Rebuild::put(const Value& container, std::uint32_t node, Value value) {
  const Value& key = store_.nodes[node].key;
  if (key.as<IndexMarker>())
    static_cast<dyn::List*>(container.obj())->append(value);
  else
    static_cast<dyn::Dict*>(container.obj())->set(key, value);
  made_.push_back(std::move(value));
  slot_[node] = static_cast<std::uint32_t>(made_.size());
}

}  // namespace zavik::utils::nestfind_detail
