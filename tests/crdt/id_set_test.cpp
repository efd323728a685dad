/*
 * Tests for two things. The first is IdRanges, a per-client list of half-open clock ranges; the
 * second is IdSet, a map from client to such a list. Range insert, remove and merge are checked
 * against fixed tables and against a randomized plain set of clocks. IdSet is checked for keeping
 * and dropping client entries and for its codec on valid, repeated, wide and truncated input. A
 * BlockStore built by add_blocks is then read back through DeleteSet::from_store and
 * IdSet::block_slices to check which clocks each yields.
 */
#include "crdt/id_set.h"

#include "crdt/block.h"
#include "crdt/block_store.h"

#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

namespace crdt {
namespace {

using encoding::read::Cursor;
using encoding::read::Error;
using Bytes = std::vector<uint8_t>;

// The byte inputs written by hand below name these clients by their numbers, so kA must stay 3 for
// them to decode to kA.
const ClientID kA = ClientID::from_number(3);
const ClientID kB = ClientID::from_number(7);

// Builds through insert, so the result is sorted and joined whatever the input order. An IdRanges
// written with braces keeps its ranges exactly as given, unsorted or overlapping.
IdRanges sorted(std::initializer_list<IdRange> ranges) {
  IdRanges out;
  for (const IdRange& r : ranges) out.insert(r.start, r.end);
  return out;
}

// The clocks a list covers, for comparing against a plain set.
std::set<uint32_t> clocks_of(const IdRanges& ranges) {
  // Each range is half-open, so {1, 3} and {5, 6} give {1, 2, 5}. An empty or wrapped range, where
  // start >= end, adds no clocks.
  std::set<uint32_t> out;
  for (const IdRange& r : ranges) {
    for (uint32_t c = r.start; c < r.end; ++c) out.insert(c);
  }
  return out;
}

// Sorted, non-empty, neither overlapping nor touching.
bool meets_invariant(const IdRanges& ranges) {
  // The >= makes touching ranges such as {1, 3}, {3, 5} fail, because insert and merge must join
  // them into {1, 5}.
  for (size_t k = 0; k < ranges.size(); ++k) {
    if (ranges[k].is_empty()) return false;
    if (k > 0 && ranges[k - 1].end >= ranges[k].start) return false;
  }
  return true;
}

// Serializes through IdSet::encode into a fresh buffer, for byte-for-byte comparison.
Bytes encode(const IdSet& set) {
  encoding::write::Buffer out;
  set.encode(out);
  return out.take();
}

// Inserting {5, 8} touches {8, 10} and joins it into {5, 10}. Inserting {3, 5} then touches both
// neighbours and closes the gap to give {1, 10}. The empty {4, 4} changes nothing.
TEST(IdRangesInsert, JoinsOverlappingAndTouchingRanges) {
  IdRanges r = sorted({{1, 3}, {8, 10}});
  r.insert(5, 8);
  EXPECT_EQ(r, (IdRanges{{1, 3}, {5, 10}}));
  r.insert(3, 5);
  EXPECT_EQ(r, (IdRanges{{1, 10}}));
  r.insert(4, 4);
  EXPECT_EQ(r, (IdRanges{{1, 10}}));

  const struct {
    IdRanges before;
    IdRange added;
    IdRanges after;
  } cases[] = {
      {{}, {2, 4}, {{2, 4}}},
      {{{2, 4}}, {4, 6}, {{2, 6}}},                   // touches the last range
      {{{2, 4}}, {5, 6}, {{2, 4}, {5, 6}}},           // after a gap
      {{{2, 4}, {8, 9}}, {0, 1}, {{0, 1}, {2, 4}, {8, 9}}},
      {{{2, 4}, {8, 9}}, {0, 2}, {{0, 4}, {8, 9}}},
      {{{2, 4}, {6, 7}, {9, 12}}, {3, 9}, {{2, 12}}},  // swallows several
      {{{2, 4}, {6, 7}, {9, 12}}, {1, 20}, {{1, 20}}},
      {{{2, 4}, {6, 7}}, {5, 6}, {{2, 4}, {5, 7}}},
      {{{2, 4}, {6, 7}}, {6, 7}, {{2, 4}, {6, 7}}},
  };
  // Each case starts from a copy of its own list, so the cases are independent.
  for (const auto& c : cases) {
    IdRanges got = c.before;
    got.insert(c.added.start, c.added.end);
    EXPECT_EQ(got, c.after) << c.added.start << ".." << c.added.end;
  }
}

// The ranges are half-open, so removing {10, 12} from {1, 10} touches the end but removes nothing.
// Removing {4, 6} from inside splits the range in two.
TEST(IdRangesRemove, CutsAndSplitsAtTheEdges) {
  const struct {
    IdRanges before;
    IdRange removed;
    IdRanges after;
  } cases[] = {
      {{{1, 10}}, {4, 6}, {{1, 4}, {6, 10}}},
      {{{1, 10}}, {0, 20}, {}},
      {{{1, 10}}, {1, 10}, {}},
      {{{1, 10}}, {0, 3}, {{3, 10}}},
      {{{1, 10}}, {8, 12}, {{1, 8}}},
      {{{1, 10}}, {10, 12}, {{1, 10}}},
      {{{1, 10}}, {5, 5}, {{1, 10}}},
      {{{1, 3}, {5, 7}, {9, 12}}, {2, 10}, {{1, 2}, {10, 12}}},
      {{{1, 3}, {5, 7}, {9, 12}}, {3, 9}, {{1, 3}, {9, 12}}},
      {{}, {0, 5}, {}},
  };
  for (const auto& c : cases) {
    IdRanges got = c.before;
    got.remove(c.removed.start, c.removed.end);
    EXPECT_EQ(got, c.after) << c.removed.start << ".." << c.removed.end;
  }
}

// The union joins touching ranges across the two lists, as with {1, 3} and {3, 5} becoming {1, 5}.
TEST(IdRangesMerge, GivesTheUnion) {
  IdRanges a = sorted({{1, 3}});
  a.merge(sorted({{3, 5}, {7, 9}}));
  EXPECT_EQ(a, (IdRanges{{1, 5}, {7, 9}}));

  // Into an empty list the other list is copied as it is, unsorted or not.
  IdRanges empty;
  empty.merge(IdRanges{{7, 9}, {1, 2}});
  EXPECT_EQ(empty, (IdRanges{{7, 9}, {1, 2}}));

  // Both directions of containment are listed, so merge must give the same union whichever list
  // holds the wider range.
  const struct {
    IdRanges a;
    IdRanges b;
    IdRanges merged;
  } cases[] = {
      {{{1, 4}}, {}, {{1, 4}}},
      {{{5, 6}}, {{1, 2}}, {{1, 2}, {5, 6}}},
      {{{1, 10}}, {{3, 4}}, {{1, 10}}},
      {{{3, 4}}, {{1, 10}}, {{1, 10}}},
      {{{1, 5}, {8, 12}}, {{4, 9}}, {{1, 12}}},
      {{{1, 3}, {6, 8}}, {{2, 7}, {10, 11}}, {{1, 8}, {10, 11}}},
      {{{1, 3}}, {{1, 3}}, {{1, 3}}},
  };
  for (const auto& c : cases) {
    IdRanges got = c.a;
    got.merge(c.b);
    EXPECT_EQ(got, c.merged);
  }
}

// The fixed seed makes every run replay the same 200 rounds of 30 random steps. Clocks fall in
// 0..60 and lengths in 0..9, where a length of 0 checks that empty ranges add or remove nothing.
// After each step, both the invariant and the exact clocks must match the model.
TEST(IdRanges, RandomEditsMatchAPlainSetOfClocks) {
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<uint32_t> clock(0, 60);
  std::uniform_int_distribution<uint32_t> length(0, 9);
  std::uniform_int_distribution<int> op(0, 2);
  for (int round = 0; round < 200; ++round) {
    IdRanges ranges;
    std::set<uint32_t> model;
    for (int step = 0; step < 30; ++step) {
      // The largest end is 60 + 9, so the sum cannot wrap.
      const uint32_t s = clock(rng);
      const uint32_t e = s + length(rng);
      switch (op(rng)) {
        case 0:
          ranges.insert(s, e);
          for (uint32_t c = s; c < e; ++c) model.insert(c);
          break;
        case 1:
          ranges.remove(s, e);
          for (uint32_t c = s; c < e; ++c) model.erase(c);
          break;
        // The other list is built through insert so that it is sorted. A merge into an empty list
        // copies the other list as it is, which would break the invariant if the other list were
        // unsorted.
        default: {
          IdRanges other;
          for (int k = 0; k < 3; ++k) {
            const uint32_t os = clock(rng);
            const uint32_t oe = os + length(rng);
            other.insert(os, oe);
            for (uint32_t c = os; c < oe; ++c) model.insert(c);
          }
          ranges.merge(other);
        }
      }
      // ASSERT stops at the first divergence, so the message points at the step that broke.
      ASSERT_TRUE(meets_invariant(ranges)) << "round " << round << " step " << step;
      ASSERT_EQ(clocks_of(ranges), model) << "round " << round << " step " << step;
    }
  }
}

// An insert of length 0 still creates the client's entry, with an empty list, and that entry is
// encoded.
TEST(IdSetInsertRemove, KeepsAndDropsClientEntries) {
  IdSet set;
  set.insert(ID(kA, 4), 0);
  ASSERT_NE(set.find(kA), nullptr);
  EXPECT_TRUE(set.find(kA)->empty());
  EXPECT_EQ(encode(set), (Bytes{1, 3, 0}));  // the client with zero ranges

  // The insert adds {1, 10}. remove_range takes a start and a length, so (4, 2) cuts out {4, 6}.
  set.insert(ID(kA, 1), 9);
  set.remove_range(kA, 4, 2);
  EXPECT_EQ(*set.find(kA), (IdRanges{{1, 4}, {6, 10}}));
  // Removing from a client that has no entry must not create one.
  set.remove_range(kB, 0, 100);
  EXPECT_EQ(set.find(kB), nullptr);
  // Removing every remaining clock drops kA's entry, so the whole set reads as empty.
  set.remove_range(kA, 0, 20);
  EXPECT_TRUE(set.empty());

  // An end past 2^32 wraps: the range is empty and adds nothing.
  set.insert(ID(kB, 0xFFFFFFF0u), 0x20);
  // The wrapped insert still leaves kB with an entry, but its list is empty.
  ASSERT_NE(set.find(kB), nullptr);
  EXPECT_TRUE(set.find(kB)->empty());
}

// kA is in both sets, so its lists are joined by union: {1, 3} and {3, 5}, {7, 9} give {1, 5}, {7,
// 9}. kB is only in the other set and is copied unsorted, as given.
TEST(IdSetMergeWith, MergesSharedClientsAndCopiesTheRest) {
  IdSet set{{kA, sorted({{1, 3}})}};
  IdSet other{{kA, sorted({{3, 5}, {7, 9}})}, {kB, IdRanges{{4, 6}, {0, 1}}}};
  set.merge_with(std::move(other));
  EXPECT_EQ(set, (IdSet{{kA, IdRanges{{1, 5}, {7, 9}}}, {kB, IdRanges{{4, 6}, {0, 1}}}}));
}

// kA's {0, 3} and {5, 6} stay two ranges because clock 3 and clock 4 lie between them. set_ranges
// installs client 300's list unsorted, and it is written in that order.
TEST(IdSetCodec, WritesClientsInAscendingOrderAndRangesAsGiven) {
  IdSet set;
  set.insert(ID(kB, 10), 2);
  set.insert(ID(kA, 0), 3);
  set.insert(ID(kA, 5), 1);
  set.set_ranges(ClientID::from_number(300), IdRanges{{9, 10}, {2, 4}});
  const Bytes expected = {3, 3, 2, 0, 3, 5, 1, 7, 1, 10, 2, 0xAC, 0x02, 2, 9, 1, 2, 2};
  EXPECT_EQ(encode(set), expected);

  // Round trip: the decode must equal the set, consume every byte, and re-encode to the same
  // bytes.
  Cursor cursor(expected);
  auto decoded = IdSet::decode(cursor);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, set);
  EXPECT_TRUE(cursor.at_end());
  EXPECT_EQ(encode(*decoded), expected);
}

TEST(IdSetCodec, DecodeKeepsInputOrderAndTheLastListOfARepeatedClient) {
  // Client 3 twice: the second list wins. Its ranges overlap and stay as read.
  const Bytes input = {2, 3, 1, 0, 1, 3, 2, 5, 3, 4, 2, 0xEE};
  Cursor cursor(input);
  auto decoded = IdSet::decode(cursor);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, (IdSet{{kA, IdRanges{{5, 8}, {4, 6}}}}));
  EXPECT_EQ(cursor.position(), input.size() - 1);  // the trailing byte is not read

