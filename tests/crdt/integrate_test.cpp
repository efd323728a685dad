// Placement of new and remote items: concurrent inserts converge whatever the
// order in which documents exchange them, and items whose parent is missing or
// deleted are dealt with at once.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "crdt/transact.h"
#include "crdt/types/array.h"
#include "crdt/types/map.h"
#include "crdt/types/text.h"
#include "shared_types_fixture.h"

namespace crdt {
namespace {

using testing::blocks_of;
using testing::gc_range;
using testing::make_doc;
using testing::sync;

// Two documents that start from the same content and then edit concurrently.
struct Pair {
  Doc a;
  Doc b;
};

// base runs in one transaction on a. sync then passes that content to b, so that later edits on
// each document are concurrent against the same base.
template <class Base>
Pair diverge(uint64_t client_a, uint64_t client_b, Base&& base) {
  Pair pair{make_doc(client_a), make_doc(client_b)};
  {
    auto txn = pair.a.transact_mut();
    base(txn);
  }
  sync(pair.a, pair.b);
  return pair;
}

// Exchanges the documents' edits, a's first or b's first.
void exchange(const Pair& pair, bool a_first) {
  // Both directions run in either order, so each document ends with both sets of edits, and each
  // test must converge under both orders.
  if (a_first) {
    sync(pair.a, pair.b);
    sync(pair.b, pair.a);
  } else {
    sync(pair.b, pair.a);
    sync(pair.a, pair.b);
  }
}

// From the base "ac", a types X at 1 and then X at 2, giving "aXXc", while b types "YY" at 1. Both
// runs follow 'a'. With clients 1 and 2, XX lands left; with clients 7 and 3, b's YY, from the
// smaller client 3, lands left.
TEST(IntegrateTest, ConcurrentTextInsertsPutTheSmallerClientLeft) {
  struct Case {
    uint64_t client_a;
    uint64_t client_b;
    const char* expected;
  };
  for (const Case& c : std::vector<Case>{{1, 2, "aXXYYc"}, {7, 3, "aYYXXc"}}) {
    for (bool a_first : {true, false}) {
      Pair pair = diverge(c.client_a, c.client_b, [&](TransactionMut& txn) {
        TextRef(txn.store().get_or_create_root_type(make_shared_string("t"), TypeRef::text()))
            .insert(txn, 0, "ac");
      });
      TextRef text_a(pair.a.get_or_insert_root("t", TypeRef::text()));
      TextRef text_b(pair.b.get_or_insert_root("t", TypeRef::text()));
      {
        auto txn = pair.a.transact_mut();
        // Offset 2 follows the first X, so a's two X items are consecutive.
        text_a.insert(txn, 1, "X");
        text_a.insert(txn, 2, "X");
      }
      {
        auto txn = pair.b.transact_mut();
        text_b.insert(txn, 1, "YY");
      }
      exchange(pair, a_first);
      auto txn_a = pair.a.transact();
      auto txn_b = pair.b.transact();
      EXPECT_EQ(text_a.get_string(txn_a), c.expected) << c.client_a << " first " << a_first;
      EXPECT_EQ(text_b.get_string(txn_b), c.expected) << c.client_a << " first " << a_first;
    }
  }
}

// Client 4 writes "base". b then appends "from9" while a appends "from4" and removes index 0,
// which is "base". The expected order puts client 4's value left of client 9's, and b must also
// drop "base".
TEST(IntegrateTest, ConcurrentArrayAppendsConverge) {
  for (bool a_first : {true, false}) {
    Pair pair = diverge(4, 9, [](TransactionMut& txn) {
      ArrayRef(txn.store().get_or_create_root_type(make_shared_string("a"), TypeRef::array()))
          .push_back(txn, "base");
    });
    ArrayRef array_a(pair.a.get_or_insert_root("a", TypeRef::array()));
    ArrayRef array_b(pair.b.get_or_insert_root("a", TypeRef::array()));
    {
      auto txn = pair.b.transact_mut();
      array_b.push_back(txn, "from9");
    }
    {
      auto txn = pair.a.transact_mut();
      array_a.push_back(txn, "from4");
      array_a.remove_range(txn, 0, 1);
    }
    exchange(pair, a_first);
    Any expected(Any::Array{Any("from4"), Any("from9")});
    auto txn_a = pair.a.transact();
    auto txn_b = pair.b.transact();
    EXPECT_EQ(array_a.to_json(txn_a), expected);
    EXPECT_EQ(array_b.to_json(txn_b), expected);
  }
}

// Client 5 writes "k" = "base". a, which is client 5, sets "five", while b, which is client 2,
// sets a nested map and an unrelated key "other". "five" wins under both exchange orders, and
// "other" stays, since no other edit touched that key.
TEST(IntegrateTest, ConcurrentMapSetsLetTheLargerClientWin) {
  for (bool a_first : {true, false}) {
    Pair pair = diverge(5, 2, [](TransactionMut& txn) {
      MapRef(txn.store().get_or_create_root_type(make_shared_string("m"), TypeRef::map()))
          .insert(txn, "k", "base");
    });
    MapRef map_a = pair.a.get_or_insert_map("m");
    MapRef map_b = pair.b.get_or_insert_map("m");
    {
      auto txn = pair.a.transact_mut();
      map_a.insert(txn, "k", "five");
    }
    {
      auto txn = pair.b.transact_mut();
      map_b.insert(txn, "k", MapPrelim{{"two", 2}});
      map_b.insert(txn, "other", 1);
    }
    exchange(pair, a_first);
    Any expected(Any::Map{{"k", Any("five")}, {"other", Any(1)}});
    auto txn_a = pair.a.transact();
    auto txn_b = pair.b.transact();
    EXPECT_EQ(map_a.to_json(txn_a), expected);
    EXPECT_EQ(map_b.to_json(txn_b), expected);
    // The losing value and the base are deleted; the key names the winner.
    ItemPtr winner = map_b.branch()->get("k");
    // The winning item of "k" must come from client 5, whichever document is read.
    EXPECT_EQ(winner->id.client, ClientID::from_number(5));
    ASSERT_NE(winner->left, nullptr);
    EXPECT_TRUE(winner->left->is_deleted());
  }
}

// The item has no origins and no neighbours, only a parent, so integration has nothing but the
// parent to place it by.
std::unique_ptr<Item> remote_item(uint64_t client, uint32_t clock, TypePtr parent,
                                  ItemContent content) {
  return Item::make(ID(ClientID::from_number(client), clock), nullptr, std::nullopt, nullptr,
                    std::nullopt, std::move(parent), nullptr, std::move(content));
}

// True only if a single range holds the whole of [start, end).
bool covers(const IdSet& set, uint64_t client, uint32_t start, uint32_t end) {
  const IdRanges* ranges = set.find(ClientID::from_number(client));
  if (ranges == nullptr) return false;
  for (const IdRange& range : *ranges) {
    if (range.start <= start && end <= range.end) return true;
  }
  return false;
}

TEST(IntegrateTest, ItemsWithoutAParentBecomeGcRanges) {
  Doc doc = make_doc(1);
  BranchPtr root = doc.get_or_insert_root("m", TypeRef::map());
  {
    auto txn = doc.transact_mut();
    MapRef(root).insert(txn, "k", "v");  // client 1, clock 0: not a nested type
  }
  struct Case {
    const char* name;
    TypePtr parent;
  };
  std::vector<Case> cases;
  // Client 1's only block is the string at clock 0, so clock 5 names nothing in the store.
  cases.push_back({"missing clock", TypePtr::id(ID(ClientID::from_number(1), 5))});
  // 1:0 is the map value "v" written above, an item whose content is not a nested type.
  cases.push_back({"not a type", TypePtr::id(ID(ClientID::from_number(1), 0))});
  cases.push_back({"gc range", TypePtr::id(ID(ClientID::from_number(9), 0))});
  auto txn = doc.transact_mut();
  // The GC range is pushed in the same transaction, before the items, so the "gc range" case finds
  // it as its parent.
  txn.store().blocks.push_block(Block::gc(BlockRange{ID(ClientID::from_number(9), 0), 2}));
  uint32_t clock = 0;
  for (Case& c : cases) {
    // Each rejected item returns nullptr. Its three clocks, the length of "abc", are still
    // recorded as both deleted and inserted.
    EXPECT_EQ(
        txn.integrate_item(remote_item(7, clock, std::move(c.parent), ItemContent::string("abc"))),
        nullptr)
        << c.name;
    EXPECT_TRUE(covers(txn.delete_set, 7, clock, clock + 3)) << c.name;
    EXPECT_TRUE(covers(txn.inserted_ranges, 7, clock, clock + 3)) << c.name;
    // Each item takes the next three clocks of client 7, so the GC ranges come out contiguous:
    // 0-3, 3-6, 6-9.
    clock += 3;
  }
  EXPECT_EQ(blocks_of(txn, 7), (std::vector{gc_range(0, 3), gc_range(3, 3), gc_range(6, 3)}));
}

TEST(IntegrateTest, AnUnknownRootNameCreatesAnUndefinedRoot) {
  Doc doc = make_doc(1);
  auto txn = doc.transact_mut();
  // A parent that names a root the document lacks creates that root rather than rejecting the
  // item.
  ItemPtr item = txn.integrate_item(
      remote_item(3, 0, TypePtr::named(make_shared_string("fresh")), ItemContent::any({Any(1)})));
  ASSERT_NE(item, nullptr);
  BranchPtr root = txn.store().get_root_type("fresh");
  ASSERT_NE(root, nullptr);
  // The root's kind is undefined because no local call has declared it. The item becomes its first
  // block, and block_len counts its single Any value.
  EXPECT_EQ(root->type_ref.kind, TypeKind::kUndefined);
  EXPECT_EQ(root->start, item);
  EXPECT_EQ(root->block_len, 1u);
}

}  // namespace
}  // namespace crdt
