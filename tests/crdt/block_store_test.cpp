/*
 * Covers the per-client block list's clock lookup, the block store's pushes and state vector
 * around skip placeholders, StateVector updates and diffs, and the store's splitting of string
 * items. Helpers build GC, skip and item blocks from a client, a start clock and a length. An item
 * block carries that many copies of one value, so its length equals the asked length. A push that
 * does not continue at a client's end has to fit inside a placeholder, as the fault cases show.
 * TextStore builds a store whose one string item is the start of a standalone branch.
 */
#include "crdt/block_store.h"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "crdt/fault.h"
#include "crdt/store.h"

namespace crdt {
namespace {

const ClientID kA = ClientID::from_number(1);
const ClientID kB = ClientID::from_number(2);
const ClientID kC = ClientID::from_number(3);

Block gc(ClientID client, uint32_t clock, uint32_t len) {
  return Block::gc(BlockRange{ID(client, clock), len});
}

Block skip(ClientID client, uint32_t clock, uint32_t len) {
  return Block::skip(BlockRange{ID(client, clock), len});
}

Block item(ClientID client, uint32_t clock, uint32_t len) {
  std::vector<Any> values(len, Any(1));
  return Block::item(Item::make(ID(client, clock), nullptr, std::nullopt, nullptr, std::nullopt,
                                TypePtr(), nullptr, ItemContent::any(std::move(values))));
}

// The [clock, end) of every block of a list, with its kind.
struct Span {
  Block::Kind kind;
  uint32_t clock;
  uint32_t end;
  bool operator==(const Span&) const = default;
};

std::vector<Span> spans(const ClientBlockList& list) {
  std::vector<Span> out;
  for (const Block& b : list) out.push_back({b.kind(), b.clock(), b.end()});
  return out;
}

// The blocks cover [0,3), [3,4) and [4,10). Clock 9 is still in the GC block, while 10 (the end)
// and UINT32_MAX lie outside and give no index.
TEST(ClientBlockListTest, FindIndexLocatesTheBlockHoldingAClock) {
  ClientBlockList list;
  list.push_back(item(kA, 0, 3));
  list.push_back(item(kA, 3, 1));
  list.push_back(gc(kA, 4, 6));
  struct Case {
    uint32_t clock;
    std::optional<size_t> index;
  };
  for (const Case& c : std::vector<Case>{
           {4, 2}, {9, 2}, {10, std::nullopt}, {0, 0}, {3, 1}, {2, 0}, {UINT32_MAX, std::nullopt}}) {
    EXPECT_EQ(list.find_index(c.clock), c.index) << c.clock;
  }
}

TEST(ClientBlockListTest, FindIndexOnTinyAndEmptyLists) {
  ClientBlockList empty;
  EXPECT_EQ(empty.find_index(0), std::nullopt);
  ClientBlockList one;
  one.push_back(item(kA, 0, 1));
  EXPECT_EQ(one.find_index(0), 0u);
  EXPECT_EQ(one.find_index(1), std::nullopt);
}

// Crafted input can hold empty GC or skip blocks; probing must not divide by zero.
TEST(ClientBlockListTest, FindIndexSurvivesEmptyBlocks) {
  ClientBlockList list;
  list.push_back(item(kA, 0, 1));
  // A zero-length GC block starting at 1 holds no clock, so clock 1 finds nothing.
  list.push_back(gc(kA, 1, 0));
  EXPECT_EQ(list.find_index(0), 0u);
  EXPECT_EQ(list.find_index(1), std::nullopt);

  ClientBlockList only_empty;
  only_empty.push_back(skip(kA, 0, 0));
  EXPECT_EQ(only_empty.find_index(0), std::nullopt);
  EXPECT_EQ(only_empty.find_index(5), std::nullopt);

  // The empty blocks share start clocks with real ones, yet the lookup must name the block that
  // holds the clock: clock 1 lies in the item at index 1, and clock 2 in the three-clock GC block
  // at index 3, not the empty one at index 2.
  ClientBlockList mixed;
  mixed.push_back(gc(kA, 0, 0));
  mixed.push_back(item(kA, 0, 2));
  mixed.push_back(gc(kA, 2, 0));
  mixed.push_back(gc(kA, 2, 3));
  EXPECT_EQ(mixed.find_index(1), 1u);
  EXPECT_EQ(mixed.find_index(2), 3u);
}

// Client B holds an item [0,5), a placeholder [5,9) recorded in skipped, then a GC block [9,12).
// Its state-vector entry stops at 5, the first missing clock, while get_clock reports 12, the end
// of its last block. Only the two clients with blocks get entries.
TEST(BlockStoreTest, StateVectorReportsEndsAndFirstMissingClocks) {
  BlockStore store;
  EXPECT_TRUE(store.get_state_vector().empty());
  store.push_block(item(kA, 0, 5));
  store.push_block(item(kB, 0, 5));
  store.push_block(skip(kB, 5, 4));
  store.skipped.insert(ID(kB, 5), 4);
  store.push_block(gc(kB, 9, 3));
  StateVector sv = store.get_state_vector();
  EXPECT_EQ(sv.get(kA), 5u);
  EXPECT_EQ(sv.get(kB), 5u);
  EXPECT_EQ(sv.size(), 2u);
  EXPECT_EQ(store.get_clock(kB), 12u);
}

// Client A holds an item [0,5), a placeholder [5,9) recorded in the skipped set, and an item
// [9,10).
struct PlaceholderStore {
  BlockStore store;
  PlaceholderStore() {
    store.push_block(item(kA, 0, 5));
    store.push_block(skip(kA, 5, 4));
    store.skipped.insert(ID(kA, 5), 4);
    store.push_block(item(kA, 9, 1));
  }
};

// An item [6,8) pushed into the placeholder cuts it in two. Skips [5,6) and [8,9) stay around the
// new item, and the skipped set shrinks to those two ranges.
TEST(BlockStoreTest, PushIntoThePartOfAPlaceholderLeavesTheRestSkipped) {
  PlaceholderStore f;
  f.store.push_block(item(kA, 6, 2));
  using K = Block::Kind;
  EXPECT_EQ(spans(*f.store.get_client(kA)),
            (std::vector<Span>{{K::kItem, 0, 5}, {K::kSkip, 5, 6}, {K::kItem, 6, 8},
                               {K::kSkip, 8, 9}, {K::kItem, 9, 10}}));
  EXPECT_EQ(f.store.skipped, (IdSet{{kA, IdRanges{{5, 6}, {8, 9}}}}));
}

// Filling the whole placeholder leaves no skip block and an empty skipped set, so nothing is
// missing and the state vector reaches the end at 10.
TEST(BlockStoreTest, PushFillingAWholePlaceholderReplacesIt) {
  PlaceholderStore f;
  f.store.push_block(gc(kA, 5, 4));
  using K = Block::Kind;
  EXPECT_EQ(spans(*f.store.get_client(kA)),
            (std::vector<Span>{{K::kItem, 0, 5}, {K::kGC, 5, 9}, {K::kItem, 9, 10}}));
  EXPECT_TRUE(f.store.skipped.empty());
  EXPECT_EQ(f.store.get_state_vector().get(kA), 10u);
}

TEST(BlockStoreTest, PushOutsideAPlaceholderFaults) {
  PlaceholderStore f;
  EXPECT_THROW(f.store.push_block(item(kA, 2, 1)), Fault);   // inside an item
  EXPECT_THROW(f.store.push_block(item(kA, 7, 4)), Fault);   // runs past the placeholder
  EXPECT_THROW(f.store.push_block(item(kA, 20, 1)), Fault);  // beyond the end, no placeholder
  // None of the refused pushes added a block.
  EXPECT_EQ(f.store.get_client(kA)->size(), 3u);
}

// set_min and set_max store the value when the client has no entry; afterwards set_min only lowers
// and set_max only raises. A client without an entry reads as 0 but is not contained.
TEST(StateVectorTest, SetMinAndSetMaxCreateMissingEntries) {
  StateVector sv;
  sv.set_min(kA, 4);
  sv.set_max(kB, 6);
  EXPECT_EQ(sv.get(kA), 4u);
  EXPECT_EQ(sv.get(kB), 6u);
  sv.set_min(kA, 9);
  sv.set_max(kB, 2);
  EXPECT_EQ(sv.get(kA), 4u);
  EXPECT_EQ(sv.get(kB), 6u);
  EXPECT_EQ(sv.get(kC), 0u);
  EXPECT_FALSE(sv.contains(kC));
}

// Sorted so the comparisons do not depend on the order in which the diff lists clients.
std::vector<std::pair<ClientID, uint32_t>> sorted_diff(const StateVector& local,
                                                       const StateVector& remote) {
  auto diff = Store::diff_state_vectors(local, remote);
  std::sort(diff.begin(), diff.end());
  return diff;
}

// The diff names each client that local holds beyond the remote, paired with the remote's clock.
// An empty remote gives 0 for both; a remote at A 5 and B 1 leaves only B at 1; and clients known
// only to the remote, like C, never appear.
TEST(StateVectorTest, DiffNamesWhereTheRemoteFallsBehind) {
  StateVector local({{kA, 5}, {kB, 3}});
  using Diff = std::vector<std::pair<ClientID, uint32_t>>;
  EXPECT_EQ(sorted_diff(local, StateVector()), (Diff{{kA, 0}, {kB, 0}}));
  EXPECT_EQ(sorted_diff(local, StateVector({{kA, 5}, {kB, 1}, {kC, 9}})), (Diff{{kB, 1}}));
  EXPECT_EQ(sorted_diff(local, StateVector({{kC, 1}})), (Diff{{kA, 0}, {kB, 0}}));
  EXPECT_TRUE(sorted_diff(StateVector(), StateVector({{kC, 1}})).empty());
}

// A store holding one string item of a root text, as a document counting bytes.
struct TextStore {
  Options options;
  std::unique_ptr<Store> store;
  Branch text;
  ItemPtr item = nullptr;

