/*
 * Merges several updates into one without a document. Each update's blocks are walked through an
 * IntoBlocks cursor, highest client first with skip blocks dropped, and held in a Memo.
 * merge_updates repeatedly sorts the memos by their current block and folds the leading one into a
 * single running block: it cuts overlaps, fills gaps with skip blocks and joins neighbours that
 * continue each other. Delete sets are unioned. The encoded entry points decode, merge and
 * re-encode, and merge_pending_v1 folds a store's pending blocks and deletes into an outgoing
 * update.
 */
#include "crdt/updates/merge.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "crdt/fault.h"
#include "crdt/store.h"
#include "crdt/update.h"
#include "crdt/updates/decoder.h"
#include "crdt/updates/encoder.h"

namespace crdt {

namespace {

// The blocks of one update, client by client from the highest, passing over
// skip ranges.
class IntoBlocks {
 public:
  explicit IntoBlocks(BlockMap blocks) : blocks_(std::move(blocks)) {
    order_.reserve(blocks_.size());
    for (auto& [client, queue] : blocks_) order_.emplace_back(client, &queue);
    // Clients are visited in descending order, so next() drains the highest client's queue first;
    // each pair points at a queue owned by blocks_.
    std::sort(order_.begin(), order_.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
  }

  std::optional<Block> next() {
    while (index_ < order_.size()) {
      BlockQueue& queue = *order_[index_].second;
      while (!queue.empty()) {
        Block block = std::move(queue.front());
        queue.pop_front();
        // Skip blocks only mark absent clocks and are never yielded, so an update holding only
        // skips yields nothing.
        if (!block.is_skip()) return block;
      }
      ++index_;
    }
    return std::nullopt;
  }

 private:
  BlockMap blocks_;
  std::vector<std::pair<ClientID, BlockQueue*>> order_;
  size_t index_ = 0;
};

// A cursor over one update during a merge.
struct Memo {
  explicit Memo(IntoBlocks blocks) : blocks(std::move(blocks)) {}

  IntoBlocks blocks;
  std::optional<Block> current;

