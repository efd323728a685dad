/*
 * Keeps a gap of dead slots inside a client's block vector. The constructor opens the gap empty at
 * the end, remove moves it to the edit and widens it leftwards over the removed blocks, and the
 * destructor erases it.
 */
#include "crdt/block_list_editor.h"

#include <algorithm>

#include "crdt/fault.h"

namespace crdt {

BlockListEditor::BlockListEditor(ClientBlockList& list)
    : blocks_(list.blocks_), gap_begin_(list.blocks_.size()), gap_end_(list.blocks_.size()) {}

BlockListEditor::~BlockListEditor() {
  blocks_.erase(blocks_.begin() + static_cast<ptrdiff_t>(gap_begin_),
                blocks_.begin() + static_cast<ptrdiff_t>(gap_end_));
}

void BlockListEditor::remove(size_t first, size_t last) {
  if (first > last || last > size()) fault("Cannot remove blocks outside the list");
  // Moving the gap to last puts it right after the removed blocks, so setting gap_begin_ to first
  // takes them into the gap.
  move_gap(last);
  // The removed blocks join the gap; their items go now, as an erase would free them.
  for (size_t i = first; i < last; ++i) blocks_[i].take_item();
  gap_begin_ = first;
}

void BlockListEditor::move_gap(size_t index) {
  auto base = blocks_.begin();
  if (gap_begin_ == gap_end_) {
    // An empty gap moves without moving a block.
    gap_begin_ = index;
    gap_end_ = index;
  } else if (index < gap_begin_) {
    // Blocks before the gap move to its far end: a gap [6,8) moved to 4 shifts blocks 4 and 5 into
    // slots 6 and 7, leaving a gap [4,6).
    size_t count = gap_begin_ - index;
    std::move_backward(base + static_cast<ptrdiff_t>(index), base + static_cast<ptrdiff_t>(gap_begin_),
                       base + static_cast<ptrdiff_t>(gap_end_));
    gap_begin_ = index;
    gap_end_ -= count;
  } else if (index > gap_begin_) {
    size_t count = index - gap_begin_;
    std::move(base + static_cast<ptrdiff_t>(gap_end_), base + static_cast<ptrdiff_t>(gap_end_ + count),
              base + static_cast<ptrdiff_t>(gap_begin_));
    gap_begin_ = index;
    gap_end_ += count;
  }
}

}  // namespace crdt