  // The item takes clock 0 and the text as parent. block_len copies the item's length, and
  // content_len is measured in the chosen offset kind, bytes unless told otherwise.
  explicit TextStore(std::string content, OffsetKind kind = OffsetKind::kBytes) {
    options.client_id = kA;
    options.offset_kind = kind;
    store = std::make_unique<Store>(options, nullptr);
    auto owned = Item::make(ID(kA, 0), nullptr, std::nullopt, nullptr, std::nullopt,
                            TypePtr::branch(&text), nullptr, ItemContent::string(content));
    item = owned.get();
    text.start = item;
    text.block_len = item->len;
    text.content_len = item->content.len(kind);
    store->blocks.push_block(Block::item(std::move(owned)));
  }
};

// Splitting "abcdef" at 2 leaves "ab" in the item and puts "cdef" in a new block right after it in
// the client's list. A split at 0 returns null, and the parent's count stays 6 since both halves
// together hold the same bytes.
TEST(BlockStoreTest, SplitBlockPlacesTheRightHalfAfterTheItem) {
  TextStore f("abcdef");
  ItemPtr right = f.store->blocks.split_block(f.item, 2, OffsetKind::kUtf16);
  ASSERT_NE(right, nullptr);
  const ClientBlockList& list = *f.store->blocks.get_client(kA);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].as_item(), right);
  EXPECT_EQ(*right->content.as_string(), "cdef");
  EXPECT_EQ(f.store->blocks.split_block(f.item, 0, OffsetKind::kUtf16), nullptr);
  EXPECT_EQ(f.text.content_len, 6u);
}

