/*
 * Tests of the map shared type, each on a fresh document from make_doc whose root map is named "m"
 * and edited inside one mutable transaction. They check that plain values read back in their own
 * form and that the latest write to a key wins. They cover removal, iteration that skips removed
 * keys, preliminary maps with duplicate keys, nested types, the fault on empty content, JSON
 * conversion and relative paths between branches. Tests that inspect overwritten or removed items
 * pass skip_gc=true, so those items stay readable through their pointers.
 */
#include "crdt/types/map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "crdt/fault.h"
#include "crdt/types/array.h"
#include "crdt/types/text.h"
#include "shared_types_fixture.h"

namespace crdt {
namespace {

using testing::make_doc;

// Every test works on the root map named "m".
MapRef root_map(const Doc& doc) { return doc.get_or_insert_map("m"); }

// Each insert overload is read back as an Any, with floats kept as floats and int32 kept as
// integers.
TEST(MapTest, PlainValuesReadBackInTheirOwnForm) {
  Doc doc = make_doc(1);
  MapRef map = root_map(doc);
  auto txn = doc.transact_mut();
  map.insert(txn, "slice", std::string_view("a"));
  map.insert(txn, "owned", std::string("b"));
  map.insert(txn, "literal", "c");
  map.insert(txn, "any", Any(Any::Array{Any(1), Any("x")}));
  map.insert(txn, "bool", true);
  map.insert(txn, "float", 1.0);
  map.insert(txn, "int32", int32_t{-1});
  map.insert(txn, "int64", int64_t{1} << 40);

  struct Case {
    const char* key;
    Any expected;
  };
  for (const Case& c : std::vector<Case>{{"slice", Any("a")},
                                         {"owned", Any("b")},
                                         {"literal", Any("c")},
                                         {"any", Any(Any::Array{Any(1), Any("x")})},
                                         {"bool", Any(true)},
                                         {"float", Any::floating(1.0)},
                                         {"int32", Any::integer(-1)},
                                         {"int64", Any::integer(int64_t{1} << 40)}}) {
    std::optional<Out> value = map.get(txn, c.key);
    ASSERT_TRUE(value) << c.key;
    ASSERT_TRUE(value->is_any()) << c.key;
    EXPECT_EQ(*value->as_any(), c.expected) << c.key;
  }
  EXPECT_TRUE(map.get(txn, "float")->as_any()->is_float());
  EXPECT_TRUE(map.get(txn, "int32")->as_any()->is_integer());
  // A key that was never set gives an empty optional.
  EXPECT_FALSE(map.get(txn, "never"));
}

TEST(MapTest, LatestValueWinsAndTheOldOneIsDeleted) {
  Doc doc = make_doc(1, OffsetKind::kBytes, /*skip_gc=*/true);
  MapRef map = root_map(doc);
  auto txn = doc.transact_mut();
  map.insert(txn, "k", "first");
  ItemPtr first = map.branch()->get("k");
  map.insert(txn, "k", "second");
  ItemPtr second = map.branch()->get("k");
  EXPECT_EQ(*map.get(txn, "k")->as_any(), Any("second"));
  EXPECT_TRUE(first->is_deleted());
  EXPECT_FALSE(second->is_deleted());
  // The new item's left is the one it replaced, while the branch's map keeps a single entry per
  // key.
  EXPECT_EQ(second->left, first);
  EXPECT_EQ(map.branch()->map.size(), 1u);
  // Map entries add nothing to block_len.
  EXPECT_EQ(map.branch()->block_len, 0u);
}

TEST(MapTest, RemoveReturnsTheValueOnceAndKeyCanBeSetAgain) {
  Doc doc = make_doc(1, OffsetKind::kBytes, /*skip_gc=*/true);
  MapRef map = root_map(doc);
  auto txn = doc.transact_mut();
  map.insert(txn, "k", 7);
  std::optional<Out> removed = map.remove(txn, "k");
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed->as_any(), Any(7));
  // Counted so the failed removals below can be shown to add no client to the delete set.
  size_t deletes = txn.delete_set.clients().size();
  EXPECT_FALSE(map.remove(txn, "k"));
  EXPECT_FALSE(map.remove(txn, "never"));
  EXPECT_EQ(txn.delete_set.clients().size(), deletes);
  EXPECT_FALSE(map.get(txn, "k"));

