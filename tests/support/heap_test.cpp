#include "support/heap.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/json_dismantle.h"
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
  bool gave_back = false;
  std::thread worker([&] {
    std::vector<std::unique_ptr<char[]>> blocks;
    blocks.reserve(kBlocks);
    for (size_t i = 0; i < kBlocks; ++i) {
      blocks.emplace_back(new char[kBlockBytes]);
      blocks.back()[0] = static_cast<char>(i);  // resident, not only reserved
    }
    blocks.clear();
    freed = testlib::process_memory(getpid());
    gave_back = give_back_heap();
    released = testlib::process_memory(getpid());
  });
  worker.join();
  ASSERT_TRUE(gave_back) << "no claim is held";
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

enum class Event {
  kClaimAlways,
  kClaimIfPutOff,
  kLetGo,
  kEnd,  // the claim dies
  kGiveBack,
  kDropLarge,        // drop_json of a value of kLargeJsonBytes
  kDropLargeHolder,  // a DecodedJson holding one dies
  kDropSmall,
};

struct Step {
  Event event;
  int claim;           // which claim, for the claim events
  size_t give_backs;   // since the case began, once the step is done
  size_t claims_held;  // once the step is done
};

nlohmann::json value_of(size_t bytes) {
  nlohmann::json value = nlohmann::json::array();
  value.get_ref<nlohmann::json::array_t&>().resize(bytes / sizeof(nlohmann::json));
  return value;
}

// The heap goes back only while no claim is held: a give-back under a claim, from
// drop_json or a kAlways claim let go before others, waits for the last claim to go
// and then happens once; a kIfPutOff claim gives nothing back of its own; a small
// value never gives any back.
TEST(HeapGiveBack, WaitsForTheLastClaimAndHappensOnlyWhenAskedFor) {
  using enum Event;
  struct Case {
    std::string name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"kAlways alone gives back once", {{kClaimAlways, 0, 0, 1}, {kLetGo, 0, 1, 0}, {kLetGo, 0, 1, 0}}},
      {"kIfPutOff alone gives nothing back", {{kClaimIfPutOff, 0, 0, 1}, {kLetGo, 0, 0, 0}}},
      {"a give-back with no claim is at once", {{kGiveBack, 0, 1, 0}, {kGiveBack, 0, 2, 0}}},
      {"a give-back under claims waits for the last",
       {{kClaimIfPutOff, 0, 0, 1},
        {kClaimIfPutOff, 1, 0, 2},
        {kClaimIfPutOff, 1, 0, 2},  // one claim however often it is made
        {kGiveBack, 0, 0, 2},
        {kGiveBack, 0, 0, 2},
        {kLetGo, 0, 0, 1},
        {kLetGo, 1, 1, 0}}},
      {"a put-off give-back is spent once done",
       {{kClaimIfPutOff, 0, 0, 1},
        {kGiveBack, 0, 0, 1},
        {kLetGo, 0, 1, 0},
        {kClaimIfPutOff, 0, 1, 1},
        {kLetGo, 0, 1, 0}}},
      {"a claim that dies lets go", {{kClaimIfPutOff, 0, 0, 1}, {kGiveBack, 0, 0, 1}, {kEnd, 0, 1, 0}}},
      {"kAlways let go before another waits for it",
       {{kClaimAlways, 0, 0, 1}, {kClaimIfPutOff, 1, 0, 2}, {kLetGo, 0, 0, 1}, {kLetGo, 1, 1, 0}}},
      {"two kAlways give back once",
       {{kClaimAlways, 0, 0, 1}, {kClaimAlways, 1, 0, 2}, {kLetGo, 1, 0, 1}, {kLetGo, 0, 1, 0}}},
      {"kIfPutOff claimed again kAlways becomes kAlways",
       {{kClaimIfPutOff, 0, 0, 1}, {kClaimAlways, 0, 0, 1}, {kLetGo, 0, 1, 0}}},
      {"kAlways claimed again kIfPutOff stays kAlways",
       {{kClaimAlways, 0, 0, 1}, {kClaimIfPutOff, 0, 0, 1}, {kLetGo, 0, 1, 0}}},
      {"a large drop with no claim gives back at once", {{kDropLarge, 0, 1, 0}, {kDropLargeHolder, 0, 2, 0}}},
      {"a large drop under a claim waits for it",
       {{kClaimIfPutOff, 0, 0, 1}, {kDropLarge, 0, 0, 1}, {kDropLargeHolder, 0, 0, 1}, {kLetGo, 0, 1, 0}}},
      {"a small drop never gives back",
       {{kDropSmall, 0, 0, 0}, {kClaimIfPutOff, 0, 0, 1}, {kDropSmall, 0, 0, 1}, {kLetGo, 0, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(large_heap_claims(), 0u);
    std::optional<LargeHeapClaim> claims[2];
    for (auto& claim : claims) claim.emplace();
    const size_t start = heap_give_backs();
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      const size_t before = heap_give_backs();
      std::optional<LargeHeapClaim>& claim = claims[step.claim];
      std::optional<bool> gave_back;  // as the step reports it
      switch (step.event) {
        case kClaimAlways:
          claim->claim(GiveBack::kAlways);
          break;
        case kClaimIfPutOff:
          claim->claim(GiveBack::kIfPutOff);
          break;
        case kLetGo:
          gave_back = claim->let_go();
          break;
        case kEnd:
          claim.reset();
          break;
        case kGiveBack:
          gave_back = give_back_heap();
          break;
        case kDropLarge: {
          nlohmann::json value = value_of(kLargeJsonBytes);
          drop_json(value);
          break;
        }
        case kDropLargeHolder: {
          const DecodedJson held(value_of(kLargeJsonBytes));
          break;
        }
        case kDropSmall: {
          nlohmann::json value = value_of(kLargeJsonBytes / 64);
          drop_json(value);
          break;
        }
      }
      EXPECT_EQ(heap_give_backs() - start, step.give_backs);
      EXPECT_EQ(large_heap_claims(), step.claims_held);
      if (gave_back) {
        EXPECT_EQ(*gave_back, heap_give_backs() > before);
      }
    }
  }
}

}  // namespace
}  // namespace ostrel