  // The client's top bits are dropped and the in-memory bits set.
  const Bytes wide = {1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0};
  Cursor wide_cursor(wide);
  auto wide_set = IdSet::decode(wide_cursor);
  ASSERT_TRUE(wide_set.has_value());
  EXPECT_EQ(wide_set->begin()->first, ClientID::from_number((uint64_t{1} << 53) - 1));
}

// Every strict prefix, the empty one included, must fail with the same end_of_buffer(1) error
// rather than yield a partial set.
TEST(IdSetCodec, TruncatedOrOversizedInputFails) {
  IdSet set{{kA, sorted({{1, 3}, {300, 400}})}, {kB, sorted({{0, 1}})}};
  const Bytes full = encode(set);
  for (size_t n = 0; n < full.size(); ++n) {
    const Bytes prefix(full.begin(), full.begin() + static_cast<ptrdiff_t>(n));
    Cursor cursor(prefix);
    auto r = IdSet::decode(cursor);
    ASSERT_FALSE(r.has_value()) << n;
    EXPECT_EQ(r.error(), Error::end_of_buffer(1)) << n;
  }
  // A range count of 2^32 - 1 with nothing behind it fails without reserving it.
  const Bytes huge = {1, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F};
  Cursor cursor(huge);
  // The count is read but no space is reserved for it. The first missing byte ends the decode
  // instead.
  EXPECT_EQ(IdSet::decode(cursor).error(), Error::end_of_buffer(1));
}

