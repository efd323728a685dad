// The block store: the single owner of a document's blocks. For every client it
// keeps the client's blocks in clock order without gaps (placeholders hold the
// clocks not received yet), finds the block holding a clock, splits items, takes
// in new blocks and sums the store up as a state vector.

#ifndef CRDT_BLOCK_STORE_H_
#define CRDT_BLOCK_STORE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "crdt/block.h"
#include "crdt/id_set.h"
#include "crdt/ids.h"
#include "crdt/item_arena.h"
#include "crdt/offset_kind.h"
#include "crdt/state_vector.h"

namespace crdt {

// The index of the block holding clock in blocks (anything with size() and
// operator[] giving a Block, in clock order), or none. The last block is tried
// first, then a binary search whose first probe guesses by interpolation.
template <typename Blocks>
std::optional<size_t> find_block_index(const Blocks& blocks, uint32_t clock) {
  if (blocks.size() == 0) return std::nullopt;
  size_t last = blocks.size() - 1;
  const Block& last_block = blocks[last];
  if (clock == last_block.clock() && last_block.len() > 0) return last;
  uint32_t max_clock = last_block.end() - 1;
  if (clock > max_clock) return std::nullopt;
  int64_t lo = 0;
  int64_t hi = static_cast<int64_t>(last);
  // Empty blocks can make the divisor 0.
  int64_t probe = max_clock == 0 ? 0 : static_cast<int64_t>(clock / max_clock) * hi;
  while (lo <= hi) {
    const Block& block = blocks[static_cast<size_t>(probe)];
    if (clock < block.clock()) {
      hi = probe - 1;
    } else if (block.contains(clock)) {
      return static_cast<size_t>(probe);
    } else {
      lo = probe + 1;
    }
    probe = (lo + hi) / 2;
  }
  return std::nullopt;
}

// One client's blocks in clock order: the first starts at clock 0 and each starts
// where the previous one ends. The list owns the items of its item blocks.
class ClientBlockList {
 public:
  // The index of the block holding clock, or none (also for an empty list).
  std::optional<size_t> find_index(uint32_t clock) const;

  bool empty() const { return blocks_.empty(); }
  size_t size() const { return blocks_.size(); }
  Block& operator[](size_t i) { return blocks_[i]; }
  const Block& operator[](size_t i) const { return blocks_[i]; }
  Block& back() { return blocks_.back(); }
  const Block& back() const { return blocks_.back(); }
  auto begin() { return blocks_.begin(); }
  auto end() { return blocks_.end(); }
  auto begin() const { return blocks_.begin(); }
  auto end() const { return blocks_.end(); }

  // The clock after the last block, 0 for an empty list.
  uint32_t end_clock() const { return blocks_.empty() ? 0 : blocks_.back().end(); }

  void push_back(Block block) { blocks_.push_back(std::move(block)); }
  // Room for n blocks in all, when it has less.
  void reserve(size_t n) { blocks_.reserve(n); }
  void insert(size_t index, Block block) {
    blocks_.insert(blocks_.begin() + static_cast<ptrdiff_t>(index), std::move(block));
  }
  // Removes blocks [first, last); their items are freed.
  void remove(size_t first, size_t last) {
    blocks_.erase(blocks_.begin() + static_cast<ptrdiff_t>(first),
                  blocks_.begin() + static_cast<ptrdiff_t>(last));
  }

 private:
  friend class BlockListEditor;
  std::vector<Block> blocks_;
};

class BlockStore {
 public:
  using Clients = std::unordered_map<ClientID, ClientBlockList, ClientIDHash>;

  BlockStore() = default;
  // offset_kind: how the document's branches count content lengths.
  explicit BlockStore(OffsetKind offset_kind) : offset_kind_(offset_kind) {}

  // Holds the items of every list; declared first, so it goes last.
  ItemArena arena;
  // Every client's list.
  Clients clients;
  // The ranges held by Skip placeholders, per client.
  IdSet skipped;

  // The client's list, or nullptr.
  ClientBlockList* get_client(ClientID client);
  const ClientBlockList* get_client(ClientID client) const;
  // The client's list, created empty when missing.
  ClientBlockList& get_or_create_client(ClientID client) { return clients[client]; }

  // The end of the client's list (its next clock), 0 when it has none.
  uint32_t get_clock(ClientID client) const;
  // The block holding id, or nullptr.
  Block* get_block(ID id);
  const Block* get_block(ID id) const;
  // The item holding id, or nullptr (also when a range holds it).
  ItemPtr get_item(ID id) const;

  // Appends the block to its client's list, or puts it in the placeholder it
  // falls in. Faults when the block starts at a clock no placeholder holds or
  // runs past the end of its placeholder.
  void push_block(Block block);

  // Splits the stored item at offset and places the right half after it; returns
  // the right half, or none at offset 0 or when the item is not in the store.
  ItemPtr split_block(ItemPtr item, uint32_t offset, OffsetKind kind);

  // Per client, the end of its list, or the first clock it misses when it holds
  // placeholders.
  StateVector get_state_vector() const;

 private:
  OffsetKind offset_kind_ = OffsetKind::kBytes;
};

}  // namespace crdt

#endif  // CRDT_BLOCK_STORE_H_
