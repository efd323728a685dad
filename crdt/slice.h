// Item slices: the part of one item from offset start to offset end (both
// inclusive, in clock units). The store turns a slice into an item of its own.

#ifndef CRDT_SLICE_H_
#define CRDT_SLICE_H_

#include <cstdint>

#include "crdt/block.h"

namespace crdt {

struct ItemSlice {
  ItemPtr ptr = nullptr;
  uint32_t start = 0;
  uint32_t end = 0;

  // The slice of the whole item.
  static ItemSlice whole(ItemPtr item) { return ItemSlice{item, 0, item->len - 1}; }

  uint32_t len() const { return end - start + 1; }
  // The id of the slice's first unit.
  ID id() const { return ID(ptr->id.client, ptr->id.clock + start); }
  // The id of the slice's last unit.
  ID last_id() const { return ID(ptr->id.client, ptr->id.clock + end); }
  bool is_whole() const { return start == 0 && end + 1 == ptr->len; }
  bool adjacent_left() const { return start == 0; }
  bool adjacent_right() const { return end + 1 == ptr->len; }
};

}  // namespace crdt

#endif  // CRDT_SLICE_H_
