#include "crdt/item_arena.h"

#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

#include "crdt/block.h"

namespace crdt {
namespace {

// Large enough that a loaded document needs few chunks, small enough that a
// document of a few items wastes little.
constexpr size_t kChunkBytes = 16 * 1024;
constexpr size_t kSlotBytes = (sizeof(Item) + alignof(Item) - 1) / alignof(Item) * alignof(Item);

}  // namespace

struct ItemArena::Chunk {
  ItemArena* owner;
  Chunk* next;
};

namespace {

constexpr size_t kHeaderBytes = (sizeof(ItemArena*) * 2 + alignof(Item) - 1) / alignof(Item) * alignof(Item);
static_assert(kHeaderBytes + kSlotBytes <= kChunkBytes);
static_assert(sizeof(void*) <= kSlotBytes);

}  // namespace

ItemArena::~ItemArena() {
  while (chunks_ != nullptr) std::free(std::exchange(chunks_, chunks_->next));
}

void* ItemArena::allocate() {
  if (free_ != nullptr) return std::exchange(free_, free_->next);
  if (static_cast<size_t>(end_ - next_) < kSlotBytes) {
    void* memory = std::aligned_alloc(kChunkBytes, kChunkBytes);
    if (memory == nullptr) throw std::bad_alloc();
    chunks_ = new (memory) Chunk{this, chunks_};
    ++chunk_count_;
    next_ = static_cast<char*>(memory) + kHeaderBytes;
    end_ = static_cast<char*>(memory) + kChunkBytes;
  }
  return std::exchange(next_, next_ + kSlotBytes);
}

ItemArena* ItemArena::owner(const void* slot) {
  const auto chunk = reinterpret_cast<uintptr_t>(slot) & ~(uintptr_t{kChunkBytes} - 1);
  return reinterpret_cast<const Chunk*>(chunk)->owner;
}

void ItemArena::release(void* slot) {
  ItemArena* arena = owner(slot);
  arena->free_ = new (slot) FreeSlot{arena->free_};
}

size_t ItemArena::reserved_bytes() const { return chunk_count_ * kChunkBytes; }

}  // namespace crdt
