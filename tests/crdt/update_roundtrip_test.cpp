#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crdt/out.h"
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

// Three peers edit one text and a map holding values and nested texts, and now
// and then exchange what they hold. Every transaction's own update is kept, with
// the peer that made it and what it did.
struct Session {
  enum class Edit : uint8_t { kNestedText, kSharedKey, kOwnKey, kText };

  std::vector<Bytes> updates;
  std::vector<size_t> authors;
  std::vector<Edit> edits;
  Any value;  // the peers' common document after a full exchange
};

Session edit_session(uint32_t seed, int steps) {
  using Edit = Session::Edit;
  std::mt19937 rng(seed);
  std::vector<Doc> peers = {doc_with_client(1), doc_with_client(2), doc_with_client(3)};
  Session session;
  auto sync = [](const Doc& from, const Doc& to) {
    ASSERT_TRUE(apply_bytes(to, encode_all(from)).has_value());
  };
  for (int step = 0; step < steps; ++step) {
    size_t author = rng() % peers.size();
    const Doc& peer = peers[author];
    TextRef text(peer.get_or_insert_root("t", TypeRef::text()));
    MapRef map(peer.get_or_insert_root("m", TypeRef::map()));
    {
      TransactionMut txn = peer.transact_mut();
      StateVector before = txn.store().blocks.get_state_vector();
      std::string chunk(1 + rng() % 3, static_cast<char>('a' + rng() % 26));
      Edit edit = static_cast<Edit>(std::min<uint32_t>(rng() % 5, 3));
      switch (edit) {
        case Edit::kNestedText: {
          // Created when absent, else edited: its items name the text's item as
          // their parent.
          std::string key = "n" + std::to_string(rng() % 2);
          std::optional<Out> nested = map.get(txn, key);
          if (nested && nested->kind() == Out::Kind::kText) {
            TextRef inner(nested->as_branch());
            inner.insert(txn, rng() % (inner.len(txn) + 1), chunk);
          } else {
            map.insert(txn, key, TextPrelim(chunk));
          }
          break;
        }
        case Edit::kSharedKey:
          map.insert(txn, "k" + std::to_string(rng() % 3), chunk);
          break;
        case Edit::kOwnKey:
          // A key no other edit touches: nothing ever depends on this item.
          map.insert(txn, "p" + std::to_string(step), chunk);
          break;
        case Edit::kText: {
          uint32_t len = text.len(txn);
          if (len > 0 && rng() % 3 == 0) {
            uint32_t at = rng() % len;
            text.remove_range(txn, at, 1 + rng() % std::min<uint32_t>(4, len - at));
          } else {
            text.insert(txn, len == 0 ? 0 : rng() % (len + 1), chunk);
          }
          break;
        }
      }
      session.updates.push_back(own_update(txn, before));
      session.authors.push_back(author);
      session.edits.push_back(edit);
    }
    if (rng() % 5 == 0) {
      size_t a = rng() % peers.size();
      sync(peers[a], peers[(a + 1) % peers.size()]);
    }
  }
  for (const Doc& from : peers) {
    for (const Doc& to : peers) sync(from, to);
  }
  session.value = root_json(peers[0]);
  EXPECT_EQ(root_json(peers[1]), session.value);
  return session;
}

// For each client, its end and the clocks below it the store does not hold.
std::string held_clocks(const Doc& doc) {
  Transaction txn = doc.transact();
  const BlockStore& blocks = txn.store().blocks;
  std::string out;
  for (uint64_t n = 1; n <= 3; ++n) {
    out += std::to_string(n) + ":" + std::to_string(blocks.get_clock(client(n)));
    if (const IdRanges* gaps = blocks.skipped.find(client(n))) {
      for (const IdRange& gap : *gaps) out += " -[" + std::to_string(gap.start) + "," + std::to_string(gap.end) + ")";
    }
    out += "; ";
  }
  return out;
}

// What a document loaded from the updates in the given order holds.
struct Loaded {
  Any value;
  StateVector state_vector;
  bool pending = false;
  // Applying the pending blocks once more integrates nothing: no block waits
  // for something the document already holds.
  bool settled = true;
};

