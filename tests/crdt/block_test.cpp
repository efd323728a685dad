/*
 * Tests block-level pieces: ID formatting, making items and measuring them in UTF-16 units,
 * content lengths per offset kind, UTF-16 and byte splits of strings, and reading values out of
 * content. It also covers item squash, splice, garbage collection and equality. Items are made
 * bare, with no neighbours or parent unless a test links them by hand, so each test sets exactly
 * the links it checks. typed_pair lays out two string items the way consecutive typing is linked.
 */
#include "crdt/block.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crdt/fault.h"

namespace crdt {
namespace {

// Client 7 appears in the expected "<7#...>" display strings.
const ClientID kClient = ClientID::from_number(7);

// "a", U+1F600 (four bytes, two UTF-16 units), "b".
const std::string kWide = "a\xF0\x9F\x98\x80" "b";
// Three bytes written in place of each half of a character that a UTF-16 split cuts, as the split
// cases show.
const std::string kFffd = "\xEF\xBF\xBD";

// A string item at the given clock with no neighbours, origin, parent or key.
std::unique_ptr<Item> string_item(uint32_t clock, std::string text) {
  return Item::make(ID(kClient, clock), nullptr, std::nullopt, nullptr, std::nullopt, TypePtr(),
                    nullptr, ItemContent::string(std::move(text)));
}

// The display form is "<client#clock>"; the debug forms spell out client and clock by name.
TEST(IdTest, DisplayAndDebugForms) {
  ID id(ClientID::from_number(7), 12);
  EXPECT_EQ(id.to_string(), "<7#12>");
  EXPECT_EQ(id.client.debug_string(), "ClientID(7)");
  EXPECT_EQ(id.debug_string(), "ID { client: ClientID(7), clock: 12 }");
  EXPECT_EQ(id.client.raw() >> 53, 0x7FFu);
  EXPECT_LT(ClientID::from_number(1), ClientID::from_number(2));
}

// Length is counted in UTF-16 units: a four-byte character counts 2 and a two-byte one counts 1,
// so kWide counts 1 + 2 + 1 = 4. Content with no units makes no item, whether it is an empty
// string, no values, zero deleted or no JSON.
TEST(ItemTest, MakeMeasuresInUtf16UnitsAndRefusesEmptyContent) {
  struct Case {
    const char* name;
    std::string text;
    uint32_t len;
  };
  for (const Case& c : std::vector<Case>{{"one byte", "x", 1},
                                         {"four-byte char", "\xF0\x9F\x98\x80", 2},
                                         {"two-byte char", "\xC3\xA9", 1},
                                         {"mixed", kWide, 4}}) {
    auto item = string_item(0, c.text);
    ASSERT_NE(item, nullptr) << c.name;
    EXPECT_EQ(item->len, c.len) << c.name;
  }
  EXPECT_EQ(string_item(0, ""), nullptr);
  auto make = [](ItemContent content) {
    return Item::make(ID(kClient, 0), nullptr, std::nullopt, nullptr, std::nullopt, TypePtr(),
                      nullptr, std::move(content));
  };
  EXPECT_EQ(make(ItemContent::any({})), nullptr);
  EXPECT_EQ(make(ItemContent::deleted(0)), nullptr);
  EXPECT_EQ(make(ItemContent::json({})), nullptr);
}

// Formatting marks and deleted content do not count toward length; every other content kind
// checked here does.
TEST(ItemTest, CountableFlagFollowsContentKind) {
  auto make = [](ItemContent content) {
    return Item::make(ID(kClient, 0), nullptr, std::nullopt, nullptr, std::nullopt, TypePtr(),
                      nullptr, std::move(content));
  };
  EXPECT_FALSE(make(ItemContent::format(make_shared_string("bold"), Any(true)))->is_countable());
  EXPECT_FALSE(make(ItemContent::deleted(3))->is_countable());
  EXPECT_TRUE(make(ItemContent::any({Any(1)}))->is_countable());
  EXPECT_TRUE(make(ItemContent::binary({1, 2}))->is_countable());
  EXPECT_TRUE(make(ItemContent::embed(Any("x")))->is_countable());
  EXPECT_TRUE(make(ItemContent::string("x"))->is_countable());
  EXPECT_TRUE(make(ItemContent::type(Branch::make(TypeRef::map())))->is_countable());
  EXPECT_TRUE(make(ItemContent::doc(std::nullopt, Doc()))->is_countable());
}

// Wrapping a branch in an item points the branch back at that item and copies the name from a
// named parent. The branch's debug form then becomes the item's ID.
TEST(ItemTest, NestedBranchTakesItsItemAndTheNamedParentsName) {
  auto branch = Branch::make(TypeRef::map());
  BranchPtr nested = branch.get();
  auto item = Item::make(ID(kClient, 0), nullptr, std::nullopt, nullptr, std::nullopt,
                         TypePtr::named(make_shared_string("root")), nullptr,
                         ItemContent::type(std::move(branch)));
  EXPECT_EQ(nested->item, item.get());
  ASSERT_TRUE(nested->name);
  EXPECT_EQ(*nested->name, "root");
  EXPECT_EQ(nested->debug_string(), "<7#0>");
}

// Strings count in the units asked, so "a" plus a two-byte character is 2 units or 3 bytes. Values
// count one each, deleted content counts its stored number, and binary content counts 1 whatever
// its byte count.
TEST(ItemContentTest, LenCountsStringsInTheAskedUnits) {
  ItemContent content = ItemContent::string("a\xC3\xA9");
  EXPECT_EQ(content.len(OffsetKind::kUtf16), 2u);
  EXPECT_EQ(content.len(OffsetKind::kBytes), 3u);
  EXPECT_EQ(ItemContent::any({Any(1), Any(2)}).len(OffsetKind::kBytes), 2u);
  EXPECT_EQ(ItemContent::deleted(5).len(OffsetKind::kUtf16), 5u);
  EXPECT_EQ(ItemContent::binary({1, 2, 3}).len(OffsetKind::kUtf16), 1u);
}

// Offset 2 falls between the two UTF-16 units of the four-byte character, so each side keeps half
// as a three-byte replacement and both still measure 2 units. Offsets past the end put everything
// on the left.
TEST(SplitStrTest, SplitsAtUtf16OffsetsKeepingBothLengthsExact) {
  struct Case {
    const char* name;
    uint32_t offset;
    std::string left;
    std::string right;
  };
  const std::vector<Case> cases = {
      {"before wide char", 1, "a", "\xF0\x9F\x98\x80" "b"},
      {"inside wide char", 2, "a" + kFffd, kFffd + "b"},
      {"after wide char", 3, "a\xF0\x9F\x98\x80", "b"},
      {"past the end", 10, kWide, ""},
      {"at zero", 0, "", kWide},
  };
  for (const Case& c : cases) {
    auto [left, right] = split_str(kWide, c.offset, OffsetKind::kUtf16);
    EXPECT_EQ(left, c.left) << c.name;
    EXPECT_EQ(right, c.right) << c.name;
    // Lengths are exact only for offsets within the 4 units; 10 is past the end.
    if (c.offset <= 4) {
      EXPECT_EQ(utf16_len(left), c.offset) << c.name;
      EXPECT_EQ(utf16_len(right), 4 - c.offset) << c.name;
    }
  }
}

// Byte offset 5 ends after "a" and the four-byte character. Offset 2 lands inside that character,
// and byte splits fault instead of replacing.
TEST(SplitStrTest, ByteOffsetsMustFallOnCharacterBoundaries) {
  auto [left, right] = split_str(kWide, 5, OffsetKind::kBytes);
  EXPECT_EQ(left, "a\xF0\x9F\x98\x80");
  EXPECT_EQ(right, "b");
  EXPECT_THROW(split_str(kWide, 2, OffsetKind::kBytes), Fault);
}

// read copies from the offset into at most the buffer's size: a string gives one-character values,
// "b" to "d", while get_first and get_last return the whole string. Values give only what remains
// after the offset: one from offset 2, and none from 5 or into an empty buffer. Deleted content
// has no first value, and format content reads nothing.
TEST(ItemContentTest, ReadsCharactersAndValuesFromAnOffset) {
  ItemContent content = ItemContent::string("abcde");
  std::vector<Out> buf(3);
  EXPECT_EQ(content.read(1, buf), 3u);
  EXPECT_EQ(buf[0], Out(Any("b")));
  EXPECT_EQ(buf[1], Out(Any("c")));
  EXPECT_EQ(buf[2], Out(Any("d")));
  EXPECT_EQ(content.get_first(), Out(Any("abcde")));
  EXPECT_EQ(content.get_last(), Out(Any("abcde")));

  ItemContent values = ItemContent::any({Any(1), Any(2), Any(3)});
  EXPECT_EQ(values.read(2, buf), 1u);
  EXPECT_EQ(buf[0], Out(Any(3)));
  EXPECT_EQ(values.read(5, buf), 0u);
  EXPECT_EQ(values.get_first(), Out(Any(1)));
  EXPECT_EQ(values.get_last(), Out(Any(3)));
  EXPECT_EQ(values.read(0, std::span<Out>()), 0u);

  EXPECT_EQ(ItemContent::deleted(2).get_first(), std::nullopt);
  EXPECT_EQ(ItemContent::format(make_shared_string("b"), Any(true)).read(0, buf), 0u);
}

// A plain string gives one value per character, but a string holding a four-byte character gives
// none. Type content gives one value of the branch's kind pointing at that branch.
TEST(ItemContentTest, GetContentGivesOneValuePerUnitOrNothing) {
  EXPECT_EQ(ItemContent::string("ab").get_content().size(), 2u);
  EXPECT_TRUE(ItemContent::string(kWide).get_content().empty());
  auto nested = Branch::make(TypeRef::text());
  BranchPtr branch = nested.get();
  std::vector<Out> out = ItemContent::type(std::move(nested)).get_content();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].kind(), Out::Kind::kText);
  EXPECT_EQ(out[0].as_branch(), branch);
}