  // After removal the branch still maps the key to the deleted item, and a later insert links to
  // it as its left.
  ItemPtr gone = map.branch()->get("k");
  map.insert(txn, "k", "again");
  EXPECT_EQ(map.branch()->get("k")->left, gone);
  EXPECT_EQ(*map.get(txn, "k")->as_any(), Any("again"));
}

TEST(MapTest, IteratorsSkipRemovedKeys) {
  Doc doc = make_doc(1);
  MapRef map = root_map(doc);
  auto txn = doc.transact_mut();
  for (const char* key : {"a", "b", "c", "d"}) map.insert(txn, key, key);
  map.remove(txn, "b");

  std::vector<std::string> entries;
  for (const auto& [key, value] : map.iter(txn)) {
    entries.push_back(std::string(key) + "=" + *value.as_any()->as_string());
  }
  // Sorted so the check does not depend on iteration order.
  std::ranges::sort(entries);
  EXPECT_EQ(entries, (std::vector<std::string>{"a=a", "c=c", "d=d"}));

  std::vector<std::string> keys;
  MapKeys key_iter = map.keys(txn);
  while (std::optional<std::string_view> key = key_iter.next()) keys.emplace_back(*key);
  std::ranges::sort(keys);
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "c", "d"}));
}

TEST(MapTest, PrelimLaterDuplicateWinsAndNestedValuesAreReadableAtOnce) {
  // "x" appears twice; the later value 3 wins, leaving two entries.
  MapPrelim prelim{{"x", 1}, {"y", "two"}, {"x", 3}};
  EXPECT_EQ(prelim.size(), 2u);

  Doc doc = make_doc(1);
  MapRef map = root_map(doc);
  auto txn = doc.transact_mut();
  MapRef nested = map.insert(txn, "nested", std::move(prelim));
  EXPECT_EQ(*nested.get(txn, "x")->as_any(), Any(3));
  EXPECT_EQ(*nested.get(txn, "y")->as_any(), Any("two"));
  // The nested entries take clocks after the item that holds the map.
  EXPECT_EQ(map.branch()->get("nested")->id.clock, 0u);
  EXPECT_EQ(nested.branch()->get("x")->id.clock, 1u);
  EXPECT_EQ(nested.branch()->get("y")->id.clock, 2u);

  TextRef text = map.insert(txn, "text", TextPrelim("hello"));
  EXPECT_EQ(text.get_string(txn), "hello");
  ArrayRef array = map.insert(txn, "array", ArrayPrelim{1, "b"});
  EXPECT_EQ(array.to_json(txn), Any(Any::Array{Any(1), Any("b")}));

  // Inserting through In returns an Out whose kind follows the value: a map for a MapPrelim, an
  // Any for a plain value.
  Out out = map.insert(txn, "in", In(MapPrelim{{"k", true}}));
  ASSERT_EQ(out.kind(), Out::Kind::kMap);
  EXPECT_EQ(*MapRef(out.as_branch()).get(txn, "k")->as_any(), Any(true));
  Out plain = map.insert(txn, "in_any", In(5));
  EXPECT_EQ(*plain.as_any(), Any(5));
}

TEST(MapTest, ReplacingANestedMapDeletesItsContent) {
  Doc doc = make_doc(1, OffsetKind::kBytes, /*skip_gc=*/true);
  MapRef map = root_map(doc);
  auto txn = doc.transact_mut();
  MapRef nested = map.insert(txn, "k", MapPrelim{{"a", 1}, {"b", 2}});
  ItemPtr a = nested.branch()->get("a");
  ItemPtr b = nested.branch()->get("b");
  map.insert(txn, "k", "plain");
  EXPECT_TRUE(a->is_deleted());
  EXPECT_TRUE(b->is_deleted());
  EXPECT_EQ(*map.get(txn, "k")->as_any(), Any("plain"));
}

