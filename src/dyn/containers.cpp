#include "dyn/containers.hpp"

#include <algorithm>
#include <new>

#include "dyn/errors.hpp"
#include "dyn/generator.hpp"
#include "dyn/pool.hpp"
#include "dyn/speed.hpp"
#include "dyn/text.hpp"
#include "dyn/unicode.hpp"

namespace dyn {

Class* List::class_object() {
  static Class* c = [] {
    Class* k =
        Class::builtin("list", "builtins", {Object::class_object()}, [] { return std::make_shared<List>(); });
    // The language's list operations that callers reach by name.
    auto self = [](Args& a) { return self_as<List>(a[0]); };
    k->def("append", {{"self"}, {"item"}}, [self](Args& a) {
      self(a)->append(a[1]);
      return Value();
    });
    k->def("extend", {{"self"}, {"items"}}, [self](Args& a) {
      List* l = self(a);
      for (Value& v : iterate(a[1])) l->append(std::move(v));
      return Value();
    });
    k->def("pop", {{"self"}, {"index", Value(-1)}}, [self](Args& a) {
      List* l = self(a);
      if (l->items.empty()) throw IndexError("pop from empty list");
      Value& at = l->at(a[1].as_int());
      Value out = std::move(at);
      l->items.erase(l->items.begin() + (&at - l->items.data()));
      return out;
    });
    k->def("remove", {{"self"}, {"item"}}, [self](Args& a) {
      auto& items = self(a)->items;
      for (auto it = items.begin(); it != items.end(); ++it)
        if (*it == a[1]) {
          items.erase(it);
          return Value();
        }
      throw ValueError("list.remove(x): x not in list");
    });
    return k;
  }();
  return c;
}
Class* Tuple::class_object() {
  static Class* c =
      Class::builtin("tuple", "builtins", {Object::class_object()}, [] { return std::make_shared<Tuple>(); });
  return c;
}
Class* Dict::class_object() {
  static Class* c = [] {
    Class* k = Class::builtin("dict", "builtins", {Object::class_object()}, [] { return Dict::make(); });
    // The language's dict operations that callers reach by name; they go through the virtual item
    // primitives, so subclasses that override those are served alike.
    auto self = [](Args& a) { return self_as<Dict>(a[0]); };
    k->def("keys", {{"self"}}, [self](Args& a) { return Value(List::make(self(a)->keys())); });
    k->def("values", {{"self"}}, [self](Args& a) {
      Dict* d = self(a);
      auto out = List::make();
      for (const Value& key : d->keys()) out->append(d->getitem(key));
      return Value(out);
    });
    k->def("items", {{"self"}}, [self](Args& a) {
      Dict* d = self(a);
      auto out = List::make();
      for (const Value& key : d->keys()) out->append(tuple({key, d->getitem(key)}));
      return Value(out);
    });
    k->def("get", {{"self"}, {"key"}, {"default", Value()}}, [self](Args& a) {
      Dict* d = self(a);
      return d->contains(a[1]) ? d->getitem(a[1]) : a[2];
    });
    k->def("setdefault", {{"self"}, {"key"}, {"default", Value()}}, [self](Args& a) {
      Dict* d = self(a);
      if (!d->contains(a[1])) d->setitem(a[1], a[2]);
      return d->getitem(a[1]);
    });
    k->def("copy", {{"self"}}, [self](Args& a) { return self(a)->copy_shallow(); });
    return k;
  }();
  return c;
}
Class* Set::class_object() {
  static Class* c =
      Class::builtin("set", "builtins", {Object::class_object()}, [] { return std::make_shared<Set>(); });
  return c;
}

namespace {

// Freeing a container frees the containers that it alone holds, which free theirs: left to itself,
// that takes one level of the C++ stack per level of nesting, and a value nested a hundred thousand
// levels deep overflows the stack. So past kDirectLevels containers being freed inside one
// another, a container hands the objects that it alone holds to a list of pending releases instead
// of freeing them, and the container being freed kDirectLevels levels up releases them one at a
// time: the stack never holds much more than kDirectLevels containers being freed. Shallower values
// (all but pathological ones) are freed as before, at the cost of a counter per container.
//
// The state is trivially destructible, as the pool's is: containers freed during thread or process
// exit still find it. The list exists only while a release is under way.
class Teardown {
 public:
  Teardown() noexcept { ++depth_; }
  ~Teardown() {
    if (depth_ == kDirectLevels && pending_) release_pending();
    --depth_;
  }
  Teardown(const Teardown&) = delete;
  Teardown& operator=(const Teardown&) = delete;

