/*
 * Checks the pool allocator: how requests are rounded to size classes, in what order freed blocks
 * are reused, and that blocks do not overlap. The caller hands the requested size back on
 * deallocation, so each allocate is paired with a deallocate of the same size. Free lists belong
 * to a thread, which is why tests that depend on their order run on a thread of their own. With
 * AddressSanitizer two more tests cover poisoned memory and mismatched sizes.
 */
#include "dyn/pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "dyn/sanitizers.hpp"

#if defined(DYN_ADDRESS_SANITIZER)
#include <sanitizer/asan_interface.h>
// Gates the tests at the end, which call the sanitizer's interface and expect the process to die.
#define POOL_TEST_ASAN 1
#endif

namespace {

// Alignment for max_align_t is what storage of unknown content needs to hold any standard scalar
// type.
bool aligned(const void* p) {
  return reinterpret_cast<std::uintptr_t>(p) % alignof(std::max_align_t) == 0;
}

// Each thread has a pool of its own: a new thread starts with empty free lists.
template <class F>
void on_new_thread(F f) {
  // Joining at once makes the call synchronous, so the function may use the caller's locals by
  // reference.
  std::thread(f).join();
}

TEST(Pool, RequestsTakeTheSizeOfTheirClass) {
  struct Case {
    std::size_t bytes;
    std::size_t taken;
  };
  // The rows fit steps of 16 bytes up to 1024 and of 128 from there to 4096: 17 takes 32, and 1025
  // takes 1152. A request for 0 bytes still gets a block of 16.
  const Case cases[] =
      {
          {0, 16},          {1, 16},      {16, 16},     {17, 32},     {1008, 1008},
          {1009, 1024},     {1024, 1024}, {1025, 1152}, {1152, 1152}, {4000, 4096},
          {4096, 4096},     {4097, 4097},  // above the largest class: the general heap's block
          {100000, 100000},
      };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(dyn::pool::block_size(c.bytes), c.taken);
    void* p = dyn::pool::allocate(c.bytes);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(aligned(p));
    std::memset(p, 0xab, c.bytes);  // the whole request is usable
    dyn::pool::deallocate(p, c.bytes);
  }
}

TEST(Pool, FreedBlocksServeTheNextRequestsOfTheirClassFirstFreedFirst) {
  on_new_thread([] {
    void* first = dyn::pool::allocate(40);
    void* second = dyn::pool::allocate(48);  // 40 and 48 share the 48-byte class
    dyn::pool::deallocate(first, 40);
    dyn::pool::deallocate(second, 48);
    void* other_class = dyn::pool::allocate(64);
    EXPECT_NE(other_class, first);
    EXPECT_NE(other_class, second);
    void* again_first = dyn::pool::allocate(48);
    // 33 rounds up to 48, so this request draws on the same list as the 40 and 48 above.
    void* again_second = dyn::pool::allocate(33);
    EXPECT_EQ(again_first, first);
    EXPECT_EQ(again_second, second);
    // Both freed blocks are in use again, so a third request must be served from elsewhere.
    void* fresh = dyn::pool::allocate(48);
    EXPECT_NE(fresh, first);
    EXPECT_NE(fresh, second);
    dyn::pool::deallocate(again_first, 48);
    dyn::pool::deallocate(again_second, 33);  // given back with the size it was asked for
    dyn::pool::deallocate(fresh, 48);
    dyn::pool::deallocate(other_class, 64);
  });
}

