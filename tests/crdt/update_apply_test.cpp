#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crdt/types/map.h"
#include "crdt/update.h"
#include "update_test_support.h"

namespace crdt::testing {
namespace {

// The kinds and [clock, end) of a client's stored blocks.
std::vector<std::string> stored_blocks(const Doc& doc, uint64_t n) {
  Transaction txn = doc.transact();
  std::vector<std::string> out;
  const ClientBlockList* list = txn.store().blocks.get_client(client(n));
  if (list == nullptr) return out;
  for (const Block& b : *list) {
    std::string kind = b.is_gc() ? "gc" : b.is_skip() ? "skip" : (b.as_item()->is_deleted() ? "del" : "item");
    out.push_back(kind + " " + std::to_string(b.clock()) + "-" + std::to_string(b.end()));
  }
  return out;
}

// The root map "m" as compact JSON text.
std::string map_json(const Doc& doc) {
  Transaction txn = doc.transact();
  BranchPtr map = txn.store().get_root_type("m");
  std::string out;
  write_any_json(map == nullptr ? Any(Any::Map{}) : MapRef(map).to_json(txn), out);
  return out;
}

std::optional<IdSet> pending_deletes(const Doc& doc) {
  Transaction txn = doc.transact();
  return txn.store().pending_deletes;
}

// Applies the updates in every order; each order must give the expected text,
// leave blocks pending exactly when the updates are incomplete, and end with the
// state vector of the first order. (Bytes may differ: an item split by a later
// transaction's insert is not joined again.)
void expect_every_order_converges(std::vector<Bytes> updates, const std::string& expected,
                                  bool complete = true) {
  std::vector<size_t> order(updates.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::optional<StateVector> first;
  do {
    Doc doc = doc_with_client(100);
    std::string names;
    for (size_t i : order) {
      names += std::to_string(i);
      ASSERT_TRUE(apply_bytes(doc, updates[i]).has_value()) << names;
    }
    EXPECT_EQ(root_text(doc), expected) << "order " << names;
    EXPECT_EQ(has_pending(doc), !complete) << "order " << names;
    StateVector sv = doc.transact().store().blocks.get_state_vector();
    if (!first) first = sv;
    EXPECT_EQ(sv, *first) << "order " << names;
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST(UpdateApplyTest, WhatTheDocumentHoldsIsCutAway) {
  Doc doc = doc_with_client(100);
  Bytes ab = Wire().u(1).section(1, 1, 0).text(std::nullopt, std::nullopt, "ab").no_deletes().bytes();
  ASSERT_TRUE(apply_bytes(doc, ab).has_value());
  ASSERT_TRUE(apply_bytes(doc, ab).has_value());
  EXPECT_EQ(root_text(doc), "ab");
  EXPECT_EQ(stored_blocks(doc, 1), std::vector<std::string>{"item 0-2"});

  // An update that overlaps the document: only its new part is integrated.
  Bytes abcd = Wire().u(1).section(1, 1, 0).text(std::nullopt, std::nullopt, "abcd").no_deletes().bytes();
  ASSERT_TRUE(apply_bytes(doc, abcd).has_value());
  EXPECT_EQ(root_text(doc), "abcd");
  EXPECT_FALSE(has_pending(doc));
  Transaction txn = doc.transact();
  EXPECT_EQ(txn.store().blocks.get_clock(client(1)), 4u);
}

TEST(UpdateApplyTest, ABlockBeyondItsClientsEndLeavesAPlaceholder) {
  Doc doc = doc_with_client(100);
  ASSERT_TRUE(apply_bytes(doc, Wire().u(1).section(1, 1, 3).text(std::nullopt, std::nullopt, "x").no_deletes().bytes())
                  .has_value());
  EXPECT_EQ(stored_blocks(doc, 1), (std::vector<std::string>{"skip 0-3", "item 3-4"}));
  {
    Transaction txn = doc.transact();
    EXPECT_EQ(*txn.store().blocks.skipped.find(client(1)), (IdRanges{{0, 3}}));
    EXPECT_EQ(txn.store().blocks.get_state_vector().get(client(1)), 0u);
  }
  EXPECT_FALSE(has_pending(doc));

  // The missing clocks arrive and fill the placeholder.
  ASSERT_TRUE(apply_bytes(doc, Wire().u(1).section(1, 1, 0).text(std::nullopt, std::nullopt, "abc").no_deletes().bytes())
                  .has_value());
  EXPECT_EQ(stored_blocks(doc, 1), (std::vector<std::string>{"item 0-3", "item 3-4"}));
  Transaction txn = doc.transact();
  EXPECT_EQ(txn.store().blocks.skipped.find(client(1)), nullptr);
}

TEST(UpdateApplyTest, SectionsOfOneClientOutOfOrderApplyAsOneQueue) {
  // Client 1's clocks 3-5, then 0-3 again with an overlap at the end.
  Bytes update = Wire()
                     .u(2)
                     .section(1, 1, 3)
                     .text(ID(client(1), 2), std::nullopt, "def")
                     .section(1, 1, 0)
                     .text(std::nullopt, std::nullopt, "abcd")
                     .no_deletes()
                     .bytes();
  Doc doc = doc_with_client(100);
  ASSERT_TRUE(apply_bytes(doc, update).has_value());
  EXPECT_EQ(root_text(doc), "abcdef");
  EXPECT_FALSE(has_pending(doc));
}

TEST(UpdateApplyTest, DependenciesInsideOneUpdateResolveWhateverTheClientOrder) {
  // Client 2's item follows client 1's, and the other way round.
  for (auto [first, second] : {std::pair<uint64_t, uint64_t>{1, 2}, {2, 1}}) {
    Doc doc = doc_with_client(100);
    Bytes update = Wire()
                       .u(2)
                       .section(1, second, 0)
                       .text(ID(client(first), 1), std::nullopt, "yz")
                       .section(1, first, 0)
                       .text(std::nullopt, std::nullopt, "wx")
                       .no_deletes()
                       .bytes();
    ASSERT_TRUE(apply_bytes(doc, update).has_value());
    EXPECT_EQ(root_text(doc), "wxyz");
    EXPECT_FALSE(has_pending(doc));
  }
}

TEST(UpdateApplyTest, MissingOriginWaitsAndIsRetriedWhenItArrives) {
  Doc doc = doc_with_client(100);
  Bytes later = Wire().u(1).section(1, 2, 0).text(ID(client(1), 1), std::nullopt, "Z").no_deletes().bytes();
  ASSERT_TRUE(apply_bytes(doc, later).has_value());
  EXPECT_EQ(root_text(doc), "");
  {
    Transaction txn = doc.transact();
    ASSERT_TRUE(txn.store().pending_blocks.has_value());
    // Client 1's end when the origin was found missing, and the origin itself.
    const PendingBlocks& pending = *txn.store().pending_blocks;
    EXPECT_TRUE(pending.missing.contains(client(1)));
    EXPECT_EQ(pending.missing.get(client(1)), 0u);
    EXPECT_EQ(pending.awaited, (IdSet{{client(1), IdRanges{{1, 2}}}}));
  }
  ASSERT_TRUE(apply_bytes(doc, Wire().u(1).section(1, 1, 0).text(std::nullopt, std::nullopt, "ab").no_deletes().bytes())
                  .has_value());
  EXPECT_EQ(root_text(doc), "abZ");
  EXPECT_FALSE(has_pending(doc));
}

TEST(UpdateApplyTest, PendingBlockWaitingInsideAGapIsRetriedWhenTheGapIsFilled) {
  // Client 1's clocks 5-6 arrive first (under another root), leaving clocks 0-4
  // as a placeholder; client 2's item waits on clock 2 inside it.
  Bytes tail = Wire().u(1).section(1, 1, 5).text(std::nullopt, std::nullopt, "fg", "u").no_deletes().bytes();
  Bytes waiting = Wire().u(1).section(1, 2, 0).text(ID(client(1), 2), std::nullopt, "X").no_deletes().bytes();
  Bytes head = Wire().u(1).section(1, 1, 0).text(std::nullopt, std::nullopt, "abcde").no_deletes().bytes();

  Doc doc = doc_with_client(100);
  ASSERT_TRUE(apply_bytes(doc, tail).has_value());
  ASSERT_TRUE(apply_bytes(doc, waiting).has_value());
  EXPECT_TRUE(has_pending(doc));
  ASSERT_TRUE(apply_bytes(doc, head).has_value());
  EXPECT_FALSE(has_pending(doc));
  EXPECT_EQ(root_text(doc), "abcdeX");
  EXPECT_EQ(root_text(doc, "u"), "fg");

  expect_every_order_converges({tail, waiting, head}, "abcdeX");

  // Two blocks wait inside the gap; the lower clock never comes, the higher one
  // fills part of the gap without raising client 1's end.
  Bytes never = Wire().u(1).section(1, 3, 0).text(ID(client(1), 0), std::nullopt, "V").no_deletes().bytes();
  Bytes fill = Wire().u(1).section(1, 1, 2).text(std::nullopt, std::nullopt, "cde").no_deletes().bytes();
  expect_every_order_converges({tail, never, waiting, fill}, "cdeX", /*complete=*/false);
}

TEST(UpdateApplyTest, BlocksWaitingOnEachOthersClientsAreRetriedWhenEitherArrives) {
  // Client 2's item Q (clock 7) follows client 1's clock 0; client 1's item P
  // (clock 5) follows Q. Each client's earlier clocks come in updates of their own.
  Bytes crossed = Wire()
                      .u(2)
                      .section(1, 2, 7)
                      .text(ID(client(1), 0), std::nullopt, "Q")
                      .section(1, 1, 5)
                      .text(ID(client(2), 7), std::nullopt, "P")
                      .no_deletes()
                      .bytes();
  Bytes first_of_1 = Wire().u(1).section(1, 1, 0).text(std::nullopt, std::nullopt, "abcde").no_deletes().bytes();
  Bytes first_of_2 = Wire().u(1).section(1, 2, 0).text(std::nullopt, std::nullopt, "0123456", "u").no_deletes().bytes();

  // The order that used to stay incomplete: the crossed update, client 2's
  // clocks (a retry parks both blocks again on client 2's end), then client 1's.
  Doc doc = doc_with_client(100);
  ASSERT_TRUE(apply_bytes(doc, crossed).has_value());
  ASSERT_TRUE(apply_bytes(doc, first_of_2).has_value());
  EXPECT_TRUE(has_pending(doc));
  ASSERT_TRUE(apply_bytes(doc, first_of_1).has_value());
  EXPECT_FALSE(has_pending(doc));
  EXPECT_EQ(root_text(doc), "abcdeQP");

  expect_every_order_converges({crossed, first_of_1, first_of_2}, "abcdeQP");
}

TEST(UpdateApplyTest, BlockWaitingOnALaterClockIsRetriedWhenItsClientGrowsPastAnOpenGap) {
  // Client 2's item at clock 11 lives in the text 2#10; client 3's item waits on
  // 2#1, which never comes. When 2#10 arrives client 2 grows to 11, so the first
  // block integrates although the lower clock 2#1 is still missing.
  Doc doc = doc_with_client(100);
  for (const char* update : {"0101020b0400020a017a00", "01010300840201017900", "0101020a2701016d016b0200"}) {
    ASSERT_TRUE(apply_bytes(doc, hex(update)).has_value()) << update;
  }
  EXPECT_EQ(map_json(doc), R"({"k":"z"})");
  Transaction txn = doc.transact();
  ASSERT_TRUE(txn.store().pending_blocks.has_value());
  const BlockMap& waiting = txn.store().pending_blocks->update.blocks;
  EXPECT_FALSE(waiting.contains(client(2)));
  EXPECT_TRUE(waiting.contains(client(3)));
}

TEST(UpdateApplyTest, AClientsLaterClocksIntegrateInAnyOrderWhileAGapStaysOpen) {
  // Client 2's clocks come in four updates; client 3's items follow its later
  // clocks, and "W" follows clock 2. Without the update of clocks 2-3 the gap
  // stays open and only "W" may wait.
  Bytes ab = Wire().u(1).section(1, 2, 0).text(std::nullopt, std::nullopt, "ab").no_deletes().bytes();
  Bytes cd = Wire().u(1).section(1, 2, 2).text(ID(client(2), 1), std::nullopt, "cd").no_deletes().bytes();
  Bytes xy = Wire().u(1).section(1, 2, 4).text(std::nullopt, ID(client(2), 0), "XY").no_deletes().bytes();
  Bytes z = Wire().u(1).section(1, 3, 0).text(ID(client(2), 5), std::nullopt, "Z").no_deletes().bytes();
  Bytes w = Wire().u(1).section(1, 3, 1).text(ID(client(2), 2), std::nullopt, "W").no_deletes().bytes();
  Bytes q = Wire().u(1).section(1, 2, 6).text(ID(client(3), 0), std::nullopt, "Q").no_deletes().bytes();

  expect_every_order_converges({ab, xy, z, w, q}, "XYZQab", /*complete=*/false);
  expect_every_order_converges({ab, cd, xy, z, w, q}, "XYZQabcdW");
}

TEST(UpdateApplyTest, ParkedDeletedCopyIntegratesBeforeALiveCopyOfTheSameItem) {
  // An item arrives first as deleted content (parked), later live from a peer
  // that had not deleted it. Retried as soon as its dependency's client grows,
  // the deleted copy comes first and the live one is cut away as present.
  Doc doc = doc_with_client(100, /*skip_gc=*/true);
  {
    TransactionMut txn = doc.transact_mut();
    for (const char* bytes : {
             "0101031588858080801010017bc27000000000100000",
             "0101643b818580808010140100",
             "010185808080100808010161017706e4b8ad5c202200",
             "01018580808010142801016d0001760000",
             "0101643b88858080801014017707cc815cc3a97a7900",
             "010285808080100f888580808010080175017b3e7ad7f29abcaf488885808080100f017502770074032c199200",
         }) {
      auto update = Update::decode_v1(hex(bytes));
      ASSERT_TRUE(update.has_value()) << bytes;
      ASSERT_TRUE(txn.apply_update(std::move(*update)).has_value()) << bytes;
    }
  }
  EXPECT_EQ(map_json(doc), "{}");
}

TEST(UpdateApplyTest, ParentThatIsNotATypeFailsWithInvalidParent) {
  std::vector<Bytes> rows = testing::fixture_blobs("bad", "bad", "badparent");
  ASSERT_EQ(rows.size(), 2u);
  Doc doc = doc_with_client(100);
  ASSERT_TRUE(apply_bytes(doc, rows[0]).has_value());
  auto result = apply_bytes(doc, rows[1]);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "block parent <1#0> must be deleted or shared ref type. Type: 4");
  EXPECT_EQ(root_text(doc), "ab");
}

TEST(UpdateApplyTest, ParentNamingDeletedContentOrACollectedRangeGivesAGcRange) {
  // Client 1 holds a deleted run at clock 0 and a GC range at 1-3; client 2's
  // items name clock 0 and clock 2 as their parents.
  Doc doc = doc_with_client(100);
  Wire w;
  w.u(2).section(2, 1, 0);
  w.out.write_u8(1);  // deleted content, root "t"
  w.u(1).out.write_string("t");
  w.u(1);
  w.gc(3);
  w.section(2, 2, 0);
  for (uint32_t parent_clock : {0u, 2u}) {
    w.out.write_u8(4);
    w.u(0).id(1, parent_clock);
    w.out.write_string("ab");
  }
  w.no_deletes();
  ASSERT_TRUE(apply_bytes(doc, w.bytes()).has_value());
  EXPECT_EQ(stored_blocks(doc, 2), (std::vector<std::string>{"gc 0-4"}));
  EXPECT_FALSE(has_pending(doc));
}

TEST(UpdateApplyTest, DeleteSetsApplyAsFarAsTheContentExists) {
  // A range beyond the client's end waits and is applied when the content comes.
  Doc doc = doc_with_client(100);
  ASSERT_TRUE(apply_bytes(doc, Wire().u(0).deletes(1, {{0, 2}}).bytes()).has_value());
  EXPECT_EQ(pending_deletes(doc), (IdSet{{client(1), IdRanges{{0, 2}}}}));
  ASSERT_TRUE(apply_bytes(doc, Wire().u(1).section(1, 1, 0).text(std::nullopt, std::nullopt, "abcdef").no_deletes().bytes())
                  .has_value());
  EXPECT_EQ(root_text(doc), "cdef");
  EXPECT_FALSE(has_pending(doc));

  // A range that starts and ends inside an item deletes only what it covers.
  ASSERT_TRUE(apply_bytes(doc, Wire().u(0).deletes(1, {{3, 2}}).bytes()).has_value());
  EXPECT_EQ(root_text(doc), "cf");

  // Over a placeholder, exactly the part inside it waits.
  Doc gapped = doc_with_client(100);
  ASSERT_TRUE(apply_bytes(gapped, Wire().u(1).section(1, 1, 3).text(std::nullopt, std::nullopt, "x").no_deletes().bytes())
                  .has_value());
  ASSERT_TRUE(apply_bytes(gapped, Wire().u(0).deletes(1, {{1, 3}}).bytes()).has_value());
  EXPECT_EQ(root_text(gapped), "");
  EXPECT_EQ(pending_deletes(gapped), (IdSet{{client(1), IdRanges{{1, 3}}}}));
}

TEST(UpdateApplyTest, EmptyDeleteRangesLeaveNothingPending) {
  // A client with no ranges, a zero-length range and a range whose end wraps.
  Wire w;
  w.u(0).u(3);
  w.u(1).u(0);
  w.u(2).u(1).u(5).u(0);
  w.u(3).u(1).u(0xFFFFFFF0u).u(0x20);
  Doc doc = doc_with_client(100);
  ASSERT_TRUE(apply_bytes(doc, w.bytes()).has_value());
  EXPECT_FALSE(has_pending(doc));

  // The same inside a document that holds the clients' content.
  Doc full = doc_with_client(100);
  ASSERT_TRUE(apply_bytes(full, Wire().u(1).section(1, 2, 0).text(std::nullopt, std::nullopt, "abcdefgh").no_deletes().bytes())
                  .has_value());
  ASSERT_TRUE(apply_bytes(full, w.bytes()).has_value());
  EXPECT_EQ(root_text(full), "abcdefgh");
  EXPECT_EQ(stored_blocks(full, 2), std::vector<std::string>{"item 0-8"});
  EXPECT_FALSE(has_pending(full));
}

TEST(UpdateApplyTest, FixtureDocumentsLoadCompleteUnlessDataIsMissing) {
  struct Case {
    std::string preset;
    std::string doc_id;
    bool complete;
  };
  std::vector<Case> cases = {
      {"basic", "doc", true},       {"basic", "board", true}, {"basic", "old-notes", true},
      {"basic", "basic", true},     {"basic", "db$docProperties", true},
      {"bad", "good", true},        {"bad", "gaponly", true},
      {"bad", "gap", false},        {"bad", "incomplete", false},
  };
  for (const Case& c : cases) {
    Doc doc = doc_with_client(100);
    for (const Bytes& blob : testing::fixture_blobs(c.preset, c.preset, c.doc_id)) {
      ASSERT_TRUE(apply_bytes(doc, blob).has_value()) << c.doc_id;
    }
    EXPECT_EQ(!has_pending(doc), c.complete) << c.doc_id;
  }
}

}  // namespace
}  // namespace crdt::testing