// Value content compares numerically, so 1 equals 1.0, but the same text as JSON content differs.
// Two separately made empty map branches compare unequal.
TEST(ItemContentTest, EqualityComparesKindAndPayload) {
  EXPECT_EQ(ItemContent::any({Any(1)}), ItemContent::any({Any(1.0)}));
  EXPECT_NE(ItemContent::any({Any(1)}), ItemContent::json({"1"}));
  EXPECT_EQ(ItemContent::format(make_shared_string("k"), Any(1)),
            ItemContent::format(make_shared_string("k"), Any(1)));
  EXPECT_NE(ItemContent::string("a"), ItemContent::string("b"));
  EXPECT_NE(ItemContent::type(Branch::make(TypeRef::map())),
            ItemContent::type(Branch::make(TypeRef::map())));
}

// Two items of one client typed left to right, linked as integration would.
struct Pair {
  std::unique_ptr<Item> first;
  std::unique_ptr<Item> second;
};

// The first item holds "ab" at clocks 0 and 1. The second starts at 2 with the first as left and
// origin ID 1, the first's last ID, and the first's right is set to it: the three links try_squash
// checks.
Pair typed_pair() {
  Pair p;
  p.first = string_item(0, "ab");
  p.second = Item::make(ID(kClient, 2), p.first.get(), ID(kClient, 1), nullptr, std::nullopt,
                        TypePtr(), nullptr, ItemContent::string("cd"));
  p.first->right = p.second.get();
  return p;
}

