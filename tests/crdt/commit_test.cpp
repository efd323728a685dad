/*
 * Tests what commit does to a document's block store. It squashes neighbouring items of one client
 * into one block, turns deleted content into counts or GC ranges, keeps map key entries pointing
 * at the merged block, and lets an added subdocument take over the parent's client. Most tests
 * edit through text, map and array refs, often across several transactions, and then compare the
 * per-client block shapes from blocks_of with live, deleted and gc_range descriptions. Several
 * tests load many updates in one write transaction to check that commit squashes them exactly as
 * it would edits made one at a time. The last two tests call squash_range and squash_left directly
 * on block lists built by hand.
 */
#include "crdt/commit.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "crdt/transact.h"
#include "crdt/types/array.h"
#include "crdt/types/map.h"
#include "crdt/types/text.h"
#include "crdt/update.h"
#include "crdt/updates/encoder.h"
#include "shared_types_fixture.h"

namespace crdt {
namespace {

using testing::blocks_of;
using testing::deleted;
using testing::gc_range;
using testing::live;
using testing::make_doc;
using Kind = ItemContent::Kind;

// Both helpers create the root on first use, so the same name reaches the matching type in every
// document.
TextRef root_text(const Doc& doc) { return TextRef(doc.get_or_insert_root("t", TypeRef::text())); }
MapRef root_map(const Doc& doc) { return doc.get_or_insert_map("m"); }

TEST(CommitTest, TransactionWithoutChangesCommitsOnce) {
  Doc doc = make_doc(1);
  {
    auto txn = doc.transact_mut();
    txn.commit();
    EXPECT_TRUE(txn.committed);
    // A second commit on an already committed transaction, and the end of its scope, must leave
    // the store without any client block list.
    txn.commit();
  }
  auto txn = doc.transact();
  EXPECT_TRUE(txn.store().blocks.clients.empty());
}

// Three one-character inserts spread over two transactions must end as one string block of length
// 3 at clock 0.
TEST(CommitTest, TypingSquashesIntoOneItem) {
  Doc doc = make_doc(1);
  TextRef text = root_text(doc);
  {
    auto txn = doc.transact_mut();
    text.insert(txn, 0, "a");
    text.insert(txn, 1, "b");
  }
  {
    auto txn = doc.transact_mut();
    text.insert(txn, 2, "c");
  }
  auto txn = doc.transact();
  EXPECT_EQ(blocks_of(txn, 1), (std::vector{live(0, 3, Kind::kString)}));
  EXPECT_EQ(text.get_string(txn), "abc");
  // Checks the item list as well as the block list: a single item with no right neighbour remains.
  EXPECT_EQ(text.branch()->start->right, nullptr);
}

// A document stored as one update per keystroke loads in one transaction.
TEST(CommitTest, UpdatesAppliedInOneTransactionSquashIntoOneItem) {
  Doc source = make_doc(1);
  TextRef text = root_text(source);
  std::vector<std::vector<uint8_t>> updates;
  for (uint32_t i = 0; i < 50; ++i) {
    // The state vector is taken before each keystroke, so each diff carries only that keystroke's
    // item at clock i.
    StateVector before = source.transact().store().blocks.get_state_vector();
    {
      auto txn = source.transact_mut();
      text.insert(txn, i, "x");
    }
    updates.push_back(encode_state_diff_v1(source.transact(), before));
  }
  Doc copy = make_doc(2);
  {
    // All 50 updates go through one transaction, and its commit must still squash them into one
    // block of length 50.
    auto txn = copy.transact_mut();
    for (const std::vector<uint8_t>& bytes : updates) {
      auto update = Update::decode_v1(bytes);
      ASSERT_TRUE(update.has_value());
      ASSERT_TRUE(txn.apply_update(std::move(*update)).has_value());
    }
  }
  auto txn = copy.transact();
  EXPECT_EQ(blocks_of(txn, 1), (std::vector{live(0, 50, Kind::kString)}));
  EXPECT_EQ(TextRef(txn.store().get_root_type("t")).get_string(txn), std::string(50, 'x'));
}

// Removing "cd" from "abcdef" splits the item into live 0..2, a deleted count of 2 at clock 2, and
// live 4..6. The deleted middle does not merge with its live neighbours.
TEST(CommitTest, DeletedMiddleBecomesACountAndStaysApart) {
  Doc doc = make_doc(1);
  TextRef text = root_text(doc);
  {
    auto txn = doc.transact_mut();
    text.insert(txn, 0, "abcdef");
  }
  {
    auto txn = doc.transact_mut();
    text.remove_range(txn, 2, 2);
  }
  auto txn = doc.transact();
  EXPECT_EQ(blocks_of(txn, 1),
            (std::vector{live(0, 2, Kind::kString), deleted(2, 2), live(4, 2, Kind::kString)}));
  EXPECT_EQ(text.get_string(txn), "abef");
}

// The string "ab" and the embed stay separate blocks while live because their kinds differ. Once
// all three clocks are deleted, they merge into one deleted count of 3.
TEST(CommitTest, DeletedNeighboursOfDifferentKindsMergeIntoOneCount) {
  Doc doc = make_doc(1);
  TextRef text = root_text(doc);
  {
    auto txn = doc.transact_mut();
    text.insert(txn, 0, "ab");
    ItemPosition pos = text::find_position(text.branch(), txn, 2);
    // With an empty attribute set, the embed goes in at offset 2, right after "ab".
    text::insert_formatted(text.branch(), txn, pos, In(Any(1)), FormatAttributes());
  }
  {
    auto txn = doc.transact();
    EXPECT_EQ(blocks_of(txn, 1),
              (std::vector{live(0, 2, Kind::kString), live(2, 1, Kind::kEmbed)}));
  }
  {
    auto txn = doc.transact_mut();
    text.remove_range(txn, 0, 3);
  }
  auto txn = doc.transact();
  EXPECT_EQ(blocks_of(txn, 1), (std::vector{deleted(0, 3)}));
}

// The nested map takes clock 0 and its three entries take clocks 1 to 3. After removal, the map
// item becomes a deleted count of 1 and its entries collapse into one GC range of 3.
TEST(CommitTest, DeletedNestedMapLeavesOneCountAndOneGcRange) {
  Doc doc = make_doc(1);
  MapRef map = root_map(doc);
  {
    auto txn = doc.transact_mut();
    map.insert(txn, "nested", MapPrelim{{"a", 1}, {"b", 2}, {"c", 3}});
  }
  {
    auto txn = doc.transact_mut();
    map.remove(txn, "nested");
  }
  auto txn = doc.transact();
  EXPECT_EQ(blocks_of(txn, 1), (std::vector{deleted(0, 1), gc_range(1, 3)}));
  EXPECT_EQ(map.to_json(txn), Any(Any::Map{}));
}

// With skip_gc, the two inserts and the later deletion merge into one deleted string block of
// length 4 that still holds "abcd".
TEST(CommitTest, SkipGcKeepsDeletedContentButStillMerges) {
  Doc doc = make_doc(1, OffsetKind::kBytes, /*skip_gc=*/true);
  TextRef text = root_text(doc);
  {
    auto txn = doc.transact_mut();
    text.insert(txn, 0, "ab");
  }
  {
    auto txn = doc.transact_mut();
    text.insert(txn, 2, "cd");
  }
  {
    auto txn = doc.transact_mut();
    text.remove_range(txn, 0, 4);
  }
  auto txn = doc.transact();
  EXPECT_EQ(blocks_of(txn, 1), (std::vector{deleted(0, 4, Kind::kString)}));
  EXPECT_EQ(*text.branch()->start->content.as_string(), "abcd");
}

// Two sets and a removal of "k" in one transaction leave clocks 0 and 1 merged into one deleted
// block of length 2. The map entry must point at that merged item at clock 0, not at the later
// item.
TEST(CommitTest, KeySetTwiceThenRemovedMergesAndKeepsTheKeyEntry) {
  Doc doc = make_doc(1);
  MapRef map = root_map(doc);
  {
    auto txn = doc.transact_mut();
    map.insert(txn, "k", 1);
    map.insert(txn, "k", 2);
    map.remove(txn, "k");
  }
  auto txn = doc.transact();
  EXPECT_EQ(blocks_of(txn, 1), (std::vector{deleted(0, 2)}));
  ItemPtr entry = map.branch()->get("k");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->id.clock, 0u);
  EXPECT_EQ(entry->len, 2u);
  EXPECT_FALSE(map.get(txn, "k"));
}

// Three push_backs in three transactions become one Any block of length 3.
TEST(CommitTest, ArrayAppendsOfOneClientSquash) {
  Doc doc = make_doc(1);
  ArrayRef array(doc.get_or_insert_root("a", TypeRef::array()));
  for (const char* value : {"x", "y", "z"}) {
    auto txn = doc.transact_mut();
    array.push_back(txn, value);
  }
  auto txn = doc.transact();
  EXPECT_EQ(blocks_of(txn, 1), (std::vector{live(0, 3, Kind::kAny)}));
  EXPECT_EQ(array.to_json(txn), Any(Any::Array{Any("x"), Any("y"), Any("z")}));
}

// own has no collection id, so it takes the parent's client 1 and collection "coll". keeps already
// has collection "mine" and keeps it. Both are registered as subdocs of the parent.
TEST(CommitTest, AddedSubdocumentTakesTheParentsClient) {
  Options parent_options = Options::with_random_ids();
  parent_options.client_id = ClientID::from_number(1);
  parent_options.collection_id = make_shared_string("coll");
  Doc parent(parent_options);
  Doc own = make_doc(2);
  Options with_collection = Options::with_random_ids();
  with_collection.collection_id = make_shared_string("mine");
  Doc keeps(with_collection);
  MapRef map = root_map(parent);
  {
    auto txn = parent.transact_mut();
    map.insert(txn, "a", Prelim(ItemContent::doc(std::nullopt, own)));
    map.insert(txn, "b", Prelim(ItemContent::doc(std::nullopt, keeps)));
  }
  EXPECT_EQ(own.client_id(), ClientID::from_number(1));
  EXPECT_EQ(*own.options()->collection_id, "coll");
  EXPECT_EQ(*keeps.options()->collection_id, "mine");
  auto txn = parent.transact();
  EXPECT_TRUE(txn.store().subdocs.contains(own.addr()));
  EXPECT_TRUE(txn.store().subdocs.contains(keeps.addr()));
}

// Overlapping sections of one client, all deleted content. Decoding cuts the clocks
// described twice, leaving blocks whose origins chain from the key "k" of root "a"
// while some name root "b" or no key. Each joins the type and key of the neighbour it
// is linked beside, as its own encoding says on reload, so the run squashes into one
// block and every key entry names a block of the list.
TEST(CommitTest, CutBlocksJoinTheParentAndKeyOfTheirNeighbour) {
  EncoderV1 out;
  // Writes one deleted-content block whose parent is the root named root, with a key only when one
  // is given, followed by its length.
  auto deleted_in = [&out](const char* root, const char* key, uint32_t len) {
    out.write_u8(key != nullptr ? 0x21 : 0x01);
    out.write_varuint(1);
    out.write_string(root);
    if (key != nullptr) out.write_string(key);
    out.write_varuint(len);
  };
  // Every section begins with the same header values, so all three sections describe overlapping
  // clocks of one client.
  auto section = [&out](uint32_t blocks) {
    out.write_varuint(blocks);
    out.write_varuint(1);
    out.write_varuint(0);
  };
  // The sections hold lengths 1+9=10, then 2, then 3, so the later two lie inside the first and
  // decoding has to cut them.
  out.write_varuint(3);
  section(2);
  deleted_in("a", "k", 1);
  deleted_in("a", nullptr, 9);
  section(1);
  deleted_in("a", nullptr, 2);
  section(1);
  deleted_in("b", nullptr, 3);
  out.write_varuint(0);

  Doc doc = make_doc(2);
  {
    auto update = Update::decode_v1(out.bytes());
    ASSERT_TRUE(update.has_value());
    auto txn = doc.transact_mut();
    ASSERT_TRUE(txn.apply_update(std::move(*update)).has_value());
  }
  auto txn = doc.transact();
  // Everything collapses into one deleted count covering clocks 0 to 10.
  EXPECT_EQ(blocks_of(txn, 1), (std::vector{deleted(0, 10)}));
  const ClientBlockList* list = txn.store().blocks.get_client(ClientID::from_number(1));
  ASSERT_NE(list, nullptr);
  BranchPtr a = txn.store().get_root_type("a");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->map.size(), 1u);
  // Root "a" has exactly one key entry, and it names the first block of the list, which carries
  // key "k".
  EXPECT_EQ(a->map.begin()->second, (*list)[0].as_item());
  EXPECT_EQ(*(*list)[0].as_item()->parent_key, "k");
  BranchPtr b = txn.store().get_root_type("b");
  // Root "b" may exist after decoding but must hold no key entries.
  EXPECT_TRUE(b == nullptr || b->map.empty());