  // Whether this container is too deep to free what it holds here.
  bool deep() const noexcept { return depth_ > kDirectLevels; }
  // Moves `v` to the pending list when it is the last reference to an object (another reference
  // keeps the object alive, so dropping this one frees nothing). Without memory for the list the
  // value stays, to be freed in place.
  void hand_over(Value& v) noexcept {
    if (!v.is_object() || v.object().use_count() != 1) return;
    try {
      if (!pending_) pending_ = new std::vector<Value>();
      pending_->push_back(std::move(v));
    } catch (const std::bad_alloc&) {
    }
  }

 private:
  static constexpr int kDirectLevels = 64;

  // Frees the pending objects one at a time, at this level: what each holds is handed over again.
  static void release_pending() noexcept {
    while (!pending_->empty()) {
      Value last = std::move(pending_->back());
      pending_->pop_back();
    }
    delete pending_;
    pending_ = nullptr;
  }

  static constinit thread_local int depth_;
  static constinit thread_local std::vector<Value>* pending_;
};
constinit thread_local int Teardown::depth_ = 0;
constinit thread_local std::vector<Value>* Teardown::pending_ = nullptr;

// Frees the items of a list or tuple.
void free_items(std::vector<Value>& items) noexcept {
  Teardown teardown;
  if (teardown.deep())
    for (Value& v : items) teardown.hand_over(v);
  items.clear();
}

// Marks the containers whose representation is being written, so that a container holding
// itself shows as "[...]" / "{...}" instead of recursing forever.
class ReprGuard {
 public:
  explicit ReprGuard(const Object* o) {
    auto& s = stack();
    active_ = std::find(s.begin(), s.end(), o) != s.end();
    if (!active_) s.push_back(o);
  }
  ~ReprGuard() {
    if (!active_) stack().pop_back();
  }
  bool recursive() const { return active_; }

 private:
  static std::vector<const Object*>& stack() {
    thread_local std::vector<const Object*> s;
    return s;
  }
  bool active_;
};

Int normalise_index(Int index, std::size_t size, const char* kind) {
  Int n = static_cast<Int>(size);
  if (index < 0) index += n;
  if (index < 0 || index >= n) throw IndexError(std::string(kind) + " index out of range");
  return index;
}

bool sequence_equal(const std::vector<Value>& a, const std::vector<Value>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!(a[i].is(b[i]) || a[i] == b[i])) return false;
  return true;
}

bool sequence_less(const std::vector<Value>& a, const std::vector<Value>& b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i].is(b[i]) || a[i] == b[i]) continue;
    return less(a[i], b[i]);
  }
  return a.size() < b.size();
}

[[noreturn]] void unhashable(const std::string& type) {
  throw TypeError("unhashable type: '" + type + "'");
}

// Asks the processor to bring in the heap object a value refers to (a text, a container). A walk
// over many entries asks for those of the entry this many places ahead.
constexpr std::size_t kPrefetchAhead = 4;
void prefetch_referred(const Value& v) {
  if (v.is_str())
    speed::prefetch(v.str_ref().get());
  else if (const Object* o = v.obj())
    speed::prefetch(o);
}

void join_repr(std::string& out, const std::vector<Value>& items) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    repr_into(out, items[i]);
  }
}

}  // namespace

// --- List and Tuple ------------------------------------------------------------------------------

List::~List() {
  free_items(items);
}

Value& List::at(Int index) {
  return items[normalise_index(index, items.size(), "list")];
}

void List::repr_into(std::string& out) {
  ReprGuard guard(this);
  if (guard.recursive()) {
    out += "[...]";
    return;
  }
  out += '[';
  join_repr(out, items);
  out += ']';
}

bool List::equals(const Value& other) {
  auto* o = other.as<List>();
  return o && (o == this || sequence_equal(items, o->items));
}

std::size_t List::hash_value() {
  unhashable(cls()->name());
}

bool List::less_than(const Value& other) {
  auto* o = other.as<List>();
  if (!o) return Object::less_than(other);
  return sequence_less(items, o->items);
}

Tuple::~Tuple() {
  free_items(items_);
}

const Value& Tuple::at(Int index) const {
  return items_[normalise_index(index, items_.size(), "tuple")];
}

void Tuple::repr_into(std::string& out) {
  ReprGuard guard(this);
  if (guard.recursive()) {
    out += "(...)";
    return;
  }
  out += '(';
  join_repr(out, items_);
  if (items_.size() == 1) out += ',';
  out += ')';
}

bool Tuple::equals(const Value& other) {
  auto* o = other.as<Tuple>();
  return o && (o == this || sequence_equal(items_, o->items_));
}

std::size_t Tuple::hash_value() {
  std::size_t h = 0x345678;
  for (const Value& v : items_) h = (h ^ hash(v)) * 1000003ULL + 0x9E3779B9;
  return h;
}