// Merging joins the text, sums the lengths and takes over the second's right neighbour, here null.
TEST(ItemTest, TrySquashMergesItemsThatContinueEachOther) {
  Pair p = typed_pair();
  ASSERT_TRUE(p.first->try_squash(p.second.get()));
  EXPECT_EQ(*p.first->content.as_string(), "abcd");
  EXPECT_EQ(p.first->len, 4u);
  EXPECT_EQ(p.first->right, nullptr);
}

// Squash is refused when only the second is deleted, when its origin is not the first's last ID,
// or when it is not linked as the first's right. A refusal leaves the content untouched.
TEST(ItemTest, TrySquashRefusesItemsThatDoNotContinueEachOther) {
  Pair deleted = typed_pair();
  deleted.second->mark_deleted();
  EXPECT_FALSE(deleted.first->try_squash(deleted.second.get()));

  Pair other_origin = typed_pair();
  other_origin.second->origin = ID(kClient, 0);
  EXPECT_FALSE(other_origin.first->try_squash(other_origin.second.get()));

  Pair unlinked = typed_pair();
  unlinked.first->right = nullptr;
  EXPECT_FALSE(unlinked.first->try_squash(unlinked.second.get()));
  EXPECT_EQ(*unlinked.first->content.as_string(), "ab");
}

