// A client's block list opened for a pass of removals that moves from its end
// towards its start, as commit's squashing does. Removed blocks leave a gap that
// follows the edits leftwards instead of shifting the rest of the list each time,
// so a whole pass moves each block about once.

#ifndef CRDT_BLOCK_LIST_EDITOR_H_
#define CRDT_BLOCK_LIST_EDITOR_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "crdt/block.h"
#include "crdt/block_store.h"

namespace crdt {

// Indices are those of the list as it would be with every removal so far done.
// The list itself is whole again when the editor is destroyed; until then it is
// only reached through the editor.
class BlockListEditor {
 public:
  explicit BlockListEditor(ClientBlockList& list);
  ~BlockListEditor();

  BlockListEditor(const BlockListEditor&) = delete;
  BlockListEditor& operator=(const BlockListEditor&) = delete;

  size_t size() const { return blocks_.size() - (gap_end_ - gap_begin_); }
  Block& operator[](size_t i) { return blocks_[physical(i)]; }
  const Block& operator[](size_t i) const { return blocks_[physical(i)]; }

  // The index of the block holding clock, or none; as ClientBlockList::find_index.
  std::optional<size_t> find_index(uint32_t clock) const { return find_block_index(*this, clock); }

  // Removes blocks [first, last) and frees their items. Costs the distance from
  // the previous removal, so a pass should remove from right to left.
  // REQUIRES: first <= last <= size().
  void remove(size_t first, size_t last);

 private:
  size_t physical(size_t i) const { return i < gap_begin_ ? i : i + (gap_end_ - gap_begin_); }
  // Moves the gap so that it starts before the block at index.
  void move_gap(size_t index);

  std::vector<Block>& blocks_;
  size_t gap_begin_;
  size_t gap_end_;
};

}  // namespace crdt

#endif  // CRDT_BLOCK_LIST_EDITOR_H_
