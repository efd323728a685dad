#include "support/heap.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testlib/process_memory.h"
#include "testlib/sanitizer.h"

namespace ostrel {
namespace {

// What the benchmarks measure: a large allocation shows in the count while held and
// leaves it once freed.
TEST(HeapInUse, CountsWhatIsHeldAndNotWhatIsFreed) {
#if OSTREL_ADDRESS_SANITIZER || !defined(__GLIBC__)
  GTEST_SKIP() << "the sanitizers' allocator and other C libraries do not count through the C library";
#else
  constexpr size_t kBytes = 32 << 20;
  const std::optional<size_t> before = heap_bytes_in_use();
  ASSERT_TRUE(before);
  auto block = std::make_unique<char[]>(kBytes);
  const std::optional<size_t> held = heap_bytes_in_use();
  block.reset();
  const std::optional<size_t> after = heap_bytes_in_use();
  ASSERT_TRUE(held && after);
  EXPECT_GE(*held, *before + kBytes);
  EXPECT_LT(*after, *held - kBytes / 2);
#endif
}

// What a large document leaves behind: many small blocks, freed on the thread that
// made them, stay resident until given back.
TEST(HeapRelease, GivesBackWhatAThreadFreed) {
#if OSTREL_ADDRESS_SANITIZER || !defined(__GLIBC__)
  GTEST_SKIP() << "the sanitizers' allocator and other C libraries keep freed memory their own way";
#else
  constexpr size_t kBlocks = 600'000;
  constexpr size_t kBlockBytes = 96;  // 57 MB in all
  std::optional<testlib::ProcessMemory> freed;
  std::optional<testlib::ProcessMemory> released;
  std::thread worker([&] {
    std::vector<std::unique_ptr<char[]>> blocks;
    blocks.reserve(kBlocks);
    for (size_t i = 0; i < kBlocks; ++i) {
      blocks.emplace_back(new char[kBlockBytes]);
      blocks.back()[0] = static_cast<char>(i);  // resident, not only reserved
    }
    blocks.clear();
    freed = testlib::process_memory(getpid());
    release_free_heap();
    released = testlib::process_memory(getpid());
  });
  worker.join();
  ASSERT_TRUE(freed && released);
  EXPECT_LT(released->resident_bytes + kBlocks * kBlockBytes / 2, freed->resident_bytes)
      << "resident after freeing: " << freed->resident_bytes << ", after giving back: " << released->resident_bytes;
#endif
}

// Freed heap goes back once, when the last large value held anywhere is let go: not
// while another is held, not for a claim never made, and not twice for one claim.
TEST(LargeHeapClaim, GivesHeapBackWhenTheLastClaimIsLetGo) {
  LargeHeapClaim first;
  LargeHeapClaim second;
  LargeHeapClaim unclaimed;
  first.claim();
  second.claim();
  second.claim();  // one claim however often it is made
  EXPECT_FALSE(unclaimed.let_go());
  EXPECT_FALSE(first.let_go()) << "another is still held";
  EXPECT_FALSE(first.let_go()) << "already let go";
  EXPECT_TRUE(second.let_go());
  {
    LargeHeapClaim scoped;
    scoped.claim();
    first.claim();
  }
  EXPECT_TRUE(first.let_go()) << "the scoped claim went with its scope";
}

}  // namespace
}  // namespace ostrel
