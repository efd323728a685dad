// Commit: the end of every write transaction. Deleted content is garbage-
// collected (its payload released, the items of deleted nested types turned into
// GC ranges) unless the document skips it, neighbouring blocks of one client that
// continue each other are squashed into one, and added and removed subdocuments
// are settled.

#ifndef CRDT_COMMIT_H_
#define CRDT_COMMIT_H_

#include <cstddef>

#include "crdt/block_store.h"
#include "crdt/id_set.h"
#include "crdt/store.h"

namespace crdt {

class TransactionMut;

// Turns what txn recorded into its consequences for the store. Called once per
// transaction, by TransactionMut::commit.
void commit_transaction(TransactionMut& txn);

// Releases the content of every deleted item in the ranges of delete_set, and
// replaces the items of deleted nested types by GC ranges.
void collect_garbage(const IdSet& delete_set, Store& store);

// Joins the deleted blocks that the ranges of delete_set name with their
// neighbours where they continue each other.
void try_squash_with(const IdSet& delete_set, Store& store);

// Merges the block at index into its left neighbour, and goes on leftwards while
// blocks merge; returns how many blocks were merged away.
// REQUIRES: index < list.size().
size_t squash_left(ClientBlockList& list, size_t index);

// Merges each block of [lo, hi] into its left neighbour where both are GC ranges
// or are items that continue each other. REQUIRES: 1 <= lo <= hi < list.size().
void squash_range(ClientBlockList& list, size_t lo, size_t hi);

}  // namespace crdt

#endif  // CRDT_COMMIT_H_