Loaded load_in_order(const std::vector<Bytes>& updates) {
  Doc doc = doc_with_client(50);
  {
    TransactionMut txn = doc.transact_mut();
    for (const Bytes& bytes : updates) {
      auto update = Update::decode_v1(bytes);
      EXPECT_TRUE(update.has_value());
      if (!update) break;
      EXPECT_TRUE(txn.apply_update(std::move(*update)).has_value());
    }
  }
  Loaded loaded{root_json(doc), StateVector(), has_pending(doc)};
  loaded.state_vector = doc.transact().store().blocks.get_state_vector();
  Bytes waiting;
  {
    Transaction txn = doc.transact();
    if (txn.store().pending_blocks) waiting = txn.store().pending_blocks->update.encode_v1();
  }
  if (!waiting.empty()) {
    std::string held = held_clocks(doc);
    EXPECT_TRUE(apply_bytes(doc, waiting).has_value());
    loaded.settled = held_clocks(doc) == held && root_json(doc) == loaded.value;
  }
  return loaded;
}

// The updates in their own order, reversed, and shuffled a few times.
std::vector<std::vector<Bytes>> delivery_orders(const std::vector<Bytes>& updates, std::mt19937& rng) {
  std::vector<std::vector<Bytes>> orders = {updates, {updates.rbegin(), updates.rend()}};
  for (int round = 0; round < 6; ++round) {
    orders.push_back(updates);
    std::shuffle(orders.back().begin(), orders.back().end(), rng);
  }
  return orders;
}

// Loading every transaction's update into a fresh document, in any order, must
// give the peers' common document with nothing left pending.
TEST(UpdateRoundTripTest, EveryTransactionsUpdateLoadsInAnyOrder) {
  Session session = edit_session(20240501, 300);
  std::mt19937 rng(7);
  int round = 0;
  for (const std::vector<Bytes>& order : delivery_orders(session.updates, rng)) {
    Loaded loaded = load_in_order(order);
    EXPECT_EQ(loaded.value, session.value) << "round " << round;
    EXPECT_FALSE(loaded.pending) << "round " << round;
    ++round;
  }
}

// One update of peer 2 never arrives, so its later updates leave a gap in its
// clocks that stays open; each of its updates but the last is left out in turn.
// In every order of the rest, no block may wait for something the document
// holds. When something depends on the missing update, every order leaves blocks
// pending (which ones depends on the order: a waiting block holds back its
// client's later blocks of the same update); when nothing does, every order
// loads the document of the updates' own order, complete.
TEST(UpdateRoundTripTest, UpdatesLoadInAnyOrderWhileOnePeersGapStaysOpen) {
  Session session = edit_session(20240502, 150);
  std::mt19937 rng(11);
  int complete = 0;
  int incomplete = 0;
  for (size_t withheld = 0; withheld + 1 < session.updates.size(); ++withheld) {
    if (session.authors[withheld] != 1) continue;
    std::vector<Bytes> rest = session.updates;
    rest.erase(rest.begin() + static_cast<ptrdiff_t>(withheld));
    Loaded expected = load_in_order(rest);
    EXPECT_TRUE(expected.settled) << "withheld " << withheld;
    ++(expected.pending ? incomplete : complete);
    // A key of peer 2's own: nothing depends on it.
    if (session.edits[withheld] == Session::Edit::kOwnKey) {
      EXPECT_FALSE(expected.pending) << "withheld " << withheld;
    }
    int round = 0;
    for (const std::vector<Bytes>& order : delivery_orders(rest, rng)) {
      std::string where = "withheld " + std::to_string(withheld) + ", round " + std::to_string(round++);
      Loaded loaded = load_in_order(order);
      EXPECT_TRUE(loaded.settled) << where;
      EXPECT_EQ(loaded.pending, expected.pending) << where;
      if (expected.pending) continue;
      EXPECT_EQ(loaded.value, expected.value) << where;
      EXPECT_EQ(loaded.state_vector, expected.state_vector) << where;
    }
  }
  EXPECT_GE(complete, 3);
  EXPECT_GE(incomplete, 3);
}

}  // namespace
}  // namespace crdt::testing
