#include "dyn/speed.hpp"

#include <sys/mman.h>

#include <cstdint>

#include "dyn/sanitizers.hpp"

#if defined(DYN_ADDRESS_SANITIZER)
#include <sanitizer/lsan_interface.h>
#endif

namespace dyn::speed {

namespace {

std::size_t whole_pages(std::size_t bytes) {
  return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

// LeakSanitizer looks for references in the heap, the stacks and the globals, not in memory mapped
// by hand: the runtime's objects held in mapped pages (pool chunks, large dict buffers) refer to
// heap blocks that would otherwise be reported as leaked.
void watch_for_references(void* pages, std::size_t size) {
#if defined(DYN_ADDRESS_SANITIZER)
  __lsan_register_root_region(pages, size);
#else
  (void)pages, (void)size;
#endif
}

void stop_watching(void* pages, std::size_t size) {
#if defined(DYN_ADDRESS_SANITIZER)
  __lsan_unregister_root_region(pages, size);
#else
  (void)pages, (void)size;
#endif
}

}  // namespace

// mmap aligns only to ordinary pages: the mapping is made one huge page larger and trimmed to the
// aligned part.
void* map_pages(std::size_t bytes, bool huge) {
  const std::size_t size = whole_pages(bytes);
  void* mapped = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  auto start = reinterpret_cast<std::uintptr_t>(mapped);
  std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > start) munmap(mapped, aligned - start);
  std::uintptr_t tail = start + size + kHugePage - (aligned + size);
  if (tail) munmap(reinterpret_cast<void*>(aligned + size), tail);
  if (huge) madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
  watch_for_references(reinterpret_cast<void*>(aligned), size);
  return reinterpret_cast<void*>(aligned);
}

void unmap_pages(void* pages, std::size_t bytes) noexcept {
  if (!pages) return;
  stop_watching(pages, whole_pages(bytes));
  munmap(pages, whole_pages(bytes));
}

}  // namespace dyn::speed