  void advance() { current = blocks.next(); }
};

// Joins b into a when b continues a. Decoded items have no neighbour links, so
// this is the item squash without its right-neighbour test.
bool squash_decoded(Item& a, Item& b) {
  // Clocks must be contiguous: an a at clock 4 with len 3 is followed only by a b at clock 7.
  if (a.id.client != b.id.client || a.id.clock + a.len != b.id.clock) return false;
  if (!b.origin || *b.origin != a.last_id()) return false;
  if (a.right_origin != b.right_origin) return false;
  if (a.is_deleted() != b.is_deleted()) return false;
  if (a.is_linked() || b.is_linked()) return false;
  if (!a.content.try_squash(b.content)) return false;
  // The length is recounted from the joined content in UTF-16 units rather than summed.
  a.len = a.content.len(OffsetKind::kUtf16);
  // The keep flag survives when either part had it.
  if (b.is_keep()) a.flags = static_cast<uint16_t>(a.flags | Item::kKeep);
  return true;
}

void add_block(BlockMap& set, Block block) { set[block.client()].push_back(std::move(block)); }

}  // namespace

Update Update::merge_updates(std::vector<Update> updates) {
  IdSet delete_set;
  std::vector<std::unique_ptr<Memo>> memos;
  for (Update& update : updates) {
    delete_set.merge_with(std::move(update.delete_set));
    // Delete sets are merged even for updates with no blocks, which get no memo.
    if (update.blocks.empty()) continue;
    memos.push_back(std::make_unique<Memo>(IntoBlocks(std::move(update.blocks))));
    memos.back()->advance();
  }

  BlockMap result;
  std::optional<Block> current;
  for (;;) {
    std::erase_if(memos, [](const auto& m) { return !m->current; });
    if (memos.empty()) break;
    // Highest client first, then lowest clock; the stable sort keeps ties in input order, so an
    // earlier update's block leads and wins the overlap.
    std::stable_sort(memos.begin(), memos.end(), [](const auto& a, const auto& b) {
      const Block& x = *a->current;
      const Block& y = *b->current;
      if (x.client() != y.client()) return x.client() > y.client();
      return x.clock() < y.clock();
    });
    Memo& memo = *memos.front();
    ClientID leading = memo.current->client();

    if (!current) {
      current = std::move(memo.current);
      memo.advance();
    } else {
      // Pass over what the current block already covers.
      bool moved = false;
      // Blocks ending at or before the running block's end are covered: with a running end of 10,
      // a memo block over clocks 4 to 8 is passed over.
      while (memo.current && memo.current->end() <= current->end() &&
             memo.current->client() >= current->client()) {
        memo.advance();
        moved = true;
      }
      // When this memo ran out, moved to another client, or jumped past the running end after
      // skipping, another memo may now lead, so the memos are sorted again first.
      if (!memo.current || memo.current->client() != leading ||
          (moved && memo.current->clock() > current->end())) {
        continue;
      }
      // A new client starts a new running block.
      if (current->client() != leading) {
        add_block(result, std::move(*current));
        current = std::move(memo.current);
        memo.advance();
      } else if (current->end() < memo.current->clock()) {
        // A running block ending at clock 5 and a memo block at clock 8 leave a skip of length 3
        // at clock 5, which becomes the running block.
        uint32_t gap_start = current->end();
        add_block(result, std::move(*current));
        current = Block::skip(BlockRange{ID(leading, gap_start), memo.current->clock() - gap_start});
      } else {
        // diff counts the memo block's clocks already covered: a running end of 5 and a memo block
        // at 3 give 2.
        uint32_t diff = current->end() - memo.current->clock();
        Block candidate = diff > 0 ? split_queued_block(*memo.current, diff) : std::move(*memo.current);
        // A block taken whole leaves a skip over its clocks in the memo, so the
        // memo can stay where it is as after a cut.
        if (diff == 0) memo.current = Block::skip(BlockRange{candidate.id(), candidate.len()});
        bool merged = false;
        if (current->kind() == candidate.kind()) {
          if (current->is_gc()) {
            // Adjacent GC ranges join by widening the range.
            current->set_range_len(current->len() + candidate.len());
            merged = true;
          } else if (current->is_item()) {
            merged = squash_decoded(*current->as_item(), *candidate.as_item());
          }
        }
        if (!merged) {
          add_block(result, std::move(*current));
          current = std::move(candidate);
          memo.advance();
        }
        // After a join the memo stays on its block, now covered: the next pass
        // moves over it and tries to join the block after it too.
      }
    }

    // Blocks of the leading client that start exactly at the running end are taken one after
    // another without sorting again; each replaces the running block, which is stored.
    while (memo.current && memo.current->client() == leading &&
           memo.current->clock() == current->end()) {
      add_block(result, std::move(*current));
      current = std::move(memo.current);
      memo.advance();
    }
  }
  // The last running block is never stored inside the loop.
  if (current) add_block(result, std::move(*current));
  return Update(std::move(result), std::move(delete_set));
}

encoding::read::Result<std::vector<uint8_t>> merge_encoded_updates_v1(
    std::span<const std::vector<uint8_t>> updates) {
  std::vector<Update> decoded;
  decoded.reserve(updates.size());
  for (const std::vector<uint8_t>& bytes : updates) {
    auto update = Update::decode_v1(bytes);
    // The first update that fails to decode ends the merge with its error.
    if (!update) return std::unexpected(update.error());
    decoded.push_back(std::move(*update));
  }
  return Update::merge_updates(std::move(decoded)).encode_v1();
}

std::vector<uint8_t> merge_pending_v1(std::vector<uint8_t> update, const Store& store) {
  // With nothing pending, the bytes are returned as they are, with no decode.
  if (!store.pending_blocks && !store.pending_deletes) return update;
  std::vector<std::vector<uint8_t>> parts;
  // The update goes first, so where it overlaps the pending blocks its own blocks win the tie.
  parts.push_back(std::move(update));
  if (store.pending_blocks) parts.push_back(store.pending_blocks->update.encode_v1());
  // Pending deletes travel as an update with no blocks.
  if (store.pending_deletes) parts.push_back(Update(BlockMap(), *store.pending_deletes).encode_v1());
  auto merged = merge_encoded_updates_v1(parts);
  // A failure to merge is raised as a fault rather than returned to the caller.
  if (!merged) fault("Failed to merge pending updates: " + merged.error().debug_string());
  return std::move(*merged);
}

}  // namespace crdt