bool Tuple::less_than(const Value& other) {
  auto* o = other.as<Tuple>();
  if (!o) return Object::less_than(other);
  return sequence_less(items_, o->items_);
}

// --- OrderedTable --------------------------------------------------------------------------------

namespace detail {

namespace {
// The probe sequence: first the other slots of the start slot's cache line (a collision then costs
// no further trip to memory), then the language's sequence, in which the higher bits of the hash
// take part until every slot is reachable. Consecutive integer keys take consecutive slots.
constexpr std::size_t kLineSlots = 64 / sizeof(std::uint64_t);

struct Probe {
  Probe(std::size_t h, std::size_t mask) : mask_(mask), slot(h & mask), perturb_(h) {}
  void next() {
    if (++in_line_ < kLineSlots) {
      slot = (slot & ~(kLineSlots - 1)) | ((slot + 1) & (kLineSlots - 1));
      return;
    }
    perturb_ >>= 5;
    slot = (slot * 5 + 1 + perturb_) & mask_;
  }
  std::size_t mask_;
  std::size_t slot;
  std::size_t perturb_;
  std::size_t in_line_ = 0;
};

// An index slot holds an entry's position in its low half and the high half of the entry's hash in
// its high half, so that a probe passes over other keys without reading their entries.
constexpr std::uint32_t kEmptyPos = 0xFFFFFFFF;
constexpr std::uint32_t kDeletedPos = 0xFFFFFFFE;
constexpr std::uint64_t kEmptySlot = ~std::uint64_t(0);

std::uint32_t slot_pos(std::uint64_t slot) {
  return static_cast<std::uint32_t>(slot);
}
std::uint32_t hash_tag(std::size_t h) {
  return static_cast<std::uint32_t>(h >> 32);
}
bool tag_matches(std::uint64_t slot, std::size_t h) {
  return static_cast<std::uint32_t>(slot >> 32) == hash_tag(h);
}
std::uint64_t make_slot(std::size_t pos, std::size_t h) {
  return (std::uint64_t(hash_tag(h)) << 32) | pos;
}

inline bool same_key(const Value& a, const Value& b) {
  if (a.is_str() && b.is_str()) return a.str_ref() == b.str_ref() || a.as_str() == b.as_str();
  return a.is(b) || a == b;
}

// Buffers of a table: small ones from the object pool or the heap; large ones mapped in whole huge
// pages (see speed::map_pages).
constexpr std::size_t kMappedFrom = 2 * speed::kHugePage;

void* allocate_buffer(std::size_t bytes) {
  if (bytes < kMappedFrom) return pool::allocate(bytes);
  void* p = speed::map_pages(bytes, true);
  if (!p) throw std::bad_alloc();
  return p;
}

void release_buffer(void* p, std::size_t bytes) noexcept {
  if (!p) return;
  if (bytes < kMappedFrom)
    pool::deallocate(p, bytes);
  else
    speed::unmap_pages(p, bytes);
}

}  // namespace

OrderedTable::OrderedTable(const OrderedTable& other) {
  if (other.count_ > 1) {
    store_.many = static_cast<Entry*>(allocate_buffer(other.count_ * sizeof(Entry)));
    capacity_ = other.count_;
  }
  Entry* to = data();
  const Entry* from = other.data();
  for (; count_ < other.count_; ++count_) new (&to[count_]) Entry(from[count_]);
  if (other.index_) {
    index_ = static_cast<std::uint64_t*>(allocate_buffer(other.index_size_ * sizeof(std::uint64_t)));
    std::copy(other.index_, other.index_ + other.index_size_, index_);
    index_size_ = other.index_size_;
  }
  live_ = other.live_;
  used_slots_ = other.used_slots_;
}

// The copy is made apart and swapped in: a buffer this table did not own goes to the copy made,
// which ends here without releasing it.
OrderedTable& OrderedTable::operator=(const OrderedTable& other) {
  if (this != &other) {
    OrderedTable copy(other);
    swap(copy);
  }
  return *this;
}

void OrderedTable::adopt(Entry* space, std::size_t capacity) noexcept {
  if (!space || capacity <= 1 || count_ || !inline_storage()) return;
  store_.many = space;
  capacity_ = static_cast<std::uint32_t>(capacity);
  owned_ = false;
}

OrderedTable::~OrderedTable() {
  destroy_entries();
  release_index();
}

void OrderedTable::swap(OrderedTable& other) noexcept {
  OrderedTable* sides[2] = {this, &other};
  // Each side's entries are taken out first: the inline entry by value, a heap buffer by pointer.
  std::optional<Entry> one[2];
  Entry* many[2] = {nullptr, nullptr};
  for (int i = 0; i < 2; ++i) {
    OrderedTable& t = *sides[i];
    if (!t.inline_storage()) {
      many[i] = t.store_.many;
    } else if (t.count_) {
      one[i].emplace(std::move(t.store_.one));
      t.store_.one.~Entry();
    }
  }
  std::swap(index_, other.index_);
  std::swap(index_size_, other.index_size_);
  std::swap(count_, other.count_);
  std::swap(capacity_, other.capacity_);
  std::swap(live_, other.live_);
  std::swap(used_slots_, other.used_slots_);
  std::swap(owned_, other.owned_);
  for (int i = 0; i < 2; ++i) {
    OrderedTable& t = *sides[i];
    if (many[1 - i])
      t.store_.many = many[1 - i];
    else if (one[1 - i])
      new (&t.store_.one) Entry(std::move(*one[1 - i]));
  }
}

void OrderedTable::destroy_entries() noexcept {
  Teardown teardown;
  Entry* e = data();
  if (teardown.deep())
    for (std::size_t i = 0; i < count_; ++i) {
      teardown.hand_over(e[i].key);
      teardown.hand_over(e[i].value);
    }
  for (std::size_t i = 0; i < count_; ++i) e[i].~Entry();
  if (!inline_storage() && owned_) release_buffer(store_.many, capacity_ * sizeof(Entry));
  count_ = 0;
  capacity_ = 1;
  owned_ = true;
}

void OrderedTable::release_index() noexcept {
  release_buffer(index_, index_size_ * sizeof(std::uint64_t));
  index_ = nullptr;
  index_size_ = 0;
}

void OrderedTable::grow_to(std::size_t capacity) {
  auto* fresh = static_cast<Entry*>(allocate_buffer(capacity * sizeof(Entry)));
  Entry* old = data();
  for (std::size_t i = 0; i < count_; ++i) {
    new (&fresh[i]) Entry(std::move(old[i]));
    old[i].~Entry();
  }
  if (!inline_storage() && owned_) release_buffer(store_.many, capacity_ * sizeof(Entry));
  store_.many = fresh;
  capacity_ = static_cast<std::uint32_t>(capacity);
  owned_ = true;
}

void OrderedTable::append(Value&& key, Value&& value, std::size_t h) {
  // Small tables grow one slot at a time at first, as most small dicts hold one or two entries.
  if (count_ == capacity_) grow_to(count_ < 2 ? count_ + 1 : std::size_t(count_) * 2);
  new (&data()[count_]) Entry{std::move(key), std::move(value), h};
  ++count_;
  ++live_;
}

std::ptrdiff_t OrderedTable::find(const Value& key, std::size_t h) const {
  h &= kHashBits;
  const Entry* entries = data();
  if (!index_) {
    for (std::size_t pos = 0; pos < count_; ++pos) {
      const Entry& e = entries[pos];
      if (e.hash == h && same_key(e.key, key)) return static_cast<std::ptrdiff_t>(pos);
    }
    return -1;
  }
  for (Probe p(h, index_size_ - 1);; p.next()) {
    std::uint64_t slot = index_[p.slot];
    std::uint32_t pos = slot_pos(slot);
    if (pos == kEmptyPos) return -1;
    if (pos != kDeletedPos && tag_matches(slot, h)) {
      const Entry& e = entries[pos];
      if (e.hash == h && same_key(e.key, key)) return pos;
    }
  }
}

std::size_t OrderedTable::put(Value&& key, std::size_t h, Value&& value) {
  auto [pos, inserted] = insert(std::move(key), h, std::move(value));
  if (!inserted) data()[pos].value = std::move(value);
  return pos;
}

std::pair<std::size_t, bool> OrderedTable::insert(Value&& key, std::size_t h, Value&& value) {
  h &= kHashBits;
  std::ptrdiff_t found = find(key, h);
  if (found >= 0) return {static_cast<std::size_t>(found), false};
  if (!index_ && count_ < kLinearLimit) {
    // A small table is searched entry by entry and has no index to allocate or rebuild.
    append(std::move(key), std::move(value), h);
    return {count_ - 1, true};
  }
  // Growing to twice the live size keeps rebuilds amortised; tombstones are dropped on the way.
  if (std::size_t(used_slots_ + 1) * 3 >= std::size_t(index_size_) * 2) rebuild((std::size_t(live_) + 1) * 2);
  Probe p(h, index_size_ - 1);
  while (slot_pos(index_[p.slot]) < kDeletedPos) p.next();
  if (index_[p.slot] == kEmptySlot) ++used_slots_;
  index_[p.slot] = make_slot(count_, h);
  append(std::move(key), std::move(value), h);
  return {count_ - 1, true};
}

void OrderedTable::erase_at(std::size_t pos) {
  Entry* entries = data();
  Entry& e = entries[pos];
  if (index_) {
    Probe p(e.hash, index_size_ - 1);
    while (slot_pos(index_[p.slot]) != pos) p.next();
    index_[p.slot] = kDeletedPos;
  }
  e.key = Value();
  e.value = Value();
  e.hash = kDeleted;
  --live_;
  while (count_ > 0 && !entries[count_ - 1].live()) entries[--count_].~Entry();
}

void OrderedTable::clear() {
  destroy_entries();
  release_index();
  live_ = used_slots_ = 0;
}

void OrderedTable::reserve(std::size_t n) {
  if (n > capacity_) grow_to(n);
  if (n > kLinearLimit && n * 3 >= std::size_t(index_size_) * 2) rebuild(n);
}

void OrderedTable::rebuild(std::size_t min_capacity) {
  Entry* entries = data();
  if (live_ != count_) {
    std::size_t kept = 0;
    for (std::size_t pos = 0; pos < count_; ++pos)
      if (entries[pos].live()) {
        if (kept != pos) entries[kept] = std::move(entries[pos]);
        ++kept;
      }
    while (count_ > kept) entries[--count_].~Entry();
  }
  std::size_t cap = 8;
  while (cap * 2 <= min_capacity * 3) cap *= 2;
  release_index();
  index_ = static_cast<std::uint64_t*>(allocate_buffer(cap * sizeof(std::uint64_t)));
  index_size_ = static_cast<std::uint32_t>(cap);
  std::fill(index_, index_ + cap, kEmptySlot);
  for (std::size_t pos = 0; pos < count_; ++pos) {
    Probe p(entries[pos].hash, cap - 1);
    while (index_[p.slot] != kEmptySlot) p.next();
    index_[p.slot] = make_slot(pos, entries[pos].hash);
  }
  used_slots_ = count_;
}

}  // namespace detail

