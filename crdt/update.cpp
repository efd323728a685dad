/*
 * Integrates decoded updates into a document's block store and keeps what cannot go in yet.
 * apply_update first turns the clocks the store already holds into skip ranges, then
 * Update::integrate runs an Integration over the client queues, following each block's missing
 * origin or parent depth-first through a stack before applying the delete set. Blocks whose
 * dependency is not queued become PendingBlocks, with the store's ends and the awaited clocks that
 * tell when to retry; deletes of absent content become pending deletes. Both kinds live on the
 * Store, are merged with each new leftover, and are queued as further work once
 * pending_may_proceed reports progress.
 */
#include "crdt/update.h"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <utility>

#include "crdt/block_store.h"
#include "crdt/fault.h"
#include "crdt/slice.h"
#include "crdt/store.h"
#include "crdt/transact.h"

namespace crdt {

namespace {

// GC ranges stay GC; a range of any other kind becomes a skip.
Block make_range(Block::Kind kind, BlockRange range) {
  return kind == Block::Kind::kGC ? Block::gc(range) : Block::skip(range);
}

}  // namespace

// Example for a range: clock 10, length 5, offset 2 leaves the block at 10 with length 2 and
// returns the range at 12 with length 3.
Block split_queued_block(Block& block, uint32_t offset) {
  if (ItemPtr item = block.as_item()) {
    std::unique_ptr<Item> right = item->splice(offset, OffsetKind::kUtf16);
    // Links between queued items would dangle once a queue drops a block.
    item->right = nullptr;
    // The returned half carries no link in either direction, so it can sit in a queue by itself.
    right->left = nullptr;
    right->right = nullptr;
    return Block::item(std::move(right));
  }
  BlockRange right{ID(block.client(), block.clock() + offset), block.len() - offset};
  block.set_range_len(offset);
  return make_range(block.kind(), right);
}

// False for an empty map and for a map whose queues are all empty.
bool Update::has_blocks() const {
  return std::any_of(blocks.begin(), blocks.end(), [](const auto& entry) { return !entry.second.empty(); });
}

namespace {

// The clocks of the placeholder that holds the id, or nullptr. Adjacent
// placeholders are one range here, so its end is the first clock past the gap.
const IdRange* placeholder_holding(const BlockStore& blocks, ID id) {
  const IdRanges* skipped = blocks.skipped.find(id.client);
  if (skipped == nullptr || skipped->empty()) return nullptr;
  // The placeholders' ranges are sorted and disjoint: find the first ending past the clock.
  size_t lo = 0;
  size_t hi = skipped->size();
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    // Binary search for the first range whose end lies past the clock.
    if ((*skipped)[mid].end <= id.clock) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // Example: ranges [5,8) and [12,20); clock 13 gives lo 1 and start 12 <= 13, so [12,20) is
  // returned; clock 9 also gives lo 1, but 12 > 9, so nullptr.
  return lo < skipped->size() && (*skipped)[lo].start <= id.clock ? &(*skipped)[lo] : nullptr;
}

}  // namespace

bool is_missing(const BlockStore& blocks, ID id) {
  const ClientBlockList* list = blocks.get_client(id.client);
  // A clock equal to the end is missing: with end 10, clock 10 is not yet held.
  if (list == nullptr || list->empty() || id.clock >= list->end_clock()) return true;
  return placeholder_holding(blocks, id) != nullptr;
}

bool pending_may_proceed(const PendingBlocks& pending, const BlockStore& blocks) {
  for (const auto& [client, clock] : pending.missing) {
    // The store's clock for the client has grown past the end recorded when the block was parked.
    if (clock < blocks.get_clock(client)) return true;
  }
  for (const auto& [client, ranges] : pending.awaited) {
    uint32_t end = blocks.get_clock(client);
    for (const IdRange& range : ranges) {
      // Clocks at or past the client's current end are still absent.
      if (range.is_empty() || range.start >= end) continue;
      // Below the end, some clock of the range is held unless one gap covers it all.
      const IdRange* gap = placeholder_holding(blocks, ID(client, range.start));
      // Example: awaited [5,6), end 20, gap [3,8): gap end 8 is not below min(6,20) = 6, so the
      // clock is still missing.
      if (gap == nullptr || gap->end < std::min(range.end, end)) return true;
    }
  }
  return false;
}

IdSet present_ranges(const BlockStore& blocks, const Update& update) {
  IdSet present;
  // An empty store holds nothing, so no clock is skipped.
  if (blocks.clients.empty()) return present;
  for (const auto& [client, queue] : update.blocks) {
    const ClientBlockList* list = blocks.get_client(client);
    if (list == nullptr || list->empty()) continue;
    // Example: end 10 with placeholder [3,5) gives present [0,3) and [5,10).
    present.insert(ID(client, 0), list->end_clock());
    if (const IdRanges* skipped = blocks.skipped.find(client)) {
      for (const IdRange& range : *skipped) present.remove_range(client, range.start, range.length());
    }
  }
  return present;
}

size_t split_queue_at(BlockQueue& queue, uint32_t clock) {
  size_t n = queue.size();
  if (n == 0) return 0;
  // Shortcut for the common case of splitting at the last block's start.
  if (queue.back().clock() == clock) return n - 1;
  // The first block that ends past the clock.
  size_t lo = 0;
  size_t hi = n;
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (queue[mid].end() <= clock) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // Every block ends at or before the clock.
  if (lo == n) return n;
  Block& block = queue[lo];
  // The block already starts at the clock, so no cut is needed.
  if (block.clock() >= clock) return lo;
  // Example: block at 10 with length 5 and clock 12: cut at offset 2, the right half goes in after
  // it and its index is returned.
  Block right = split_queued_block(block, clock - block.clock());
  queue.insert(queue.begin() + static_cast<ptrdiff_t>(lo) + 1, std::move(right));
  return lo + 1;
}

void skip_present_ranges(Update& update, const IdSet& present) {
  for (auto& [client, queue] : update.blocks) {
    if (queue.empty()) continue;
    const IdRanges* ranges = present.find(client);
    if (ranges == nullptr) continue;
    // Taken before any split; cutting blocks does not move the queue's first or last clock.
    uint32_t queue_start = queue.front().clock();
    uint32_t queue_end = queue.back().end();
    for (const IdRange& range : *ranges) {
      if (range.is_empty() || range.start >= queue_end) continue;
      // m is the first block inside the range; with no cut needed at its start, it is the queue's
      // head.
      size_t m = range.start <= queue_start ? 0 : split_queue_at(queue, range.start);
      // The range ends before the queue starts, so it covers none of its blocks.
      if (range.end <= queue_start) continue;
      // k is one past the last block inside the range; a range reaching the queue's end takes
      // every block from m on.
      size_t k = range.end < queue_end ? split_queue_at(queue, range.end) : queue.size();
      if (m < k) {
        // Blocks m to k-1 give way to one skip range over the present clocks.
        queue[m] = Block::skip(BlockRange{ID(client, range.start), range.length()});
        queue.erase(queue.begin() + static_cast<ptrdiff_t>(m) + 1,
                    queue.begin() + static_cast<ptrdiff_t>(k));
      }
    }
  }
}

bool holds_ranges(const IdSet& set) {
  for (const auto& [client, ranges] : set) {
    for (const IdRange& range : ranges) {
      if (!range.is_empty()) return true;
    }
  }
  return false;
}

namespace {

// Cuts a stored live item at offset for a deletion, keeping the right half's
// link entry and naming it for the squash at commit.
void split_for_delete(TransactionMut& txn, ItemPtr item, uint32_t offset) {
  Store& store = txn.store();
  // The link entry is copied before the cut, while it is still found under the left half.
  std::optional<std::unordered_set<BranchPtr>> links;
  if (item->is_linked()) {
    auto it = store.linked_by.find(item);
    if (it != store.linked_by.end()) links = it->second;
  }
  ItemPtr right = store.blocks.split_block(item, offset, OffsetKind::kUtf16);
  if (right == nullptr) return;
  if (links) store.linked_by[right] = std::move(*links);
  // The two halves are named so the commit can join them again.
  txn.squash_candidates.push_back(right->id);
}

}  // namespace

std::optional<IdSet> apply_delete_set(TransactionMut& txn, const IdSet& delete_set) {
  IdSet unapplied;
  BlockStore& blocks = txn.store().blocks;
  for (const auto& [client, ranges] : delete_set) {
    ClientBlockList* list = blocks.get_client(client);
    // A client with no blocks in the store: every non-empty range waits.
    if (list == nullptr || list->empty()) {
      for (const IdRange& range : ranges) {
        if (!range.is_empty()) unapplied.insert(ID(client, range.start), range.length());
      }
      continue;
    }
    for (const IdRange& range : ranges) {
      // Empty and wrapped ranges name nothing; keeping them would leave a
      // pending delete set that holds nothing.
      if (range.is_empty()) continue;
      uint32_t start = range.start;
      uint32_t end = range.end;
      uint32_t list_end = list->end_clock();
      if (start >= list_end) {
        unapplied.insert(ID(client, start), end - start);
        continue;
      }
      // Example: range [8,15) with list end 10 keeps [10,15) pending and deletes [8,10) now.
      if (list_end < end) unapplied.insert(ID(client, list_end), end - list_end);
      std::optional<size_t> found = list->find_index(start);
      if (!found) continue;
      size_t i = *found;
      // Example: a live item at 5 with length 6 and start 8 is cut at offset 3, and the deletion
      // begins at the right half.
      if (ItemPtr item = (*list)[i].as_item(); item != nullptr && !item->is_deleted() && item->id.clock < start) {
        split_for_delete(txn, item, start - item->id.clock);
        ++i;
      }
      while (i < list->size() && (*list)[i].clock() < end) {
        Block& block = (*list)[i];
        // A placeholder's clocks are not held yet: their overlap with the range stays pending.
        if (block.is_skip()) {
          uint32_t from = std::max(start, block.clock());
          uint32_t to = std::min(end, block.end());
          unapplied.insert(ID(client, from), to - from);
        } else if (ItemPtr item = block.as_item(); item != nullptr && !item->is_deleted()) {
          // The item reaches past the range, so only its part before end is deleted.
          if (item->id.clock + item->len > end) split_for_delete(txn, item, end - item->id.clock);
          txn.delete_item(item);
        }
        ++i;
      }
    }
  }
  // No pending delete set is returned when every range was applied.
  if (!holds_ranges(unapplied)) return std::nullopt;
  return unapplied;
}

namespace {

// The working state of one Update::integrate call.
class Integration {
 public:
  Integration(Update& update, TransactionMut& txn) : update_(update), txn_(txn), store_(txn.store()) {}

