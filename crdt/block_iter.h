// BlockIter: a cursor over a sequence's items that counts elements, steps over
// deleted and non-countable items, splits an item where a position falls inside
// it, and inserts, reads and deletes at its position. Arrays do all index work
// through it; it lives inside one transaction.

#ifndef CRDT_BLOCK_ITER_H_
#define CRDT_BLOCK_ITER_H_

#include <cstdint>
#include <optional>
#include <span>

#include "crdt/block.h"
#include "crdt/branch.h"
#include "crdt/out.h"
#include "crdt/transact.h"
#include "crdt/transaction.h"

namespace crdt {

class BlockIter {
 public:
  // A cursor at the start of branch's sequence.
  explicit BlockIter(BranchPtr branch);

  BranchPtr branch() const { return branch_; }
  // The item the cursor stands in or in front of (the last item when at_end()).
  ItemPtr item() const { return item_; }
  // Elements before the cursor, in the document's offset kind.
  uint32_t index() const { return index_; }
  // Elements of item() before the cursor.
  uint32_t offset() const { return offset_; }
  bool at_end() const { return at_end_; }

  // Moves n elements on, passing deleted and non-countable items; false (and no
  // move) when fewer than n elements follow.
  bool try_forward(const ReadTxn& txn, uint32_t n);

  // The item the cursor stands in, in front of or (at the end) after, with the
  // live elements before that item; none without an item. A marker for the
  // branch while the cursor's index is true.
  SequenceMarker place(const ReadTxn& txn) const;

  // Splits item() at the cursor so the cursor stands in front of an item.
  void split_rel(TransactionMut& txn);

  // Inserts one new item at the cursor and integrates it; none when the value
  // has no content. The cursor's place afterwards is unspecified.
  ItemPtr insert_value(TransactionMut& txn, Prelim value);

  // Reads up to buf.size() values into the front of buf and moves past them;
  // returns how many it read (0 when fewer than that many elements follow).
  uint32_t read_values(const ReadTxn& txn, std::span<Out> buf);
  // The next value, or none at the end.
  std::optional<Out> read_value(const ReadTxn& txn);

  // Deletes n elements from the cursor on. Faults with "Length exceeded" when
  // fewer than n elements follow.
  void remove(TransactionMut& txn, uint32_t n);

 private:
  // Walks from item_ to the first live countable item (count units into it) as
  // try_forward does, without the length check.
  void walk(const ReadTxn& txn, uint32_t count, uint32_t n);

  BranchPtr branch_;
  ItemPtr item_;
  uint32_t index_ = 0;
  uint32_t offset_ = 0;
  bool at_end_;
};

// The clock offset inside item after its first n content units counted in kind:
// n itself, except for a string counted in bytes, where a count that ends inside
// a character takes the whole character.
uint32_t clock_offset(const Item& item, uint32_t n, OffsetKind kind);

}  // namespace crdt

#endif  // CRDT_BLOCK_ITER_H_
