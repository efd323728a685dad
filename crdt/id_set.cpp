/*
 * Keeps clock ranges per client. IdRanges edits one client's list through insert, remove and
 * merge, which keep built lists sorted and apart, while decode fills lists unmerged through
 * push_unmerged and set_ranges. IdSet keys the lists by client in a std::map, so encoding and the
 * slice walk run in ascending client order. BlockSlices walks a set against a block store and
 * resumes from the positions it keeps; from_store builds the delete set from the blocks' own
 * state.
 */
#include "crdt/id_set.h"

#include <algorithm>
#include <utility>

#include "crdt/block.h"
#include "crdt/block_store.h"

namespace crdt {

using encoding::read::Cursor;
using encoding::read::Result;

void IdRanges::insert(uint32_t start, uint32_t end) {
  if (start >= end) return;
  if (ranges_.empty()) {
    ranges_.push_back({start, end});
    return;
  }
  // Clocks mostly grow, so the new range usually starts at or after the last one.
  IdRange& last_range = ranges_.back();
  // Fast path: with [0,4) last, insert(4,9) extends it to [0,9) because touching ranges join,
  // while insert(6,9) appends [6,9).
  if (start >= last_range.start) {
    if (start > last_range.end) ranges_.push_back({start, end});
    else last_range.end = std::max(last_range.end, end);
    return;
  }

  // i is the first range not starting before start. Only ranges[i - 1] can reach over start, so
  // first takes it when it ends at or after start.
  const size_t i = static_cast<size_t>(
      std::partition_point(ranges_.begin(), ranges_.end(), [start](const IdRange& r) { return r.start < start; }) -
      ranges_.begin());
  size_t first = (i > 0 && ranges_[i - 1].end >= start) ? i - 1 : i;
  // last stops at the first range starting past end, so [first, last) holds every range the new
  // one overlaps or touches. For [0,2),[5,8),[10,12) and insert(3,5), first = 1 and last = 2, and
  // [5,8) becomes [3,8).
  size_t last = first;
  while (last < ranges_.size() && ranges_[last].start <= end) ++last;

  if (first == last) {
    ranges_.insert(ranges_.begin() + static_cast<ptrdiff_t>(first), IdRange{start, end});
  } else {
    const IdRange joined{std::min(start, ranges_[first].start), std::max(end, ranges_[last - 1].end)};
    ranges_.erase(ranges_.begin() + static_cast<ptrdiff_t>(first + 1), ranges_.begin() + static_cast<ptrdiff_t>(last));
    ranges_[first] = joined;
  }
  // Seams: a list that did not meet the invariant may now touch its neighbours.
  if (first + 1 < ranges_.size() && ranges_[first].end >= ranges_[first + 1].start) {
    ranges_[first].end = std::max(ranges_[first].end, ranges_[first + 1].end);
    ranges_.erase(ranges_.begin() + static_cast<ptrdiff_t>(first + 1));
  }
  if (first > 0 && ranges_[first - 1].end >= ranges_[first].start) {
    ranges_[first - 1].end = std::max(ranges_[first - 1].end, ranges_[first].end);
    ranges_.erase(ranges_.begin() + static_cast<ptrdiff_t>(first));
  }
}

void IdRanges::remove(uint32_t start, uint32_t end) {
  if (start >= end || ranges_.empty()) return;
  // d is the first range ending after start; every range before it ends at or before start and is
  // left alone.
  const auto d_it =
      std::partition_point(ranges_.begin(), ranges_.end(), [start](const IdRange& r) { return r.end <= start; });
  if (d_it == ranges_.end()) return;
  size_t scan = static_cast<size_t>(d_it - ranges_.begin());

  IdRange& d = ranges_[scan];
  // d keeps its head [d.start, start); when it also reaches past end it splits, so [0,10) minus
  // [3,5) gives [0,3) and [5,10).
  if (d.start < start) {
    const uint32_t old_end = d.end;
    d.end = start;
    if (end < old_end) {
      ranges_.insert(ranges_.begin() + static_cast<ptrdiff_t>(scan + 1), IdRange{end, old_end});
      return;
    }
    ++scan;
  }
  // Ranges ending at or before end are erased whole. The range at keep loses any head below end,
  // and max leaves it unchanged when it starts after end.
  size_t keep = scan;
  while (keep < ranges_.size() && ranges_[keep].end <= end) ++keep;
  if (keep < ranges_.size()) ranges_[keep].start = std::max(ranges_[keep].start, end);
  ranges_.erase(ranges_.begin() + static_cast<ptrdiff_t>(scan), ranges_.begin() + static_cast<ptrdiff_t>(keep));
}

void IdRanges::merge(const IdRanges& other) {
  if (other.empty()) return;
  if (empty()) {
    ranges_ = other.ranges_;
    return;
  }
  const std::vector<IdRange>& a_list = ranges_;
  const std::vector<IdRange>& b_list = other.ranges_;
  std::vector<IdRange> out;
  out.reserve(a_list.size() + b_list.size());
  // A two-pointer sweep over both sorted lists. append joins each piece to the output's last range
  // when they overlap or touch, and drops empty pieces.
  const auto append = [&out](uint32_t s, uint32_t e) {
    if (s >= e) return;
    if (!out.empty() && out.back().end >= s) out.back().end = std::max(out.back().end, e);
    else out.push_back({s, e});
  };

  size_t i = 0;
  size_t j = 0;
  uint32_t a = a_list[0].start;  // start of the unconsumed part of a_list[i]
  uint32_t b = b_list[0].start;  // start of the unconsumed part of b_list[j]
  const auto next_a = [&] {
    if (++i < a_list.size()) a = a_list[i].start;
  };
  const auto next_b = [&] {
    if (++j < b_list.size()) b = b_list[j].start;
  };
  while (true) {
    if (i == a_list.size()) {
      if (j < b_list.size()) {
        append(b, b_list[j].end);
        for (++j; j < b_list.size(); ++j) append(b_list[j].start, b_list[j].end);
      }
      break;
    }
    const uint32_t f = a_list[i].end;
    if (j == b_list.size()) {
      append(a, f);
      for (++i; i < a_list.size(); ++i) append(a_list[i].start, a_list[i].end);
      break;
    }
    if (b >= f) {
      append(a, f);
      next_a();
      continue;
    }
    const uint32_t l = b_list[j].end;
    // Overlap: the part before it goes out, then the overlap itself, and the range that ends later
    // keeps its tail. For [0,5) and [3,8), [0,3) and [3,5) are written and b moves to 5. Then a
    // runs out, so [5,8) joins into [0,8).
    if (a < l) {
      if (a < b) append(a, b);
      else if (b < a) append(b, a);
      append(std::max(a, b), std::min(l, f));
      if (f > l) {
        a = l;
        next_b();
      } else if (f == l) {
        next_a();
        next_b();
      } else {
        b = f;
        next_a();
      }
    } else {
      append(b, l);
      next_b();
    }
  }
  ranges_ = std::move(out);
}

void IdSet::insert(ID id, uint32_t length) {
  clients_[id.client].insert(id.clock, id.clock + length);
}

void IdSet::remove_range(ClientID client, uint32_t clock, uint32_t length) {
  auto it = clients_.find(client);
  if (it == clients_.end()) return;
  it->second.remove(clock, clock + length);
  // Erasing the emptied entry lets a set emptied by removals report empty().
  if (it->second.empty()) clients_.erase(it);
}

void IdSet::merge_with(IdSet&& other) {
  // other is moved into a local so that its lists can be moved out. A client new to this set takes
  // other's list as it is; an existing client's list is merged.
  IdSet taken = std::move(other);
  for (auto& [client, ranges] : taken.clients_) {
    auto it = clients_.find(client);
    if (it == clients_.end()) clients_.emplace(client, std::move(ranges));
    else it->second.merge(ranges);
  }
}

const IdRanges* IdSet::find(ClientID client) const {
  auto it = clients_.find(client);
  return it == clients_.end() ? nullptr : &it->second;
}

void IdSet::encode(encoding::write::Buffer& out) const {
  out.write_varuint(clients_.size());
  for (const auto& [client, ranges] : clients_) {
    out.write_varuint(client.number());
    out.write_varuint(ranges.size());
    for (const IdRange& r : ranges) {
      out.write_varuint(r.start);
      out.write_varuint(r.length());
    }
  }
}

Result<IdSet> IdSet::decode(Cursor& cursor) {
  auto client_count = cursor.read_varuint32();
  // Any failed read returns its error at once and drops the partly built set.
  if (!client_count) return std::unexpected(std::move(client_count.error()));
  IdSet set;
  for (uint32_t c = 0; c < *client_count; ++c) {
    auto client = cursor.read_varuint64();
    if (!client) return std::unexpected(std::move(client.error()));
    auto range_count = cursor.read_varuint32();
    if (!range_count) return std::unexpected(std::move(range_count.error()));
    IdRanges ranges;
    // Each range takes at least two bytes, so the input bounds the reservation.
    ranges.reserve(std::min<uint64_t>(*range_count, cursor.remaining() / 2));
    for (uint32_t r = 0; r < *range_count; ++r) {
      auto clock = cursor.read_varuint32();
      if (!clock) return std::unexpected(std::move(clock.error()));
      auto length = cursor.read_varuint32();
      if (!length) return std::unexpected(std::move(length.error()));
      ranges.push_unmerged({*clock, *clock + *length});
    }
    set.set_ranges(ClientID::from_number(*client), std::move(ranges));
  }
  return set;
}

}  // namespace crdt

