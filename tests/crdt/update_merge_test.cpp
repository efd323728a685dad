#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crdt/update.h"
#include "crdt/updates/encoder.h"
#include "crdt/updates/merge.h"
#include "update_test_support.h"

namespace crdt::testing {
namespace {

// Client 1's text "abcdefghijklmno" cut to [from, to), each piece continuing the
// previous unit.
Bytes piece(uint32_t from, uint32_t to) {
  std::string letters = "abcdefghijklmno";
  std::optional<ID> origin;
  if (from > 0) origin = ID(client(1), from - 1);
  return Wire().u(1).section(1, 1, from).text(origin, std::nullopt, letters.substr(from, to - from)).no_deletes().bytes();
}

// One update whose single section holds client 1's text cut into items at the
// given clocks, e.g. {5, 10, 15} gives the items [5, 10) and [10, 15).
Bytes run(std::vector<uint32_t> cuts) {
  std::string letters = "abcdefghijklmno";
  Wire w;
  w.u(1).section(static_cast<uint32_t>(cuts.size() - 1), 1, cuts.front());
  for (size_t i = 0; i + 1 < cuts.size(); ++i) {
    std::optional<ID> origin;
    if (cuts[i] > 0) origin = ID(client(1), cuts[i] - 1);
    w.text(origin, std::nullopt, letters.substr(cuts[i], cuts[i + 1] - cuts[i]));
  }
  return w.no_deletes().bytes();
}

std::string merged(std::vector<Bytes> updates) {
  auto bytes = merge_encoded_updates_v1(updates);
  EXPECT_TRUE(bytes.has_value());
  return bytes ? to_hex(*bytes) : "";
}

TEST(UpdateMergeTest, AdjacentItemsJoinIntoOne) {
  EXPECT_EQ(merged({piece(0, 5), piece(5, 10)}), spaced_free("01 01 01 00 04 01 01 74 0A 61 62 63 64 65 66 67 68 69 6A 00"));
  // The order of the inputs does not matter here.
  EXPECT_EQ(merged({piece(5, 10), piece(0, 5)}), merged({piece(0, 5), piece(5, 10)}));
}

TEST(UpdateMergeTest, AfterAJoinTheBlocksThatFollowAreJoinedToo) {
  // Items of one update left unjoined, such as pending blocks merged in one at a
  // time, are joined behind a block of another update that they continue.
  EXPECT_EQ(merged({piece(0, 5), run({5, 8, 10, 15})}), to_hex(piece(0, 15)));
  EXPECT_EQ(merged({piece(0, 7), run({5, 8, 10, 15})}), to_hex(piece(0, 15)));
  // Without a join first, a queue's own neighbours stay apart.
  EXPECT_EQ(merged({run({0, 5, 10})}), to_hex(run({0, 5, 10})));
  // Likewise GC ranges.
  Bytes first = Wire().u(1).section(1, 2, 0).gc(3).no_deletes().bytes();
  Bytes rest = Wire().u(1).section(2, 2, 3).gc(2).gc(4).no_deletes().bytes();
  EXPECT_EQ(merged({first, rest}), spaced_free("01 01 02 00 00 09 00"));
}

TEST(UpdateMergeTest, AGapBecomesASkipRange) {
  EXPECT_EQ(merged({piece(0, 5), piece(8, 10)}),
            spaced_free("01 03 01 00  04 01 01 74 05 61 62 63 64 65  0A 03  84 01 07 02 69 6A 00"));
}

TEST(UpdateMergeTest, OverlapsAreWrittenOnce) {
  Bytes whole = piece(0, 15);
  EXPECT_EQ(merged({piece(0, 10), piece(5, 15)}), to_hex(whole));
  EXPECT_EQ(merged({piece(0, 5), piece(0, 5)}), to_hex(piece(0, 5)));
  // Blocks another update already covers are passed over.
  EXPECT_EQ(merged({piece(0, 15), piece(3, 7), piece(10, 12)}), to_hex(whole));
}

TEST(UpdateMergeTest, GcRangesJoinAndClientsGoHighestFirst) {
  Bytes first = Wire().u(1).section(1, 2, 0).gc(3).no_deletes().bytes();
  Bytes second = Wire().u(1).section(1, 2, 3).gc(2).deletes(9, {{1, 1}}).bytes();
  EXPECT_EQ(merged({first, piece(0, 2), second}),
            spaced_free("02  01 02 00 00 05  01 01 00 04 01 01 74 02 61 62  01 09 01 01 01"));
}

TEST(UpdateMergeTest, DecodeErrorOfAnyInputIsReturned) {
  std::vector<Bytes> updates = {piece(0, 2), hex("01 01")};
  auto result = merge_encoded_updates_v1(updates);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), encoding::read::Error::end_of_buffer(1));
}

TEST(UpdateMergeTest, EncodeDiffWritesFromTheStateVector) {
  // Client 1: a skip range [0, 2), then "cdefg" at 2. Client 4: only a skip range.
  Wire w;
  w.u(2).section(2, 1, 0).skip(2).text(ID(client(1), 1), std::nullopt, "cdefg");
  w.section(1, 4, 0).skip(3);
  w.no_deletes();
  auto update = Update::decode_v1(w.bytes());
  ASSERT_TRUE(update.has_value());

  EncoderV1 all;
  update->encode_diff(StateVector(), all);
  EXPECT_EQ(to_hex(all.bytes()), spaced_free("01 01 01 02 84 01 01 05 63 64 65 66 67 00"));

  StateVector from;
  from.set(client(1), 4);
  EncoderV1 rest;
  update->encode_diff(from, rest);
  EXPECT_EQ(to_hex(rest.bytes()), spaced_free("01 01 01 04 84 01 03 03 65 66 67 00"));
}

TEST(UpdateMergeTest, PendingPartsMergeIntoEncodedUpdates) {
  Doc doc = doc_with_client(100);
  Bytes plain = hex("01 01 01 00 04 01 01 74 01 61 00");
  {
    Transaction txn = doc.transact();
    Bytes copy = plain;
    EXPECT_EQ(merge_pending_v1(std::move(copy), txn.store()), plain);
  }
  // Only pending deletes: the update keeps its blocks and gains their ranges.
  ASSERT_TRUE(apply_bytes(doc, Wire().u(0).deletes(3, {{4, 2}}).bytes()).has_value());
  Transaction txn = doc.transact();
  Bytes with_deletes = Wire().u(1).section(1, 1, 0).text(std::nullopt, std::nullopt, "a").deletes(3, {{0, 1}}).bytes();
  EXPECT_EQ(to_hex(merge_pending_v1(with_deletes, txn.store())),
            spaced_free("01 01 01 00 04 01 01 74 01 61  01 03 02 00 01 04 02"));
}

}  // namespace
}  // namespace crdt::testing