// --- Dict ----------------------------------------------------------------------------------------

namespace {

// Allocates a dict's shared block, from the object pool, with room for its entries behind it, and
// gives the dict that room when it lies inside the block (where the dict ends the block, as it does
// in the standard library's shared blocks; elsewhere the dict simply allocates its entries as any
// dict does). The allocator kept in the block remembers the room's size, to give the block back.
struct TailRequest {
  char* block = nullptr;
  std::size_t block_size = 0;
};

template <class T>
struct TailAllocator {
  using value_type = T;
  TailAllocator(std::size_t bytes, TailRequest* r) noexcept : bytes(bytes), request(r) {}
  template <class U>
  TailAllocator(const TailAllocator<U>& other) noexcept : bytes(other.bytes), request(other.request) {}

  T* allocate(std::size_t n) {
    request->block_size = n * sizeof(T) + bytes;
    request->block = static_cast<char*>(pool::allocate(request->block_size));
    return reinterpret_cast<T*>(request->block);
  }
  void deallocate(T* p, std::size_t n) noexcept { pool::deallocate(p, n * sizeof(T) + bytes); }
  void construct(Dict* p) {
    using Entry = detail::OrderedTable::Entry;
    auto at = reinterpret_cast<std::uintptr_t>(p) + sizeof(Dict);
    at = (at + alignof(Entry) - 1) / alignof(Entry) * alignof(Entry);
    auto start = reinterpret_cast<std::uintptr_t>(request->block);
    bool inside = at >= start && at + bytes <= start + request->block_size;
    ::new (static_cast<void*>(p))
        Dict(detail::TableSpace{inside ? reinterpret_cast<Entry*>(at) : nullptr, bytes / sizeof(Entry)});
  }
  friend bool operator==(const TailAllocator&, const TailAllocator&) { return true; }