namespace crdt {

IdSet::BlockSlices IdSet::block_slices(const BlockStore& store) const { return BlockSlices(*this, store); }

IdSet::BlockSlices::BlockSlices(const IdSet& set, const BlockStore& store)
    : set_(&set), store_(&store), client_(set.clients_.begin()) {}

bool IdSet::BlockSlices::seek_range() {
  // Resumes where it stopped: list_ stays set while the client still has ranges, so only a new
  // client looks up its block list. A client without blocks is skipped whole.
  while (client_ != set_->clients_.end()) {
    if (list_ == nullptr) {
      list_ = store_->get_client(client_->first);
      range_ = 0;
      if (list_ == nullptr || list_->empty()) {
        list_ = nullptr;
        ++client_;
        continue;
      }
    }
    const IdRanges& ranges = client_->second;
    while (range_ < ranges.size()) {
      const IdRange& r = ranges[range_];
      // An empty or wrapped range covers nothing; a start past the end reaches no block.
      if (!r.is_empty() && r.start < list_->end_clock()) {
        if (auto index = list_->find_index(r.start)) {
          block_ = *index;
          return true;
        }
      }
      ++range_;
    }
    list_ = nullptr;
    ++client_;
  }
  return false;
}

std::optional<BlockSlice> IdSet::BlockSlices::next() {
  if (!in_range_) {
    if (!seek_range()) return std::nullopt;
    in_range_ = true;
  }
  const IdRange& r = client_->second[range_];
  const Block& block = (*list_)[block_];
  const uint32_t clock = block.clock();
  const uint32_t end = block.end();

  BlockSlice slice;
  if (const ItemPtr item = block.as_item()) {
    slice.item = item;
    // For a block at clock 10 of length 5 and range [12,14), first = 2 and last = 5 - 1 - (15 -
    // 14) = 3, which covers clocks 12 and 13.
    slice.first = r.start > clock ? r.start - clock : 0;
    slice.last = item->len - 1 - (end > r.end ? end - r.end : 0);
  } else {
    slice.kind = block.is_gc() ? BlockSlice::Kind::kGC : BlockSlice::Kind::kSkip;
    const uint32_t start = std::max(r.start, clock);
    slice.id = ID(block.client(), start);
    slice.len = std::min(end, r.end) - start;
  }

  // The walk stops after the block that reaches the range's end, or at the list's end.
  ++block_;
  if (end >= r.end || block_ == list_->size()) {
    in_range_ = false;
    ++range_;
  }
  return slice;
}

// insert joins touching ranges, so deleted blocks at [0,2), [2,5) and [5,6) give the single range
// [0,6).
IdSet DeleteSet::from_store(const BlockStore& store) {
  IdSet set;
  for (const auto& [client, list] : store.clients) {
    IdRanges deleted;
    for (const Block& block : list) {
      const ItemPtr item = block.as_item();
      if (block.is_gc() || (item != nullptr && item->is_deleted())) deleted.insert(block.clock(), block.end());
    }
    if (!deleted.empty()) set.set_ranges(client, std::move(deleted));
  }
  return set;
}

}  // namespace crdt
