/*
 * Moves a cursor along a branch's linked items, counting only live countable elements in the
 * document's offset kind, and inserts, reads and deletes at that position. walk does the stepping
 * for try_forward and remove, and try_forward may first jump to the branch's sequence marker.
 * Edits first cut the item the cursor stands inside, using clock_offset to turn an element count
 * into clock units, so that changes start on item boundaries. item_, index_, offset_ and at_end_
 * together give the position, and each method updates them together.
 */
#include "crdt/block_iter.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "crdt/fault.h"
#include "crdt/slice.h"

namespace crdt {

namespace {

// The item that holds clock offset units into item, cut so that it starts there;
// none when the block store holds no item there.
ItemPtr materialize_at(TransactionMut& txn, ItemPtr item, uint32_t offset) {
  ID id(item->id.client, item->id.clock + offset);
  ItemPtr holder = txn.store().blocks.get_item(id);
  if (holder == nullptr) return nullptr;
  // The slice runs from id's clock to the holder's last unit, so the item returned starts exactly
  // at id even when the holder began earlier.
  return txn.store().materialize(ItemSlice{holder, id.clock - holder->id.clock, holder->len - 1});
}

}  // namespace

uint32_t clock_offset(const Item& item, uint32_t n, OffsetKind kind) {
  std::optional<std::string_view> text = item.content.as_string();
  // Non-string content and UTF-16 counting already match clock units one to one.
  if (!text || kind == OffsetKind::kUtf16) return n;
  uint32_t units = 0;
  size_t pos = 0;
  while (n > 0 && pos < text->size()) {
    auto lead = static_cast<unsigned char>((*text)[pos]);
    // A four-byte character takes two clock units and the others take one; with a, a two-byte and
    // a four-byte character counted in bytes, n = 3 gives 2 and n = 4 gives 4.
    size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    units += len == 4 ? 2 : 1;
    // Clamped so that a count ending inside a character stops the loop instead of wrapping.
    n -= std::min<uint32_t>(n, static_cast<uint32_t>(len));
    pos += len;
  }
  return units;
}

BlockIter::BlockIter(BranchPtr branch)
    : branch_(branch), item_(branch->start), at_end_(branch->start == nullptr) {}

void BlockIter::walk(const ReadTxn& txn, uint32_t count, uint32_t n) {
  OffsetKind kind = txn.store().offset_kind;
  // item_ must not be null here; try_forward and remove check for that before calling.
  ItemPtr item = item_;
  while (true) {
    if (item->is_live_countable()) {
      // With nothing left to count, the cursor stops in front of this live item, so a zero count
      // still skips leading dead items.
      if (count == 0) break;
      uint32_t d = item->content.len(kind);
      // count falls inside this item, so the cursor stops there: count 2 against an item of 5
      // leaves offset_ at 2.
      if (count < d) {
        offset_ = count;
        count = 0;
        break;
      }
      count -= d;
    }
    if (item->right == nullptr) {
      at_end_ = true;
      break;
    }
    item = item->right;
  }
  // count is what went unspent, so index_ grows only by the elements actually passed.
  index_ = index_ + n - count;
  item_ = item;
}

bool BlockIter::try_forward(const ReadTxn& txn, uint32_t n) {
  if (n == 0 && item_ == nullptr) return true;
  // Widened to 64 bits so that index_ + n cannot wrap past content_len.
  if (item_ == nullptr || static_cast<uint64_t>(index_) + n > branch_->content_len) return false;
  const SequenceMarker& marker = branch_->marker;
  if (item_ == branch_->start && index_ == 0 && offset_ == 0 && !at_end_ && marker.item != nullptr &&
      marker.index <= n) {
    // No live element before the marked item ends past n, so the walk from the
    // start would reach it with n - marker.index still to count.
    item_ = marker.item;
    index_ = marker.index;
    walk(txn, n - marker.index, n - marker.index);
    return true;
  }
  // The walk restarts at the front of item_, so the offset already used inside it is counted
  // again: offset_ 2 and n 4 give count 6.
  uint32_t count = n + offset_;
  offset_ = 0;
  if (at_end_) {
    index_ = index_ + n - count;
    return true;
  }
  walk(txn, count, n);
  return true;
}

SequenceMarker BlockIter::place(const ReadTxn& txn) const {
  if (item_ == nullptr) return SequenceMarker();
  if (!at_end_) return SequenceMarker{item_, index_ - offset_};
  // At the end, index_ includes the last item's own live elements, so they are taken off to give
  // the count before it.
  uint32_t own = item_->is_live_countable() ? item_->content.len(txn.store().offset_kind) : 0;
  return SequenceMarker{item_, index_ - own};
}

void BlockIter::split_rel(TransactionMut& txn) {
  if (offset_ == 0 || item_ == nullptr) return;
  // offset_ counts elements, and clock_offset turns it into the clock units that materialize_at
  // cuts by.
  item_ = materialize_at(txn, item_, clock_offset(*item_, offset_, txn.store().offset_kind));
  offset_ = 0;
}

ItemPtr BlockIter::insert_value(TransactionMut& txn, Prelim value) {
  split_rel(txn);
  // At the end, the new item goes after the last item; otherwise it goes between item_ and its
  // left neighbour, which split_rel made a boundary.
  ItemPtr right = at_end_ ? nullptr : item_;
  ItemPtr left = at_end_ ? item_ : (item_ != nullptr ? item_->left : nullptr);
  ItemPosition position{.parent = TypePtr::branch(branch_), .left = left, .right = right};
  return txn.create_item(position, std::move(value), nullptr);
}

uint32_t BlockIter::read_values(const ReadTxn& txn, std::span<Out> buf) {
  auto n = static_cast<uint32_t>(buf.size());
  if (static_cast<uint64_t>(index_) + n > branch_->content_len) return 0;
  uint32_t old_index = index_;
  // index_ is advanced up front; the early exits below restore it or set it to what was really
  // read.
  index_ += n;
  if (n == 0) return 0;
  if (at_end_) {
    item_ = nullptr;
    index_ = old_index;
    return 0;
  }
  OffsetKind kind = txn.store().offset_kind;
  uint32_t read = 0;
  ItemPtr item = item_;
  // Moves to the right neighbour; false when the list ends there.
  auto move_right = [&]() {
    if (item->right == nullptr) {
      at_end_ = true;
      // The cursor keeps the last item only when the read completed; a short read leaves it
      // without an item.
      item_ = read < n ? nullptr : item;
      index_ = old_index + read;
      return false;
    }
    item = item->right;
    return true;
  };
  while (read < n) {
    if (item == nullptr) {
      item_ = nullptr;
      return read;
    }
    if (item->is_live_countable()) {
      uint32_t wanted = n - read;
      uint32_t got = item->content.read(offset_, buf.subspan(read, wanted));
      read += got;
      offset_ += got;
      // A string item yields characters while it is measured in bytes or UTF-16
      // units, so a short read, not the offset alone, tells that it is used up.
      if (got < wanted || offset_ >= item->content.len(kind)) {
        offset_ = 0;
        if (!move_right()) return read;
      }
    } else {
      if (!move_right()) return read;
    }
  }
  // The cursor now stands inside item at offset_, or in front of the next item when the read used
  // up an item exactly.
  item_ = item;
  index_ = old_index + n;
  return n;
}

std::optional<Out> BlockIter::read_value(const ReadTxn& txn) {
  // Checked first so that an exhausted cursor gives none without read_values clearing item_.
  if (at_end_ || index_ == branch_->content_len) return std::nullopt;
  Out value[1];
  if (read_values(txn, value) != 1) return std::nullopt;
  return std::move(value[0]);
}

void BlockIter::remove(TransactionMut& txn, uint32_t n) {
  if (static_cast<uint64_t>(index_) + n > branch_->content_len) fault("Length exceeded");
  OffsetKind kind = txn.store().offset_kind;
  uint32_t remaining = n;
  ItemPtr item = item_;
  while (remaining > 0) {
    while (item != nullptr && item->is_live_countable() && !at_end_ && remaining > 0) {
      if (offset_ != 0) {
        // Cuts the item at the cursor so that the deletion begins at an item's front.
        item = materialize_at(txn, item, clock_offset(*item, offset_, kind));
        if (item == nullptr) fault("Cannot find the block to split");
        offset_ = 0;
      }
      if (remaining < item->content.len(kind)) {
        // With fewer elements left than the item holds, the item is cut so that only its first
        // remaining elements are deleted, rounded to whole characters for byte counts.
        uint32_t split = clock_offset(*item, remaining, kind);
        if (split > 0 && split < item->len)
          txn.store().blocks.split_block(item, split, OffsetKind::kUtf16);
      }
      uint32_t d = item->content.len(kind);
      // index_ does not change, because the deleted elements were after the cursor.
      txn.delete_item(item);
      remaining -= std::min(remaining, d);
      if (item->right == nullptr) {
        at_end_ = true;
      } else {
        item = item->right;
      }
    }
    if (remaining == 0) break;
    item_ = item;
    // A branch whose lengths disagree with its items can run out of items.
    if (item == nullptr || at_end_) break;
    if (index_ > branch_->content_len) fault("Block iter couldn't move forward");
    uint32_t count = offset_;
    offset_ = 0;
    // walk skips the dead items to the next live one; with n and count both 0, index_ stays as it
    // is.
    walk(txn, count, 0);
    item = item_;
  }
  item_ = item;
}

}  // namespace crdt