  std::size_t bytes;     // the room behind the dict
  TailRequest* request;  // read only while the dict is made
};

}  // namespace

Ref<Dict> Dict::make() {
  return pool::make_shared<Dict>();
}

Ref<Dict> Dict::make(std::size_t capacity) {
  // One entry lives in the table itself; many go to a buffer of their own (large ones mapped).
  constexpr std::size_t kMostBehind = 64;
  if (capacity <= 1) return make();
  if (capacity > kMostBehind) {
    Ref<Dict> d = make();
    d->reserve(capacity);
    return d;
  }
  TailRequest request;
  return std::allocate_shared<Dict>(
      TailAllocator<Dict>(capacity * sizeof(detail::OrderedTable::Entry), &request));
}

Ref<Dict> Dict::make(std::span<std::pair<const Value*, Value>> entries) {
  Ref<Dict> d = make(entries.size());
  for (auto& [key, value] : entries) d->set(*key, std::move(value));
  return d;
}

Ref<Dict> Dict::of(std::initializer_list<std::pair<Value, Value>> items) {
  Ref<Dict> d = make(items.size());
  for (auto& [k, v] : items) d->set(k, v);
  return d;
}

Value Dict::getitem(const Value& key) {
  if (const Value* v = find(key)) return *v;
  return missing(key);
}