TEST(ItemTest, SpliceAtZeroGivesNothing) {
  auto item = string_item(0, "abc");
  // Splitting at offset 0 would give an empty left half, so no right half is made and the length
  // stays 3.
  EXPECT_EQ(item->splice(0, OffsetKind::kUtf16), nullptr);
  EXPECT_EQ(item->len, 3u);
}

// Six deleted units at clocks 10 to 15 are split at 2. The right half starts at clock 12 with
// origin 11, the left's last ID, stays deleted with a count of 4, and is linked right after the
// item.
TEST(ItemTest, SpliceOfADeletedItemGivesADeletedRightHalf) {
  auto item = Item::make(ID(kClient, 10), nullptr, std::nullopt, nullptr, std::nullopt, TypePtr(),
                         nullptr, ItemContent::deleted(6));
  item->mark_deleted();
  auto right = item->splice(2, OffsetKind::kUtf16);
  ASSERT_NE(right, nullptr);
  EXPECT_EQ(item->len, 2u);
  EXPECT_EQ(right->len, 4u);
  EXPECT_EQ(right->id, ID(kClient, 12));
  EXPECT_EQ(right->origin, ID(kClient, 11));
  EXPECT_TRUE(right->is_deleted());
  EXPECT_EQ(right->content.as_deleted(), 4u);
  EXPECT_EQ(item->right, right.get());
  EXPECT_EQ(right->left, item.get());
}

// Cutting between the two units of the wide character gives halves of 2 units each, with the
// item's length and its content's length agreeing on both sides.
TEST(ItemTest, SpliceInsideAWideCharacterKeepsLengthsAndContentInStep) {
  auto item = string_item(0, kWide);
  auto right = item->splice(2, OffsetKind::kUtf16);
  ASSERT_NE(right, nullptr);
  EXPECT_EQ(item->len, 2u);
  EXPECT_EQ(item->content.len(OffsetKind::kUtf16), 2u);
  EXPECT_EQ(right->len, 2u);
  EXPECT_EQ(right->content.len(OffsetKind::kUtf16), 2u);
  EXPECT_EQ(right->id.clock, 2u);
}

// Offset 3 equals the length of "abc" and is refused, since a split point must fall strictly
// inside. An embed is a single unit that cannot be split, and content of one value cannot be split
// at 2.
TEST(ItemTest, SpliceFaultsOutsideTheItemOrOnIndivisibleContent) {
  auto item = string_item(0, "abc");
  EXPECT_THROW(item->splice(3, OffsetKind::kUtf16), Fault);
  auto embed = Item::make(ID(kClient, 0), nullptr, std::nullopt, nullptr, std::nullopt, TypePtr(),
                          nullptr, ItemContent::embed(Any(1)));
  EXPECT_THROW(embed->splice(1, OffsetKind::kUtf16), Fault);
  ItemContent values = ItemContent::any({Any(1)});
  EXPECT_THROW(values.splice(2, OffsetKind::kUtf16), Fault);
}

// The item is the map's entry for "k"; after splicing, the entry must name the right half, the
// later part of the item.
TEST(ItemTest, SpliceMovesTheKeyEntryToTheRightHalf) {
  auto branch = Branch::make(TypeRef::map());
  SharedString key = make_shared_string("k");
  auto item = Item::make(ID(kClient, 0), nullptr, std::nullopt, nullptr, std::nullopt,
                         TypePtr::branch(branch.get()), key,
                         ItemContent::any({Any(1), Any(2)}));
  branch->map.emplace(key, item.get());
  auto right = item->splice(1, OffsetKind::kUtf16);
  EXPECT_EQ(branch->get("k"), right.get());
}

// gc leaves both a live item and a deleted item flagged to keep untouched: each keeps its text,
// and no clocks are marked.
TEST(ItemTest, GcLeavesLiveAndKeptItemsAlone) {
  GcCollector collector;
  auto live = string_item(0, "abc");
  live->gc(collector, false);
  EXPECT_EQ(*live->content.as_string(), "abc");

  auto kept = string_item(0, "abc");
  kept->flags = Item::kDeleted | Item::kKeep | Item::kCountable;
  kept->gc(collector, false);
  EXPECT_EQ(*kept->content.as_string(), "abc");
  EXPECT_TRUE(collector.marked().empty());
}