// A block list for one client built from (kind, length) pairs in clock order.
enum class Made { kLive, kDeleted, kGC, kSkip };

// Clocks continue from the client's current end_clock, so repeated calls for one client append
// after its existing blocks. Live and deleted items hold len Any values and so span len clocks.
// None of them has an origin or a parent.
void add_blocks(BlockStore& store, ClientID client, std::initializer_list<std::pair<Made, uint32_t>> blocks) {
  ClientBlockList& list = store.get_or_create_client(client);
  uint32_t clock = list.end_clock();
  for (const auto& [made, len] : blocks) {
    const ID id(client, clock);
    switch (made) {
      case Made::kLive:
      case Made::kDeleted: {
        auto item = Item::make(id, nullptr, std::nullopt, nullptr, std::nullopt, TypePtr(), nullptr,
                               ItemContent::any(std::vector<Any>(len, Any(1))));
        if (made == Made::kDeleted) item->mark_deleted();
        list.push_back(Block::item(std::move(item)));
        break;
      }
      case Made::kGC:
        list.push_back(Block::gc(BlockRange{id, len}));
        break;
      case Made::kSkip:
        list.push_back(Block::skip(BlockRange{id, len}));
        break;
    }
    clock += len;
  }
}

// Drains the block_slices iterator, whose next() returns an empty optional once all ranges are
// walked.
std::vector<BlockSlice> all_slices(const IdSet& set, const BlockStore& store) {
  std::vector<BlockSlice> out;
  auto slices = set.block_slices(store);
  while (auto slice = slices.next()) out.push_back(*slice);
  return out;
}

