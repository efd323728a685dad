/*
 * Hands out item slots from 16 KiB chunks that are aligned to their own size, each starting with a
 * header that names its arena. release masks a slot's address down to that header and pushes the
 * slot onto the arena's free list. allocate uses that list before it cuts new slots.
 */
#include "crdt/item_arena.h"

#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

#include "crdt/block.h"

namespace crdt {

struct ItemArena::Chunk {
  ItemArena* owner;
  Chunk* next;
};

namespace {

// Large enough that a loaded document needs few chunks, small enough that a
// document of a few items wastes little.
constexpr size_t kChunkBytes = 16 * 1024;

// Rounds up to a multiple of Item's alignment: with alignment 8, 41 bytes give 48.
constexpr size_t aligned_for_item(size_t bytes) { return (bytes + alignof(Item) - 1) / alignof(Item) * alignof(Item); }
constexpr size_t kSlotBytes = aligned_for_item(sizeof(Item));

}  // namespace

// Frees the chunks only; no item destructor runs here.
ItemArena::~ItemArena() {
  while (chunks_ != nullptr) std::free(std::exchange(chunks_, chunks_->next));
}

void* ItemArena::allocate() {
  constexpr size_t kHeaderBytes = aligned_for_item(sizeof(Chunk));
  static_assert(kHeaderBytes + kSlotBytes <= kChunkBytes);
  if (free_ != nullptr) return std::exchange(free_, free_->next);
  // A chunk's unused tail that is smaller than one slot is left behind when the next chunk starts.
  if (static_cast<size_t>(end_ - next_) < kSlotBytes) {
    void* memory = std::aligned_alloc(kChunkBytes, kChunkBytes);
    if (memory == nullptr) throw std::bad_alloc();
    chunks_ = new (memory) Chunk{this, chunks_};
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

}  // namespace crdt
