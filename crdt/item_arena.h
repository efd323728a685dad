// The storage of a document's items: slots carved from large chunks that the
// document frees in one go when it is dropped. A freed slot is reused by the next
// item of the same document. Each chunk is aligned to its size and starts with a
// header naming its arena, so a slot finds its arena from its own address.

#ifndef CRDT_ITEM_ARENA_H_
#define CRDT_ITEM_ARENA_H_

#include <cstddef>

namespace crdt {

class ItemArena {
 public:
  ItemArena() = default;
  ItemArena(const ItemArena&) = delete;
  ItemArena& operator=(const ItemArena&) = delete;
  // REQUIRES: every slot handed out was given back or its item destroyed.
  ~ItemArena();

  // Uninitialised storage for one item.
  void* allocate();
  // Gives a slot back to the arena that handed it out. REQUIRES: its item is
  // destroyed.
  static void release(void* slot);
  // The arena that handed out slot.
  static ItemArena* owner(const void* slot);

 private:
  struct Chunk;
  struct FreeSlot {
    FreeSlot* next;
  };

  Chunk* chunks_ = nullptr;
  FreeSlot* free_ = nullptr;
  char* next_ = nullptr;  // the unused rest of the newest chunk
  char* end_ = nullptr;
};

}  // namespace crdt

#endif  // CRDT_ITEM_ARENA_H_
