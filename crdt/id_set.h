// Id sets: for each client, a list of clock ranges. One type serves every such
// set of the engine: a transaction's deletions and insertions, an update's delete
// set, pending deletes and the block store's skipped ranges.

#ifndef CRDT_ID_SET_H_
#define CRDT_ID_SET_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <vector>

#include "crdt/encoding/read.h"
#include "crdt/encoding/write.h"
#include "crdt/ids.h"

namespace crdt {

class BlockStore;
class ClientBlockList;
struct Item;
class IdSet;

// The clocks start <= clock < end. An end below or at start makes it empty.
struct IdRange {
  uint32_t start = 0;
  uint32_t end = 0;

  uint32_t length() const { return end - start; }
  bool is_empty() const { return start >= end; }
  bool operator==(const IdRange&) const = default;
};

// The ranges of one client. Lists built through insert() hold non-empty ranges
// sorted by start that neither overlap nor touch; a decoded list keeps its input
// order and may hold empty or overlapping ranges.
class IdRanges {
 public:
  IdRanges() = default;
  // The ranges as given, unmerged (the decoder's form).
  IdRanges(std::initializer_list<IdRange> ranges) : ranges_(ranges) {}

  // Adds [start, end), joining every range it overlaps or touches.
  void insert(uint32_t start, uint32_t end);
  // Removes [start, end), cutting or splitting ranges at its edges.
  void remove(uint32_t start, uint32_t end);
  // Makes this list the union of both; into an empty list, a copy of other as it is.
  void merge(const IdRanges& other);
  // Appends a range unmerged, as read from an update.
  void push_unmerged(IdRange range) { ranges_.push_back(range); }

  bool empty() const { return ranges_.empty(); }
  size_t size() const { return ranges_.size(); }
  const IdRange& operator[](size_t k) const { return ranges_[k]; }
  auto begin() const { return ranges_.begin(); }
  auto end() const { return ranges_.end(); }

  bool operator==(const IdRanges&) const = default;

 private:
  void reserve(size_t n) { ranges_.reserve(n); }
  friend class IdSet;

  std::vector<IdRange> ranges_;
};

// Clock ranges per client, walked in ascending client order.
class IdSet {
 public:
  using Clients = std::map<ClientID, IdRanges>;

  IdSet() = default;
  IdSet(std::initializer_list<Clients::value_type> clients) : clients_(clients) {}

  // Adds [id.clock, id.clock + length) to the client's list, creating the entry
  // first (so a zero length leaves an empty entry).
  void insert(ID id, uint32_t length);
  // Removes [clock, clock + length) from the client's list; drops the entry when
  // it is left empty. A client without an entry is left alone.
  void remove_range(ClientID client, uint32_t clock, uint32_t length);
  // Adds every range of other, client by client; other is consumed.
  void merge_with(IdSet&& other);
  // Puts ranges under client, replacing what it had (the decoder's rule).
  void set_ranges(ClientID client, IdRanges ranges) { clients_[client] = std::move(ranges); }

  // True when the set has no client entry at all.
  bool empty() const { return clients_.empty(); }
  // The client's list, or nullptr.
  const IdRanges* find(ClientID client) const;
  const Clients& clients() const { return clients_; }
  auto begin() const { return clients_.begin(); }
  auto end() const { return clients_.end(); }

  // Appends the set: client count, then per client in ascending order its 53-bit
  // number, range count and each range as start and length, unchanged.
  void encode(encoding::write::Buffer& out) const;
  // Reads a set written by encode(); ranges keep their input order, and a client
  // listed again replaces its earlier list.
  static encoding::read::Result<IdSet> decode(encoding::read::Cursor& cursor);

  bool operator==(const IdSet&) const = default;

  // The covered part of every block the set reaches, client by client, range by
  // range, block by block. Only reads: no item is split.
  class BlockSlices;
  BlockSlices block_slices(const BlockStore& store) const;

 private:
  Clients clients_;
};

// The part of one block that an id set covers.
struct BlockSlice {
  enum class Kind : uint8_t { kItem, kGC, kSkip };

  Kind kind = Kind::kItem;
  // kItem: the item and the first and last covered offsets (inclusive, in clock
  // units from the item's clock).
  Item* item = nullptr;
  uint32_t first = 0;
  uint32_t last = 0;
  // kGC and kSkip: the first covered clock and the covered length.
  ID id;
  uint32_t len = 0;
};

// A lazy walk over the block slices of a set. The set and the store must outlive
// it and stay unchanged while it runs.
class IdSet::BlockSlices {
 public:
  BlockSlices(const IdSet& set, const BlockStore& store);
  // The next slice, or none at the end.
  std::optional<BlockSlice> next();

 private:
  // Moves to the next range that reaches a block; false when none is left.
  bool seek_range();

  const IdSet* set_;
  const BlockStore* store_;
  Clients::const_iterator client_;
  const ClientBlockList* list_ = nullptr;
  size_t range_ = 0;
  size_t block_ = 0;
  bool in_range_ = false;
};

// The delete-set operations that need the block store.
struct DeleteSet {
  // The ids of every deleted item and every garbage-collected range of the
  // store: the document's whole delete set. Clients with none get no entry.
  static IdSet from_store(const BlockStore& store);
};

}  // namespace crdt

#endif  // CRDT_ID_SET_H_