void Dict::setitem(const Value& key, Value value) {
  set(key, std::move(value));
}

void Dict::delitem(const Value& key) {
  if (!erase(key)) throw KeyError(key);
}

bool Dict::contains(const Value& key) {
  return find(key) != nullptr;
}

std::vector<Value> Dict::keys() {
  std::vector<Value> out;
  out.reserve(table_.size());
  for (auto [k, v] : items()) out.push_back(k);
  return out;
}

Value Dict::missing(const Value& key) {
  throw KeyError(key);
}

const Value* Dict::find(const Value& key) const {
  std::ptrdiff_t pos = table_.find(key, hash(key));
  return pos < 0 ? nullptr : &table_.entries()[pos].value;
}

Value* Dict::find(const Value& key) {
  return const_cast<Value*>(static_cast<const Dict*>(this)->find(key));
}

Value Dict::get(const Value& key, Value fallback) const {
  const Value* v = find(key);
  return v ? *v : fallback;
}

void Dict::set(Value key, Value value) {
  std::size_t h = hash(key);
  table_.put(std::move(key), h, std::move(value));
}

std::pair<Value*, bool> Dict::insert(Value key, Value value) {
  std::size_t h = hash(key);
  auto [pos, inserted] = table_.insert(std::move(key), h, std::move(value));
  return {&table_.entries()[pos].value, inserted};
}

bool Dict::erase(const Value& key) {
  std::ptrdiff_t pos = table_.find(key, hash(key));
  if (pos < 0) return false;
  table_.erase_at(static_cast<std::size_t>(pos));
  return true;
}

std::optional<Value> Dict::pop(const Value& key) {
  std::ptrdiff_t pos = table_.find(key, hash(key));
  if (pos < 0) return std::nullopt;
  Value v = std::move(table_.entries()[pos].value);
  table_.erase_at(static_cast<std::size_t>(pos));
  return v;
}

std::pair<Value, Value> Dict::popitem() {
  if (table_.size() == 0) throw KeyError(Value("popitem(): dictionary is empty"));
  auto entries = table_.entries();
  std::size_t pos = entries.size() - 1;  // trailing holes are trimmed, so the last entry is live
  std::pair<Value, Value> item{entries[pos].key, std::move(entries[pos].value)};
  table_.erase_at(pos);
  return item;
}

Value Dict::setdefault(const Value& key, Value fallback) {
  return *insert(key, std::move(fallback)).first;
}

void Dict::update(Dict& other) {
  for (auto [k, v] : other.items()) set(k, v);
}

Ref<Dict> Dict::copy() const {
  Ref<Dict> d = make();
  d->table_ = table_;
  return d;
}

void Dict::repr_into(std::string& out) {
  ReprGuard guard(this);
  if (guard.recursive()) {
    out += "{...}";
    return;
  }
  out += '{';
  // The texts and objects an entry refers to lie elsewhere on the heap: those of an entry a few
  // places ahead are fetched while this one is written, so that a large dict is not written at the
  // pace of one memory round trip per text.
  auto entries = table_.entries();
  bool first = true;
  for (std::size_t pos = 0; pos < entries.size(); ++pos) {
    if (pos + kPrefetchAhead < entries.size()) {
      prefetch_referred(entries[pos + kPrefetchAhead].key);
      prefetch_referred(entries[pos + kPrefetchAhead].value);
    }
    const auto& e = entries[pos];
    if (!e.live()) continue;
    if (!first) out.append(", ", 2);
    first = false;
    dyn::repr_into(out, e.key);
    out.append(": ", 2);
    dyn::repr_into(out, e.value);
  }
  out += '}';
}

bool Dict::equals(const Value& other) {
  auto* o = other.as<Dict>();
  if (!o) return false;
  if (o == this) return true;
  if (o->size() != size()) return false;
  for (auto [k, v] : items()) {
    const Value* ov = o->find(k);
    if (!ov || !(ov->is(v) || *ov == v)) return false;
  }
  return true;
}

std::size_t Dict::hash_value() {
  unhashable(cls()->name());
}

// --- Set -----------------------------------------------------------------------------------------

Set::Set(std::initializer_list<Value> items) {
  for (const Value& v : items) add(v);
}

