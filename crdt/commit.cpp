/*
 * Turns a finished write transaction into its effects on the store. commit_transaction runs the
 * event emitters in a fixed order. Between them, collect_and_squash releases deleted content and
 * merges neighbouring blocks of each client, and settle_subdocs registers or drops subdocuments.
 * The squashing helpers all work on a BlockListEditor over one client's block list. They merge
 * runs of continuing blocks into the leftmost block of the run, walking from high indices to low,
 * so a removal never shifts an index that is still to be visited.
 */
#include "crdt/commit.h"

#include <memory>
#include <optional>
#include <vector>

#include "crdt/block_list_editor.h"
#include "crdt/event.h"
#include "crdt/fault.h"
#include "crdt/text_cleanup.h"
#include "crdt/transact.h"

namespace crdt {

namespace {

// After right was merged into left: the key map entry that named right names left.
void repoint_key(const Item& right, ItemPtr left) {
  // A right item without a map key lives in a sequence, so no key map names it.
  if (!right.parent_key) return;
  BranchPtr branch = right.parent.as_branch();
  if (branch == nullptr || branch->map.empty()) return;
  auto it = branch->map.find(right.parent_key);
  // Only an entry whose current item is right changes; an entry already naming another item of the
  // key is left alone.
  if (it != branch->map.end() && it->second != nullptr && it->second->id == right.id) {
    it->second = left;
  }
}

// Whether squashing merges right into its left neighbour left. Skip ranges merge
// only when merge_skips is set.
bool continues(const Block& left, const Block& right, bool merge_skips) {
  // Items merge only when the left one's can_squash accepts the right; GC ranges merge only with
  // GC ranges, and skip ranges only with skip ranges.
  if (right.is_item()) return left.is_item() && left.as_item()->can_squash(*right.as_item());
  if (right.is_skip()) return merge_skips && left.is_skip();
  return left.is_gc();
}

// Merges blocks first + 1 .. last, each continuing the one before, into block first
// and removes them. Merging from the left end copies each block's content once;
// from the right, every left neighbour would copy the growing right part again.
void merge_run(BlockListEditor& list, size_t first, size_t last) {
  Block& survivor = list[first];
  for (size_t i = first + 1; i <= last; ++i) {
    Block& right = list[i];
    if (ItemPtr right_item = right.as_item()) {
      // continues already approved this pair, so a failed squash here breaks an invariant and
      // faults.
      if (!survivor.as_item()->try_squash(right_item)) fault("Cannot squash blocks that continue");
      repoint_key(*right_item, survivor.as_item());
    } else {
      // Range blocks carry no content, so joining them only lengthens the survivor.
      survivor.set_range_len(survivor.len() + right.len());
    }
  }
  list.remove(first + 1, last + 1);
}

void squash_range_in(BlockListEditor& list, size_t lo, size_t hi) {
  // lo must be at least 1 because each block in the range is compared with its left neighbour.
  if (lo == 0 || lo > hi || hi >= list.size()) fault("Cannot squash an invalid block range");
  // Runs are merged from the highest down, so the removals walk leftwards.
  size_t p = hi;
  while (p >= lo) {
    // Example with lo 1, hi 3 and blocks 0 to 3 all continuing: p is 3, first moves down to 1,
    // merge_run(0, 3) leaves one block, and p becomes 0, which ends the loop.
    if (!continues(list[p - 1], list[p], false)) {
      --p;
      continue;
    }
    size_t first = p;
    while (first > lo && continues(list[first - 2], list[first - 1], false)) --first;
    // The run starts one left of first, since block first continues block first - 1.
    merge_run(list, first - 1, p);
    p = first - 1;
  }
}

size_t squash_left_in(BlockListEditor& list, size_t index) {
  if (index >= list.size()) fault("Cannot squash past the end of a block list");
  size_t first = index;
  while (first > 0 && continues(list[first - 1], list[first], true)) --first;
  // Example: if blocks 2, 3 and 4 continue each other and index is 4, first ends at 2 and the call
  // returns 2.
  if (first < index) merge_run(list, first, index);
  return index - first;
}

// The steps after the change events: garbage, squashing of deleted runs, of the
// inserted blocks and of the candidates.
void collect_and_squash(TransactionMut& txn) {
  Store& store = txn.store();
  // Garbage collection runs before squashing, so the blocks it turned into GC ranges can then
  // merge with each other.
  if (!store.skip_gc) collect_garbage(txn.delete_set, store);
  try_squash_with(txn.delete_set, store);

  for (const auto& [client, ranges] : txn.inserted_ranges) {
    if (ranges.empty()) continue;
    ClientBlockList* list = store.blocks.get_client(client);
    if (list == nullptr || list->empty()) continue;
    // The walk starts at the block holding the first inserted clock, or at 1 when no block holds
    // it; index 0 never starts a step because nothing lies to its left.
    size_t first = list->find_index(ranges[0].start).value_or(1);
    if (first < 1) first = 1;
    BlockListEditor editor(*list);
    size_t i = editor.size() - 1;
    // Each step merges block i leftwards, then jumps past the blocks it absorbed; the break keeps
    // i from wrapping below zero. Example: i 5 with 2 merged leaves blocks 3 to 5 as one block,
    // and the walk goes on at i 2.
    while (i >= first) {
      size_t merged = squash_left_in(editor, i);
      if (i < merged + 1) break;
      i -= merged + 1;
    }
  }

  for (const ID& id : txn.squash_candidates) {
    ClientBlockList* list = store.blocks.get_client(id.client);
    if (list == nullptr) continue;
    std::optional<size_t> index = list->find_index(id.clock);
    if (!index) continue;
    // A candidate with a right neighbour is squashed from that neighbour, so the neighbour can
    // merge into it and the run goes on leftwards; the last block of a list is squashed into its
    // own left neighbour instead.
    if (*index + 1 < list->size()) {
      squash_left(*list, *index + 1);
    } else if (*index > 0) {
      squash_left(*list, *index);
    }
  }
}

void settle_subdocs(TransactionMut& txn) {
  // Moving the changes out leaves the transaction with none, and nothing happens when it recorded
  // none.
  std::unique_ptr<SubdocChanges> changes = std::move(txn.subdoc_changes);
  if (!changes) return;
  Store& store = txn.store();
  std::shared_ptr<const Options> options = txn.doc().options();
  for (const auto& [addr, subdoc] : changes->added) {
    // Each added subdocument gets its own write transaction and takes this store's client id.
    // Unless it already has a collection id, it also takes this document's. It is registered under
    // its address before that transaction commits.
    TransactionMut sub(subdoc);
    sub.store().client_id = store.client_id;
    subdoc.set_client_and_collection(store.client_id, options->collection_id);
    store.subdocs.insert_or_assign(addr, subdoc);
    sub.commit();
  }
  // Removed subdocuments leave the map before the event, and are destroyed only after it, with
  // this transaction as their parent.
  for (const auto& [addr, subdoc] : changes->removed) store.subdocs.erase(addr);
  emit_subdocs(txn, *changes);
  for (const auto& [addr, subdoc] : changes->removed) subdoc.destroy(&txn);
}

}  // namespace

void commit_transaction(TransactionMut& txn) {
  // The order of the calls here is the order in which observers see the phases of the commit.
  emit_before_commit(txn);
  for (const auto& [branch, keys] : txn.changed_types) {
    // Formatting cleanup is requested only for remote changes to branches that hold formatting,
    // and it runs only when the document enables it.
    if (branch->holds_formatting && !txn.local) txn.needs_format_cleanup = true;
  }
  emit_change_events(txn);
  if (txn.needs_format_cleanup && txn.store().cleanup_formatting) cleanup_text_formatting(txn);
  emit_after_transaction(txn);
  collect_and_squash(txn);
  emit_cleanup_and_updates(txn);
  settle_subdocs(txn);
}

void collect_garbage(const IdSet& delete_set, Store& store) {
  // A store with no blocks has nothing to collect.
  if (store.blocks.clients.empty()) return;
  GcCollector collector;
  for (const auto& [client, ranges] : delete_set) {
    ClientBlockList* list = store.blocks.get_client(client);
    if (list == nullptr) continue;
    // Ranges are visited from last to first. Each one walks from the block holding its start up to
    // the first block that starts at or after its end.
    for (size_t r = ranges.size(); r-- > 0;) {
      uint32_t start = ranges[r].start;
      uint32_t end = ranges[r].end;
      std::optional<size_t> index = list->find_index(start);
      if (!index) continue;
      for (size_t i = *index; i < list->size() && (*list)[i].clock() < end; ++i) {
        // gc records in the collector the clocks of the blocks to replace; the replacement happens
        // in the second loop.
        if (ItemPtr item = (*list)[i].as_item()) item->gc(collector, false);
      }
    }
  }
  for (const auto& [client, clocks] : collector.marked()) {
    ClientBlockList& list = store.blocks.get_or_create_client(client);
    for (uint32_t clock : clocks) {
      std::optional<size_t> index = list.find_index(clock);
      if (!index) continue;
      Block& block = list[*index];
      ItemPtr item = block.as_item();
      // Only blocks that are deleted and lack the keep flag are replaced, each by a GC range with
      // the same id and length.
      if (item == nullptr || (item->flags & (Item::kDeleted | Item::kKeep)) != Item::kDeleted) {
        continue;
      }
      block = Block::gc(BlockRange{item->id, item->len});
    }
  }
}

void try_squash_with(const IdSet& delete_set, Store& store) {
  for (const auto& [client, ranges] : delete_set) {
    ClientBlockList* stored = store.blocks.get_client(client);
    if (stored == nullptr || stored->empty()) continue;
    // The ranges go from right to left, so one editor keeps the whole client linear.
    BlockListEditor list(*stored);
    for (size_t r = ranges.size(); r-- > 0;) {
      // A list of one block has nothing to merge with.
      if (list.size() == 1) continue;
      uint32_t start = ranges[r].start;
      uint32_t end = ranges[r].end;
      size_t last = list.size() - 1;
      // si is the block after the one holding the range's last clock, so a block right of the
      // range can join it. With no holder it falls back to 1, and it is clamped to the last index.
      std::optional<size_t> holder = list.find_index(end - 1);
      size_t si = holder ? *holder + 1 : 1;
      if (si > last) si = last;
      size_t lo = 0;
      size_t hi = 0;
      bool found = false;
      // Walks left from si over the blocks starting at or after the range's start, keeping si as
      // hi and the lowest index as lo. Example: with blocks at clocks 0, 3, 5 and 8 and the range
      // [3, 8), the block at 5 holds clock 7, so si is 3, lo 1 and hi 3.
      for (size_t i = si; i > 0 && list[i].clock() >= start; --i) {
        if (!found) hi = i;
        lo = i;
        found = true;
      }
      if (found && hi > 0) squash_range_in(list, lo, hi);
    }
  }
}

void squash_range(ClientBlockList& list, size_t lo, size_t hi) {
  BlockListEditor editor(list);
  squash_range_in(editor, lo, hi);
}

size_t squash_left(ClientBlockList& list, size_t index) {
  BlockListEditor editor(list);
  return squash_left_in(editor, index);
}

}  // namespace crdt
