// Garbage collection of a deleted nested type when an update also holds a block
// that was cut at clocks already described: the cut part keeps the parent it named
// but sits beside a block of another type, and must not be left holding the
// collected type.

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "crdt/branch.h"
#include "crdt/id_set.h"
#include "crdt/state_vector.h"
#include "crdt/types/branch_json.h"
#include "update_test_support.h"

namespace crdt {
namespace {

using testing::Bytes;
using testing::Wire;

// A nested map under root "m", key "k", at (client, clock).
void nested_map(Wire& w) {
  w.out.write_u8(7 | 0x20);
  w.u(1);
  w.out.write_string("m");
  w.out.write_string("k");
  w.out.write_u8(1);
}

// A string under key "k" of the type that item 1:0 holds.
void string_in_nested(Wire& w, std::string_view chars) {
  w.out.write_u8(4 | 0x20);
  w.u(0).id(1, 0);
  w.out.write_string("k");
  w.out.write_string(chars);
}

// A single Any string under key "k" of the type that item 1:0 holds.
void value_in_nested(Wire& w, std::string_view text) {
  w.out.write_u8(8 | 0x20);
  w.u(0).id(1, 0);
  w.out.write_string("k");
  w.u(1);
  w.out.write_u8(119);
  w.out.write_string(text);
}

// Client 1 makes the nested map (1:0); client 2 sets its "k" to "v" (2:0).
Bytes map_with_value() {
  Wire w;
  w.u(2);
  w.section(1, 1, 0);
  nested_map(w);
  w.section(1, 2, 0);
  value_in_nested(w, "v");
  return w.no_deletes().bytes();
}

// Client 1 describes clocks 0-1 as "ab" under the nested map's "k": clock 0 is
// already the nested map, so only "b" (1:1) remains, with origin 1:0.
Bytes overlapping_string() {
  Wire w;
  w.u(1);
  w.section(1, 1, 0);
  string_in_nested(w, "ab");
  return w.no_deletes().bytes();
}

// Both of the above in one update, the overlap in a second section of client 1.
Bytes all_in_one() {
  Wire w;
  w.u(3);
  w.section(1, 1, 0);
  nested_map(w);
  w.section(1, 2, 0);
  value_in_nested(w, "v");
  w.section(1, 1, 0);
  string_in_nested(w, "ab");
  return w.no_deletes().bytes();
}

// Every item's parent is a root type or the type that a live store item holds.
bool parents_are_held(const Doc& doc) {
  Transaction txn = doc.transact();
  const Store& store = txn.store();
  std::unordered_set<const Branch*> held;
  for (const auto& [name, root] : store.types) held.insert(root.get());
  for (const auto& [client, list] : store.blocks.clients) {
    for (const Block& block : list) {
      if (block.is_item() && block.as_item()->content.as_branch() != nullptr) {
        held.insert(block.as_item()->content.as_branch());
      }
    }
  }
  for (const auto& [client, list] : store.blocks.clients) {
    for (const Block& block : list) {
      if (block.is_item() && !held.contains(block.as_item()->parent.as_branch())) return false;
    }
  }
  return true;
}

std::string root_map_json(const Doc& doc) {
  Transaction txn = doc.transact();
  BranchPtr root = txn.store().get_root_type("m");
  if (root == nullptr) return "";
  return branch_to_json_value(root, TypeKind::kMap, txn).dump();
}

bool is_deleted(const IdSet& set, uint64_t client, uint32_t clock) {
  const IdRanges* ranges = set.find(testing::client(client));
  if (ranges == nullptr) return false;
  for (const IdRange& range : *ranges) {
    if (range.start <= clock && clock < range.end) return true;
  }
  return false;
}

struct Case {
  const char* name;
  std::vector<Bytes> updates;
  bool one_transaction;
};

TEST(GcParentTest, CutBlockBesideAnotherTypeJoinsItsNeighbour) {
  const Case cases[] = {
      {"one update", {all_in_one()}, true},
      {"two updates, one transaction", {map_with_value(), overlapping_string()}, true},
      {"two updates, two transactions", {map_with_value(), overlapping_string()}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Doc doc = testing::doc_with_client(9);
    if (c.one_transaction) {
      TransactionMut txn = doc.transact_mut();
      for (const Bytes& bytes : c.updates) {
        auto update = Update::decode_v1(bytes);
        ASSERT_TRUE(update.has_value());
        ASSERT_TRUE(txn.apply_update(std::move(*update)).has_value());
      }
    } else {
      for (const Bytes& bytes : c.updates) ASSERT_TRUE(testing::apply_bytes(doc, bytes).has_value());
    }
    EXPECT_FALSE(testing::has_pending(doc));

    // "b" sits right of the nested map under root "m", so it is the newer value of
    // "k": the nested map is deleted, and with it its own "k" value 2:0.
    EXPECT_TRUE(parents_are_held(doc));
    EXPECT_EQ(root_map_json(doc), R"({"k":"b"})");
    IdSet deleted;
    {
      Transaction txn = doc.transact();
      deleted = DeleteSet::from_store(txn.store().blocks);
    }
    EXPECT_TRUE(is_deleted(deleted, 1, 0));
    EXPECT_TRUE(is_deleted(deleted, 2, 0));
    EXPECT_FALSE(is_deleted(deleted, 1, 1));

    Doc reloaded = testing::doc_with_client(9);
    ASSERT_TRUE(testing::apply_bytes(reloaded, testing::encode_all(doc)).has_value());
    EXPECT_TRUE(parents_are_held(reloaded));
    EXPECT_EQ(root_map_json(reloaded), root_map_json(doc));
    Transaction first = doc.transact();
    Transaction second = reloaded.transact();
    EXPECT_EQ(second.store().blocks.get_state_vector(), first.store().blocks.get_state_vector());
    EXPECT_EQ(DeleteSet::from_store(second.store().blocks), deleted);
  }
}

}  // namespace
}  // namespace crdt
