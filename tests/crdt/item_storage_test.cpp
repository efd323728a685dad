// Where items live and how they are packed: a document's arena, the one-word
// parent and shared names, the 16-byte block list entry and the fields kept in
// the padding of the ids.

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "crdt/block.h"
#include "crdt/store.h"
#include "crdt/transact.h"
#include "crdt/types/array.h"
#include "crdt/types/map.h"
#include "crdt/types/text.h"
#include "update_test_support.h"

namespace crdt {
namespace {

using testing::Bytes;
using testing::client;
using testing::doc_with_client;
using testing::encode_all;

// Checks three things: one arena never hands out the same slot twice, each slot names the arena it
// came from, and a released slot is handed out again before any new one.
TEST(ItemArenaTest, HandsOutSlotsThatNameTheirArenaAndReusesFreedOnes) {
  ItemArena arena;
  ItemArena other;
  std::vector<void*> slots;
  // Enough for several chunks.
  for (int i = 0; i < 1000; ++i) slots.push_back(arena.allocate());
  // The set collapses duplicates, so equal sizes mean all 1000 slots are distinct.
  EXPECT_EQ(std::set<void*>(slots.begin(), slots.end()).size(), slots.size());
  for (void* slot : slots) EXPECT_EQ(ItemArena::owner(slot), &arena);
  void* foreign = other.allocate();
  EXPECT_EQ(ItemArena::owner(foreign), &other);

  ItemArena::release(slots[10]);
  ItemArena::release(slots[500]);
  // The two reused slots are compared as a set, so the test does not depend on the order in which
  // freed slots come back.
  const std::set<void*> reused{arena.allocate(), arena.allocate()};
  EXPECT_EQ(reused, (std::set<void*>{slots[10], slots[500]}));
  // Slots released into `arena` do not leak into `other`, whose next slot still names `other`.
  EXPECT_EQ(ItemArena::owner(other.allocate()), &other);
}

// Every item of the document's lists, with whether it lives in the document's arena.
std::vector<std::pair<ItemPtr, bool>> stored_items(const Doc& doc) {
  Transaction txn = doc.transact();
  const BlockStore& blocks = txn.store().blocks;
  std::vector<std::pair<ItemPtr, bool>> out;
  for (const auto& [client, list] : blocks.clients) {
    for (const Block& block : list) {
      // GC and skip blocks give a null item here, so they are left out of the list.
      if (ItemPtr item = block.as_item()) {
        // The && short-circuits, so owner is only asked about items that carry the kInArena flag.
        const bool in_arena = (item->flags & Item::kInArena) != 0 && ItemArena::owner(item) == &blocks.arena;
        out.emplace_back(item, in_arena);
      }
    }
  }
  return out;
}

// Runs both ways an update can reach the document: decoded outside any arena and moved in on
// integration, or decoded straight into the document's arena. Either way every item must end in
// the arena, and each nested branch must point back at its item.
TEST(ItemArenaTest, EveryWayAnItemEntersADocumentEndsInItsArena) {
  // A source with nested types, so that decoded branches must follow their items.
  Doc source = doc_with_client(1);
  {
    MapRef root = source.get_or_insert_map("m");
    TransactionMut txn = source.transact_mut();
    // The map inside the array makes a branch nested two levels down, so decoded branches of
    // branches are covered too.
    root.insert(txn, "list", ArrayPrelim{1, "two", MapPrelim{{"k", false}}});
    TextRef text = root.insert(txn, "text", TextPrelim("hello world"));
    text.insert(txn, 5, ",");  // a split of a local item
  }
  const Bytes whole = encode_all(source);

  struct Case {
    const char* name;
    bool into_arena;  // decoded straight into the document's arena, or moved in
  };
  for (const Case& c : {Case{"moved in when integrated", false}, Case{"decoded into the arena", true}}) {
    SCOPED_TRACE(c.name);
    Doc doc = doc_with_client(2);
    const MapRef root = doc.get_or_insert_map("m");
    {
      TransactionMut txn = doc.transact_mut();
      // A null arena decodes the items outside any arena, which leaves moving them in to
      // apply_update.
      auto update = Update::decode_v1(whole, c.into_arena ? &txn.store().blocks.arena : nullptr);
      ASSERT_TRUE(update.has_value());
      ASSERT_TRUE(txn.apply_update(std::move(*update)).has_value());
      // Local edits and splits of decoded items.
      TextRef text(root.get(txn, "text")->as_branch());
      // The decoded text reads "hello, world", so inserting "++" at 2 splits a decoded item and
      // gives "he++llo, world"; removing index 0 splits again and gives "e++llo, world", the text
      // checked at the end.
      text.insert(txn, 2, "++");
      text.remove_range(txn, 0, 1);
    }
    const auto items = stored_items(doc);
    // More than six items must be found, so an empty traversal cannot pass the loop below.
    ASSERT_GT(items.size(), 6u);
    for (const auto& [item, in_arena] : items) {
      EXPECT_TRUE(in_arena) << item->id.debug_string();
      if (BranchPtr nested = item->content.as_branch()) {
        // A branch whose item was moved into the arena must point at the new address, not at where
        // the item was decoded.
        EXPECT_EQ(nested->item, item);
      }
    }
    Transaction txn = doc.transact();
    EXPECT_EQ(root.to_json(txn), *Any::from_json(R"({"list":[1,"two",{"k":false}],"text":"e++llo, world"})"));
  }
}

// An update decoded into the document's arena but never applied must give its slots back when it
// is destroyed.
TEST(ItemArenaTest, AnUpdateDecodedIntoAnArenaCanBeDroppedUnapplied) {
  Doc source = doc_with_client(1);
  {
    const TextRef text(source.get_or_insert_root("t", TypeRef::text()));
    TransactionMut txn = source.transact_mut();
    text.insert(txn, 0, "abc");
  }
  Doc doc = doc_with_client(2);
  TransactionMut txn = doc.transact_mut();
  // Only the address is kept past the scope; the item itself goes away with the update.
  ItemPtr decoded = nullptr;
  {
    auto update = Update::decode_v1(encode_all(source), &txn.store().blocks.arena);
    ASSERT_TRUE(update.has_value());
    // The first block of the first client's list is the item holding "abc".
    decoded = update->blocks.begin()->second.front().as_item();
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(ItemArena::owner(decoded), &txn.store().blocks.arena);
  }
  // The freed slot is the next one handed out.
  EXPECT_EQ(txn.store().blocks.arena.allocate(), static_cast<void*>(decoded));
  // The slot just taken back is released again, so the arena is not left holding it.
  ItemArena::release(decoded);
}

// The length and flags share storage with the ids, so assigning, clearing and swapping ids must
// leave them unchanged; "abcd" gives a length of 4.
TEST(ItemTest, WritesToTheIdsKeepTheLengthAndFlagsPackedBesideThem) {
  auto item = Item::make(ID(client(7), 3), nullptr, ID(client(7), 2), nullptr, std::nullopt, TypePtr(), nullptr,
                         ItemContent::string("abcd"));
  item->flags = static_cast<uint16_t>(item->flags | Item::kKeep);
  const uint16_t flags = item->flags;
  item->id = ID(client(9), 40);
  // Clearing the optional origin and then setting it again checks that neither step touches the
  // packed bits.
  item->origin = std::nullopt;
  item->origin = ID(client(8), 1);
  ID other(client(1), 1);
  // The swap moves the id both ways; afterwards `other` holds client 9, clock 40.
  std::swap(item->id, other);
  EXPECT_EQ(item->len, 4u);
  EXPECT_EQ(item->flags, flags);
  EXPECT_EQ(item->id, ID(client(1), 1));
  EXPECT_EQ(*item->origin, ID(client(8), 1));
}

TEST(BlockTest, RangesKeepTheirKindClientClockAndLength) {
  // Covers the default client, client 0 and the largest number kNumberMask allows.
  for (ClientID c : {ClientID(), client(0), client(1), client(ClientID::kNumberMask)}) {
    for (bool skip : {false, true}) {
      SCOPED_TRACE(c.debug_string() + (skip ? " skip" : " gc"));
      // Clock 4294967290 is near the top of 32 bits, and 4294967290 + 5 = 4294967295 fits without
      // overflow.
      const BlockRange range{ID(c, 4294967290u), 5};
      Block block = skip ? Block::skip(range) : Block::gc(range);
      Block moved = std::move(block);
      EXPECT_EQ(moved.kind(), skip ? Block::Kind::kSkip : Block::Kind::kGC);
      EXPECT_EQ(moved.as_item(), nullptr);
      EXPECT_EQ(moved.id(), range.id);
      EXPECT_EQ(moved.client(), c);
      EXPECT_EQ(moved.len(), 5u);
      moved.set_range_len(2);
      // The end is the clock plus the length: 4294967290 + 2 = 4294967292.
      EXPECT_EQ(moved.end(), 4294967292u);
      // What is left behind owns nothing.
      EXPECT_TRUE(block.is_gc());
      EXPECT_EQ(block.as_item(), nullptr);
    }
  }
  Block item = Block::item(Item::make(ID(client(3), 8), nullptr, std::nullopt, nullptr, std::nullopt, TypePtr(),
                                      nullptr, ItemContent::string("xy")));
  EXPECT_TRUE(item.is_item());
  EXPECT_EQ(item.id(), ID(client(3), 8));
  EXPECT_EQ(item.len(), 2u);
  // take_item hands over the item and leaves a GC block with the same id and a length of 0.
  std::unique_ptr<Item> taken = item.take_item();
  EXPECT_NE(taken, nullptr);
  EXPECT_TRUE(item.is_gc());
  EXPECT_EQ(item.id(), ID(client(3), 8));
  EXPECT_EQ(item.len(), 0u);
}

// Covers every kind of TypePtr: unknown, branch, named and id.
TEST(TypePtrTest, CopiesOwnTheirNameOrIdAndMovesLeaveNothing) {
  Branch branch;
  const std::vector<TypePtr> all{TypePtr(), TypePtr::branch(&branch), TypePtr::named(make_shared_string("root")),
                                 TypePtr::id(ID(client(2), 5))};
  for (const TypePtr& original : all) {
    TypePtr copy = original;
    EXPECT_EQ(copy, original);
    // `assigned` starts out holding a different name, so copy assignment must replace an existing
    // owned value.
    TypePtr assigned = TypePtr::named(make_shared_string("other"));
    assigned = copy;
    EXPECT_EQ(assigned, original);
    TypePtr moved = std::move(copy);
    EXPECT_EQ(moved, original);
    // A moved-from TypePtr reverts to the unknown kind.
    EXPECT_EQ(copy.kind(), TypePtr::Kind::kUnknown);
  }
  EXPECT_EQ(*all[2].as_name()->get(), "root");
  EXPECT_EQ(*all[3].as_id(), ID(client(2), 5));
  EXPECT_EQ(all[1].as_branch(), &branch);
  EXPECT_EQ(all[2].as_branch(), nullptr);
}

// Strings made separately with the same text are different pointers but compare equal by text, and
// a default SharedString is null.
TEST(SharedStringTest, CopiesShareOneTextAcrossThreads) {
  const SharedString name = make_shared_string("guid");
  const SharedString same_text = make_shared_string("guid");
  EXPECT_NE(name, same_text);
  EXPECT_TRUE(shared_string_eq(name, same_text));
  EXPECT_FALSE(shared_string_eq(name, SharedString()));
  EXPECT_EQ(SharedString(), nullptr);

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Four threads copy and move the same string 10000 times each; std::abort ends the run at once
    // if any copy reads the wrong text.
    threads.emplace_back([name] {
      for (int i = 0; i < 10000; ++i) {
        SharedString copy = name;
        SharedString moved = std::move(copy);
        if (*moved != "guid") std::abort();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(*name, "guid");
  // get() gives the address of the shared text itself.
  EXPECT_EQ(name.get(), &*name);
}

}  // namespace
}  // namespace crdt
