/*
 * Tests the text shared type: inserting and removing by index, splitting items at offsets counted
 * in bytes or UTF-16 units, and the fault when a removal runs past the end. It also covers
 * formatting through delta inserts, diff_chunks, insert_format and find_position. Each test edits
 * a root text, or a text inserted under a root map, in one write transaction. It then inspects the
 * item chain through items_of, which walks from the branch start and lists deleted items too.
 */
#include "crdt/types/text.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "crdt/types/map.h"
#include "shared_types_fixture.h"

namespace crdt::testing {
namespace {

using Kind = ItemContent::Kind;

TextRef root_text(const Doc& doc) { return TextRef(doc.get_or_insert_root("t", TypeRef::text())); }

// insert_or_assign means a repeated key keeps its last value.
FormatAttributes attrs(std::initializer_list<std::pair<const char*, Any>> entries) {
  FormatAttributes result;
  for (const auto& [key, value] : entries) result.insert_or_assign(make_shared_string(key), value);
  return result;
}

// Attributes by key text, for comparison.
std::map<std::string, Any> plain(const FormatAttributes& attributes) {
  // The keys are shared strings, so they are copied into an ordered map keyed by their text for
  // comparison.
  std::map<std::string, Any> result;
  for (const auto& [key, value] : attributes) result.emplace(*key, value);
  return result;
}

// The kinds of the text's items from its first one, with format items as
// "key=value" and strings as their text; deleted items in brackets.
std::vector<std::string> items_of(const TextRef& text) {
  std::vector<std::string> out;
  for (ItemPtr item = text.branch()->start; item != nullptr; item = item->right) {
    std::string shown;
    // Format content is checked first, then strings, then embeds. Any other content is shown by
    // its numeric kind.
    if (const FormatContent* format = item->content.as_format()) {
      shown = *format->key + "=" + format->value.to_string();
    } else if (std::optional<std::string_view> s = item->content.as_string()) {
      shown = *s;
    } else if (const Any* embed = item->content.as_embed()) {
      shown = "embed:" + embed->to_string();
    } else {
      shown = "kind" + std::to_string(static_cast<int>(item->content.kind()));
    }
    out.push_back(item->is_deleted() ? "[" + shown + "]" : shown);
  }
  return out;
}

TEST(TextTest, InsertAndRemoveByIndex) {
  Doc doc = make_doc(1, OffsetKind::kBytes, /*skip_gc=*/true);
  TextRef text = root_text(doc);
  auto txn = doc.transact_mut();
  text.insert(txn, 0, "held");
  // Inserting an empty string adds no item, as the three-item list below shows. Inserting at 2
  // splits "held" into "he" and "ld" around the new item.
  text.insert(txn, 0, "");
  text.insert(txn, 2, "LLO wor");
  EXPECT_EQ(text.get_string(txn), "heLLO world");
  EXPECT_EQ(items_of(text), (std::vector<std::string>{"he", "LLO wor", "ld"}));
  // This removes "eLLO" from "heLLO world", leaving "h world" with a length of 7.
  text.remove_range(txn, 1, 4);
  EXPECT_EQ(text.get_string(txn), "h world");
  EXPECT_EQ(text.len(txn), 7u);
  text.insert(txn, 7, "!");
  // An index past the end appends, as the final "h world!?" shows.
  text.insert(txn, 100, "?");
  EXPECT_EQ(text.get_string(txn), "h world!?");
}

TEST(TextTest, InsertAtZeroGoesAfterLeadingDeletedItems) {
  Doc doc = make_doc(1, OffsetKind::kBytes, /*skip_gc=*/true);
  TextRef text = root_text(doc);
  {
    auto txn = doc.transact_mut();
    text.insert(txn, 0, "ab");
  }
  auto txn = doc.transact_mut();
  text.remove_range(txn, 0, 1);
  // After the leading "a" is deleted, index 0 lands after that deleted item rather than before it.
  text.insert(txn, 0, "X");
  EXPECT_EQ(items_of(text), (std::vector<std::string>{"[a]", "X", "b"}));
}

TEST(TextTest, ByteOffsetsSplitAfterWholeCharacters) {
  struct Case {
    OffsetKind kind;
    uint32_t index;
    std::vector<std::string> parts;
  };
  // "äb" is three bytes or two UTF-16 units. Byte 2 and UTF-16 unit 1 both fall just after "ä".
  // Byte 1 falls inside "ä", so the split moves to after it. UTF-16 index 2 is the end, so "-"
  // follows the unsplit item.
  for (const Case& c : std::vector<Case>{
           {OffsetKind::kBytes, 2, {"\xC3\xA4", "-", "b"}},
           {OffsetKind::kUtf16, 1, {"\xC3\xA4", "-", "b"}},
           {OffsetKind::kBytes, 1, {"\xC3\xA4", "-", "b"}},  // inside a character: after it
           {OffsetKind::kUtf16, 2, {"\xC3\xA4\x62", "-"}},
       }) {
    Doc doc = make_doc(1, c.kind);
    TextRef text = root_text(doc);
    {
      auto txn = doc.transact_mut();
      text.insert(txn, 0, "\xC3\xA4\x62");
    }
    auto txn = doc.transact_mut();
    text.insert(txn, c.index, "-");
    EXPECT_EQ(items_of(text), c.parts) << c.index;
  }
}

TEST(TextTest, ContentLengthFollowsTheOffsetKind) {
  // The characters take 1+2+3+4 = 10 bytes, or 1+1+1+2 = 5 UTF-16 units. block_len stays 5 under
  // either kind.
  const char* mixed = "a\xC3\xB1\xE2\x82\xAC\xF0\x9F\x98\x80";
  for (auto [kind, expected] : {std::pair{OffsetKind::kBytes, 10u}, {OffsetKind::kUtf16, 5u}}) {
    Doc doc = make_doc(1, kind);
    TextRef text = root_text(doc);
    auto txn = doc.transact_mut();
    text.insert(txn, 0, mixed);
    EXPECT_EQ(text.len(txn), expected);
    EXPECT_EQ(text.branch()->block_len, 5u);
    text.remove_range(txn, 0, expected);
    EXPECT_EQ(text.get_string(txn), "");
    EXPECT_EQ(text.len(txn), 0u);
  }
}

TEST(TextTest, RemovingPastTheEndDeletesWhatExistsThenFaults) {
  Doc doc = make_doc(1);
  TextRef text = root_text(doc);
  auto txn = doc.transact_mut();
  text.insert(txn, 0, "abc");
  // Asking for 5 of 3 elements deletes the 3 that exist before faulting, so the text ends up
  // empty.
  expect_fault(
      [&] { text.remove_range(txn, 0, 5); },
      "Couldn't remove 5 elements from an array. Only 3 of them were successfully removed.");
  EXPECT_EQ(text.get_string(txn), "");
}

TEST(TextTest, DeltaInsertWithAttributesIsWrappedInFormatItems) {
  Doc doc = make_doc(1);
  MapRef root = doc.get_or_insert_map("m");
  auto txn = doc.transact_mut();
  // The bold run is wrapped in b=true and b=null format items so that " plain" is unformatted. The
  // embed Any(7) becomes its own item and adds nothing to get_string.
  Out out = root.insert(txn, "t",
                        In(DeltaPrelim({DeltaPrelim::Insert{"bold", attrs({{"b", true}})},
                                        DeltaPrelim::Insert{" plain", std::nullopt},
                                        DeltaPrelim::Insert{Any(7), std::nullopt}})));
  ASSERT_EQ(out.kind(), Out::Kind::kText);
  TextRef text(out.as_branch());
  EXPECT_EQ(items_of(text),
            (std::vector<std::string>{"b=true", "bold", "b=null", " plain", "embed:7"}));
  EXPECT_EQ(text.get_string(txn), "bold plain");
  EXPECT_TRUE(text.branch()->holds_formatting);
}

TEST(TextTest, DiffChunksSplitAtEveryFormatItem) {
  Doc doc = make_doc(1);
  MapRef root = doc.get_or_insert_map("m");
  auto txn = doc.transact_mut();
  Out out = root.insert(txn, "t",
                        In(DeltaPrelim({DeltaPrelim::Insert{"a", std::nullopt},
                                        DeltaPrelim::Insert{"b", attrs({{"b", true}})},
                                        DeltaPrelim::Insert{"c", std::nullopt}})));
  TextRef text(out.as_branch());
  // Each format item starts a new chunk. Only the middle chunk carries attributes.
  std::vector<Diff> chunks = text::diff_chunks(text.branch()->start);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(*chunks[0].value.as_any(), Any("a"));
  EXPECT_FALSE(chunks[0].attributes);
  EXPECT_EQ(*chunks[1].value.as_any(), Any("b"));
  ASSERT_TRUE(chunks[1].attributes);
  EXPECT_EQ(plain(*chunks[1].attributes), plain(attrs({{"b", true}})));
  EXPECT_EQ(*chunks[2].value.as_any(), Any("c"));
  EXPECT_FALSE(chunks[2].attributes);
}

TEST(TextTest, RetainFormatsARangeAndRestoresAfterIt) {
  Doc doc = make_doc(1);
  MapRef root = doc.get_or_insert_map("m");
  auto txn = doc.transact_mut();
  // The Delete of zero elements leaves "abcd" untouched.
  Out out = root.insert(
      txn, "t",
      In(DeltaPrelim({DeltaPrelim::Insert{"abcd", std::nullopt}, DeltaPrelim::Delete{0}})));
  TextRef text(out.as_branch());
  ItemPosition pos = text::find_position(text.branch(), txn, 1);
  // Formatting two elements from position 1 covers "bc". An i=null item after it restores the
  // earlier state before "d".
  text::insert_format(text.branch(), txn, pos, 2, attrs({{"i", true}}));
  EXPECT_EQ(items_of(text), (std::vector<std::string>{"a", "i=true", "bc", "i=null", "d"}));
  EXPECT_EQ(text.get_string(txn), "abcd");
}

TEST(TextTest, PositionAppliesFormatsBeforeTheIndex) {
  ItemPosition pos;
  Doc doc = make_doc(1);
  MapRef root = doc.get_or_insert_map("m");
  auto txn = doc.transact_mut();
  Out out = root.insert(txn, "t",
                        In(DeltaPrelim({DeltaPrelim::Insert{"ab", attrs({{"b", true}})},
                                        DeltaPrelim::Insert{"c", std::nullopt}})));
  TextRef text(out.as_branch());
  // Index 1 lies inside the bold "ab", so the position carries b=true. Index 3 lies past the
  // closing b=null, so no attributes remain active there.
  pos = text::find_position(text.branch(), txn, 1);
  ASSERT_TRUE(pos.current_attrs);
  EXPECT_EQ(plain(*pos.current_attrs), plain(attrs({{"b", true}})));
  pos = text::find_position(text.branch(), txn, 3);
  EXPECT_FALSE(pos.current_attrs && !pos.current_attrs->empty());
}

}  // namespace
}  // namespace crdt::testing