  Doc reloaded = make_doc(2);
  {
    // A full re-encode loaded into a new document must give the same shape, so the merged block's
    // parent and key survive a round trip.
    auto update = Update::decode_v1(encode_state_diff_v1(txn, StateVector()));
    ASSERT_TRUE(update.has_value());
    auto reload_txn = reloaded.transact_mut();
    ASSERT_TRUE(reload_txn.apply_update(std::move(*update)).has_value());
  }
  EXPECT_EQ(blocks_of(reloaded.transact(), 1), blocks_of(txn, 1));
}

// Two replicas editing a text, a map and an array of nested maps in turn, each edit
// in its own transaction; the log holds each edit's update in order.
std::vector<std::vector<uint8_t>> edit_log(uint32_t seed, bool skip_gc, size_t steps) {
  // A fixed seed makes each log reproducible.
  std::mt19937 random(seed);
  auto below = [&random](uint32_t n) { return static_cast<uint32_t>(random() % n); };
  Doc docs[2] = {make_doc(1, OffsetKind::kBytes, skip_gc), make_doc(2, OffsetKind::kBytes, skip_gc)};
  std::vector<std::vector<uint8_t>> log;
  for (size_t step = 0; step < steps; ++step) {
    // Replica 2 edits about one step in four; replica 1 edits the rest.
    const Doc& doc = docs[below(4) == 0 ? 1 : 0];
    TextRef text = root_text(doc);
    MapRef map = root_map(doc);
    ArrayRef array(doc.get_or_insert_root("a", TypeRef::array()));
    StateVector before = doc.transact().store().blocks.get_state_vector();
    {
      auto txn = doc.transact_mut();
      uint32_t text_len = text.len(txn);
      // Out of 8 draws, 3 insert text, 2 remove text, 1 sets a map key, 1 pushes a nested map, and
      // 1 removes either a map key or an array element.
      switch (below(8)) {
        case 0:
        case 1:
        case 2:
          text.insert(txn, below(text_len + 1), std::string(1 + below(3), static_cast<char>('a' + below(26))));
          break;
        case 3:
        case 4:
          if (text_len > 0) {
            uint32_t at = below(text_len);
            // The length is 1 to min(4, text_len - at), so the range never passes the end. For
            // example, a length of 5 at 3 allows 1 or 2.
            text.remove_range(txn, at, 1 + below(std::min<uint32_t>(4, text_len - at)));
          }
          break;
        case 5:
          map.insert(txn, std::string(1, static_cast<char>('k' + below(3))), static_cast<double>(step));
          break;
        case 6:
          array.push_back(txn, MapPrelim{{"x", static_cast<double>(step)}, {"y", "v"}});
          break;
        default:
          if (below(2) == 0) {
            map.remove(txn, std::string(1, static_cast<char>('k' + below(3))));
          } else if (array.len(txn) > 0) {
            array.remove_range(txn, below(array.len(txn)), 1);
          }
      }
    }
    // Each edit's diff is logged and applied to the other replica at once, so later edits build on
    // both replicas' items.
    log.push_back(encode_state_diff_v1(doc.transact(), before));
    auto update = Update::decode_v1(log.back());
    EXPECT_TRUE(update.has_value());
    // Picks the replica that did not edit by comparing addresses.
    auto other = docs[&doc == &docs[0] ? 1 : 0].transact_mut();
    EXPECT_TRUE(other.apply_update(std::move(*update)).has_value());
  }
  return log;
}

