#include "crdt/commit.h"

#include <memory>
#include <optional>
#include <vector>

#include "crdt/event.h"
#include "crdt/fault.h"
#include "crdt/transact.h"
#include "crdt/types/text_cleanup.h"

namespace crdt {

namespace {

// After right was merged into left: the key map entry that named right names left.
void repoint_key(const Item& right, ItemPtr left) {
  if (!right.parent_key) return;
  BranchPtr branch = right.parent.as_branch();
  if (branch == nullptr || branch->map.empty()) return;
  auto it = branch->map.find(right.parent_key);
  if (it != branch->map.end() && it->second != nullptr && it->second->id == right.id) {
    it->second = left;
  }
}

// The steps after the change events: garbage, squashing of deleted runs, of the
// inserted blocks and of the candidates.
void collect_and_squash(TransactionMut& txn) {
  Store& store = txn.store();
  if (!store.skip_gc) collect_garbage(txn.delete_set, store);
  try_squash_with(txn.delete_set, store);

  for (const auto& [client, ranges] : txn.inserted_ranges) {
    if (ranges.empty()) continue;
    ClientBlockList* list = store.blocks.get_client(client);
    if (list == nullptr || list->empty()) continue;
    size_t first = list->find_index(ranges[0].start).value_or(1);
    if (first < 1) first = 1;
    size_t i = list->size() - 1;
    while (i >= first) {
      size_t merged = squash_left(*list, i);
      if (i < merged + 1) break;
      i -= merged + 1;
    }
  }

  for (const ID& id : txn.squash_candidates) {
    ClientBlockList* list = store.blocks.get_client(id.client);
    if (list == nullptr) continue;
    std::optional<size_t> index = list->find_index(id.clock);
    if (!index) continue;
    if (*index + 1 < list->size()) {
      squash_left(*list, *index + 1);
    } else if (*index > 0) {
      squash_left(*list, *index);
    }
  }
}

void settle_subdocs(TransactionMut& txn) {
  std::unique_ptr<SubdocChanges> changes = std::move(txn.subdoc_changes);
  if (!changes) return;
  Store& store = txn.store();
  std::shared_ptr<const Options> options = txn.doc().options();
  for (const auto& [addr, subdoc] : changes->added) {
    TransactionMut sub(subdoc);
    sub.store().client_id = store.client_id;
    subdoc.set_client_and_collection(store.client_id, options->collection_id);
    store.subdocs.insert_or_assign(addr, subdoc);
    sub.commit();
  }
  for (const auto& [addr, subdoc] : changes->removed) store.subdocs.erase(addr);
  emit_subdocs(txn, *changes);
  for (const auto& [addr, subdoc] : changes->removed) subdoc.destroy(&txn);
}

}  // namespace

void commit_transaction(TransactionMut& txn) {
  emit_before_commit(txn);
  for (const auto& [branch, keys] : txn.changed_types) {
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
  if (store.blocks.clients.empty()) return;
  GcCollector collector;
  for (const auto& [client, ranges] : delete_set) {
    ClientBlockList* list = store.blocks.get_client(client);
    if (list == nullptr) continue;
    for (size_t r = ranges.size(); r-- > 0;) {
      uint32_t start = ranges[r].start;
      uint32_t end = ranges[r].end;
      std::optional<size_t> index = list->find_index(start);
      if (!index) continue;
      for (size_t i = *index; i < list->size() && (*list)[i].clock() < end; ++i) {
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
      if (item == nullptr || (item->flags & (Item::kDeleted | Item::kKeep)) != Item::kDeleted) {
        continue;
      }
      block = Block::gc(BlockRange{item->id, item->len});
    }
  }
}

void try_squash_with(const IdSet& delete_set, Store& store) {
  for (const auto& [client, ranges] : delete_set) {
    ClientBlockList* list = store.blocks.get_client(client);
    if (list == nullptr || list->empty()) continue;
    for (size_t r = ranges.size(); r-- > 0;) {
      if (list->size() == 1) continue;
      uint32_t start = ranges[r].start;
      uint32_t end = ranges[r].end;
      size_t last = list->size() - 1;
      std::optional<size_t> holder = list->find_index(end - 1);
      size_t si = holder ? *holder + 1 : 1;
      if (si > last) si = last;
      size_t lo = 0;
      size_t hi = 0;
      bool found = false;
      for (size_t i = si; i > 0 && (*list)[i].clock() >= start; --i) {
        if (!found) hi = i;
        lo = i;
        found = true;
      }
      if (found && hi > 0) squash_range(*list, lo, hi);
    }
  }
}

void squash_range(ClientBlockList& list, size_t lo, size_t hi) {
  if (lo == 0 || lo > hi || hi >= list.size()) fault("Cannot squash an invalid block range");
  struct Run {
    size_t first;
    size_t last;
    bool gc;
  };
  std::vector<Run> runs;
  for (size_t p = hi + 1; p-- > lo;) {
    Block& left = list[p - 1];
    Block& right = list[p];
    if (left.is_gc() && right.is_gc()) {
      if (!runs.empty() && runs.back().gc && runs.back().first == p + 1) {
        runs.back().first = p;
      } else {
        runs.push_back(Run{p, p, true});
      }
    } else if (left.is_item() && right.is_item()) {
      if (left.as_item()->try_squash(right.as_item())) runs.push_back(Run{p, p, false});
    }
  }
  for (const Run& run : runs) {
    Block& survivor = list[run.first - 1];
    if (run.gc) {
      const Block& last = list[run.last];
      survivor.set_range_len(last.clock() + last.len() - survivor.clock());
    } else {
      repoint_key(*list[run.last].as_item(), survivor.as_item());
    }
    list.remove(run.first, run.last + 1);
  }
}

size_t squash_left(ClientBlockList& list, size_t index) {
  if (index >= list.size()) fault("Cannot squash past the end of a block list");
  // The run is found first and then merged from its left end: merging from the
  // right would copy the growing right part into every left neighbour in turn,
  // quadratic in the length of a run such as one client's typed characters.
  size_t first = index;
  while (first > 0) {
    const Block& l = list[first - 1];
    const Block& r = list[first];
    bool merges;
    if (r.is_item()) {
      merges = l.is_item() && l.as_item()->can_squash(*r.as_item());
    } else {
      merges = l.kind() == r.kind();
    }
    if (!merges) break;
    --first;
  }
  Block& survivor = list[first];
  for (size_t i = first + 1; i <= index; ++i) {
    Block& r = list[i];
    if (ItemPtr right_item = r.as_item()) {
      if (!survivor.as_item()->try_squash(right_item)) fault("Cannot squash blocks that continue");
      repoint_key(*right_item, survivor.as_item());
    } else {
      survivor.set_range_len(survivor.len() + r.len());
    }
  }
  size_t merged = index - first;
  if (merged > 0) list.remove(first + 1, index + 1);
  return merged;
}

}  // namespace crdt