bool Set::add(Value v) {
  std::size_t h = hash(v);
  if (table_.find(v, h) >= 0) return false;
  table_.put(std::move(v), h, Value());
  return true;
}

bool Set::contains(const Value& v) const {
  return table_.find(v, hash(v)) >= 0;
}

bool Set::discard(const Value& v) {
  std::ptrdiff_t pos = table_.find(v, hash(v));
  if (pos < 0) return false;
  table_.erase_at(static_cast<std::size_t>(pos));
  return true;
}

std::vector<Value> Set::values() const {
  std::vector<Value> out;
  out.reserve(table_.size());
  for (const auto& e : table_.entries())
    if (e.live()) out.push_back(e.key);
  return out;
}

void Set::repr_into(std::string& out) {
  if (table_.size() == 0) {
    out += cls()->name() + "()";
    return;
  }
  ReprGuard guard(this);
  if (guard.recursive()) {
    out += "{...}";
    return;
  }
  out += '{';
  join_repr(out, values());
  out += '}';
}

bool Set::equals(const Value& other) {
  auto* o = other.as<Set>();
  if (!o || o->size() != size()) return false;
  for (const auto& e : table_.entries())
    if (e.live() && !o->contains(e.key)) return false;
  return true;
}

std::size_t Set::hash_value() {
  unhashable(cls()->name());
}

// --- Generic operations --------------------------------------------------------------------------

namespace {
Int index_of(const Value& key, const std::string& type) {
  if (!key.is_int() && !key.is_bool())
    throw TypeError(type + " indices must be integers or slices, not " + type_name(key));
  return key.as_int();
}

[[noreturn]] void not_subscriptable(const Value& v) {
  throw TypeError("'" + type_name(v) + "' object is not subscriptable");
}
}  // namespace

Value getitem(const Value& container, const Value& key) {
  if (container.is_str()) {
    std::u32string chars = unicode::decode(container.as_str());
    if (!key.is_int() && !key.is_bool())
      throw TypeError("string indices must be integers, not '" + type_name(key) + "'");
    Int i = normalise_index(key.as_int(), chars.size(), "string");
    std::string out;
    unicode::append_utf8(out, chars[static_cast<std::size_t>(i)]);
    return Value(out);
  }
  Object* o = container.obj();
  if (!o) not_subscriptable(container);
  if (auto* d = dynamic_cast<Dict*>(o)) return d->getitem(key);
  if (auto* l = dynamic_cast<List*>(o)) return l->at(index_of(key, "list"));
  if (auto* t = dynamic_cast<Tuple*>(o)) return t->at(index_of(key, "tuple"));
  if (o->cls()->lookup("__getitem__")) return call_method(container, "__getitem__", {key});
  not_subscriptable(container);
}

void setitem(const Value& container, const Value& key, Value value) {
  Object* o = container.obj();
  if (auto* d = dynamic_cast<Dict*>(o)) return d->setitem(key, std::move(value));
  if (auto* l = dynamic_cast<List*>(o)) {
    l->at(index_of(key, "list")) = std::move(value);
    return;
  }
  if (o && o->cls()->lookup("__setitem__")) {
    call_method(container, "__setitem__", {key, std::move(value)});
    return;
  }
  throw TypeError("'" + type_name(container) + "' object does not support item assignment");
}

void delitem(const Value& container, const Value& key) {
  Object* o = container.obj();
  if (auto* d = dynamic_cast<Dict*>(o)) return d->delitem(key);
  if (auto* l = dynamic_cast<List*>(o)) {
    Int i = normalise_index(index_of(key, "list"), l->items.size(), "list");
    l->items.erase(l->items.begin() + static_cast<std::ptrdiff_t>(i));
    return;
  }
  if (o && o->cls()->lookup("__delitem__")) {
    call_method(container, "__delitem__", {key});
    return;
  }
  throw TypeError("'" + type_name(container) + "' object doesn't support item deletion");
}

bool contains(const Value& container, const Value& item) {
  if (container.is_str()) {
    if (!item.is_str())
      throw TypeError("'in <string>' requires string as left operand, not " + type_name(item));
    return container.as_str().find(item.as_str()) != std::string::npos;
  }
  Object* o = container.obj();
  if (auto* d = dynamic_cast<Dict*>(o)) return d->contains(item);
  if (auto* s = dynamic_cast<Set*>(o)) return s->contains(item);
  if (o && o->cls()->lookup("__contains__")) return truthy(call_method(container, "__contains__", {item}));
  for (const Value& v : iterate(container))
    if (v.is(item) || v == item) return true;
  return false;
}

