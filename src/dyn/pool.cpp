#include "dyn/pool.hpp"

#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "dyn/sanitizers.hpp"
#include "dyn/speed.hpp"

namespace dyn::pool {

namespace {

// Size classes: 16-byte steps up to 1 KiB (most objects), 128-byte steps above.
constexpr std::size_t kFineStep = 16;
constexpr std::size_t kFineLimit = 1024;
constexpr std::size_t kCoarseStep = 128;
constexpr std::size_t kFineClasses = kFineLimit / kFineStep;
constexpr std::size_t kClasses = kFineClasses + (kLargest - kFineLimit) / kCoarseStep;
static_assert(kFineStep >= alignof(std::max_align_t) && kFineStep % alignof(std::max_align_t) == 0);

constexpr std::size_t class_of(std::size_t bytes) {
  if (bytes <= kFineLimit) return (bytes == 0 ? 0 : bytes - 1) / kFineStep;
  return kFineClasses + (bytes - kFineLimit - 1) / kCoarseStep;
}
constexpr std::size_t size_of_class(std::size_t c) {
  if (c < kFineClasses) return (c + 1) * kFineStep;
  return kFineLimit + (c - kFineClasses + 1) * kCoarseStep;
}
static_assert(size_of_class(kClasses - 1) == kLargest && class_of(kLargest) == kClasses - 1);

// Memory comes in chunks of one huge page, aligned to it so the system can back each with one.
// Chunks are never unmapped: freed blocks go back to their class's free list and are reused, but
// the memory is not returned to the system while the process lives.
constexpr std::size_t kChunk = speed::kHugePage;

struct FreeBlock {
  FreeBlock* next;
};

// Each class carves its blocks from runs of its own, and hands freed blocks out again first
// freed, first reused. A large result is freed in about the order it was built, so the next one is
// laid over the same memory in the same ascending order, class by class, and is walked as fast as
// the first. (Sharing runs between classes, or reusing the last freed block first, scatters a
// rebuilt result so that walking it takes twice as long.)
constexpr std::size_t kRun = std::size_t(32) << 10;
static_assert(kChunk % kRun == 0 && kRun >= kLargest);

struct SizeClass {
  FreeBlock* head;  // free blocks, oldest first
  FreeBlock* tail;
  char* cursor;  // unused rest of the class's current run
  char* end;
};

// Each thread carves and recycles blocks on its own, without locks. A block freed on another
// thread joins that thread's lists (chunks live for the process, so any thread may reuse it). The
// state is trivially destructible: objects released during thread or process exit still find it.
// The blocks left on a finished thread's lists are not reused. A forked child simply goes on with
// its copy.
struct State {
  SizeClass classes[kClasses];
  char* cursor;  // unused rest of the current chunk, in whole runs
  char* end;
  std::size_t chunks;  // taken so far
};
constinit thread_local State state{};

// Under AddressSanitizer the blocks that are not handed out are poisoned, so that a test reaching
// into a freed block or past its request is caught. Elsewhere these are no-ops.
void hide(void* p, std::size_t n) {
  ASAN_POISON_MEMORY_REGION(p, n);
}
void expose(void* p, std::size_t n) {
  ASAN_UNPOISON_MEMORY_REGION(p, n);
}

// Under AddressSanitizer, checks that a block given back is one handed out with this request size:
// exactly its request is addressable (what `allocate` left). Another size, or a block already given
// back (all poisoned), is reported with the stack of the caller and ends the process; a free list
// would otherwise be corrupted silently.
void check_given_back(const char* block, std::size_t bytes, std::size_t size) {
#if defined(DYN_ADDRESS_SANITIZER)
  bool exact = !__asan_region_is_poisoned(const_cast<char*>(block), bytes) &&
               (bytes == size || __asan_address_is_poisoned(block + bytes));
  if (exact) return;
  std::fprintf(stderr,
               "dyn::pool: the block at %p was given back as %zu bytes: not the size it was asked for, "
               "or given back twice\n",
               static_cast<const void*>(block), bytes);
  __sanitizer_print_stack_trace();
  std::abort();
#else
  (void)block, (void)bytes, (void)size;
#endif
}

// A thread's first chunks stay on ordinary pages: a small process (a command, a forked worker)
// touches little of them, and a huge page shared with a forked process is split at its first write
// on either side, which costs more than the ordinary page's copy. Chunks after them, which only
// large results reach, are marked for huge pages.
constexpr std::size_t kOrdinaryChunks = 4;

// Starts a new current chunk: mapped, else from the general heap.
bool next_chunk() {
  char* chunk = static_cast<char*>(speed::map_pages(kChunk, state.chunks++ >= kOrdinaryChunks));
  if (!chunk) chunk = static_cast<char*>(std::malloc(kChunk));
  if (!chunk) return false;
  hide(chunk, kChunk);
  state.cursor = chunk;
  state.end = chunk + kChunk;
  return true;
}

// Gives the class a new run. What was left of its previous run (less than one block) stays unused.
bool next_run(SizeClass& k) {
  if (state.cursor == state.end && !next_chunk()) return false;
  k.cursor = state.cursor;
  k.end = k.cursor + kRun;
  state.cursor += kRun;
  return true;
}

// A block of the class's `size` that has never been handed out.
void* carve(SizeClass& k, std::size_t size) {
  if (static_cast<std::size_t>(k.end - k.cursor) < size && !next_run(k)) {
    // No chunk to be had: the heap may still serve the block alone. It joins the pool when freed.
    if (void* alone = std::malloc(size)) return alone;
    throw std::bad_alloc();
  }
  void* block = k.cursor;
  k.cursor += size;
  return block;
}

}  // namespace

void* allocate(std::size_t bytes) {
  if (bytes > kLargest) return ::operator new(bytes);
  std::size_t c = class_of(bytes);
  SizeClass& k = state.classes[c];
  void* block;
  if (FreeBlock* head = k.head) {
    expose(head, sizeof(FreeBlock));
    k.head = head->next;
    if (!k.head) k.tail = nullptr;
    block = head;
  } else {
    block = carve(k, size_of_class(c));
  }
  hide(block, size_of_class(c));
  expose(block, bytes);
  return block;
}

void deallocate(void* block, std::size_t bytes) noexcept {
  if (!block) return;
  if (bytes > kLargest) {
    ::operator delete(block, bytes);  // sized: the sanitizers check it against the request
    return;
  }
  std::size_t c = class_of(bytes);
  check_given_back(static_cast<const char*>(block), bytes, size_of_class(c));
  SizeClass& k = state.classes[c];
  auto* freed = static_cast<FreeBlock*>(block);
  expose(freed, sizeof(FreeBlock));
  freed->next = nullptr;
  hide(freed, size_of_class(c));
  if (k.tail) {
    expose(k.tail, sizeof(FreeBlock));
    k.tail->next = freed;
    hide(k.tail, sizeof(FreeBlock));
  } else {
    k.head = freed;
  }
  k.tail = freed;
}

std::size_t block_size(std::size_t bytes) noexcept {
  return bytes > kLargest ? bytes : size_of_class(class_of(bytes));
}

}  // namespace dyn::pool