// The text is 6 bytes but 4 UTF-16 units. Offset 2 cuts the four-byte character, and each half
// receives a three-byte replacement (see SplitStrTest), so the halves hold 4 + 4 bytes. The
// parent's content_len must follow that sum rather than stay at 6, and the state vector still ends
// at 4 units.
TEST(BlockStoreTest, SplittingAWideCharacterKeepsTheParentsByteCountTrue) {
  TextStore f("a\xF0\x9F\x98\x80" "b");
  ASSERT_EQ(f.text.content_len, 6u);
  ItemPtr right = f.store->blocks.split_block(f.item, 2, OffsetKind::kUtf16);
  ASSERT_NE(right, nullptr);
  EXPECT_EQ(f.text.content_len, f.item->content.len(OffsetKind::kBytes) +
                                    right->content.len(OffsetKind::kBytes));
  EXPECT_EQ(f.text.block_len, f.item->len + right->len);
  EXPECT_EQ(f.store->blocks.get_state_vector().get(kA), 4u);
}

TEST(StoreTest, MaterializeCutsOutExactlyTheSlice) {
  TextStore f("abcdefghij");
  // The slice's end is inclusive: {2, 4} of ten characters yields "cde", leaving blocks of 2, 3
  // and 5, with each later part's origin pointing at its left neighbour's last ID.
  ItemPtr middle = f.store->materialize(ItemSlice{f.item, 2, 4});
  const ClientBlockList& list = *f.store->blocks.get_client(kA);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].len(), 2u);
  EXPECT_EQ(list[1].as_item(), middle);
  EXPECT_EQ(list[1].len(), 3u);
  EXPECT_EQ(list[2].len(), 5u);
  EXPECT_EQ(middle->origin, list[0].as_item()->last_id());
  EXPECT_EQ(list[2].as_item()->origin, middle->last_id());
  EXPECT_EQ(*middle->content.as_string(), "cde");
}

// A slice covering the whole item returns it unsplit; {1, 3} reaches past the last offset, 2, of a
// three-character item and faults.
TEST(StoreTest, MaterializeOfAWholeItemChangesNothing) {
  TextStore f("abc");
  EXPECT_EQ(f.store->materialize(ItemSlice::whole(f.item)), f.item);
  EXPECT_EQ(f.store->blocks.get_client(kA)->size(), 1u);
  EXPECT_THROW(f.store->materialize(ItemSlice{f.item, 1, 3}), Fault);
}

}  // namespace
}  // namespace crdt