TEST(MapTest, EmptyContentFaults) {
  Doc doc = make_doc(1);
  MapRef map = root_map(doc);
  auto txn = doc.transact_mut();
  // A Prelim with empty Any content faults with this message, and the key stays unset.
  testing::expect_fault([&] { map.insert(txn, "k", Prelim(ItemContent::any({}))); },
                        "Cannot insert empty value");
  EXPECT_FALSE(map.get(txn, "k"));
}

TEST(MapTest, ToJsonConvertsNestedTypesAndSubdocuments) {
  Doc doc = make_doc(1);
  MapRef map = root_map(doc);
  Doc subdoc = make_doc(2);
  {
    auto txn = doc.transact_mut();
    map.insert(txn, "n", 2.0);
    MapRef nested = map.insert(txn, "map", MapPrelim{{"deep", ArrayPrelim{MapPrelim{{"z", 0}}}}});
    nested.insert(txn, "text", TextPrelim("abc"));
    map.insert(txn, "gone", 1);
    map.remove(txn, "gone");
    // A subdocument converts to a map holding only its guid.
    map.insert(txn, "doc", Prelim(ItemContent::doc(std::nullopt, subdoc)));
  }
  auto txn = doc.transact();
  Any expected(Any::Map{
      {"n", Any(2.0)},
      {"map", Any(Any::Map{{"deep", Any(Any::Array{Any(Any::Map{{"z", Any(0)}})})},
                           {"text", Any("abc")}})},
      {"doc", Any(Any::Map{{"guid", Any(*subdoc.guid())}})},
  });
  EXPECT_EQ(map.to_json(txn), expected);
  // As JSON: keys sorted, the integral float and the nested text as plain values.
  nlohmann::json json = any_to_json_value(map.to_json(txn));
  // The subdocument entry is dropped so the dump compares only the fixed values; 2.0 prints as 2.
  json.erase("doc");
  EXPECT_EQ(json.dump(), R"({"map":{"deep":[{"z":0}],"text":"abc"},"n":2})");
}

TEST(MapTest, ToJsonOfAnUndefinedRootReadsItAsAMap) {
  Doc doc = make_doc(1);
  // A root of undefined type can be used through MapRef, and to_json reads it as a map.
  BranchPtr root = doc.get_or_insert_root("r", TypeRef::undefined());
  {
    auto txn = doc.transact_mut();
    MapRef(root).insert(txn, "k", "v");
  }
  auto txn = doc.transact();
  EXPECT_EQ(MapRef(root).to_json(txn), Any(Any::Map{{"k", Any("v")}}));
}

// A relative path walks from the ancestor down: map keys appear as SharedString, and sequence
// positions appear as uint32 indexes.
TEST(MapTest, RelativePathsNameKeysAndSequencePositions) {
  Doc doc = make_doc(1);
  MapRef root = root_map(doc);
  ArrayRef list(doc.get_or_insert_root("list", TypeRef::array()));
  auto txn = doc.transact_mut();
  MapRef child = root.insert(txn, "child", MapPrelim{});
  MapRef grandchild = child.insert(txn, "inner", MapPrelim{});
  list.push_back(txn, "a");
  list.push_back(txn, "b");
  MapRef third = list.push_back(txn, MapPrelim{});

  Path direct = Branch::relative_path(root.branch(), child.branch());
  ASSERT_EQ(direct.size(), 1u);
  EXPECT_EQ(*std::get<SharedString>(direct[0]), "child");
  Path deep = Branch::relative_path(root.branch(), grandchild.branch());
  ASSERT_EQ(deep.size(), 2u);
  EXPECT_EQ(*std::get<SharedString>(deep[0]), "child");
  EXPECT_EQ(*std::get<SharedString>(deep[1]), "inner");
  Path from_child = Branch::relative_path(child.branch(), grandchild.branch());
  ASSERT_EQ(from_child.size(), 1u);
  EXPECT_EQ(*std::get<SharedString>(from_child[0]), "inner");
  // The third element pushed sits after "a" and "b", so its index is 2.
  EXPECT_EQ(Branch::relative_path(list.branch(), third.branch()), (Path{uint32_t{2}}));
  // A branch's path to itself is empty.
  EXPECT_TRUE(Branch::relative_path(root.branch(), root.branch()).empty());
}

}  // namespace
}  // namespace crdt