TEST(DeleteSetFromStore, CollectsDeletedItemsAndGcRangesAsOneRun) {
  BlockStore store;
  // kA's clocks: deleted 0-2, GC 2-5, live 5-6, skip 6-8, deleted 8-9. The deleted item and the GC
  // range run together as {0, 5}. The live item and the skip range are not counted.
  add_blocks(store, kA, {{Made::kDeleted, 2}, {Made::kGC, 3}, {Made::kLive, 1}, {Made::kSkip, 2}, {Made::kDeleted, 1}});
  add_blocks(store, kB, {{Made::kLive, 4}, {Made::kSkip, 1}});
  // kB has no deleted or GC block, so it gets no entry at all.
  EXPECT_EQ(DeleteSet::from_store(store), (IdSet{{kA, IdRanges{{0, 5}, {8, 9}}}}));
  EXPECT_TRUE(DeleteSet::from_store(BlockStore()).empty());
}

TEST(IdSetBlockSlices, YieldsTheCoveredPartOfEachBlock) {
  BlockStore store;
  add_blocks(store, kA, {{Made::kLive, 10}});
  // The item spans clocks 0-9. Its slice gives first and last as offsets inside the item, and last
  // is inclusive, so the range {3, 7} gives 3..6.
  auto inside = all_slices(IdSet{{kA, IdRanges{{3, 7}}}}, store);
  ASSERT_EQ(inside.size(), 1u);
  EXPECT_EQ(inside[0].kind, BlockSlice::Kind::kItem);
  EXPECT_EQ(inside[0].item, store.get_client(kA)->back().as_item());
  EXPECT_EQ(inside[0].first, 3u);
  EXPECT_EQ(inside[0].last, 6u);

  // Across an item, a GC range and into a second item; a range past the end and
  // a client the store lacks reach nothing.
  add_blocks(store, kA, {{Made::kGC, 5}, {Made::kDeleted, 4}});
  // kA now holds the live item at 0-10, a GC range at 10-15 and a deleted item at 15-19. The range
  // {8, 16} therefore gives the live item at offsets 8..9, the whole GC range, and offset 0 of the
  // deleted item.
  const IdSet set{{kA, IdRanges{{8, 16}, {30, 40}, {0, 1}}}, {kB, IdRanges{{0, 5}}}};
  auto across = all_slices(set, store);
  // Slices follow the set's range order, not clock order, so the unsorted {0, 1} comes last.
  ASSERT_EQ(across.size(), 4u);
  EXPECT_EQ(across[0].kind, BlockSlice::Kind::kItem);
  EXPECT_EQ(across[0].first, 8u);
  EXPECT_EQ(across[0].last, 9u);
  EXPECT_EQ(across[1].kind, BlockSlice::Kind::kGC);
  EXPECT_EQ(across[1].id, ID(kA, 10));
  EXPECT_EQ(across[1].len, 5u);
  EXPECT_EQ(across[2].kind, BlockSlice::Kind::kItem);
  EXPECT_EQ(across[2].first, 0u);
  EXPECT_EQ(across[2].last, 0u);
  EXPECT_EQ(across[3].first, 0u);  // the range [0, 1) listed last
  EXPECT_EQ(across[3].last, 0u);

  // Decoded sets can hold empty and wrapped ranges: they cover nothing.
  EXPECT_TRUE(all_slices(IdSet{{kA, IdRanges{{5, 5}, {12, 2}}}}, store).empty());
  EXPECT_TRUE(all_slices(IdSet{{kA, IdRanges{{0, 3}}}}, BlockStore()).empty());
}

// A skip range covers clocks 0-6, followed by a live item at 6-9.
TEST(IdSetBlockSlices, CutsRangesAtTheRangeEnd) {
  BlockStore store;
  add_blocks(store, kA, {{Made::kSkip, 6}, {Made::kLive, 3}});
  // The two ranges touch but are walked separately. {2, 4} gives a skip slice at 2 of length 2.
  // {4, 8} gives the rest of the skip block, at 4 with length 2, and then item offsets 0..1, which
  // are clocks 6 and 7.
  auto slices = all_slices(IdSet{{kA, IdRanges{{2, 4}, {4, 8}}}}, store);
  ASSERT_EQ(slices.size(), 3u);
  EXPECT_EQ(slices[0].kind, BlockSlice::Kind::kSkip);
  EXPECT_EQ(slices[0].id, ID(kA, 2));
  EXPECT_EQ(slices[0].len, 2u);
  EXPECT_EQ(slices[1].id, ID(kA, 4));
  EXPECT_EQ(slices[1].len, 2u);
  EXPECT_EQ(slices[2].kind, BlockSlice::Kind::kItem);
  EXPECT_EQ(slices[2].first, 0u);
  EXPECT_EQ(slices[2].last, 1u);
}

}  // namespace
}  // namespace crdt