// A stored log loads in one write transaction; commit must leave the same blocks
// as applying each update in a transaction of its own.
TEST(CommitTest, LogInOneTransactionSquashesLikeOneTransactionPerUpdate) {
  struct Case {
    uint32_t seed;
    bool skip_gc;
  };
  // Five seeds of 400 steps each, two of them with skip_gc. Client 9 only loads and adds no blocks
  // of its own.
  for (Case c : {Case{1, false}, Case{2, false}, Case{3, false}, Case{4, true}, Case{5, true}}) {
    SCOPED_TRACE(::testing::Message() << "seed " << c.seed << " skip_gc " << c.skip_gc);
    std::vector<std::vector<uint8_t>> log = edit_log(c.seed, c.skip_gc, 400);
    Doc at_once = make_doc(9, OffsetKind::kBytes, c.skip_gc);
    Doc one_by_one = make_doc(9, OffsetKind::kBytes, c.skip_gc);
    {
      auto txn = at_once.transact_mut();
      for (const std::vector<uint8_t>& bytes : log) {
        auto update = Update::decode_v1(bytes);
        ASSERT_TRUE(update.has_value());
        ASSERT_TRUE(txn.apply_update(std::move(*update)).has_value());
      }
    }
    for (const std::vector<uint8_t>& bytes : log) {
      auto update = Update::decode_v1(bytes);
      ASSERT_TRUE(update.has_value());
      auto txn = one_by_one.transact_mut();
      ASSERT_TRUE(txn.apply_update(std::move(*update)).has_value());
    }
    TextRef text_a = root_text(at_once);
    TextRef text_b = root_text(one_by_one);
    MapRef map_a = root_map(at_once);
    MapRef map_b = root_map(one_by_one);
    auto a = at_once.transact();
    auto b = one_by_one.transact();
    for (uint64_t client : {1, 2}) {
      EXPECT_EQ(blocks_of(a, client), blocks_of(b, client)) << "client " << client;
      // Every block came in with the load, so no two neighbours that continue each
      // other may be left apart.
      const ClientBlockList* list = a.store().blocks.get_client(ClientID::from_number(client));
      ASSERT_NE(list, nullptr);
      for (size_t i = 1; i < list->size(); ++i) {
        const Block& left = (*list)[i - 1];
        const Block& right = (*list)[i];
        // Two items continue each other when can_squash says so, two neighbouring GC blocks always
        // do, and blocks of mixed kinds never do.
        bool continues = left.is_item() && right.is_item() ? left.as_item()->can_squash(*right.as_item())
                                                           : left.is_gc() && right.is_gc();
        EXPECT_FALSE(continues) << "client " << client << " at " << i;
      }
    }
    // The full encodings must match byte for byte, not just the visible text and map.
    EXPECT_EQ(encode_state_diff_v1(a, StateVector()), encode_state_diff_v1(b, StateVector()));
    EXPECT_EQ(text_a.get_string(a), text_b.get_string(b));
    EXPECT_EQ(map_a.to_json(a), map_b.to_json(b));
  }
}

