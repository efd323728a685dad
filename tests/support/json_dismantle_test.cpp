#include "support/json_dismantle.h"

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "testlib/process_memory.h"
#include "testlib/sanitizer.h"

#if defined(__GLIBC__)
#include <malloc.h>

// Every allocation of this test program passes through here, so that a test can see
// the most heap one step held on top of what it began with. Each form is replaced: one
// left to a sanitizer's runtime would free what malloc gave.
namespace {

std::atomic<bool> watching = false;
std::atomic<int64_t> watched_bytes = 0;  // allocated minus freed since watching began
std::atomic<int64_t> watched_peak = 0;

void note(int64_t delta) {
  const int64_t now = watched_bytes.fetch_add(delta) + delta;
  int64_t peak = watched_peak.load();
  while (now > peak && !watched_peak.compare_exchange_weak(peak, now)) {
  }
}

void* allocate(std::size_t size) noexcept {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block != nullptr && watching.load()) note(static_cast<int64_t>(malloc_usable_size(block)));
  return block;
}

void release(void* block) noexcept {
  if (block != nullptr && watching.load()) note(-static_cast<int64_t>(malloc_usable_size(block)));
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* block = allocate(size)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { release(block); }
#endif

namespace ostrel {
namespace {

using nlohmann::json;

// The heap one step took on top of what it began with, at most, and what it gave up.
struct HeapUse {
  int64_t peak_rise = 0;
  int64_t freed = 0;
};

HeapUse watch_heap(const std::function<void()>& step) {
#if defined(__GLIBC__)
  watched_bytes = 0;
  watched_peak = 0;
  watching = true;
  step();
  watching = false;
  return HeapUse{watched_peak.load(), -watched_bytes.load()};
#else
  step();
  return HeapUse{};
#endif
}

// What a step may take on top: a few small blocks, never a copy of a list.
constexpr int64_t kSmallRise = 4096;

// A text too long to sit inside the string object.
const std::string kText = "a text longer than what a string holds inline";

json flat_numbers(size_t count) {
  json list = json::array();
  for (size_t i = 0; i < count; ++i) list.push_back(i % 10);
  return list;
}

// [[[...[1]...]]]
json nested_arrays(size_t depth) {
  json root = json::array();
  json* at = &root;
  for (size_t i = 1; i < depth; ++i) {
    at->push_back(json::array());
    at = &at->back();
  }
  at->push_back(1);
  return root;
}

// {"next":{"next":...{"leaf":text}...}}
json nested_objects(size_t depth) {
  json root = json::object();
  json* at = &root;
  for (size_t i = 1; i < depth; ++i) at = &((*at)["next"] = json::object());
  (*at)["leaf"] = kText;
  return root;
}

// [text,{"k":[text,{"k":...}],"n":1}], two containers a level, each with leaves beside.
json nested_mixed(size_t levels) {
  json root;
  json* at = &root;
  for (size_t i = 0; i < levels; ++i) {
    *at = json::array({kText, json::object({{"n", i}})});
    at = &(*at)[1]["k"];
  }
  *at = json::array();
  return root;
}

json wide_object(size_t count) {
  json object = json::object();
  for (size_t i = 0; i < count; ++i) object["member number " + std::to_string(i)] = kText;
  return object;
}

// Small containers, leaves and empty containers side by side.
json many_small(size_t count) {
  const json kinds[] = {json::array({1, 2}), json{{"a", 1}, {"b", kText}}, kText, json::array(), json::object(),
                        json::array({json::array({1.5}), json{{"x", nullptr}}, true})};
  json list = json::array();
  for (size_t i = 0; i < count; ++i) list.push_back(kinds[i % std::size(kinds)]);
  return list;
}

// Each shape is left null, takes no more heap on the way than a list of the containers
// it is inside of, and reports about the heap it held: no less than what was freed, at
// most half again as little. The deep shapes would overflow the stack of a walk that
// recursed.
TEST(Dismantle, FreesEveryShapeLeafFirstWithoutASecondCopy) {
  struct Case {
    std::string name;
    std::function<json()> build;
    size_t depth;  // containers inside one another
  };
  const Case cases[] = {
      {"null", [] { return json(); }, 0},
      {"number", [] { return json(7); }, 0},
      {"long text", [] { return json(kText); }, 0},
      {"empty list", [] { return json::array(); }, 1},
      {"million numbers", [] { return flat_numbers(1'000'000); }, 1},
      {"wide object", [] { return wide_object(100'000); }, 1},
      {"many small", [] { return many_small(300'000); }, 3},
      {"params around a list", [] { return json{{"x", flat_numbers(500'000)}, {"y", kText}}; }, 2},
      {"two million nested lists", [] { return nested_arrays(2'000'000); }, 2'000'000},
      {"a million nested objects", [] { return nested_objects(1'000'000); }, 1'000'000},
      {"half a million mixed levels", [] { return nested_mixed(500'000); }, 1'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json value = c.build();
    size_t reported = 0;
    const HeapUse use = watch_heap([&] { reported = dismantle(value); });
    EXPECT_TRUE(value.is_null());
#if defined(__GLIBC__)
    const int64_t bound = static_cast<int64_t>(3 * c.depth * sizeof(json)) + kSmallRise;
    EXPECT_LE(use.peak_rise, bound);
    EXPECT_LE(static_cast<int64_t>(reported), use.freed);
    EXPECT_GE(static_cast<int64_t>(reported) * 3 / 2, use.freed);
#endif
  }
}

// The holder of decoded JSON dismantles it however it lets go of it: dying, reset,
// assigned over, in the plain and the optional form.
TEST(DroppedJson, DismantlesWhatItLetsGo) {
  constexpr size_t kCount = 200'000;
  struct Case {
    std::string name;
    std::function<void()> build;  // outside the watch, what `let_go` drops
    std::function<void()> let_go;
  };
  std::optional<DecodedJson> plain;
  std::optional<OptionalDecodedJson> optional;
  const Case cases[] = {
      {"dies", [&] { plain.emplace(flat_numbers(kCount)); }, [&] { plain.reset(); }},
      {"reset", [&] { plain.emplace(flat_numbers(kCount)); }, [&] { plain->reset(); }},
      {"assigned over", [&] { plain.emplace(flat_numbers(kCount)); }, [&] { *plain = json(7); }},
      {"optional dies", [&] { optional.emplace(flat_numbers(kCount)); }, [&] { optional.reset(); }},
      {"optional reset", [&] { optional.emplace(flat_numbers(kCount)); }, [&] { optional->reset(); }},
      {"optional assigned over", [&] { optional.emplace(flat_numbers(kCount)); }, [&] { *optional = json(7); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.build();
    const HeapUse use = watch_heap(c.let_go);
#if defined(__GLIBC__)
    EXPECT_LE(use.peak_rise, kSmallRise);
    EXPECT_GE(use.freed, static_cast<int64_t>(kCount * sizeof(json)));
#endif
  }
  EXPECT_EQ(*plain, json(7));
  EXPECT_EQ(**optional, json(7));
}

// Moving the holder, or a struct that has one, hands the value over without a copy.
TEST(DroppedJson, MovesWithoutCopying) {
  struct Message {
    std::string method;
    DecodedJson params;
    OptionalDecodedJson arguments;
  };
  Message from{"m", flat_numbers(100'000), json{{"list", flat_numbers(100'000)}}};
  std::optional<Message> to;
  const HeapUse use = watch_heap([&] { to.emplace(std::move(from)); });
#if defined(__GLIBC__)
  EXPECT_LE(use.peak_rise, kSmallRise);
#endif
  EXPECT_TRUE(from.params.is_null());
  EXPECT_TRUE(!from.arguments.has_value() || from.arguments->is_null());
  EXPECT_EQ(to->params.size(), 100'000u);
  EXPECT_EQ((*to->arguments)["list"].size(), 100'000u);

  DecodedJson assigned;
  json source = flat_numbers(100'000);
  const HeapUse assign_use = watch_heap([&] { assigned = std::move(source); });
#if defined(__GLIBC__)
  EXPECT_LE(assign_use.peak_rise, kSmallRise);
#endif
  EXPECT_EQ(assigned.size(), 100'000u);
}

// A large value's freed heap goes back to the system once it is dropped: its many
// small blocks, freed on the thread that made them, would otherwise stay resident.
TEST(DropJson, GivesTheHeapOfALargeValueBack) {
#if OSTREL_ADDRESS_SANITIZER || !defined(__GLIBC__)
  GTEST_SKIP() << "the sanitizers' allocator and other C libraries keep freed memory their own way";
#else
  std::optional<testlib::ProcessMemory> before;
  std::optional<testlib::ProcessMemory> held;
  std::optional<testlib::ProcessMemory> dropped;
  std::thread worker([&] {
    before = testlib::process_memory(getpid());
    json value = many_small(600'000);
    held = testlib::process_memory(getpid());
    drop_json(value);
    dropped = testlib::process_memory(getpid());
  });
  worker.join();
  ASSERT_TRUE(before && held && dropped);
  ASSERT_GT(held->resident_bytes, before->resident_bytes + kLargeJsonBytes);
  EXPECT_LT(dropped->resident_bytes, before->resident_bytes + (held->resident_bytes - before->resident_bytes) / 4)
      << "resident before: " << before->resident_bytes << ", while held: " << held->resident_bytes
      << ", once dropped: " << dropped->resident_bytes;
#endif
}

}  // namespace
}  // namespace ostrel
