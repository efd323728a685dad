// Updates: the decoded form of one stored version 1 update (per client a queue of
// blocks, and a delete set), its decoding, the integration of its blocks into a
// document, the blocks and deletes a document keeps pending until their
// dependencies arrive, and the encoding of a decoded update. Decoding, encoding
// and merging are defined with the codec (updates/decoder.cpp, encoder.cpp,
// merge.cpp), which builds on this model.

#ifndef CRDT_UPDATE_H_
#define CRDT_UPDATE_H_

#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "crdt/block.h"
#include "crdt/encoding/read.h"
#include "crdt/error.h"
#include "crdt/id_set.h"
#include "crdt/ids.h"
#include "crdt/state_vector.h"

namespace crdt {

class BlockStore;
class DecoderV1;
class EncoderV1;
class TransactionMut;
struct PendingBlocks;
struct UpdateLeftover;

// One client's blocks in ascending clock order, each starting where the previous
// one ends; decoded items have no neighbours.
using BlockQueue = std::deque<Block>;
using BlockMap = std::unordered_map<ClientID, BlockQueue, ClientIDHash>;

class Update {
 public:
  BlockMap blocks;
  IdSet delete_set;

  Update() = default;
  Update(BlockMap blocks, IdSet delete_set)
      : blocks(std::move(blocks)), delete_set(std::move(delete_set)) {}
  Update(Update&&) = default;
  Update& operator=(Update&&) = default;

  // Reads one update at the decoder; bytes after its delete set stay unread.
  // Zero-length GC and skip ranges are dropped, a clock past 2^32 - 1 is
  // UnexpectedValue, and a client's later sections that do not continue its
  // queue are put in clock order (clocks described twice are cut from the block
  // that starts later) with skip ranges over the gaps. With an arena, the items
  // are placed there: given the arena of the document the update is applied to,
  // they need not move when integrated. REQUIRES: the update is dropped before the
  // arena's document.
  static encoding::read::Result<Update> decode(DecoderV1& decoder, ItemArena* arena = nullptr);
  // As decode, over a byte array holding one update.
  static encoding::read::Result<Update> decode_v1(std::span<const uint8_t> bytes, ItemArena* arena = nullptr);

  // True when some client's queue holds a block.
  bool has_blocks() const;

  // Writes the blocks the state vector does not cover, then the whole delete set.
  void encode_diff(const StateVector& state_vector, EncoderV1& out) const;
  // The bytes of encode_diff against an empty state vector.
  std::vector<uint8_t> encode_v1() const;

  // The union of the updates' blocks and delete sets, without a document; where
  // two updates hold the same clocks, the earlier one in the list wins.
  static Update merge_updates(std::vector<Update> updates);

  // Integrates every block whose dependencies the document holds, then applies
  // the delete set. InvalidParent when a parent id names an item whose content
  // is neither a shared type nor deleted.
  std::expected<UpdateLeftover, UpdateError> integrate(TransactionMut& txn);
};

// Decoded blocks that wait for content the document does not hold yet. They
// are retried once the store may hold what one of them waits for.
struct PendingBlocks {
  // The waiting blocks; its delete set is always empty.
  Update update;
  // For each client on which a block was found waiting, the lowest end of that
  // client in the store at the time: a retry is due once the client grows past it.
  StateVector missing;
  // Every clock a waiting block depends on: a retry is due once the store holds
  // one, also when it fills a gap below its client's end, which does not grow.
  IdSet awaited;
};

// What integrating an update leaves over: blocks still waiting, and delete ranges
// whose content the document does not hold yet (as an update without blocks).
struct UpdateLeftover {
  std::optional<PendingBlocks> blocks;
  std::optional<Update> deletes;
};

// True when the block store does not hold the clock: no list, at or past the
// client's end, or inside a skip placeholder.
bool is_missing(const BlockStore& blocks, ID id);

// True when the store may now hold what a pending block waits for: a client in
// missing has grown past its recorded end, or an awaited clock is present.
bool pending_may_proceed(const PendingBlocks& pending, const BlockStore& blocks);

// For each client of the update that the store holds, the clocks it holds: from
// 0 to the client's end, less its placeholders.
IdSet present_ranges(const BlockStore& blocks, const Update& update);

// Turns the parts of the update's queues that present covers into skip ranges.
void skip_present_ranges(Update& update, const IdSet& present);

// The index of the queue block that starts at clock, splitting the block that
// holds it; the queue's length when every block ends at or before clock.
size_t split_queue_at(BlockQueue& queue, uint32_t clock);

// Cuts a decoded block at offset (0 < offset < its length): the block keeps the
// left part and the right part is returned. Items keep no neighbour links.
Block split_queued_block(Block& block, uint32_t offset);

// Deletes what the set names and the document holds; returns the ranges it could
// not apply (content not arrived yet), or none. Empty ranges are ignored.
std::optional<IdSet> apply_delete_set(TransactionMut& txn, const IdSet& delete_set);

// True when the set holds at least one non-empty range.
bool holds_ranges(const IdSet& set);

}  // namespace crdt

#endif  // CRDT_UPDATE_H_