TEST(Pool, BlocksAcrossSeveralChunksDoNotOverlap) {
  // Mixed sizes filling several 2 MiB chunks, each block filled with its own number; a block that
  // overlapped another would find its number overwritten.
  const std::size_t sizes[] = {24, 1000, 4096, 136, 2100};
  std::vector<std::pair<std::uint32_t*, std::size_t>> blocks;
  // The 4000 blocks are 800 of each size. One round asks for 7356 bytes, so about 5.6 MiB are
  // requested in all, more than two chunks hold.
  for (std::uint32_t i = 0; i < 4000; ++i) {
    std::size_t bytes = sizes[i % std::size(sizes)];
    auto* p = static_cast<std::uint32_t*>(dyn::pool::allocate(bytes));
    ASSERT_TRUE(aligned(p));
    std::fill(p, p + bytes / sizeof(std::uint32_t), i);
    blocks.emplace_back(p, bytes);
  }
  // The check starts after every block has been written, so that damage done by a later block to
  // an earlier one can show.
  for (std::uint32_t i = 0; i < blocks.size(); ++i) {
    auto [p, bytes] = blocks[i];
    ASSERT_EQ(p[0], i);
    ASSERT_EQ(p[bytes / sizeof(std::uint32_t) - 1], i);
  }
  for (auto [p, bytes] : blocks) dyn::pool::deallocate(p, bytes);
}

TEST(Pool, ABlockFreedOnAnotherThreadIsReusedThere) {
  // The block comes from this thread's pool but is given back on another, where it joins that
  // thread's free list.
  void* block = dyn::pool::allocate(200);
  void* reused = nullptr;
  on_new_thread([&] {
    dyn::pool::deallocate(block, 200);
    reused = dyn::pool::allocate(200);
    dyn::pool::deallocate(reused, 200);
  });
  EXPECT_EQ(reused, block);
}

TEST(Pool, SharedObjectsAreBuiltAndDestroyedInPooledBlocks) {
  // Static because a local class cannot use an automatic variable of the function around it.
  static int alive = 0;
  struct Counted {
    explicit Counted(int v) : value(v) { ++alive; }
    ~Counted() { --alive; }
    int value;
  };
  {
    auto a = dyn::pool::make_shared<Counted>(7);
    auto b = dyn::pool::make_shared<const Counted>(8);
    EXPECT_EQ(alive, 2);
    EXPECT_EQ(a->value + b->value, 15);
  }
  EXPECT_EQ(alive, 0);
}

#ifdef POOL_TEST_ASAN
TEST(Pool, FreedBlocksAndTheRestOfAClassArePoisoned) {
  auto* p = static_cast<char*>(dyn::pool::allocate(20));  // a 32-byte class
  EXPECT_FALSE(__asan_region_is_poisoned(p, 20));
  EXPECT_TRUE(__asan_address_is_poisoned(p + 24));  // past the request, in the class's slack
  dyn::pool::deallocate(p, 20);
  EXPECT_TRUE(__asan_address_is_poisoned(p));
  EXPECT_TRUE(__asan_address_is_poisoned(p + 16));
  // Volatile keeps the compiler from dropping a write whose result is not used.
  volatile char* freed = p;
  EXPECT_DEATH(freed[1] = 1, "use-after-poison");
}

TEST(Pool, ABlockGivenBackWithAnotherSizeOrTwiceIsReported) {
  struct Case {
    const char* what;
    std::size_t asked, given_back;
    bool twice;
  };
  // 20, 24 and 17 all belong to the 32-byte class, so the first two mismatches can be noticed just
  // by comparing the exact sizes, not the classes.
  const Case cases[] = {
      {"larger, same class", 20, 24, false},
      {"smaller, same class", 20, 17, false},
      {"another class", 20, 40, false},
      {"twice", 20, 20, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The statement runs in a child process, which dies while the test goes on. Allocating inside
    // it keeps the parent's pool out of the damage.
    EXPECT_DEATH(
        {
          void* p = dyn::pool::allocate(c.asked);
          if (c.twice) dyn::pool::deallocate(p, c.asked);
          dyn::pool::deallocate(p, c.given_back);
        },
        "was given back as");
  }
  void* p = dyn::pool::allocate(20);
  dyn::pool::deallocate(p, 20);  // the size asked for: accepted
}
#endif

}  // namespace
