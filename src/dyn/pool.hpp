// Pooled memory for the runtime's small objects (dicts, their entries and indexes, texts). A parse
// of a large table builds and drops hundreds of thousands of them; the pool serves them from
// per-size free lists and from 2 MiB chunks, and past a thread's first few chunks the system is
// asked to back them with huge pages, so building a large result touches a few huge pages instead
// of tens of thousands of small ones, and freeing it is a push onto a list.
//
// The pool serves the runtime's objects in every build, the sanitizer builds included, so that the
// tests run the allocation that ships. Under AddressSanitizer every byte of the pool that is not
// handed out is poisoned (a use after free, or past a request, is reported), and a block given back
// with another size than it was asked for, or given back twice, is reported where it is given back.
// LeakSanitizer does not track the pool's objects: its chunks are mapped, not taken from the heap
// that LeakSanitizer watches. It does look in them (they are registered as places that hold
// references, see speed::map_pages), so the heap objects that live pool objects refer to are not
// taken for leaks, while a heap object that only a freed (poisoned) block refers to still is.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace dyn::pool {

// The largest request the pool serves itself; larger ones go to the general heap.
inline constexpr std::size_t kLargest = 4096;

// A block of at least `bytes` bytes, aligned for any fundamental type. Throws std::bad_alloc only
// where the general heap would fail too.
void* allocate(std::size_t bytes);
// Gives back a block of `allocate(bytes)`, with the same `bytes`. Any thread may give back a block:
// it joins that thread's free list.
void deallocate(void* block, std::size_t bytes) noexcept;
// The bytes that a request of `bytes` takes: the size of its class, or `bytes` above kLargest.
std::size_t block_size(std::size_t bytes) noexcept;

// A standard allocator over the runtime's objects' memory, for std::allocate_shared.
template <class T>
struct Allocator {
  static_assert(alignof(T) <= alignof(std::max_align_t), "pool blocks have fundamental alignment");
  using value_type = T;
  Allocator() noexcept = default;
  template <class U>
  Allocator(const Allocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(dyn::pool::allocate(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { dyn::pool::deallocate(p, n * sizeof(T)); }
  friend bool operator==(const Allocator&, const Allocator&) { return true; }
};

// std::make_shared with the object and its reference counts in one pooled block.
template <class T, class... Args>
std::shared_ptr<T> make_shared(Args&&... args) {
  return std::allocate_shared<T>(Allocator<std::remove_cv_t<T>>(), std::forward<Args>(args)...);
}

}  // namespace dyn::pool
