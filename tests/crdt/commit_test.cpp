#include "crdt/commit.h"

#include <gtest/gtest.h>

#include <optional>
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

TextRef root_text(const Doc& doc) { return TextRef(doc.get_or_insert_root("t", TypeRef::text())); }
MapRef root_map(const Doc& doc) { return doc.get_or_insert_map("m"); }

TEST(CommitTest, TransactionWithoutChangesCommitsOnce) {
  Doc doc = make_doc(1);
  {
    auto txn = doc.transact_mut();
    txn.commit();
    EXPECT_TRUE(txn.committed);
    txn.commit();
  }
  auto txn = doc.transact();
  EXPECT_TRUE(txn.store().blocks.clients.empty());
}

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
  EXPECT_EQ(text.branch()->start->right, nullptr);
}

// A document stored as one update per keystroke loads in one transaction.
TEST(CommitTest, UpdatesAppliedInOneTransactionSquashIntoOneItem) {
  Doc source = make_doc(1);
  TextRef text = root_text(source);
  std::vector<std::vector<uint8_t>> updates;
  for (uint32_t i = 0; i < 50; ++i) {
    StateVector before = source.transact().store().blocks.get_state_vector();
    {
      auto txn = source.transact_mut();
      text.insert(txn, i, "x");
    }
    updates.push_back(encode_state_diff_v1(source.transact(), before));
  }
  Doc copy = make_doc(2);
  {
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

TEST(CommitTest, DeletedNeighboursOfDifferentKindsMergeIntoOneCount) {
  Doc doc = make_doc(1);
  TextRef text = root_text(doc);
  {
    auto txn = doc.transact_mut();
    text.insert(txn, 0, "ab");
    ItemPosition pos = text::find_position(text.branch(), txn, 2);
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
// described twice, leaving neighbours whose origins chain from the key "k" of root
// "a" through root "b" back to root "a"; squashing must not merge across parents or
// keys, or a key entry keeps naming a removed item.
TEST(CommitTest, NeighboursUnderAnotherParentOrKeyStayApart) {
  EncoderV1 out;
  auto deleted_in = [&out](const char* root, const char* key, uint32_t len) {
    out.write_u8(key != nullptr ? 0x21 : 0x01);
    out.write_varuint(1);
    out.write_string(root);
    if (key != nullptr) out.write_string(key);
    out.write_varuint(len);
  };
  auto section = [&out](uint32_t blocks) {
    out.write_varuint(blocks);
    out.write_varuint(1);
    out.write_varuint(0);
  };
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
  EXPECT_EQ(blocks_of(txn, 1), (std::vector{deleted(0, 2), deleted(2, 1), deleted(3, 7)}));
  const ClientBlockList* list = txn.store().blocks.get_client(ClientID::from_number(1));
  ASSERT_NE(list, nullptr);
  for (const char* root : {"a", "b"}) {
    BranchPtr branch = txn.store().get_root_type(root);
    ASSERT_NE(branch, nullptr);
    for (const auto& [key, entry] : branch->map) {
      std::optional<size_t> index = list->find_index(entry->id.clock);
      ASSERT_TRUE(index.has_value());
      EXPECT_EQ((*list)[*index].as_item(), entry) << root << " " << *key;
    }
  }
}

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