std::size_t len(const Value& v) {
  if (v.is_str()) return unicode::length(v.as_str());
  Object* o = v.obj();
  if (auto* d = dynamic_cast<Dict*>(o)) return d->len();
  if (auto* l = dynamic_cast<List*>(o)) return l->items.size();
  if (auto* t = dynamic_cast<Tuple*>(o)) return t->size();
  if (auto* s = dynamic_cast<Set*>(o)) return s->size();
  if (o && o->cls()->lookup("__len__")) return static_cast<std::size_t>(call_method(v, "__len__").as_int());
  throw TypeError("object of type '" + type_name(v) + "' has no len()");
}

std::vector<Value> iterate(const Value& v) {
  if (v.is_str()) {
    std::vector<Value> out;
    std::string_view s = v.as_str();
    for (std::size_t pos = 0; pos < s.size();) {
      std::size_t start = pos;
      unicode::decode_next(s, pos);
      out.emplace_back(s.substr(start, pos - start));
    }
    return out;
  }
  Object* o = v.obj();
  if (auto* d = dynamic_cast<Dict*>(o)) return d->keys();
  if (auto* l = dynamic_cast<List*>(o)) return l->items;
  if (auto* t = dynamic_cast<Tuple*>(o)) return t->items();
  if (auto* s = dynamic_cast<Set*>(o)) return s->values();
  if (auto* it = dynamic_cast<Iterator*>(o)) {
    std::vector<Value> out;
    while (auto item = it->next()) out.push_back(std::move(*item));
    return out;
  }
  if (o && o->cls()->lookup("__iter__")) {
    Value it = call_method(v, "__iter__");
    std::vector<Value> out;
    for (;;) {
      try {
        out.push_back(call_method(it, "__next__"));
      } catch (const StopIteration&) {
        return out;
      }
    }
  }
  throw TypeError("'" + type_name(v) + "' object is not iterable");
}

std::vector<Value> unpack(const Value& v, std::size_t n) {
  std::vector<Value> items = iterate(v);
  if (items.size() < n)
    throw ValueError("not enough values to unpack (expected " + std::to_string(n) + ", got " +
                     std::to_string(items.size()) + ")");
  if (items.size() > n) throw ValueError("too many values to unpack (expected " + std::to_string(n) + ")");
  return items;
}

std::vector<std::pair<Value, Value>> mapping_items(const Value& mapping) {
  std::vector<std::pair<Value, Value>> out;
  if (auto* d = mapping.as<Dict>()) {
    for (auto [key, value] : d->items()) out.emplace_back(key, value);
    return out;
  }
  for (const Value& item : iterate(call_method(mapping, "items"))) {
    std::vector<Value> pair = unpack(item, 2);
    out.emplace_back(std::move(pair[0]), std::move(pair[1]));
  }
  return out;
}

Value mapping_get(const Value& mapping, const Value& key, Value fallback) {
  if (auto* d = mapping.as<Dict>()) return d->get(key, std::move(fallback));
  return call_method(mapping, "get", {key, std::move(fallback)});
}

Value mapping_setdefault(const Value& mapping, const Value& key, Value fallback) {
  if (auto* d = mapping.as<Dict>()) return d->setdefault(key, std::move(fallback));
  return call_method(mapping, "setdefault", {key, std::move(fallback)});
}

Value dict_get(const Value& value, const Value& key, Value fallback) {
  auto* d = value.as<Dict>();
  return d && d->contains(key) ? d->getitem(key) : fallback;
}

Value item_or(const Value& container, const Value& key, Value fallback) {
  return contains(container, key) ? getitem(container, key) : fallback;
}

namespace {

// One bound of a slice, clipped to the sequence as the language clips it.
Int slice_bound(std::optional<Int> bound, Int length, Int step, bool is_start) {
  if (!bound) return step < 0 ? (is_start ? length - 1 : -1) : (is_start ? 0 : length);
  Int b = *bound;
  if (b < 0) {
    b += length;
    if (b < 0) b = step < 0 ? -1 : 0;
  } else if (b >= length) {
    b = step < 0 ? length - 1 : length;
  }
  return b;
}

}  // namespace

std::vector<std::size_t> slice_positions(std::optional<Int> start, std::optional<Int> stop,
                                         std::optional<Int> step, std::size_t length) {
  Int by = step.value_or(1);
  if (by == 0) throw ValueError("slice step cannot be zero");
  auto n = static_cast<Int>(length);
  Int from = slice_bound(start, n, by, true);
  Int to = slice_bound(stop, n, by, false);
  std::vector<std::size_t> positions;
  for (Int i = from; by > 0 ? i < to : i > to; i += by) positions.push_back(static_cast<std::size_t>(i));
  return positions;
}

}  // namespace dyn