// squash_range merges GC ranges only: skip ranges stay apart, unlike in squash_left.
TEST(CommitTest, SquashRangeMergesGcRunsInsideTheRangeOnly) {
  struct Case {
    size_t lo;
    size_t hi;
    std::vector<testing::BlockShape> after;
  };
  using testing::BlockShape;
  // The list is skip(0,2), gc(2,1), gc(3,2), gc(5,4), s9, gc(10,1), gc(11,1) at indices 0 to 6.
  // Each index from lo to hi merges into its left neighbour when both are GC. So [2,3] folds
  // indices 2 and 3 into gc(2,7), while [4,5] changes nothing because both left neighbours are
  // skips.
  const BlockShape s0{'S', 0, 2};
  const BlockShape s9{'S', 9, 1};
  const Case cases[] = {
      {1, 6, {s0, gc_range(2, 7), s9, gc_range(10, 2)}},
      {2, 3, {s0, gc_range(2, 7), s9, gc_range(10, 1), gc_range(11, 1)}},
      {3, 3, {s0, gc_range(2, 1), gc_range(3, 6), s9, gc_range(10, 1), gc_range(11, 1)}},
      {4, 5, {s0, gc_range(2, 1), gc_range(3, 2), gc_range(5, 4), s9, gc_range(10, 1), gc_range(11, 1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "[" << c.lo << ", " << c.hi << "]");
    ClientBlockList list;
    ClientID client = ClientID::from_number(1);
    list.push_back(Block::skip(BlockRange{ID(client, 0), 2}));
    for (auto [clock, len] : {std::pair{2u, 1u}, {3u, 2u}, {5u, 4u}}) {
      list.push_back(Block::gc(BlockRange{ID(client, clock), len}));
    }
    list.push_back(Block::skip(BlockRange{ID(client, 9), 1}));
    list.push_back(Block::gc(BlockRange{ID(client, 10), 1}));
    list.push_back(Block::gc(BlockRange{ID(client, 11), 1}));
    squash_range(list, c.lo, c.hi);
    std::vector<BlockShape> shapes;
    for (const Block& block : list) shapes.push_back({block.is_gc() ? 'G' : 'S', block.clock(), block.len()});
    EXPECT_EQ(shapes, c.after);
  }
}

// squash_left folds the block at index 3 leftwards through gc(3,2) and gc(2,1) into gc(2,7) and
// returns 2, the number of blocks removed. It returns 0 when the left neighbour is a skip or when
// there is no left neighbour.
TEST(CommitTest, SquashLeftMergesGcRangesAndStopsAtOtherKinds) {
  ClientBlockList list;
  ClientID c = ClientID::from_number(1);
  list.push_back(Block::skip(BlockRange{ID(c, 0), 2}));
  list.push_back(Block::gc(BlockRange{ID(c, 2), 1}));
  list.push_back(Block::gc(BlockRange{ID(c, 3), 2}));
  list.push_back(Block::gc(BlockRange{ID(c, 5), 4}));
  EXPECT_EQ(squash_left(list, 3), 2u);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(list[1].is_gc());
  EXPECT_EQ(list[1].clock(), 2u);
  EXPECT_EQ(list[1].len(), 7u);
  EXPECT_EQ(squash_left(list, 1), 0u);
  EXPECT_EQ(squash_left(list, 0), 0u);
}

}  // namespace
}  // namespace crdt
