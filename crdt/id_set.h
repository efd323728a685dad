// Id sets: for each client, a list of clock ranges. One type serves every such
// set of the engine: a transaction's deletions and insertions, an update's delete
// set, pending deletes and the block store's skipped ranges.

#ifndef CRDT_ID_SET_H_
#define CRDT_ID_SET_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <vector>

#include "crdt/encoding/read.h"
#include "crdt/encoding/write.h"
#include "crdt/ids.h"

namespace crdt {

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

 private:
  Clients clients_;
};

}  // namespace crdt

#endif  // CRDT_ID_SET_H_
