#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crdt/types/array.h"
#include "crdt/types/map.h"
#include "crdt/types/text.h"
#include "crdt/update.h"
#include "crdt/updates/encoder.h"
#include "update_test_support.h"

namespace crdt::testing {
namespace {

Any root_json(const Doc& doc) {
  Transaction txn = doc.transact();
  Any::Map out;
  if (BranchPtr map = txn.store().get_root_type("m")) out["m"] = MapRef(map).to_json(txn);
  if (BranchPtr text = txn.store().get_root_type("t")) out["t"] = Any(TextRef(text).get_string(txn));
  return Any(out);
}

// A transaction's own update: its new blocks and its deletions.
Bytes own_update(TransactionMut& txn, const StateVector& before) {
  EncoderV1 out(64);
  write_blocks_from(txn.store(), before, out);
  txn.delete_set.encode(out);
  return out.take();
}

TEST(UpdateRoundTripTest, ADocumentBuiltByEditsReloadsToTheSameValueAndBytes) {
  Doc doc = doc_with_client(11);
  MapRef map(doc.get_or_insert_root("m", TypeRef::map()));
  TextRef text(doc.get_or_insert_root("t", TypeRef::text()));
  {
    TransactionMut txn = doc.transact_mut();
    map.insert(txn, "title", "Notes");
    map.insert(txn, "count", int64_t{3});
    map.insert(txn, "ratio", 0.5);
    map.insert(txn, "flag", true);
    MapRef nested = map.insert(txn, "nested", MapPrelim{{"a", In(Any(1))}, {"b", In(Any("x"))}});
    nested.insert(txn, "c", Any(Any::Array{Any(1), Any("two")}));
    TextRef body = map.insert(txn, "body", TextPrelim("hello world"));
    body.remove_range(txn, 0, 6);
    ArrayRef list = map.insert(txn, "list", ArrayPrelim{In(Any(1)), In(Any(2)), In(Any(3))});
    list.push_back(txn, "four");
    list.remove_range(txn, 1, 1);
    text.insert(txn, 0, "abc\xF0\x9F\x98\x80" "def");
  }
  {
    TransactionMut txn = doc.transact_mut();
    map.insert(txn, "title", "Renamed");
    map.remove(txn, "flag");
    text.remove_range(txn, 2, 3);
    text.insert(txn, 1, "XY");
  }
  Bytes encoded = encode_all(doc);
  Doc copy = doc_with_client(12);
  auto applied = apply_bytes(copy, encoded);
  ASSERT_TRUE(applied.has_value()) << applied.error();
  EXPECT_EQ(root_json(copy), root_json(doc));
  EXPECT_FALSE(has_pending(copy));
  EXPECT_EQ(to_hex(encode_all(copy)), to_hex(encoded));
}

// Three peers edit one text and now and then exchange what they hold; every
// transaction's own update is kept. Loading all of them into a fresh document,
// in any order, must give the peers' common text with nothing left pending.
TEST(UpdateRoundTripTest, EveryTransactionsUpdateLoadsInAnyOrder) {
  std::mt19937 rng(20240501);
  std::vector<Doc> peers = {doc_with_client(1), doc_with_client(2), doc_with_client(3)};
  std::vector<Bytes> updates;
  auto sync = [](const Doc& from, const Doc& to) {
    ASSERT_TRUE(apply_bytes(to, encode_all(from)).has_value());
  };
  for (int step = 0; step < 300; ++step) {
    const Doc& peer = peers[rng() % peers.size()];
    TextRef text(peer.get_or_insert_root("t", TypeRef::text()));
    {
      TransactionMut txn = peer.transact_mut();
      StateVector before = txn.store().blocks.get_state_vector();
      uint32_t len = text.len(txn);
      if (len > 0 && rng() % 3 == 0) {
        uint32_t at = rng() % len;
        text.remove_range(txn, at, 1 + rng() % std::min<uint32_t>(4, len - at));
      } else {
        std::string chunk(1 + rng() % 3, static_cast<char>('a' + rng() % 26));
        text.insert(txn, len == 0 ? 0 : rng() % (len + 1), chunk);
      }
      updates.push_back(own_update(txn, before));
    }
    if (rng() % 5 == 0) {
      size_t a = rng() % peers.size();
      sync(peers[a], peers[(a + 1) % peers.size()]);
    }
  }
  for (const Doc& from : peers) {
    for (const Doc& to : peers) sync(from, to);
  }
  std::string expected = testing::root_text(peers[0]);
  ASSERT_EQ(testing::root_text(peers[1]), expected);

  for (int round = 0; round < 8; ++round) {
    std::vector<Bytes> order = updates;
    if (round > 0) std::shuffle(order.begin(), order.end(), rng);
    if (round == 1) std::reverse(order.begin(), order.end());
    Doc doc = doc_with_client(50);
    {
      TransactionMut txn = doc.transact_mut();
      for (const Bytes& bytes : order) {
        auto update = Update::decode_v1(bytes);
        ASSERT_TRUE(update.has_value());
        ASSERT_TRUE(txn.apply_update(std::move(*update)).has_value());
      }
    }
    EXPECT_EQ(testing::root_text(doc), expected) << "round " << round;
    EXPECT_FALSE(has_pending(doc)) << "round " << round;
  }
}

}  // namespace
}  // namespace crdt::testing