  std::expected<std::optional<PendingBlocks>, UpdateError> run();

 private:
  // A block parked until its dependency is integrated.
  struct Waiting {
    Block block;
    ID dependency;
  };

  std::optional<Block> next_block();
  std::optional<ID> find_dependency(const Item& item) const;
  std::expected<void, UpdateError> repair(Item& item);
  void integrate_block(Block block);
  void park_stack();
  bool client_on_stack(ClientID client) const;
  // The client's blocks still waiting in the update's queues.
  size_t queued_blocks(ClientID client) const;

  Update& update_;
  TransactionMut& txn_;
  Store& store_;
  // Clients still to start, sorted so the largest id comes off the back first.
  std::vector<ClientID> order_;
  // The chain of blocks waiting on one another; the back entry waits on the most recent
  // dependency.
  std::vector<Waiting> stack_;
  // Per client, the number of stack entries; a client on the stack is not followed again.
  std::unordered_map<ClientID, uint32_t, ClientIDHash> stacked_clients_;
  std::optional<ClientID> current_client_;
  // The queue being drained, moved out of the update so lookups there no longer see it.
  BlockQueue current_;
  StateVector missing_;
  IdSet awaited_;
  // Parked queues per client, returned as the pending update.
  BlockMap remaining_;
  // Per client, the next clock the store expects, starting from the store's clock.
  std::unordered_map<ClientID, uint32_t, ClientIDHash> local_clocks_;
};

std::optional<Block> Integration::next_block() {
  if (!stack_.empty()) {
    // The stack is served first: once a dependency is integrated, the block that waited on it
    // resumes.
    Block block = std::move(stack_.back().block);
    stack_.pop_back();
    auto it = stacked_clients_.find(block.client());
    if (--it->second == 0) stacked_clients_.erase(it);
    return block;
  }
  for (;;) {
    if (current_client_ && !current_.empty()) {
      Block block = std::move(current_.front());
      current_.pop_front();
      return block;
    }
    if (order_.empty()) return std::nullopt;
    ClientID client = order_.back();
    order_.pop_back();
    current_client_ = client;
    // The previous client's queue is dropped before its client's queue is moved in; the loop keeps
    // going until a client with blocks is found.
    current_.clear();
    auto it = update_.blocks.find(client);
    if (it != update_.blocks.end()) {
      current_ = std::move(it->second);
      update_.blocks.erase(it);
    }
  }
}

std::optional<ID> Integration::find_dependency(const Item& item) const {
  const BlockStore& blocks = store_.blocks;
  // Checks run in order origin, right origin, then parent, and the first missing one is returned;
  // a named parent never blocks.
  if (item.origin && is_missing(blocks, *item.origin)) return item.origin;
  if (item.right_origin && is_missing(blocks, *item.right_origin)) return item.right_origin;
  if (const ID* parent = item.parent.as_id()) {
    if (is_missing(blocks, *parent)) return *parent;
  } else if (BranchPtr branch = item.parent.as_branch()) {
    if (branch->item != nullptr && is_missing(blocks, branch->item->id)) return branch->item->id;
  }
  return std::nullopt;
}

std::expected<void, UpdateError> Integration::repair(Item& item) {
  BlockStore& blocks = store_.blocks;
  item.left = nullptr;
  item.right = nullptr;
  if (item.origin) {
    if (ItemPtr holder = blocks.get_item(*item.origin)) {
      // The left neighbour is the part of the holder that ends at the origin clock, cut off by
      // materialize when the origin falls inside it.
      item.left = store_.materialize(ItemSlice{holder, 0, item.origin->clock - holder->id.clock});
    }
  }
  if (item.right_origin) {
    if (ItemPtr holder = blocks.get_item(*item.right_origin)) {
      // The right neighbour is the part of the holder from the right origin to its end.
      item.right = store_.materialize(
          ItemSlice{holder, item.right_origin->clock - holder->id.clock, holder->len - 1});
    }
  }
  switch (item.parent.kind()) {
    case TypePtr::Kind::kBranch:
      break;
    case TypePtr::Kind::kNamed:
      item.parent = TypePtr::branch(store_.get_or_create_root_type(*item.parent.as_name(), TypeRef::undefined()));
      break;
    case TypePtr::Kind::kID: {
      ID parent_id = *item.parent.as_id();
      ItemPtr holder = blocks.get_item(parent_id);
      if (holder == nullptr || holder->content.kind() == ItemContent::Kind::kDeleted) {
        // A parent that is absent or deleted leaves the item with an empty parent.
        item.parent = TypePtr();
      } else if (BranchPtr branch = holder->content.as_branch()) {
        item.parent = TypePtr::branch(branch);
      } else {
        return std::unexpected(UpdateError{parent_id, content_ref(holder->content)});
      }
      break;
    }
    case TypePtr::Kind::kUnknown:
      // A parentless item takes the parent and key of its left neighbour, else of its right one.
      if (item.left != nullptr && item.left->parent.kind() != TypePtr::Kind::kUnknown) {
        item.parent = item.left->parent;
        item.parent_key = item.left->parent_key;
      } else if (item.right != nullptr && item.right->parent.kind() != TypePtr::Kind::kUnknown) {
        item.parent = item.right->parent;
        item.parent_key = item.right->parent_key;
      }
      break;
  }
  return {};
}

void Integration::integrate_block(Block block) {
  // Only items and GC ranges arrive here, since run drops skips before calling it.
  if (block.is_item()) {
    txn_.integrate_item(block.take_item());
    return;
  }
  // A GC range is recorded as inserted and deleted, and stored as GC.
  txn_.delete_set.insert(block.id(), block.len());
  txn_.inserted_ranges.insert(block.id(), block.len());
  store_.blocks.push_block(Block::gc(BlockRange{block.id(), block.len()}));
}

bool Integration::client_on_stack(ClientID client) const { return stacked_clients_.contains(client); }

size_t Integration::queued_blocks(ClientID client) const {
  if (current_client_ == client) return current_.size();
  auto it = update_.blocks.find(client);
  return it != update_.blocks.end() ? it->second.size() : 0;
}

void Integration::park_stack() {
  // The block that could not go on records how far its dependency's client has
  // come; every parked block's dependency is kept too, so that any of them
  // arriving retries the pending blocks.
  ClientID blocked_on = stack_.back().dependency.client;
  // set_min keeps the lowest end recorded for that client across parks.
  missing_.set_min(blocked_on, store_.blocks.get_clock(blocked_on));
  for (Waiting& waiting : stack_) {
    awaited_.insert(waiting.dependency, 1);
    ClientID client = waiting.block.client();
    BlockQueue queue;
    // The block's later clocks cannot go in before it, so the rest of its client's queue is parked
    // with it.
    if (auto it = update_.blocks.find(client); it != update_.blocks.end()) {
      queue = std::move(it->second);
      update_.blocks.erase(it);
    } else if (current_client_ == client) {
      queue = std::move(current_);
      current_.clear();
    }
    // The parked block precedes the rest of its queue.
    queue.push_front(std::move(waiting.block));
    auto [slot, inserted] = remaining_.try_emplace(client);
    if (inserted) {
      slot->second = std::move(queue);
    } else {
      for (Block& block : queue) slot->second.push_back(std::move(block));
      // A client parked before gets its new blocks appended and then sorted back into clock order.
      std::stable_sort(slot->second.begin(), slot->second.end(),
                       [](const Block& a, const Block& b) { return a.clock() < b.clock(); });
    }
  }
  stack_.clear();
  stacked_clients_.clear();
}

std::expected<std::optional<PendingBlocks>, UpdateError> Integration::run() {
  // An update without blocks leaves nothing pending.
  if (update_.blocks.empty()) return std::nullopt;
  order_.reserve(update_.blocks.size());
  for (const auto& [client, queue] : update_.blocks) order_.push_back(client);
  std::sort(order_.begin(), order_.end());

  std::optional<Block> block = next_block();
  while (block) {
    // Skip blocks put nothing in the store; a gap they leave is filled with a placeholder when a
    // later block arrives.
    if (block->is_skip()) {
      block = next_block();
      continue;
    }
    ClientID client = block->client();
    uint32_t clock = block->clock();
    uint32_t len = block->len();
    if (ItemPtr item = block->as_item()) {
      if (std::optional<ID> dependency = find_dependency(*item)) {
        ClientID needed = dependency->client;
        stack_.push_back(Waiting{std::move(*block), *dependency});
        ++stacked_clients_[client];
        auto it = update_.blocks.find(needed);
        // The dependency's client still has queued blocks and is not itself waiting: its next
        // block is tried, and the stack resumes once it is integrated.
        if (it != update_.blocks.end() && !it->second.empty() && !client_on_stack(needed)) {
          block = std::move(it->second.front());
          it->second.pop_front();
          continue;
        }
        // The dependency cannot come from this update, so the whole chain is parked.
        park_stack();
        block = next_block();
        continue;
      }
      if (auto repaired = repair(*item); !repaired) return std::unexpected(repaired.error());
    }
    auto [slot, first_use] = local_clocks_.try_emplace(client, 0);
    if (first_use) {
      slot->second = store_.blocks.get_clock(client);
      // A document loaded from one update fills its lists in one go: size them once,
      // also for a client first reached through another client's dependency.
      if (slot->second == 0) store_.blocks.get_or_create_client(client).reserve(queued_blocks(client) + 1);
    }
    uint32_t local = slot->second;
    // Example: expected clock 10, block at 14: a placeholder [10,14) is recorded and stored before
    // the block.
    if (clock > local) {
      store_.blocks.skipped.insert(ID(client, local), clock - local);
      store_.blocks.push_block(Block::skip(BlockRange{ID(client, local), clock - local}));
    }
    integrate_block(std::move(*block));
    local_clocks_[client] = std::max(local, clock + len);
    block = next_block();
  }
  if (remaining_.empty()) return std::nullopt;
  return PendingBlocks{Update(std::move(remaining_), IdSet()), std::move(missing_), std::move(awaited_)};
}

}  // namespace

std::expected<UpdateLeftover, UpdateError> Update::integrate(TransactionMut& txn) {
  UpdateLeftover leftover;
  // Blocks go in before the delete set, so the deletes can reach items of the same update.
  auto pending = Integration(*this, txn).run();
  if (!pending) return std::unexpected(pending.error());
  leftover.blocks = std::move(*pending);
  if (std::optional<IdSet> unapplied = apply_delete_set(txn, delete_set)) {
    leftover.deletes = Update(BlockMap(), std::move(*unapplied));
  }
  return leftover;
}

std::expected<void, UpdateError> TransactionMut::apply_update(Update update) {
  // Retries run as further work here rather than as nested calls, so a long
  // chain of retries cannot exhaust the stack.
  std::vector<Update> work;
  work.push_back(std::move(update));
  while (!work.empty()) {
    Update next = std::move(work.back());
    work.pop_back();
    local = false;
    Store& s = store();
    // Clocks the store already holds become skips and are not integrated twice.
    skip_present_ranges(next, present_ranges(s.blocks, next));
    auto leftover = next.integrate(*this);
    if (!leftover) return std::unexpected(leftover.error());

    bool retry = false;
    if (s.pending_blocks) {
      PendingBlocks pending = std::move(*s.pending_blocks);
      s.pending_blocks.reset();
      // The test runs on the pending blocks from before this update, against the store after it.
      retry = pending_may_proceed(pending, s.blocks);
      if (leftover->blocks) {
        for (const auto& [client, clock] : leftover->blocks->missing) pending.missing.set_min(client, clock);
        pending.awaited.merge_with(std::move(leftover->blocks->awaited));
        std::vector<Update> both;
        both.push_back(std::move(pending.update));
        both.push_back(std::move(leftover->blocks->update));
        // The older pending blocks come first, so they win where both hold the same clocks.
        pending.update = Update::merge_updates(std::move(both));
      }
      s.pending_blocks = std::move(pending);
    } else {
      s.pending_blocks = std::move(leftover->blocks);
    }

    std::optional<IdSet> deletes;
    if (leftover->deletes) deletes = std::move(leftover->deletes->delete_set);
    if (s.pending_deletes) {
      IdSet pending = std::move(*s.pending_deletes);
      s.pending_deletes.reset();
      // Pending deletes are tried again each round, since the update may have brought their
      // content.
      if (std::optional<IdSet> reapplied = apply_delete_set(*this, pending)) {
        if (deletes) {
          deletes->merge_with(std::move(*reapplied));
        } else {
          deletes = std::move(reapplied);
        }
      }
    }
    // A set of only empty ranges is not kept as pending.
    if (deletes && holds_ranges(*deletes)) s.pending_deletes = std::move(deletes);

    if (retry && s.pending_blocks) {
      PendingBlocks pending = std::move(*s.pending_blocks);
      s.pending_blocks.reset();
      IdSet pending_deletes = s.pending_deletes ? std::move(*s.pending_deletes) : IdSet();
      s.pending_deletes.reset();
      // Pushed before the blocks, so the pending blocks are integrated first and the deletes run
      // after them.
      work.push_back(Update(BlockMap(), std::move(pending_deletes)));
      work.push_back(std::move(pending.update));
    }
  }
  return {};
}

}  // namespace crdt