// A deleted string item's content becomes a deleted count of its 3 units and stops counting toward
// length. It holds no nested type, so nothing is marked.
TEST(ItemTest, GcOfADeletedItemLeavesADeletedCount) {
  GcCollector collector;
  auto item = string_item(4, "abc");
  item->mark_deleted();
  item->gc(collector, false);
  EXPECT_EQ(item->content.as_deleted(), 3u);
  EXPECT_FALSE(item->is_countable());
  EXPECT_TRUE(collector.marked().empty());
}

// The holder's map has a deleted sequence item at clock 1 and, under key "k", deleted values at
// clocks 2 and 3, linked left to right with the entry naming the later one. Collecting the deleted
// holder turns its content into a one-unit deleted count and marks all three clocks under the one
// client. The clocks are sorted because the test does not fix the marking order.
TEST(ItemTest, GcOfADeletedNestedTypeMarksEveryItemInsideIt) {
  GcCollector collector;
  auto branch = Branch::make(TypeRef::map());
  BranchPtr map = branch.get();
  auto holder = Item::make(ID(kClient, 0), nullptr, std::nullopt, nullptr, std::nullopt, TypePtr(),
                           nullptr, ItemContent::type(std::move(branch)));
  auto seq = string_item(1, "x");
  seq->parent = TypePtr::branch(map);
  seq->mark_deleted();
  map->start = seq.get();
  auto old_value = Item::make(ID(kClient, 2), nullptr, std::nullopt, nullptr, std::nullopt,
                              TypePtr::branch(map), make_shared_string("k"),
                              ItemContent::any({Any(1)}));
  auto new_value = Item::make(ID(kClient, 3), old_value.get(), ID(kClient, 2), nullptr,
                              std::nullopt, TypePtr::branch(map), make_shared_string("k"),
                              ItemContent::any({Any(2)}));
  old_value->right = new_value.get();
  old_value->mark_deleted();
  new_value->mark_deleted();
  map->map.emplace(make_shared_string("k"), new_value.get());

  holder->mark_deleted();
  holder->gc(collector, false);
  EXPECT_EQ(holder->content.as_deleted(), 1u);
  ASSERT_EQ(collector.marked().size(), 1u);
  std::vector<uint32_t> clocks = collector.marked().at(kClient);
  std::sort(clocks.begin(), clocks.end());
  EXPECT_EQ(clocks, (std::vector<uint32_t>{1, 2, 3}));
}

// Items are equal when every field and neighbour ID matches; adding the keep flag alone makes them
// differ.
TEST(ItemTest, EqualityComparesFieldsAndNeighbourIds) {
  Pair a = typed_pair();
  Pair b = typed_pair();
  EXPECT_EQ(*a.second, *b.second);
  b.second->flags = static_cast<uint16_t>(b.second->flags | Item::kKeep);
  EXPECT_NE(*a.second, *b.second);
}

// TypePtr values compare by kind and payload: the same branch pointer, equal names or equal IDs
// match, while a name never equals an ID.
TEST(TypePtrTest, EqualityByKindAndPayload) {
  Branch branch;
  EXPECT_EQ(TypePtr(), TypePtr());
  EXPECT_EQ(TypePtr::branch(&branch), TypePtr::branch(&branch));
  EXPECT_EQ(TypePtr::named(make_shared_string("a")), TypePtr::named(make_shared_string("a")));
  EXPECT_NE(TypePtr::named(make_shared_string("a")), TypePtr::id(ID(kClient, 0)));
  EXPECT_EQ(TypePtr::id(ID(kClient, 1)), TypePtr::id(ID(kClient, 1)));
}

// A branch with neither an item nor a name faults with the message below; once named, it prints
// the name in single quotes.
TEST(BranchTest, DebugStringFaultsWithoutItemOrName) {
  Branch branch;
  EXPECT_THROW(
      {
        try {
          (void)branch.debug_string();
        } catch (const Fault& f) {
          EXPECT_STREQ(f.what(), "Could not get ID for branch");
          throw;
        }
      },
      Fault);
  branch.name = make_shared_string("meta");
  EXPECT_EQ(branch.debug_string(), "'meta'");
}

}  // namespace
}  // namespace crdt
