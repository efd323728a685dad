/*
 * Exercises the array shared type through one root array named "a": appending single values and
 * maps, removing ranges, walking elements with a BlockIter cursor, and converting to JSON. Helpers
 * build that root, fill it one item at a time, and drain a cursor into JSON values. Tests that
 * inspect item links or block layout pass skip_gc as true, so deleted items stay in the block
 * list, linked and readable.
 */
#include "crdt/types/array.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crdt/block_iter.h"
#include "crdt/types/map.h"
#include "shared_types_fixture.h"

namespace crdt::testing {
namespace {

using Kind = ItemContent::Kind;

// Every helper and test reaches the array through this one root name and kind.
ArrayRef root_array(const Doc& doc) {
  return ArrayRef(doc.get_or_insert_root("a", TypeRef::array()));
}

std::vector<Any> read_all(const ReadTxn& txn, const ArrayRef& array) {
  std::vector<Any> values;
  // Reads one value at a time until read_value comes back empty; the extra read after the loop
  // checks that a cursor at the end keeps answering empty instead of faulting or starting over.
  BlockIter cursor = array.iter();
  while (std::optional<Out> value = cursor.read_value(txn)) values.push_back(value->to_json(txn));
  EXPECT_FALSE(cursor.read_value(txn));
  return values;
}

// Appends each text as its own item (separate transactions keep them apart).
ArrayRef array_of(const Doc& doc, const std::vector<std::string>& texts) {
  ArrayRef array = root_array(doc);
  for (const std::string& text : texts) {
    auto txn = doc.transact_mut();
    array.push_back(txn, text);
  }
  return array;
}

// The block list keeps "b" after its removal, so the third push must link after that deleted item:
// c's left is the removed item and its origin is the removed item's last ID, while reads still
// show only "a" and "c".
TEST(ArrayTest, PushBackLandsAfterTheLastItemDeletedOnesIncluded) {
  Doc doc = make_doc(1, OffsetKind::kBytes, /*skip_gc=*/true);
  ArrayRef array = root_array(doc);
  auto txn = doc.transact_mut();
  array.push_back(txn, "a");
  // With one element the first item is the root's start and has no neighbours yet.
  ItemPtr first = array.branch()->start;
  EXPECT_EQ(first->left, nullptr);
  EXPECT_EQ(first->right, nullptr);
  array.push_back(txn, "b");
  // Index 1 is "b", which sits in its own item right of "a".
  array.remove_range(txn, 1, 1);
  ItemPtr removed = first->right;
  ASSERT_TRUE(removed->is_deleted());
  array.push_back(txn, "c");
  EXPECT_EQ(removed->right->left, removed);
  EXPECT_EQ(removed->right->origin, removed->last_id());
  EXPECT_EQ(read_all(txn, array), (std::vector<Any>{Any("a"), Any("c")}));
}

TEST(ArrayTest, PushBackOfAMapReturnsTheFilledMap) {
  Doc doc = make_doc(1);
  ArrayRef array = root_array(doc);
  auto txn = doc.transact_mut();
  // The returned MapRef already holds the prelim's entries, readable in the same transaction.
  MapRef entry = array.push_back(txn, MapPrelim{{"id", "p1"}, {"title", "Page"}});
  EXPECT_EQ(*entry.get(txn, "id")->as_any(), Any("p1"));
  EXPECT_EQ(array.to_json(txn),
            Any(Any::Array{Any(Any::Map{{"id", Any("p1")}, {"title", Any("Page")}})}));
  EXPECT_EQ(array.len(txn), 1u);
}

// Removing one element at an index equal to the size reports "Length exceeded"; at any index past
// the size the message names the index as outside the array. In every case the array keeps its
// length.
TEST(ArrayTest, RemoveRangeFaultsOutsideTheArray) {
  struct Case {
    uint32_t size;
    uint32_t index;
    const char* message;
  };
  for (const Case& c : std::vector<Case>{{0, 0, "Length exceeded"},
                                         {0, 1, "Index 1 is outside of the range of an array"},
                                         {2, 2, "Length exceeded"},
                                         {2, 3, "Index 3 is outside of the range of an array"}}) {
    Doc doc = make_doc(1);
    ArrayRef array = root_array(doc);
    auto txn = doc.transact_mut();
    for (uint32_t i = 0; i < c.size; ++i) array.push_back(txn, "x");
    expect_fault([&] { array.remove_range(txn, c.index, 1); }, c.message);
    EXPECT_EQ(array.len(txn), c.size);
  }
}

// Five pushes in one transaction end up as one block of five values at clocks 0 to 4. Forwarding
// one element leaves the cursor at offset 1 inside that block, and removing two elements cuts it
// into [0,1) live, [1,3) deleted and [3,5) live.
TEST(ArrayTest, RemoveInsideAnItemSplitsItTwice) {
  Doc doc = make_doc(1, OffsetKind::kBytes, /*skip_gc=*/true);
  ArrayRef array = root_array(doc);
  {
    auto txn = doc.transact_mut();
    for (int i = 1; i <= 5; ++i) array.push_back(txn, std::to_string(i));
  }
  {
    auto txn = doc.transact();
    EXPECT_EQ(blocks_of(txn, 1), (std::vector{live(0, 5, Kind::kAny)}));
  }
  auto txn = doc.transact_mut();
  BlockIter cursor = array.iter();
  ASSERT_TRUE(cursor.try_forward(txn, 1));
  EXPECT_EQ(cursor.offset(), 1u);
  cursor.remove(txn, 2);
  // The index does not move, since the two removed elements are no longer counted.
  EXPECT_EQ(cursor.index(), 1u);
  EXPECT_EQ(blocks_of(txn, 1), (std::vector{live(0, 1, Kind::kAny), deleted(1, 2, Kind::kAny),
                                            live(3, 2, Kind::kAny)}));
  EXPECT_EQ(read_all(txn, array), (std::vector<Any>{Any("1"), Any("4"), Any("5")}));
  EXPECT_EQ(array.len(txn), 3u);
}

// Each letter is its own item. Removing index 0 takes "a"; the second removal at index 1 then hits
// "c", because "a" no longer counts, leaving "b" and "d".
TEST(ArrayTest, IterationSkipsDeletedItemsAndEnds) {
  Doc doc = make_doc(1, OffsetKind::kBytes, /*skip_gc=*/true);
  ArrayRef array = array_of(doc, {"a", "b", "c", "d"});
  {
    auto txn = doc.transact_mut();
    array.remove_range(txn, 0, 1);
    array.remove_range(txn, 1, 1);
  }
  auto txn = doc.transact();
  EXPECT_EQ(read_all(txn, array), (std::vector<Any>{Any("b"), Any("d")}));
  // A document with no array content must read as empty too.
  EXPECT_TRUE(read_all(txn, root_array(make_doc(2))).empty());
}

// After "a" is removed the cursor starts on its deleted item. Forwarding by zero moves past
// deleted items without counting them, so the index stays 0 and the cursor rests on live "b";
// asking for two more fails because only one live element remains.
TEST(ArrayTest, ForwardByZeroPassesDeletedItemsWithoutCounting) {
  Doc doc = make_doc(1, OffsetKind::kBytes, /*skip_gc=*/true);
  ArrayRef array = array_of(doc, {"a", "b"});
  {
    auto txn = doc.transact_mut();
    array.remove_range(txn, 0, 1);
  }
  auto txn = doc.transact();
  BlockIter cursor = array.iter();
  ASSERT_TRUE(cursor.item()->is_deleted());
  EXPECT_TRUE(cursor.try_forward(txn, 0));
  EXPECT_EQ(cursor.index(), 0u);
  EXPECT_FALSE(cursor.item()->is_deleted());
  EXPECT_FALSE(cursor.try_forward(txn, 2));
}

// Arrays hold no string items when this system writes them, but stored data may
// carry one; reading must neither fault nor loop whatever the offset kind.
TEST(ArrayTest, StringItemsReadAsCharactersInEveryOffsetKind) {
  // The inserted string holds four characters of 1, 2, 3 and 4 bytes, so it measures 10 in bytes
  // and 5 in UTF-16 units. With "first" as one element the array length is 11 or 6, while JSON
  // splits the string into four one-character elements either way.
  for (OffsetKind kind : {OffsetKind::kBytes, OffsetKind::kUtf16}) {
    Doc doc = make_doc(1, kind);
    ArrayRef array = root_array(doc);
    {
      auto txn = doc.transact_mut();
      array.push_back(txn, "first");
      BlockIter cursor = array.iter();
      // Forwarding one element places the insert after "first".
      ASSERT_TRUE(cursor.try_forward(txn, 1));
      cursor.insert_value(txn,
                          Prelim(ItemContent::string("a\xC3\xB1\xE2\x82\xAC\xF0\x9F\x98\x80")));
    }
    auto txn = doc.transact();
    EXPECT_EQ(array.len(txn), kind == OffsetKind::kBytes ? 11u : 6u);
    Any expected(Any::Array{Any("first"), Any("a"), Any("\xC3\xB1"), Any("\xE2\x82\xAC"),
                            Any("\xF0\x9F\x98\x80")});
    EXPECT_EQ(array.to_json(txn), expected);
    std::vector<Any> read = read_all(txn, array);
    // The walk must end; only its first element is pinned.
    ASSERT_FALSE(read.empty());
    EXPECT_EQ(read.front(), Any("first"));
  }
}

TEST(ArrayTest, PrelimElementsKeepTheirOrderAndKinds) {
  Doc doc = make_doc(1);
  MapRef root = doc.get_or_insert_map("m");
  auto txn = doc.transact_mut();
  // Nested ArrayPrelim and MapPrelim values become nested types whose JSON sits at the same
  // positions as the plain values around them.
  ArrayRef array =
      root.insert(txn, "list", ArrayPrelim{1, "two", ArrayPrelim{3.5}, MapPrelim{{"k", false}}});
  EXPECT_EQ(array.to_json(txn), Any(Any::Array{Any(1), Any("two"), Any(Any::Array{Any(3.5)}),
                                               Any(Any::Map{{"k", Any(false)}})}));
}

TEST(ArrayTest, EmptyArrayConvertsToAnEmptyArray) {
  Doc doc = make_doc(1);
  ArrayRef array = root_array(doc);
  auto txn = doc.transact();
  EXPECT_EQ(array.to_json(txn), Any(Any::Array{}));
}

}  // namespace
}  // namespace crdt::testing
