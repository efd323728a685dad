// Item contents in their compact form: texts held in place up to 14 bytes and in
// a buffer beyond, across appends, splits and moves, and every kind moved and
// compared.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "crdt/block.h"
#include "crdt/fault.h"

namespace crdt {
namespace {

const std::string kE = "\xC3\xA9";                // U+00E9: two bytes, one unit
const std::string kEuro = "\xE2\x82\xAC";         // U+20AC: three bytes, one unit
const std::string kSmile = "\xF0\x9F\x98\x80";    // U+1F600: four bytes, two units
// Used by the splice cases below: it is what each half holds in place of a wide character that a
// UTF-16 offset cuts in two.
const std::string kFffd = "\xEF\xBF\xBD";

std::string ascii(size_t n) { return std::string(n, 'a'); }

// Whether the content's text lies inside the content object itself.
bool held_in_place(const ItemContent& content) {
  // Compares the text's address with the content object's own address range. Any content that is
  // not a string gives false.
  std::optional<std::string_view> text = content.as_string();
  if (!text) return false;
  auto at = reinterpret_cast<uintptr_t>(text->data());
  auto self = reinterpret_cast<uintptr_t>(&content);
  return at >= self && at < self + sizeof content;
}

// Every character of the text, one string each, as read() gives them.
std::vector<Out> characters(std::string_view text) {
  // Splits at UTF-8 lead bytes, so a character's continuation bytes, the ones matching 10xxxxxx,
  // stay with it: "a" followed by kE gives "a" and kE.
  std::vector<Out> out;
  for (size_t pos = 0; pos < text.size();) {
    size_t n = 1;
    while (pos + n < text.size() && (static_cast<uint8_t>(text[pos + n]) & 0xC0) == 0x80) ++n;
    out.emplace_back(Any::string(std::string(text.substr(pos, n))));
    pos += n;
  }
  return out;
}

// The values of an Any content, as a list that compares and prints.
std::vector<Any> any_values(const ItemContent& content) {
  // Content that is not Any gives an empty list through value_or, instead of failing.
  std::span<const Any> values = content.as_any().value_or(std::span<const Any>());
  return {values.begin(), values.end()};
}

// A text at the edge between in place and on the heap: its bytes, UTF-16 units
// and characters must read back the same on both sides.
TEST(ItemContentTextTest, TextsOnBothSidesOfTheInPlaceLimitReadTheSame) {
  struct Case {
    const char* name;
    std::string text;
    uint32_t units;
  };
  // Each pair sits on either side of the kInlineText limit. A wide character counts four bytes but
  // two UTF-16 units, so ascii(10) + kSmile is 14 bytes but 12 units.
  const std::vector<Case> cases = {
      {"empty", "", 0},
      {"13 ascii", ascii(13), 13},
      {"14 ascii", ascii(14), 14},
      {"15 ascii", ascii(15), 15},
      {"12 ascii and a two-byte char: 14 bytes", ascii(12) + kE, 13},
      {"13 ascii and a two-byte char: 15 bytes", ascii(13) + kE, 14},
      {"11 ascii and a three-byte char: 14 bytes", ascii(11) + kEuro, 12},
      {"12 ascii and a three-byte char: 15 bytes", ascii(12) + kEuro, 13},
      {"10 ascii and a wide char: 14 bytes", ascii(10) + kSmile, 12},
      {"11 ascii and a wide char: 15 bytes", ascii(11) + kSmile, 13},
      {"seven two-byte chars", kE + kE + kE + kE + kE + kE + kE, 7},
      {"long mixed", ascii(40) + kSmile + kEuro + kE, 44},
  };
  for (const Case& c : cases) {
    ItemContent content = ItemContent::string(c.text);
    ASSERT_EQ(content.kind(), ItemContent::Kind::kString) << c.name;
    EXPECT_EQ(content.as_string(), c.text) << c.name;
    // Only the byte count decides where the text lives, not its character or unit count.
    EXPECT_EQ(held_in_place(content), c.text.size() <= ItemContent::kInlineText) << c.name;
    EXPECT_EQ(content.len(OffsetKind::kUtf16), c.units) << c.name;
    EXPECT_EQ(content.len(OffsetKind::kBytes), c.text.size()) << c.name;
    std::vector<Out> chars = characters(c.text);
    // The buffer has one slot more than needed, so read must return the true character count
    // rather than fill the whole buffer.
    std::vector<Out> buf(chars.size() + 1);
    ASSERT_EQ(content.read(0, buf), chars.size()) << c.name;
    buf.resize(chars.size());
    EXPECT_EQ(buf, chars) << c.name;
    if (!c.text.empty()) {
      // For a string content, get_first and get_last both give the whole text, not a single
      // character.
      EXPECT_EQ(content.get_first(), Out(Any::string(c.text))) << c.name;
      EXPECT_EQ(content.get_last(), Out(Any::string(c.text))) << c.name;
    }
    EXPECT_EQ(content, ItemContent::string(c.text)) << c.name;
  }
}

// Where the joined text lives depends only on the joined byte size: 7 + 7 = 14 stays in place,
// while 7 + 8 = 15 moves out to a buffer.
TEST(ItemContentTextTest, SquashAppendsAcrossTheInPlaceLimit) {
  struct Case {
    const char* name;
    std::string head;
    std::string tail;
  };
  const std::vector<Case> cases = {
      {"stays in place at 14", ascii(7), ascii(7)},
      {"moves out at 15", ascii(7), ascii(8)},
      {"full then one more", ascii(14), "b"},
      {"two-byte chars moving out", kE + kE + kE + kE + kE + kE + kE, kE},
      {"wide char crossing the limit", ascii(12), kSmile},
      {"heap head grows", ascii(20), "bcd"},
      {"heap head and heap tail", ascii(20) + kEuro, std::string(30, 'z')},
      {"short head, heap tail", "x", ascii(20)},
      {"empty tail", ascii(15), ""},
  };
  for (const Case& c : cases) {
    ItemContent content = ItemContent::string(c.head);
    const ItemContent tail = ItemContent::string(c.tail);
    ASSERT_TRUE(content.try_squash(tail)) << c.name;
    std::string whole = c.head + c.tail;
    EXPECT_EQ(content.as_string(), whole) << c.name;
    EXPECT_EQ(held_in_place(content), whole.size() <= ItemContent::kInlineText) << c.name;
    EXPECT_EQ(content.len(OffsetKind::kUtf16), utf16_len(whole)) << c.name;
    // The tail is only read: squashing must leave its text intact.
    EXPECT_EQ(tail.as_string(), c.tail) << c.name;
  }
}

// The content squashes with itself, so its own text must be read before the append reallocates it.
// A 30-byte text becomes 60 bytes.
TEST(ItemContentTextTest, SquashWithItselfDoublesTheText) {
  for (const std::string& text : {ascii(5), ascii(10), ascii(30)}) {
    ItemContent content = ItemContent::string(text);
    ASSERT_TRUE(content.try_squash(content));
    EXPECT_EQ(content.as_string(), text + text);
  }
}

TEST(ItemContentTextTest, SpliceKeepsTheLeftAndReturnsTheRightOnBothSidesOfTheLimit) {
  struct Case {
    const char* name;
    std::string text;
    uint32_t offset;
    OffsetKind kind;
    std::string left;
    std::string right;
  };
  // 13 ascii bytes are 13 units, kSmile is 4 bytes and 2 units, and "bc" adds 2 of each. That
  // makes 19 bytes, 17 units, with the wide character spanning units 13-14 and bytes 13-16.
  const std::string long_text = ascii(13) + kSmile + "bc";  // 19 bytes, 17 units
  const std::vector<Case> cases = {
      {"in place, units", "abcdef", 2, OffsetKind::kUtf16, "ab", "cdef"},
      {"in place, bytes after a two-byte char", kE + "bc", 2, OffsetKind::kBytes, kE, "bc"},
      {"heap into two in place", ascii(20), 10, OffsetKind::kUtf16, ascii(10), ascii(10)},
      {"heap, left full in place", ascii(29), 14, OffsetKind::kUtf16, ascii(14), ascii(15)},
      {"heap, left just past in place", ascii(29), 15, OffsetKind::kBytes, ascii(15), ascii(14)},
      {"heap, both stay on the heap", ascii(40), 20, OffsetKind::kUtf16, ascii(20), ascii(20)},
      {"before a wide char at the limit", long_text, 13, OffsetKind::kUtf16, ascii(13),
       kSmile + "bc"},
      {"inside a wide char at the limit", long_text, 14, OffsetKind::kUtf16, ascii(13) + kFffd,
       kFffd + "bc"},
      {"after a wide char at the limit", long_text, 15, OffsetKind::kUtf16, ascii(13) + kSmile,
       "bc"},
      {"bytes after a wide char", long_text, 17, OffsetKind::kBytes, ascii(13) + kSmile, "bc"},
      {"past the end", ascii(16), 40, OffsetKind::kUtf16, ascii(16), ""},
  };
  // Splice keeps the left part in the content and returns the right part. Each side then chooses
  // in-place or buffer storage by its own size.
  for (const Case& c : cases) {
    ItemContent content = ItemContent::string(c.text);
    // A UTF-16 offset of 14 falls between kSmile's two units. Neither half can hold part of the
    // character, so each gets kFffd instead, as the cases above expect.
    std::optional<ItemContent> right = content.splice(c.offset, c.kind);
    ASSERT_TRUE(right.has_value()) << c.name;
    EXPECT_EQ(content.as_string(), c.left) << c.name;
    EXPECT_EQ(right->as_string(), c.right) << c.name;
    EXPECT_EQ(held_in_place(content), c.left.size() <= ItemContent::kInlineText) << c.name;
    EXPECT_EQ(held_in_place(*right), c.right.size() <= ItemContent::kInlineText) << c.name;
  }
}

// Splitting the content at every offset must agree with split_str on the text,
// and the two halves appended again must give the text back where no character
// was cut in two.
TEST(ItemContentTextTest, SpliceAtEveryOffsetAgreesWithSplitStr) {
  const std::vector<std::string> texts = {ascii(6) + kSmile + kE + ascii(5) + kEuro + "z",
                                          kSmile + kSmile + kSmile + kSmile + kSmile};
  for (const std::string& text : texts) {
    // Offsets run one past the text's length, so that the past-the-end split is compared too.
    for (uint32_t offset = 0; offset <= utf16_len(text) + 1; ++offset) {
      ItemContent content = ItemContent::string(text);
      std::optional<ItemContent> right = content.splice(offset, OffsetKind::kUtf16);
      ASSERT_TRUE(right.has_value());
      auto [left_text, right_text] = split_str(text, offset, OffsetKind::kUtf16);
      EXPECT_EQ(content.as_string(), left_text) << offset;
      EXPECT_EQ(right->as_string(), right_text) << offset;
      // A cut character leaves kFffd on both sides, so the halves no longer add up to the original
      // size. They are joined again only when nothing was cut.
      if (left_text.size() + right_text.size() == text.size()) {
        ASSERT_TRUE(content.try_squash(*right));
        EXPECT_EQ(content.as_string(), text) << offset;
      }
    }
  }
}

// A byte offset of size - 1 falls inside kSmile's four bytes. The text ascii(14) + kSmile is 18
// bytes, so the second case checks the buffer form.
TEST(ItemContentTextTest, ByteSpliceInsideACharacterFaultsAndChangesNothing) {
  for (const std::string& text : {"a" + kSmile, ascii(14) + kSmile}) {
    ItemContent content = ItemContent::string(text);
    EXPECT_THROW(content.splice(static_cast<uint32_t>(text.size()) - 1, OffsetKind::kBytes),
                 Fault);
    EXPECT_EQ(content.as_string(), text);
  }
}

// One content of each kind, with a check that a content holds that same value.
struct KindCase {
  // make builds a fresh content on each call, and expect_same checks a content's payload against
  // what make produced.
  const char* name;
  std::function<ItemContent()> make;
  std::function<void(const ItemContent&)> expect_same;
};

// Strings appear twice, short and long, so that both the in-place and the buffer storage take part
// in every kind-wide test.
std::vector<KindCase> one_of_each_kind() {
  return {
      {"any", [] { return ItemContent::any({Any(1), Any("x")}); },
       [](const ItemContent& c) {
         ASSERT_TRUE(c.as_any().has_value());
         EXPECT_EQ(any_values(c), (std::vector<Any>{Any(1), Any("x")}));
       }},
      {"binary", [] { return ItemContent::binary({1, 2, 3}); },
       [](const ItemContent& c) {
         ASSERT_NE(c.as_binary(), nullptr);
         EXPECT_EQ(*c.as_binary(), (std::vector<uint8_t>{1, 2, 3}));
       }},
      {"deleted", [] { return ItemContent::deleted(9); },
       [](const ItemContent& c) { EXPECT_EQ(c.as_deleted(), 9u); }},
      {"doc", [] { return ItemContent::doc(std::nullopt, Doc()); },
       [](const ItemContent& c) {
         ASSERT_NE(c.as_doc(), nullptr);
         EXPECT_FALSE(c.as_doc()->parent.has_value());
       }},
      {"json", [] { return ItemContent::json({"1", "\"a\""}); },
       [](const ItemContent& c) {
         ASSERT_NE(c.as_json(), nullptr);
         EXPECT_EQ(*c.as_json(), (std::vector<std::string>{"1", "\"a\""}));
       }},
      {"embed", [] { return ItemContent::embed(Any("e")); },
       [](const ItemContent& c) {
         ASSERT_NE(c.as_embed(), nullptr);
         EXPECT_EQ(*c.as_embed(), Any("e"));
       }},
      {"format", [] { return ItemContent::format(make_shared_string("bold"), Any(true)); },
       [](const ItemContent& c) {
         ASSERT_NE(c.as_format(), nullptr);
         EXPECT_EQ(*c.as_format()->key, "bold");
         EXPECT_EQ(c.as_format()->value, Any(true));
       }},
      {"short string", [] { return ItemContent::string("short"); },
       [](const ItemContent& c) { EXPECT_EQ(c.as_string(), "short"); }},
      {"long string", [] { return ItemContent::string(ascii(30)); },
       [](const ItemContent& c) { EXPECT_EQ(c.as_string(), ascii(30)); }},
      {"type", [] { return ItemContent::type(Branch::make(TypeRef::text())); },
       [](const ItemContent& c) {
         ASSERT_NE(c.as_branch(), nullptr);
         EXPECT_EQ(c.as_branch()->type_ref, TypeRef::text());
       }},
  };
}

TEST(ItemContentMoveTest, EveryKindMovesWhole) {
  for (const KindCase& c : one_of_each_kind()) {
    SCOPED_TRACE(c.name);
    ItemContent source = c.make();
    ItemContent::Kind kind = source.kind();

    // Move construction must carry the kind and the payload.
    ItemContent moved(std::move(source));
    EXPECT_EQ(moved.kind(), kind);
    c.expect_same(moved);
    // The moved-from content must read as a deleted count of 0 with length 0.
    EXPECT_EQ(source.as_deleted(), 0u);
    EXPECT_EQ(source.len(OffsetKind::kUtf16), 0u);

    // Assigned over a content that owns a buffer, which must be freed.
    ItemContent target = ItemContent::string(ascii(40));
    target = std::move(moved);
    EXPECT_EQ(target.kind(), kind);
    c.expect_same(target);

    // Self-move assignment through a reference must keep the value rather than free it.
    ItemContent& same = target;
    target = std::move(same);
    c.expect_same(target);

    // Assigning over it frees what it owns.
    target = ItemContent::deleted(1);
    EXPECT_EQ(target.as_deleted(), 1u);
  }
}

// Moving must hand over ownership without copying: the text buffer, the branch and the Any storage
// keep their addresses.
TEST(ItemContentMoveTest, MovedContentsKeepTheirBuffersAndBoxes) {
  ItemContent long_text = ItemContent::string(ascii(30));
  const char* buffer = long_text.as_string()->data();
  ItemContent moved_text(std::move(long_text));
  EXPECT_EQ(moved_text.as_string()->data(), buffer);

  auto nested = Branch::make(TypeRef::map());
  BranchPtr branch = nested.get();
  ItemContent type = ItemContent::type(std::move(nested));
  ItemContent moved_type(std::move(type));
  EXPECT_EQ(moved_type.as_branch(), branch);

  ItemContent values = ItemContent::any({Any(1)});
  const Any* box = values.as_any()->data();
  ItemContent moved_values(std::move(values));
  EXPECT_EQ(moved_values.as_any()->data(), box);
}

TEST(ItemContentEqualityTest, ComparesKindThenPayload) {
  struct Case {
    const char* name;
    ItemContent a;
    ItemContent b;
    bool equal;
  };
  Case cases[] = {
      {"same short text", ItemContent::string("abc"), ItemContent::string("abc"), true},
      {"same long text", ItemContent::string(ascii(30)), ItemContent::string(ascii(30)), true},
      {"long texts differing in the last byte", ItemContent::string(ascii(29) + "b"),
       ItemContent::string(ascii(30)), false},
      {"14 bytes against 15", ItemContent::string(ascii(14)), ItemContent::string(ascii(15)),
       false},
      {"empty texts", ItemContent::string(""), ItemContent::string(""), true},
      {"text against its bytes", ItemContent::string("a"), ItemContent::binary({'a'}), false},
      {"equal counts", ItemContent::deleted(3), ItemContent::deleted(3), true},
      {"other counts", ItemContent::deleted(3), ItemContent::deleted(4), false},
      {"count against text", ItemContent::deleted(1), ItemContent::string("a"), false},
      {"equal bytes", ItemContent::binary({1, 2}), ItemContent::binary({1, 2}), true},
      {"other bytes", ItemContent::binary({1, 2}), ItemContent::binary({1, 3}), false},
      {"equal json", ItemContent::json({"1"}), ItemContent::json({"1"}), true},
      {"other json", ItemContent::json({"1"}), ItemContent::json({"1", "2"}), false},
      {"equal embeds", ItemContent::embed(Any(2)), ItemContent::embed(Any(2)), true},
      {"other embeds", ItemContent::embed(Any(2)), ItemContent::embed(Any("2")), false},
      {"other format values", ItemContent::format(make_shared_string("k"), Any(1)),
       ItemContent::format(make_shared_string("k"), Any(2)), false},
      {"two documents", ItemContent::doc(std::nullopt, Doc()),
       ItemContent::doc(std::nullopt, Doc()), false},
  };
  // Each pair is compared both ways, so equality must be symmetric.
  for (const Case& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.name;
    EXPECT_EQ(c.b == c.a, c.equal) << c.name;
  }
  // Two separately made document contents compare unequal, but a document content compared with
  // itself is equal.
  ItemContent doc = ItemContent::doc(std::nullopt, Doc());
  EXPECT_EQ(doc, doc);
}

// The lists [1, 2] and [3] join and are split at 1 into [1] and [2, 3]. For lists and counts, an
// offset counts values.
TEST(ItemContentListTest, SquashAndSpliceOfListsAndCounts) {
  ItemContent values = ItemContent::any({Any(1), Any(2)});
  ASSERT_TRUE(values.try_squash(ItemContent::any({Any(3)})));
  std::optional<ItemContent> right_values = values.splice(1, OffsetKind::kUtf16);
  ASSERT_TRUE(right_values.has_value());
  EXPECT_EQ(any_values(values), (std::vector<Any>{Any(1)}));
  EXPECT_EQ(any_values(*right_values), (std::vector<Any>{Any(2), Any(3)}));

  ItemContent texts = ItemContent::json({"1"});
  ASSERT_TRUE(texts.try_squash(ItemContent::json({"2", "3"})));
  // The JSON texts "1" and "2", "3" join into three texts, and splitting at 2 leaves "1", "2".
  std::optional<ItemContent> right_texts = texts.splice(2, OffsetKind::kUtf16);
  ASSERT_TRUE(right_texts.has_value());
  EXPECT_EQ(*texts.as_json(), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(*right_texts->as_json(), (std::vector<std::string>{"3"}));
  // Only two texts remain, so offset 3 is past the end. Lists throw a Fault there, while strings
  // give an empty right part.
  EXPECT_THROW(texts.splice(3, OffsetKind::kUtf16), Fault);

  ItemContent count = ItemContent::deleted(4);
  ASSERT_TRUE(count.try_squash(ItemContent::deleted(6)));
  // Counts 4 and 6 join into 10, and splitting at 3 gives 3 and 7. A later splice at 4 exceeds the
  // remaining 3 and throws.
  std::optional<ItemContent> right_count = count.splice(3, OffsetKind::kUtf16);
  ASSERT_TRUE(right_count.has_value());
  EXPECT_EQ(count.as_deleted(), 3u);
  EXPECT_EQ(right_count->as_deleted(), 7u);
  EXPECT_THROW(count.splice(4, OffsetKind::kUtf16), Fault);
}

TEST(ItemContentListTest, OnlyListsCountsAndTextsOfOneKindSquash) {
  for (const KindCase& c : one_of_each_kind()) {
    SCOPED_TRACE(c.name);
    ItemContent content = c.make();
    ItemContent other = c.make();
    ItemContent::Kind kind = content.kind();
    // Only these four kinds join with content of the same kind.
    bool squashes = kind == ItemContent::Kind::kAny || kind == ItemContent::Kind::kDeleted ||
                    kind == ItemContent::Kind::kJSON || kind == ItemContent::Kind::kString;
    EXPECT_EQ(content.can_squash(other), squashes);
    // stranger is always of another kind, so every content must refuse it and stay as it was.
    ItemContent stranger =
        kind == ItemContent::Kind::kString ? ItemContent::deleted(1) : ItemContent::string("z");
    EXPECT_FALSE(content.try_squash(stranger));
    c.expect_same(content);
    // Kinds that cannot squash also refuse to split: splice returns nullopt and changes nothing.
    if (!squashes) {
      EXPECT_FALSE(content.try_squash(other));
      c.expect_same(content);
      EXPECT_FALSE(content.splice(1, OffsetKind::kUtf16).has_value());
      c.expect_same(content);
    }
  }
}

// Values whose text lives on the heap, so that a value copied, moved or freed
// one time too many or too few shows under the sanitizers.
std::vector<Any> numbered_values(size_t n) {
  std::vector<Any> values;
  for (size_t i = 0; i < n; ++i) values.emplace_back("value number " + std::to_string(i));
  return values;
}

// Built one value at a time, as a run squashed item by item, so the values move
// to larger allocations along the way.
ItemContent squashed_one_by_one(const std::vector<Any>& values) {
  // Needs at least one value, since it starts from front().
  ItemContent content = ItemContent::any({values.front()});
  for (size_t i = 1; i < values.size(); ++i) EXPECT_TRUE(content.try_squash(ItemContent::any({values[i]})));
  return content;
}

TEST(ItemContentAnyTest, SquashedValuesSplitAtEveryOffsetAndJoinAgain) {
  for (size_t n : {1u, 2u, 3u, 8u, 17u}) {
    const std::vector<Any> values = numbered_values(n);
    // Every offset from 0 to n is tried, both ends included, on a freshly built content.
    for (uint32_t offset = 0; offset <= n; ++offset) {
      SCOPED_TRACE(::testing::Message() << n << " values split at " << offset);
      ItemContent left = squashed_one_by_one(values);
      ASSERT_EQ(any_values(left), values);

      std::optional<ItemContent> right = left.splice(offset, OffsetKind::kUtf16);
      ASSERT_TRUE(right.has_value());
      EXPECT_EQ(any_values(left), std::vector<Any>(values.begin(), values.begin() + offset));
      EXPECT_EQ(any_values(*right), std::vector<Any>(values.begin() + offset, values.end()));
      // For Any content both length kinds count values, so units and bytes both equal the number
      // of values on each side.
      EXPECT_EQ(left.len(OffsetKind::kUtf16), offset);
      EXPECT_EQ(right->len(OffsetKind::kBytes), n - offset);

      // One slot more than the right half needs, so read must report the true count.
      std::vector<Out> read_right(n - offset + 1);
      EXPECT_EQ(right->read(0, read_right), n - offset);
      std::vector<Out> read_whole(n);
      // Reading the whole content from offset must give the same values as the right half.
      EXPECT_EQ(squashed_one_by_one(values).read(offset, read_whole), n - offset);
      for (uint32_t i = 0; i < n - offset; ++i) EXPECT_EQ(read_right[i], read_whole[i]);

      // The left part still has room for what it gave away.
      ASSERT_TRUE(left.try_squash(*right));
      // Squashing the right half back must restore every value in order, and the result must equal
      // a content made whole.
      EXPECT_EQ(any_values(left), values);
      EXPECT_EQ(left, ItemContent::any(values));
    }
  }
}

TEST(ItemContentAnyTest, SquashWithItselfDoublesTheValues) {
  struct Case {
    const char* name;
    size_t count;
    // When keep equals count, the splice at the end leaves every value, so no room is freed.
    uint32_t keep;  // values left after a split that leaves room, or count for none
  };
  const Case cases[] = {
      {"one value, no room", 1, 1},
      {"five values, no room", 5, 5},
      {"two of six values, room to spare", 6, 2},
      {"three of six values, exactly enough room", 6, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Any> values = numbered_values(c.count);
    ItemContent content = ItemContent::any(values);
    // The returned right part is discarded. Only the kept values remain.
    content.splice(c.keep, OffsetKind::kUtf16);
    // Self-squash appends a copy of the content's own values, e.g. six values kept to two give v0,
    // v1, v0, v1.
    ASSERT_TRUE(content.try_squash(content));
    std::vector<Any> expected(values.begin(), values.begin() + c.keep);
    expected.insert(expected.end(), values.begin(), values.begin() + c.keep);
    EXPECT_EQ(any_values(content), expected);
    EXPECT_EQ(content.len(OffsetKind::kUtf16), 2 * c.keep);
  }
}

// An empty Any content still reports as Any, with length 0 and neither a first nor a last value.
TEST(ItemContentAnyTest, EmptyContentAndSplitsPastTheEnd) {
  ItemContent empty = ItemContent::any({});
  ASSERT_TRUE(empty.as_any().has_value());
  EXPECT_TRUE(empty.as_any()->empty());
  EXPECT_EQ(empty.len(OffsetKind::kUtf16), 0u);
  EXPECT_FALSE(empty.get_first().has_value());
  EXPECT_FALSE(empty.get_last().has_value());
  EXPECT_EQ(empty, ItemContent::any({}));
  // Squashing into the empty content gives exactly the appended values.
  ASSERT_TRUE(empty.try_squash(ItemContent::any({Any(4)})));
  EXPECT_EQ(any_values(empty), std::vector<Any>{Any(4)});

  // as_any gives nothing for strings or counts, rather than an empty list.
  EXPECT_FALSE(ItemContent::string("a").as_any().has_value());
  EXPECT_FALSE(ItemContent::deleted(1).as_any().has_value());

  ItemContent values = ItemContent::any(numbered_values(3));
  // Offset 4 exceeds three values, so splice throws a Fault and leaves the values, first and last
  // included, untouched.
  EXPECT_THROW(values.splice(4, OffsetKind::kUtf16), Fault);
  EXPECT_EQ(any_values(values), numbered_values(3));
  EXPECT_EQ(values.get_first(), Out(Any("value number 0")));
  EXPECT_EQ(values.get_last(), Out(Any("value number 2")));
}

TEST(ItemContentAnyTest, EqualityComparesEveryValue) {
  struct Case {
    const char* name;
    std::vector<Any> a;
    std::vector<Any> b;
    bool equal;
  };
  const Case cases[] = {
      {"one same value", {Any("x")}, {Any("x")}, true},
      {"integer and float forms", {Any(1)}, {Any(1.0)}, true},
      {"one other value", {Any("x")}, {Any("y")}, false},
      {"many same values", numbered_values(9), numbered_values(9), true},
      {"one value more", numbered_values(9), numbered_values(10), false},
      {"last value differs", {Any(1), Any(2), Any(3)}, {Any(1), Any(2), Any(4)}, false},
      {"empty against one", {}, {Any::null()}, false},
  };
  // Each pair is compared in both orders. The count and every value must match, and Any equates 1
  // with 1.0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ItemContent::any(c.a) == ItemContent::any(c.b), c.equal);
    EXPECT_EQ(ItemContent::any(c.b) == ItemContent::any(c.a), c.equal);
  }
  // A content grown by squashes, with room to spare, against one made whole.
  ItemContent grown = squashed_one_by_one(numbered_values(5));
  // Spare room left by the squashes must not affect equality, while one missing value must.
  EXPECT_EQ(grown, ItemContent::any(numbered_values(5)));
  EXPECT_NE(grown, ItemContent::any(numbered_values(4)));
}

}  // namespace
}  // namespace crdt
